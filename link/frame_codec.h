// Framing of the handset protocol: A0 A2, big-endian payload length, payload, checksum, B0 B3.
// Requests carry 0xB6, a command character and comma-terminated text fields; replies carry 0xB5, the
// command character, a status character ('0' = done) and comma-terminated fields from offset 7.
#pragma once

#include "link/link_errors.h"

#include <cstdint>

constexpr int FRAME_BUFFER_SIZE = 256;                  // one request or reply
constexpr int MAX_FIELD_BYTES = FRAME_BUFFER_SIZE - 10; // field text of one request
constexpr int MAX_REPLY_FRAME = FRAME_BUFFER_SIZE - 2;  // room for the two commas written after it
constexpr int REPLY_FIELDS_OFFSET = 7;
constexpr int RX_BUFFER_SIZE = 4096;
constexpr int RX_DROP_THRESHOLD = 200; // held bytes above this are dropped unseen
constexpr int BULK_BUFFER_SIZE = 10000000;
constexpr int BULK_READ_SIZE = 2000;
constexpr int BULK_CHUNK_SIZE = 100;
// Reads of up to 200 bytes that one reply may take after its first two before a babbling line is given up.
constexpr int REPLY_READ_LIMIT = 10;
// Frames answering other commands that one reply may skip: a whole repeated waypoint stream and more.
constexpr int STRAY_FRAME_LIMIT = 8000;

constexpr unsigned char REQUEST_MESSAGE = 0xB6;
constexpr unsigned char REPLY_MESSAGE = 0xB5;

using FrameBuffer = unsigned char[FRAME_BUFFER_SIZE];

// Bytes received but not yet consumed as a frame; they carry over from one exchange to the next.
extern unsigned char g_rxBuffer[RX_BUFFER_SIZE];
extern int g_nRxCount;
// A whole bulk reply stream, read before it is parsed.
extern unsigned char g_bulkBuffer[BULK_BUFFER_SIZE];
// Sent after any request whose checksum low byte is 0xB0.
extern const unsigned char g_fillerFrame[10];

// Writes one request frame (and the filler frame when due). 0, or ERR_BAD_REQUEST without writing
// anything when count is outside 0..MAX_FIELD_BYTES.
int SendFrame(const char* fields, int count, char command);

// 1 when the frame's length field and its 16-bit checksum agree with its bytes, else 0.
int CheckFrame(const unsigned char* frame, int length);

// Appends count new bytes from buffer to the held bytes and takes the first complete frame out of them.
// A valid frame of at most capacity bytes is copied to the start of buffer and its length returned;
// ERR_BAD_FRAME for a frame that failed its check or was longer (dropped, not copied); ERR_NO_FRAME
// when no complete frame is held. Call again with count 0 to take the next held frame.
int ReassembleFrame(unsigned char* buffer, int count, int capacity);

// Drops the held bytes and whatever the line holds unread. SendFrame calls it first.
void DiscardReceived();
// Drops the held bytes, then reads and drops what the line brings until it has been quiet for quietMs,
// for limitMs at most: the rest of a reply that nobody waits for any more.
void DrainReceived(int quietMs, int limitMs);

// Reads the reply to a request sent with command. The frame's length when it answers that command with
// status '0' (two commas are written right behind it); otherwise an error code. Frames answering another
// command (late replies to earlier requests) are consumed and skipped; ERR_WRONG_REPLY when no reply to
// this command followed them. ERR_ABORTED when the port's read abort flag (SetPortReadAbort) was raised
// before the reply was complete.
int ReadReply(FrameBuffer& reply, char command);

// Status character of a reply as a result: 0 for '0', 48 - s for a refusal s above '0'. Anything below
// '0' is no status a handset sends and gives ERR_WRONG_REPLY rather than a value that looks like success.
int StatusResult(unsigned char status);

// Called for each valid reply frame of a bulk stream that answers the request with status '0'; two commas
// follow the frame. 0 goes on; BULK_COMPLETE ends the stream at once (every expected item has come); a
// negative code ends the download with it.
using BulkFrameHandler = int (*)(const unsigned char* frame, int length, void* context);
constexpr int BULK_COMPLETE = 1;

// Sends a bulk request and reads its stream into g_bulkBuffer (cut at its size), handing each frame to
// handler as it arrives, until the line stays silent for a read time-out or the handler has everything.
// 0 when the stream ended, or the first error a frame or the handler gave; ERR_WRONG_REPLY when frames
// answering another command came among the stream (they are skipped, the stream is still taken);
// ERR_ABORTED as soon as the port's read abort flag is raised: the rest of the stream is left unread.
// nothingExpected: the caller expects no item at all; only the request is sent.
int ReadBulkStream(const char* fields, int count, char command, BulkFrameHandler handler, void* context,
                   bool nothingExpected = false);

// Field text runs up to its comma and never past end (the end of the frame's payload).
int FieldLength(const unsigned char* field, const unsigned char* end);
// Decimal conversions in the "C" locale: leading blanks, an optional sign, digits; 0 without digits.
int32_t FieldToInt(const unsigned char* field, int length);
double FieldToDouble(const unsigned char* field, int length);
// Digits 0-9 and A-F; other bytes give wrong digits rather than an error ('a' counts as 42).
uint32_t HexFieldToInt(const unsigned char* field, int length);

// Appends printf-formatted field text (under the "C" locale, whatever the process locale) to the
// used bytes of a request's fields. The new length, or ERR_BAD_REQUEST when the text would not fit
// MAX_FIELD_BYTES; the fields then end where they ended before.
int AppendFields(char (&fields)[FRAME_BUFFER_SIZE], int used, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
