#include "link/frame_codec.h"

#include "link/serial_port.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

unsigned char g_rxBuffer[RX_BUFFER_SIZE];
int g_nRxCount = 0;
unsigned char g_bulkBuffer[BULK_BUFFER_SIZE];
const unsigned char g_fillerFrame[10] = {0xA0, 0xA2, 0x00, 0x02, 0xC6, 0x00, 0x00, 0xC6, 0xB0, 0xB3};

namespace {

constexpr int FIELD_SCRATCH_SIZE = 200;

// The GUI switches the process to the user's locale, which may use a decimal comma; the handset does not.
locale_t ClassicLocale()
{
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return classic;
}

int CopyFieldText(char (&text)[FIELD_SCRATCH_SIZE], const unsigned char* field, int length)
{
    int n = std::clamp(length, 0, FIELD_SCRATCH_SIZE - 1);
    if (n > 0)
        std::memcpy(text, field, static_cast<size_t>(n));
    text[n] = '\0';
    return n;
}

} // namespace

int SendFrame(const char* fields, int count, char command)
{
    if (count < 0 || count > MAX_FIELD_BYTES)
        return ERR_BAD_REQUEST;
    // Whatever the line holds now answers an earlier request; left there, it would pass for the reply
    // to this one.
    DiscardReceived();
    unsigned char frame[FRAME_BUFFER_SIZE];
    const int length = count + 2;
    frame[0] = 0xA0;
    frame[1] = 0xA2;
    frame[2] = static_cast<unsigned char>(length >> 8);
    frame[3] = static_cast<unsigned char>(length & 0xFF);
    frame[4] = REQUEST_MESSAGE;
    frame[5] = static_cast<unsigned char>(command);
    if (count > 0)
        std::memcpy(frame + 6, fields, static_cast<size_t>(count));
    unsigned sum = 0;
    for (int i = 4; i < 6 + count; ++i)
        sum += frame[i];
    sum &= 0x7FFF;
    frame[6 + count] = static_cast<unsigned char>(sum >> 8);
    frame[7 + count] = static_cast<unsigned char>(sum & 0xFF);
    frame[8 + count] = 0xB0;
    frame[9 + count] = 0xB3;
    WritePort(frame, count + 10);
    // A checksum ending in B0 followed by B3 reads as an early end of frame; the filler frame resyncs.
    if (frame[7 + count] == 0xB0)
        WritePort(g_fillerFrame, sizeof g_fillerFrame);
    return 0;
}

int CheckFrame(const unsigned char* frame, int length)
{
    if (length < 8)
        return 0;
    if (((frame[2] << 8) | frame[3]) + 8 != length)
        return 0;
    // Unlike requests, replies are checked with bit 15 of the sum kept.
    uint16_t sum = 0;
    for (int i = 4; i < length - 4; ++i)
        sum = static_cast<uint16_t>(sum + frame[i]);
    return frame[length - 3] == (sum & 0xFF) && frame[length - 4] == (sum >> 8) ? 1 : 0;
}

namespace {

// Where the last scan of the held bytes stopped, so that bytes arriving one at a time are not scanned
// again and again. Valid only while g_nRxCount is what the scan left; any other change rescans.
enum ScanState { HUNTING, AFTER_A0, IN_FRAME, AFTER_B0 };
struct Scan {
    int held = 0;    // g_nRxCount when the scan stopped
    int scanned = 0; // bytes already walked
    ScanState state = HUNTING;
    int start = -1;
};
Scan g_scan;

} // namespace

