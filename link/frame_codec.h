// Framing of the handset protocol: A0 A2, big-endian payload length, payload, checksum, B0 B3.
// Requests carry 0xB6, a command character and comma-terminated text fields; replies carry 0xB5, the
// command character, a status character ('0' = done) and comma-terminated fields from offset 7.
// The codec turns bytes into frames and fields and back; it never touches the line. When a reply or a
// stream is over is the exchange's business (link/exchange.h).
#pragma once

#include "link/link_errors.h"

#include <cstdint>

constexpr int FRAME_BUFFER_SIZE = 256;                  // one request or reply
constexpr int MAX_FIELD_BYTES = FRAME_BUFFER_SIZE - 10; // field text of one request
constexpr int MAX_REPLY_FRAME = FRAME_BUFFER_SIZE - 2;  // room for the two commas written after it
constexpr int REPLY_FIELDS_OFFSET = 7;
constexpr int RX_BUFFER_SIZE = 4096;
constexpr int RX_DROP_THRESHOLD = 200;     // held bytes above this are dropped unseen
constexpr int BULK_BUFFER_SIZE = 10000000; // one whole bulk stream (link/exchange.h)

constexpr unsigned char REQUEST_MESSAGE = 0xB6;
constexpr unsigned char REPLY_MESSAGE = 0xB5;

using FrameBuffer = unsigned char[FRAME_BUFFER_SIZE];

// Bytes received but not yet consumed as a frame, and where the last scan of them stopped, so that bytes
// arriving one at a time are not scanned again and again. Each link holds one (SerialLink::Received);
// they carry over from one exchange to the next.
struct ReceivedBytes {
    enum ScanState { HUNTING, AFTER_A0, IN_FRAME, AFTER_B0 };
    struct Scan {
        int held = 0;    // count when the scan stopped; any other count rescans
        int scanned = 0; // bytes already walked
        ScanState state = HUNTING;
        int start = -1;
    };

    unsigned char bytes[RX_BUFFER_SIZE];
    int count = 0;
    Scan scan;

    // Drops every held byte.
    void Clear()
    {
        count = 0;
        scan = Scan{};
    }
};

// Sent after any request whose checksum low byte is 0xB0.
extern const unsigned char g_fillerFrame[10];

// Builds the request frame for command and its fields into frame: its length, or ERR_BAD_REQUEST when
// count is outside 0..MAX_FIELD_BYTES.
int EncodeRequest(const char* fields, int count, char command, FrameBuffer& frame);
// True when a request frame must be followed by g_fillerFrame: a checksum ending in B0, followed by B3,
// reads as an early end of frame.
bool NeedsFillerFrame(const unsigned char* frame, int length);

// 1 when the frame's length field and its 16-bit checksum agree with its bytes, else 0.
int CheckFrame(const unsigned char* frame, int length);

// Appends count new bytes from buffer to the held bytes and takes the first complete frame out of them.
// A valid frame of at most capacity bytes is copied to the start of buffer and its length returned;
// ERR_BAD_FRAME for a frame that failed its check or was longer (dropped, not copied); ERR_NO_FRAME
// when no complete frame is held. Call again with count 0 to take the next held frame.
int ReassembleFrame(ReceivedBytes& held, unsigned char* buffer, int count, int capacity);

// Bytes still missing from the frame that the held bytes begin, as far as its header tells (4 for the
// header when nothing is held); 0 when the held bytes do not begin a frame a reply reader could take.
int MissingFrameBytes(const ReceivedBytes& held);

// Status character of a reply as a result: 0 for '0', 48 - s for a refusal s above '0'. Anything below
// '0' is no status a handset sends and gives ERR_WRONG_REPLY rather than a value that looks like success.
int StatusResult(unsigned char status);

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
