/*
 * Turns request fields into checksummed frames, and received bytes back into checked frames and
 * field values. EncodeRequest and NeedsFillerFrame prepare what goes out. ReassembleFrame keeps a
 * resumable scan state in ReceivedBytes, so each call walks only the new bytes, and it runs
 * CheckFrame on each frame it cuts out. The field helpers read text from a reply's payload and
 * AppendFields writes request text; the decimal reader and AppendFields share one "C" locale
 * object, so a process locale with a decimal comma changes nothing on the line.
 */
#include "link/frame_codec.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

const unsigned char g_fillerFrame[10] = {0xA0, 0xA2, 0x00, 0x02, 0xC6, 0x00, 0x00, 0xC6, 0xB0, 0xB3};

namespace {

constexpr int FIELD_SCRATCH_SIZE = 200;

// The GUI switches the process to the user's locale, which may use a decimal comma; the handset does not.
locale_t ClassicLocale()
{
    // Created on first use and shared by FieldToDouble and AppendFields; it is null when newlocale
    // fails, and both callers check for that.
    static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return classic;
}

int CopyFieldText(char (&text)[FIELD_SCRATCH_SIZE], const unsigned char* field, int length)
{
    // A negative length gives an empty string, and a longer field is cut to 199 bytes so the
    // terminator still fits.
    int n = std::clamp(length, 0, FIELD_SCRATCH_SIZE - 1);
    if (n > 0)
        std::memcpy(text, field, static_cast<size_t>(n));
    text[n] = '\0';
    return n;
}

} // namespace

int EncodeRequest(const char* fields, int count, char command, FrameBuffer& frame)
{
    if (count < 0 || count > MAX_FIELD_BYTES)
        return ERR_BAD_REQUEST;
    // The length field also counts the message byte and the command byte: 5 field bytes give 7.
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
    // The sum covers the message byte, the command and the fields, with bit 15 dropped: bytes
    // summing to 0x8123 are sent as 0x0123.
    sum &= 0x7FFF;
    frame[6 + count] = static_cast<unsigned char>(sum >> 8);
    frame[7 + count] = static_cast<unsigned char>(sum & 0xFF);
    frame[8 + count] = 0xB0;
    frame[9 + count] = 0xB3;
    // Two start bytes, two length bytes, message, command, fields, two checksum bytes and two end
    // bytes make count + 10, so MAX_FIELD_BYTES fills FRAME_BUFFER_SIZE exactly.
    return count + 10;
}

bool NeedsFillerFrame(const unsigned char* frame, int length)
{
    // The checksum's low byte sits three bytes before the end, just ahead of B0 B3.
    return length >= 10 && frame[length - 3] == 0xB0;
}

int CheckFrame(const unsigned char* frame, int length)
{
    if (length < 8)
        return 0;
    // The length field leaves out the eight bytes of start, length, checksum and end.
    if (((frame[2] << 8) | frame[3]) + 8 != length)
        return 0;
    // Unlike requests, replies are checked with bit 15 of the sum kept.
    uint16_t sum = 0;
    // Only the payload is summed, wrapping at 16 bits.
    for (int i = 4; i < length - 4; ++i)
        sum = static_cast<uint16_t>(sum + frame[i]);
    return frame[length - 3] == (sum & 0xFF) && frame[length - 4] == (sum >> 8) ? 1 : 0;
}