int ReassembleFrame(unsigned char* buffer, int count, int capacity)
{
    if (g_nRxCount > RX_DROP_THRESHOLD)
        g_nRxCount = 0;
    if (g_nRxCount != g_scan.held || g_scan.scanned > g_nRxCount)
        g_scan = Scan{};
    if (count > 0) {
        if (count > RX_BUFFER_SIZE - g_nRxCount) {
            g_nRxCount = 0;
            g_scan = Scan{};
            count = std::min(count, RX_BUFFER_SIZE);
        }
        std::memcpy(g_rxBuffer + g_nRxCount, buffer, static_cast<size_t>(count));
        g_nRxCount += count;
    }
    if (g_nRxCount == 0) {
        g_scan = Scan{};
        return ERR_NO_FRAME;
    }

    ScanState state = g_scan.state;
    int start = g_scan.start;
    for (int i = g_scan.scanned; i < g_nRxCount; ++i) {
        const unsigned char byte = g_rxBuffer[i];
        switch (state) {
        case HUNTING:
            if (byte == 0xA0) {
                state = AFTER_A0;
                start = i;
            }
            break;
        case AFTER_A0:
            if (byte == 0xA2) {
                state = IN_FRAME;
            } else if (byte != 0xA0) {
                state = HUNTING;
                start = -1;
            }
            break;
        case IN_FRAME:
            if (byte == 0xB0)
                state = AFTER_B0;
            break;
        case AFTER_B0:
            if (byte == 0xB3) {
                const int length = i - start + 1;
                int result = ERR_BAD_FRAME;
                if (length <= capacity && CheckFrame(g_rxBuffer + start, length)) {
                    std::memcpy(buffer, g_rxBuffer + start, static_cast<size_t>(length));
                    result = length;
                }
                // Everything up to the frame's end is consumed, garbage before it too.
                g_nRxCount -= i + 1;
                std::memmove(g_rxBuffer, g_rxBuffer + i + 1, static_cast<size_t>(g_nRxCount));
                g_scan = Scan{g_nRxCount, 0, HUNTING, -1};
                return result;
            }
            if (byte != 0xB0)
                state = IN_FRAME;
            break;
        }
    }
    if (start > 0) {
        g_nRxCount -= start;
        std::memmove(g_rxBuffer, g_rxBuffer + start, static_cast<size_t>(g_nRxCount));
        start = 0;
    }
    g_scan = Scan{g_nRxCount, g_nRxCount, state, start};
    return ERR_NO_FRAME;
}

// Bytes still missing from the frame that the held bytes begin, as far as its header tells (4 for the
// header when nothing is held); 0 when the held bytes do not begin a frame the reader could take.
static int MissingFrameBytes()
{
    if (g_nRxCount == 0)
        return 4;
    if (g_rxBuffer[0] != 0xA0)
        return 0;
    if (g_nRxCount < 4)
        return 4 - g_nRxCount;
    if (g_rxBuffer[1] != 0xA2)
        return 0;
    const int total = ((g_rxBuffer[2] << 8) | g_rxBuffer[3]) + 8;
    return total > g_nRxCount && total <= MAX_REPLY_FRAME ? total - g_nRxCount : 0;
}

void DiscardReceived()
{
    g_nRxCount = 0;
    g_scan = Scan{};
    DiscardPortInput();
}

void DrainReceived(int quietMs, int limitMs)
{
    g_nRxCount = 0;
    g_scan = Scan{};
    DrainPortInput(quietMs, limitMs);
}

int StatusResult(unsigned char status)
{
    if (status < '0')
        return ERR_WRONG_REPLY;
    return '0' - status;
}

int ReadReply(FrameBuffer& reply, char command)
{
    unsigned char* b = reply;
    const unsigned char wanted = static_cast<unsigned char>(command);

    // Header first, so a well-formed frame comes in with one more read of exactly its remaining size.
    int fresh = std::max(ReadPort(b, 4), 0);
    if (fresh == 4) {
        int rest = (b[0] == 0xA0 && b[1] == 0xA2 && b[3] + 4 < 256) ? b[3] + 4 : wanted;
        rest = std::min(rest, FRAME_BUFFER_SIZE - 4);
        int more = ReadPort(b + 4, rest);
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
            for (length = ReassembleFrame(b, fresh, MAX_REPLY_FRAME); length != ERR_NO_FRAME;
                 length = ReassembleFrame(b, 0, MAX_REPLY_FRAME)) {
                if (length < 0)
                    continue; // a bad frame is dropped; a good one behind it is still the reply
                if (b[5] == wanted)
                    break;
                stray = true;
                tookFrame = true;
                if (++strays > STRAY_FRAME_LIMIT)
                    return ERR_WRONG_REPLY;
            }
            if (length > 0)
                break;
            if (g_nRxCount == 0 && !tookFrame)
                return stray ? ERR_WRONG_REPLY : ERR_NO_FRAME;
            // Whole stray frames are progress; only reads that form nothing count towards giving up.
            if (tookFrame)
                reads = 0;
        }
        // A line that keeps sending bytes that never form a frame must not hold the caller forever.
        if (reads >= REPLY_READ_LIMIT)
            return stray ? ERR_WRONG_REPLY : ERR_NO_FRAME;
        if (PortReadAborted())
            return ERR_ABORTED;
        // Exactly what the frame being received still lacks, so the read ends as soon as it is complete.
        const int missing = MissingFrameBytes();
        fresh = ReadPort(b, missing > 0 ? missing : 200);
        if (fresh <= 0)
            return PortReadAborted() ? ERR_ABORTED : stray ? ERR_WRONG_REPLY : ERR_NO_DATA;
    }

    // Field scans of the last field stop here.
    b[length] = ',';
    b[length + 1] = ',';
    int status = StatusResult(b[6]);
    return status == 0 ? length : status;
}

