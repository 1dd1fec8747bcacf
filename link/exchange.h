// Exchanges with the handset over a link: a request out, then its reply or its bulk stream back. Here
// lives the timing: how long a reply is waited for, what is skipped on the way, and when a stream is over.
// The frames themselves are the codec's (link/frame_codec.h).
#pragma once

#include "link/frame_codec.h"
#include "link/serial_link.h"

constexpr int BULK_READ_SIZE = 2000;
constexpr int BULK_CHUNK_SIZE = 100;
// Reads of up to 200 bytes that one reply may take after its first two before a babbling line is given up.
constexpr int REPLY_READ_LIMIT = 10;
// Frames answering other commands that one reply may skip: a whole repeated waypoint stream and more.
constexpr int STRAY_FRAME_LIMIT = 8000;

// Writes one request frame (and the filler frame when due). 0, or ERR_BAD_REQUEST without writing
// anything when count is outside 0..MAX_FIELD_BYTES.
int SendFrame(SerialLink& link, const char* fields, int count, char command);

// Drops the held bytes and whatever the line holds unread. SendFrame calls it first.
void DiscardReceived(SerialLink& link);
// Drops the held bytes, then reads and drops what the line brings until it has been quiet for quietMs,
// for limitMs at most: the rest of a reply that nobody waits for any more.
void DrainReceived(SerialLink& link, int quietMs, int limitMs);

// Reads the reply to a request sent with command. The frame's length when it answers that command with
// status '0' (two commas are written right behind it); otherwise an error code. Frames answering another
// command (late replies to earlier requests) are consumed and skipped; ERR_WRONG_REPLY when no reply to
// this command followed them. ERR_ABORTED when the link's read abort flag (SetReadAbort) was raised
// before the reply was complete.
int ReadReply(SerialLink& link, FrameBuffer& reply, char command);

// Called for each valid reply frame of a bulk stream that answers the request with status '0'; two commas
// follow the frame. 0 goes on; BULK_COMPLETE ends the stream at once (every expected item has come); a
// negative code ends the download with it.
using BulkFrameHandler = int (*)(const unsigned char* frame, int length, void* context);
constexpr int BULK_COMPLETE = 1;

// Sends a bulk request and reads its stream into the link's bulk buffer (cut at its size), handing each
// frame to handler as it arrives. A stream has no end marker: it is over when the line stays silent for a
// whole read time-out, or at once when the handler has everything it expects.
// 0 when the stream ended, or the first error a frame or the handler gave; ERR_WRONG_REPLY when frames
// answering another command came among the stream (they are skipped, the stream is still taken);
// ERR_ABORTED as soon as the link's read abort flag is raised: the rest of the stream is left unread.
// nothingExpected: the caller expects no item at all; only the request is sent.
int ReadBulkStream(SerialLink& link, const char* fields, int count, char command, BulkFrameHandler handler,
                   void* context, bool nothingExpected = false);
