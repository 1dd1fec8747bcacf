/*
 * Turns a handset link result code into a short English phrase for logs and the command-line tool;
 * only the named error codes get their own text.
 */
#include "link/link_errors.h"

const char* LinkErrorText(int code)
{
    switch (code) {
    case ERR_ABORTED:
        return "gave up after its retries or was cancelled";
    case ERR_NO_DATA:
        return "no answer from the handset";
    case ERR_BAD_FRAME:
        return "a reply frame failed its length or checksum test";
    case ERR_NO_FRAME:
        return "no complete reply frame came";
    case ERR_WRONG_REPLY:
        return "the reply did not answer the request";
    case ERR_ROUTE_MISMATCH:
        return "the route list reply was for another route or start";
    case ERR_TRACK_MISMATCH:
        return "the track point reply was for another track or start";
    case ERR_BAD_REQUEST:
        return "the request could not be built (too long, or a name holds a comma)";
    default:
        // Any other negative code is taken as a handset refusal, so '1' giving -1 lands here; zero
        // and every positive result read as success.
        return code < 0 ? "the handset refused the request" : "done";
    }
}