int ReadBulkStream(const char* fields, int count, char command, BulkFrameHandler handler, void* context,
                   bool nothingExpected)
{
    int sent = SendFrame(fields, count, command);
    if (sent < 0 || nothingExpected)
        return sent;

    // The stream goes on for as long as bytes keep coming: it is over when the line stays silent for a
    // whole read time-out, or at once when the handler has every item it expects. Each read is parsed
    // as it comes. A stream that would overrun the buffer is cut there.
    const unsigned char wanted = static_cast<unsigned char>(command);
    unsigned char frame[FRAME_BUFFER_SIZE];
    bool stray = false;
    int total = 0;
    while (total < BULK_BUFFER_SIZE) {
        // Checked between reads, so a cancelled stream is left at once, whatever the line speed.
        if (PortReadAborted())
            return ERR_ABORTED;
        const int got =
            ReadPortAvailable(g_bulkBuffer + total, std::min(BULK_READ_SIZE, BULK_BUFFER_SIZE - total));
        if (got <= 0)
            return PortReadAborted() ? ERR_ABORTED : stray ? ERR_WRONG_REPLY : 0;
        for (int pos = total; pos < total + got; pos += BULK_CHUNK_SIZE) {
            const int chunk = std::min(BULK_CHUNK_SIZE, total + got - pos);
            std::memcpy(frame, g_bulkBuffer + pos, static_cast<size_t>(chunk));
            for (int length = ReassembleFrame(frame, chunk, MAX_REPLY_FRAME); length != ERR_NO_FRAME;
                 length = ReassembleFrame(frame, 0, MAX_REPLY_FRAME)) {
                if (length < 0)
                    continue; // a bad frame is dropped; the frames behind it still count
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

int FieldLength(const unsigned char* field, const unsigned char* end)
{
    const unsigned char* p = field;
    while (p < end && *p != ',')
        ++p;
    return static_cast<int>(p - field);
}

int32_t FieldToInt(const unsigned char* field, int length)
{
    char text[FIELD_SCRATCH_SIZE];
    CopyFieldText(text, field, length);
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Saturates like strtol rather than wrapping.
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = std::min<int64_t>(value * 10 + (*p - '0'), int64_t{INT32_MAX} + 1);
    if (negative)
        value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

double FieldToDouble(const unsigned char* field, int length)
{
    char text[FIELD_SCRATCH_SIZE];
    CopyFieldText(text, field, length);
    if (locale_t classic = ClassicLocale())
        return strtod_l(text, nullptr, classic);
    // Without a "C" locale object: the same digits through the locale-free parser.
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    if (*p == '+')
        ++p;
    double value = 0.0;
    std::from_chars(p, text + std::strlen(text), value);
    return value;
}

uint32_t HexFieldToInt(const unsigned char* field, int length)
{
    uint32_t value = 0;
    for (int i = 0; i < length; ++i) {
        const uint32_t c = field[i];
        value = value * 16 + (c >= 'A' ? c - 55 : c - 48);
    }
    return value;
}

int AppendFields(char (&fields)[FRAME_BUFFER_SIZE], int used, const char* format, ...)
{
    if (used < 0 || used > MAX_FIELD_BYTES)
        return ERR_BAD_REQUEST;
    locale_t classic = ClassicLocale();
    locale_t previous = classic ? uselocale(classic) : static_cast<locale_t>(nullptr);
    va_list args;
    va_start(args, format);
    const int room = FRAME_BUFFER_SIZE - used;
    int written = std::vsnprintf(fields + used, static_cast<size_t>(room), format, args);
    va_end(args);
    if (previous)
        uselocale(previous);
    if (written < 0 || used + written > MAX_FIELD_BYTES) {
        fields[used] = '\0';
        return ERR_BAD_REQUEST;
    }
    return used + written;
}