int ReassembleFrame(ReceivedBytes& held, unsigned char* buffer, int count, int capacity)
{
    // More than RX_DROP_THRESHOLD held bytes with no frame among them are dropped before the new
    // bytes are added.
    if (held.count > RX_DROP_THRESHOLD)
        held.count = 0;
    // The saved scan is resumed only when the held count is exactly the one it stopped at; any
    // other count rescans from byte 0.
    if (held.count != held.scan.held || held.scan.scanned > held.count)
        held.scan = ReceivedBytes::Scan{};
    if (count > 0) {
        // When the new bytes would overflow, everything held is dropped and at most RX_BUFFER_SIZE
        // new bytes are kept.
        if (count > RX_BUFFER_SIZE - held.count) {
            held.count = 0;
            held.scan = ReceivedBytes::Scan{};
            count = std::min(count, RX_BUFFER_SIZE);
        }
        std::memcpy(held.bytes + held.count, buffer, static_cast<size_t>(count));
        held.count += count;
    }
    if (held.count == 0) {
        held.scan = ReceivedBytes::Scan{};
        return ERR_NO_FRAME;
    }

    ReceivedBytes::ScanState state = held.scan.state;
    int start = held.scan.start;
    // The walk resumes at the first unscanned byte with the saved state and start, so a frame
    // arriving byte by byte is walked only once.
    for (int i = held.scan.scanned; i < held.count; ++i) {
        const unsigned char byte = held.bytes[i];
        switch (state) {
        case ReceivedBytes::HUNTING:
            if (byte == 0xA0) {
                state = ReceivedBytes::AFTER_A0;
                start = i;
            }
            break;
        case ReceivedBytes::AFTER_A0:
            if (byte == 0xA2) {
                state = ReceivedBytes::IN_FRAME;
            } else if (byte != 0xA0) {
                state = ReceivedBytes::HUNTING;
                start = -1;
            }
            break;
        // The frame ends at the first B0 B3 pair, whatever its length field says; CheckFrame then
        // rejects a frame that was cut short.
        case ReceivedBytes::IN_FRAME:
            if (byte == 0xB0)
                state = ReceivedBytes::AFTER_B0;
            break;
        case ReceivedBytes::AFTER_B0:
            if (byte == 0xB3) {
                // A start of 3 and a B3 at index 12 give a 10-byte frame.
                const int length = i - start + 1;
                int result = ERR_BAD_FRAME;
                if (length <= capacity && CheckFrame(held.bytes + start, length)) {
                    std::memcpy(buffer, held.bytes + start, static_cast<size_t>(length));
                    result = length;
                }
                // Everything up to the frame's end is consumed, garbage before it too.
                held.count -= i + 1;
                std::memmove(held.bytes, held.bytes + i + 1, static_cast<size_t>(held.count));
                // The bytes after the frame stay held and are scanned from 0 on the next call.
                held.scan = ReceivedBytes::Scan{held.count, 0, ReceivedBytes::HUNTING, -1};
                return result;
            }
            // B0 B0 keeps waiting for B3; any other byte goes back to the payload.
            if (byte != 0xB0)
                state = ReceivedBytes::IN_FRAME;
            break;
        }
    }
    // Garbage ahead of a partial frame is dropped so the frame begins at bytes[0], which
    // MissingFrameBytes relies on. While hunting, start is -1 and nothing moves.
    if (start > 0) {
        held.count -= start;
        std::memmove(held.bytes, held.bytes + start, static_cast<size_t>(held.count));
        start = 0;
    }
    held.scan = ReceivedBytes::Scan{held.count, held.count, state, start};
    return ERR_NO_FRAME;
}

int MissingFrameBytes(const ReceivedBytes& held)
{
    if (held.count == 0)
        return 4;
    if (held.bytes[0] != 0xA0)
        return 0;
    if (held.count < 4)
        return 4 - held.count;
    if (held.bytes[1] != 0xA2)
        return 0;
    // A length field of 0x0010 gives 24 bytes in all, so 14 are missing when 10 are held. A total
    // above MAX_REPLY_FRAME gives 0.
    const int total = ((held.bytes[2] << 8) | held.bytes[3]) + 8;
    return total > held.count && total <= MAX_REPLY_FRAME ? total - held.count : 0;
}

int StatusResult(unsigned char status)
{
    if (status < '0')
        return ERR_WRONG_REPLY;
    // A status of '3' gives -3.
    return '0' - status;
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
    // Skips the space and \t through \r, the blanks of the "C" locale.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Saturates like strtol rather than wrapping.
    int64_t value = 0;
    // Capped at INT32_MAX + 1, so "-2147483648" gives INT32_MIN exactly and a long run of digits
    // cannot overflow.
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
    // from_chars takes no leading '+'.
    if (*p == '+')
        ++p;
    double value = 0.0;
    // Without digits, from_chars leaves value alone, so the result is 0.
    std::from_chars(p, text + std::strlen(text), value);
    return value;
}

uint32_t HexFieldToInt(const unsigned char* field, int length)
{
    uint32_t value = 0;
    for (int i = 0; i < length; ++i) {
        const uint32_t c = field[i];
        // 'A' to 'F' minus 55 give 10 to 15, and digits minus 48 give 0 to 9: "1F" gives 31.
        value = value * 16 + (c >= 'A' ? c - 55 : c - 48);
    }
    return value;
}

int AppendFields(char (&fields)[FRAME_BUFFER_SIZE], int used, const char* format, ...)
{
    if (used < 0 || used > MAX_FIELD_BYTES)
        return ERR_BAD_REQUEST;
    locale_t classic = ClassicLocale();
    // uselocale changes only this thread's locale and returns the one to restore.
    locale_t previous = classic ? uselocale(classic) : static_cast<locale_t>(nullptr);
    va_list args;
    va_start(args, format);
    const int room = FRAME_BUFFER_SIZE - used;
    int written = std::vsnprintf(fields + used, static_cast<size_t>(room), format, args);
    va_end(args);
    if (previous)
        uselocale(previous);
    // written is the length of the whole text even when vsnprintf had to cut it. Text past
    // MAX_FIELD_BYTES is cut back to used.
    if (written < 0 || used + written > MAX_FIELD_BYTES) {
        fields[used] = '\0';
        return ERR_BAD_REQUEST;
    }
    return used + written;
}
