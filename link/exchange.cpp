#include "link/exchange.h"

#include <algorithm>
#include <cstring>

int SendFrame(SerialLink& link, const char* fields, int count, char command)
{
    FrameBuffer frame;
    const int length = EncodeRequest(fields, count, command, frame);
    if (length < 0)
        return length;
    // Whatever the line holds now answers an earlier request; left there, it would pass for the reply
    // to this one.
    DiscardReceived(link);
    link.WritePort(frame, length);
    if (NeedsFillerFrame(frame, length))
        link.WritePort(g_fillerFrame, sizeof g_fillerFrame);
    return 0;
}

void DiscardReceived(SerialLink& link)
{
    link.Received().Clear();
    link.DiscardPortInput();
}

void DrainReceived(SerialLink& link, int quietMs, int limitMs)
{
    link.Received().Clear();
    link.DrainPortInput(quietMs, limitMs);
}

int ReadReply(SerialLink& link, FrameBuffer& reply, char command)
{
    ReceivedBytes& held = link.Received();
    unsigned char* b = reply;
    const unsigned char wanted = static_cast<unsigned char>(command);

    // Header first, so a well-formed frame comes in with one more read of exactly its remaining size.
    int fresh = std::max(link.ReadPort(b, 4), 0);
    if (fresh == 4) {
        int rest = (b[0] == 0xA0 && b[1] == 0xA2 && b[3] + 4 < 256) ? b[3] + 4 : wanted;
        rest = std::min(rest, FRAME_BUFFER_SIZE - 4);
        int more = link.ReadPort(b + 4, rest);
        if (more > 0)
            fresh += more;
    }

    // A frame that answers another command is a late or repeated reply to an earlier request: it is
    // consumed and the reader goes on to the reply to this one.
    bool stray = false;
    int strays = 0;
    int length = 0;
    for (int reads = 0;; ++reads) {
        if (fresh > 0) {
            bool tookFrame = false;
            for (length = ReassembleFrame(held, b, fresh, MAX_REPLY_FRAME); length != ERR_NO_FRAME;
                 length = ReassembleFrame(held, b, 0, MAX_REPLY_FRAME)) {
                if (length < 0) {
                    link.CountBadFrame(); // dropped; a good one behind it is still the reply
                    continue;
                }
                if (b[5] == wanted)
                    break;
                stray = true;
                tookFrame = true;
                if (++strays > STRAY_FRAME_LIMIT)
                    return ERR_WRONG_REPLY;
            }
            if (length > 0)
                break;
            if (held.count == 0 && !tookFrame)
                return stray ? ERR_WRONG_REPLY : ERR_NO_FRAME;
            // Whole stray frames are progress; only reads that form nothing count towards giving up.
            if (tookFrame)
                reads = 0;
        }
        // A line that keeps sending bytes that never form a frame must not hold the caller forever.
        if (reads >= REPLY_READ_LIMIT)
            return stray ? ERR_WRONG_REPLY : ERR_NO_FRAME;
        if (link.ReadAborted())
            return ERR_ABORTED;
        // Exactly what the frame being received still lacks, so the read ends as soon as it is complete.
        const int missing = MissingFrameBytes(held);
        fresh = link.ReadPort(b, missing > 0 ? missing : 200);
        if (fresh <= 0)
            return link.ReadAborted() ? ERR_ABORTED : stray ? ERR_WRONG_REPLY : ERR_NO_DATA;
    }

    // Field scans of the last field stop here.
    b[length] = ',';
    b[length + 1] = ',';
    int status = StatusResult(b[6]);
    return status == 0 ? length : status;
}

int ReadBulkStream(SerialLink& link, const char* fields, int count, char command, BulkFrameHandler handler,
                   void* context, bool nothingExpected)
{
    int sent = SendFrame(link, fields, count, command);
    if (sent < 0 || nothingExpected)
        return sent;

    // The stream goes on for as long as bytes keep coming: it is over when the line stays silent for a
    // whole read time-out, or at once when the handler has every item it expects. Each read is parsed
    // as it comes. A stream that would overrun the buffer is cut there.
    ReceivedBytes& held = link.Received();
    unsigned char* bulk = link.BulkBuffer();
    const unsigned char wanted = static_cast<unsigned char>(command);
    unsigned char frame[FRAME_BUFFER_SIZE];
    bool stray = false;
    int total = 0;
    while (total < BULK_BUFFER_SIZE) {
        // Checked between reads, so a cancelled stream is left at once, whatever the line speed.
        if (link.ReadAborted())
            return ERR_ABORTED;
        const int got =
            link.ReadPortAvailable(bulk + total, std::min(BULK_READ_SIZE, BULK_BUFFER_SIZE - total));
        if (got <= 0)
            return link.ReadAborted() ? ERR_ABORTED : stray ? ERR_WRONG_REPLY : 0;
        for (int pos = total; pos < total + got; pos += BULK_CHUNK_SIZE) {
            const int chunk = std::min(BULK_CHUNK_SIZE, total + got - pos);
            std::memcpy(frame, bulk + pos, static_cast<size_t>(chunk));
            for (int length = ReassembleFrame(held, frame, chunk, MAX_REPLY_FRAME); length != ERR_NO_FRAME;
                 length = ReassembleFrame(held, frame, 0, MAX_REPLY_FRAME)) {
                if (length < 0) {
                    link.CountBadFrame(); // dropped; the frames behind it still count
                    continue;
                }
                frame[length] = ',';
                frame[length + 1] = ',';
                if (frame[4] != REPLY_MESSAGE)
                    continue;
                if (frame[5] != wanted) {
                    stray = true; // a late reply to an earlier request; the stream goes on
                    continue;
                }
                int status = StatusResult(frame[6]);
                if (status != 0)
                    return status;
                int handled = handler(frame, length, context);
                if (handled < 0)
                    return handled;
                if (handled == BULK_COMPLETE)
                    return stray ? ERR_WRONG_REPLY : 0;
            }
        }
        total += got;
    }
    return stray ? ERR_WRONG_REPLY : 0;
}
