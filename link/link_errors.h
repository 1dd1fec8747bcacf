// Result codes of the handset link. Every success value is 0 or positive; a handset that refuses a
// request with status character s gives 48 - s (so '1' gives -1).
#pragma once

constexpr int ERR_ABORTED = -100;     // a multi-step procedure gave up after its retries or was cancelled
constexpr int ERR_NO_DATA = -101;     // a read returned nothing before a complete reply frame was held
constexpr int ERR_BAD_FRAME = -102;   // a complete frame failed the length or checksum test, or was too long
constexpr int ERR_NO_FRAME = -103;    // no complete frame held, or a babbling line never formed one
constexpr int ERR_WRONG_REPLY = -104; // the reply answered another command or carried no valid status
constexpr int ERR_ROUTE_MISMATCH = -105; // a route list reply echoed another route number or start
constexpr int ERR_TRACK_MISMATCH = -106; // a track point write reply echoed another track number or start
constexpr int ERR_BAD_REQUEST = -107; // not sent: the fields would not fit a frame, or a name holds a comma

// Short English text for a result code, for logs and the command-line tool.
const char* LinkErrorText(int code);
