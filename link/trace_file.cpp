/*
 * Converts raw serial bytes into editable trace text and back again. FormatChunk splits a buffer
 * at frame boundaries with SplitAtFrames and escapes each piece with EscapeBytes, one prefixed
 * line per piece. ParseTrace makes two passes: the first counts lines and text so every buffer is
 * reserved at its final size, and the second fills the buffers and points each chunk's span and
 * each comment's view into them. ReadTraceFile reads a file up to the size cap and hands the whole
 * text to ParseTrace.
 */
#include "link/trace_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace trace {

namespace {

// Bytes between frames (noise, a frame cut by a read) go on lines of at most this many.
constexpr size_t MAX_LOOSE_RUN = 64;
// A chunk time beyond this (about eleven days) is taken for a typing error.
constexpr int64_t MAX_TIME_MS = 1000000000;

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int HexValue(char c)
{
    // Called only after IsHex has accepted c; or-ing 0x20 lowercases a letter, so 'B' becomes 'b'
    // and gives 'b' - 'a' + 10 = 11.
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Length of the whole frame starting at data[0], or 0 when the bytes do not hold one.
size_t FrameAt(const uint8_t* data, size_t count)
{
    // The frame is the big-endian length in bytes 2 and 3 plus 8 surrounding bytes: the header's
    // sample chunk A0 A2 00 02 B6 30 00 E6 B0 B3 has length 2 and is 10 bytes long. A start pair
    // without the closing B0 B3 at that distance is not a frame.
    if (count < 8 || data[0] != 0xA0 || data[1] != 0xA2)
        return 0;
    const size_t length = (size_t(data[2]) << 8 | data[3]) + 8;
    if (length > count || data[length - 2] != 0xB0 || data[length - 1] != 0xB3)
        return 0;
    return length;
}

size_t NextFrameStart(const uint8_t* data, size_t count, size_t from)
{
    // Stopping at i + 1 < count keeps the second byte of the pair inside the buffer; returning
    // count means no start was found.
    for (size_t i = from; i + 1 < count; ++i)
        if (data[i] == 0xA0 && data[i + 1] == 0xA2)
            return i;
    return count;
}

std::string LineError(int line, const std::string& what)
{
    return "line " + std::to_string(line) + ": " + what;
}

} // namespace

std::string EscapeBytes(const uint8_t* data, size_t count)
{
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t c = data[i];
        // A space at either end would be lost to an editor that trims lines.
        const bool edgeSpace = c == ' ' && (i == 0 || i + 1 == count);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F && !edgeSpace) {
            out += static_cast<char>(c);
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::vector<size_t> SplitAtFrames(const uint8_t* data, size_t count)
{
    std::vector<size_t> ends;
    size_t pos = 0;
    while (pos < count) {
        size_t end = FrameAt(data + pos, count - pos);
        if (end > 0) {
            end += pos;
        } else {
            // Looking no further than the run can reach keeps a long stretch of loose bytes linear.
            end = NextFrameStart(data, std::min(count, pos + MAX_LOOSE_RUN + 1), pos + 1);
            end = std::min(end, pos + MAX_LOOSE_RUN);
        }
        ends.push_back(end);
        pos = end;
    }
    return ends;
}

std::string FormatChunk(Direction direction, int64_t timeMs, const uint8_t* data, size_t count)
{
    std::string out;
    // Every line of one chunk carries the same direction and time.
    const std::string prefix =
        std::string(direction == Direction::ToHandset ? ">" : "<") + " " + std::to_string(timeMs) + " ";
    size_t start = 0;
    for (size_t end : SplitAtFrames(data, count)) {
        out += prefix;
        out += EscapeBytes(data + start, end - start);
        out += '\n';
        start = end;
    }
    return out;
}

namespace {

// The line starting at pos, without its '\n' and a '\r' before it; pos moves past it.
std::string_view NextLine(std::string_view text, size_t& pos)
{
    // A last line without '\n' sets pos to size + 1, which ends the caller's loop.
    size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos)
        eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

std::string Shown(std::string_view text)
{
    // Error messages quote at most the first 20 bytes of the offending text, escaped so control
    // bytes stay readable.
    return EscapeBytes(reinterpret_cast<const uint8_t*>(text.data()), std::min<size_t>(text.size(), 20));
}

} // namespace

bool ParseTrace(const std::string& text, Trace& out, std::string& error)
{
    out = Trace();
    // Counted first, so every buffer is allocated once at its final size: a trace of tiny lines costs a
    // small multiple of its text, and the views into the buffers stay valid.
    size_t chunkLines = 0, chunkText = 0, commentLines = 0, commentText = 0;
    // Blank lines are counted in neither pass's buffers; a comment's text excludes its '#'.
    for (size_t pos = 0; pos < text.size();) {
        const std::string_view line = NextLine(text, pos);
        if (line.empty())
            continue;
        if (line[0] == '#') {
            ++commentLines;
            commentText += line.size() - 1;
        } else {
            ++chunkLines;
            chunkText += line.size();
        }
    }
    // A text of blank lines only is refused; this message carries no line number.
    if (chunkLines + commentLines == 0) {
        error = "no trace lines: the file is empty";
        return false;
    }
    out.chunks.reserve(chunkLines);
    out.comments.reserve(commentLines);
    out.byteStore.reserve(chunkText);
    out.commentStore.reserve(commentText);

    int number = 0;
    for (size_t pos = 0; pos < text.size();) {
        const std::string_view line = NextLine(text, pos);
        ++number;
        if (line.empty())
            continue;
        // NextLine strips only a final CR, so one still present means CR-only line endings or a
        // stray CR.
        if (line.find('\r') != std::string_view::npos) {
            error = LineError(number, "a carriage return inside the line: trace lines end with LF or CR LF "
                                      "(a file with CR line endings is not a trace)");
            return false;
        }
        if (line[0] == '#') {
            const size_t at = out.commentStore.size();
            out.commentStore.insert(out.commentStore.end(), line.begin() + 1, line.end());
            // The view stays valid because the insert never grows commentStore beyond the capacity
            // counted in the first pass.
            out.comments.push_back({std::string_view(out.commentStore.data() + at, line.size() - 1), number});
            continue;
        }
        if (line[0] != '>' && line[0] != '<') {
            error = LineError(number, "expected '#', '>' (PC to handset) or '<' (handset to PC), found '" +
                                          Shown(line) + "'");
            return false;
        }
        Chunk chunk;
        chunk.direction = line[0] == '>' ? Direction::ToHandset : Direction::FromHandset;
        chunk.line = number;
        size_t i = 1;
        // Any number of spaces may follow the direction sign.
        while (i < line.size() && line[i] == ' ')
            ++i;
        const size_t digits = i;
        int64_t time = 0;
        // The loop stops as soon as the value passes MAX_TIME_MS, so it cannot overflow: an
        // eleven-digit time stops at 1000000001 and is refused below.
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && time <= MAX_TIME_MS)
            time = time * 10 + (line[i++] - '0');
        if (i == digits || time > MAX_TIME_MS) {
            error = LineError(number, "expected the time in milliseconds (a whole number up to " +
                                          std::to_string(MAX_TIME_MS) + ") after '" + line[0] + "'");
            return false;
        }
        // Only one separating space is consumed; a second space would be read as a 0x20 data byte.
        // A line that ends after the space has no bytes and is refused.
        if (i >= line.size() || line[i] != ' ' || i + 1 >= line.size()) {
            error = LineError(number, "expected one space and the bytes after the time");
            return false;
        }
        // The check above bounds the time to MAX_TIME_MS, which fits in int32.
        chunk.timeMs = static_cast<int32_t>(time);
        const size_t first = out.byteStore.size();
        for (++i; i < line.size(); ++i) {
            const char c = line[i];
            if (c != '\\') {
                const uint8_t b = static_cast<uint8_t>(c);
                // Bytes at 0x80 and above are refused along with control bytes, and the message
                // gives a 1-based column.
                if (b < 0x20 || b >= 0x7F) {
                    static const char kHex[] = "0123456789ABCDEF";
                    error =
                        LineError(number, "column " + std::to_string(i + 1) + ": a raw byte 0x" +
                                              kHex[b >> 4] + kHex[b & 0x0F] + " where a trace writes \\x" +
                                              kHex[b >> 4] + kHex[b & 0x0F]);
                    return false;
                }
                out.byteStore.push_back(b);
                continue;
            }
            // Hex digits are accepted in either case, although EscapeBytes writes upper case.
            if (i + 1 < line.size() && line[i + 1] == '\\') {
                out.byteStore.push_back('\\');
                ++i;
            } else if (i + 3 < line.size() && line[i + 1] == 'x' && IsHex(line[i + 2]) &&
                       IsHex(line[i + 3])) {
                out.byteStore.push_back(
                    static_cast<uint8_t>(HexValue(line[i + 2]) << 4 | HexValue(line[i + 3])));
                i += 3;
            } else {
                error = LineError(number, "bad escape at column " + std::to_string(i + 1) +
                                              ": a backslash starts \\\\ or \\xHH");
                return false;
            }
        }
        // Each escape is at least as long as the byte it yields, so byteStore never outgrows the
        // reserve taken from the chunk text, and earlier spans do not move.
        chunk.bytes = std::span<const uint8_t>(out.byteStore.data() + first, out.byteStore.size() - first);
        out.chunks.push_back(chunk);
    }
    return true;
}

bool ReadTraceFile(const std::string& path, Trace& out, std::string& error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // Opening a directory read-only can succeed, so fstat is what detects it. If fstat fails, st
    // stays zeroed and reading continues.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        error = path + ": a directory, not a trace file";
        return false;
    }
    std::string text;
    // Only a regular file of known size within the cap gets its buffer reserved up front; a pipe
    // or device grows the string as it reads.
    if (S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= MAX_TRACE_FILE_BYTES)
        text.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than treated as an error.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = path + ": cannot read: " + std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        // The cap is tested before the append, so the text never holds more than
        // MAX_TRACE_FILE_BYTES; shifting by 20 states the cap in MiB, here 256.
        if (text.size() + static_cast<size_t>(n) > MAX_TRACE_FILE_BYTES) {
            close(fd);
            error =
                path + ": larger than " + std::to_string(MAX_TRACE_FILE_BYTES >> 20) + " MiB; not a trace";
            return false;
        }
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // ParseTrace's "line N: ..." message is prefixed with the path.
    if (!ParseTrace(text, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace trace
