#include "link/trace_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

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
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Length of the whole frame starting at data[0], or 0 when the bytes do not hold one.
size_t FrameAt(const uint8_t* data, size_t count)
{
    if (count < 8 || data[0] != 0xA0 || data[1] != 0xA2)
        return 0;
    const size_t length = (size_t(data[2]) << 8 | data[3]) + 8;
    if (length > count || data[length - 2] != 0xB0 || data[length - 1] != 0xB3)
        return 0;
    return length;
}

size_t NextFrameStart(const uint8_t* data, size_t count, size_t from)
{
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
            end = NextFrameStart(data, count, pos + 1);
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

bool ParseTrace(const std::string& text, Trace& out, std::string& error)
{
    out = Trace();
    int number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '#') {
            out.comments.push_back({line.substr(1), number});
            continue;
        }
        if (line[0] != '>' && line[0] != '<') {
            error = LineError(number, "expected '#', '>' (PC to handset) or '<' (handset to PC), found '" +
                                          EscapeBytes(reinterpret_cast<const uint8_t*>(line.data()),
                                                      std::min<size_t>(line.size(), 20)) +
                                          "'");
            return false;
        }
        Chunk chunk;
        chunk.direction = line[0] == '>' ? Direction::ToHandset : Direction::FromHandset;
        chunk.line = number;
        size_t i = 1;
        while (i < line.size() && line[i] == ' ')
            ++i;
        const size_t digits = i;
        int64_t time = 0;
        while (i < line.size() && line[i] >= '0' && line[i] <= '9' && time <= MAX_TIME_MS)
            time = time * 10 + (line[i++] - '0');
        if (i == digits || time > MAX_TIME_MS) {
            error = LineError(number, "expected the time in milliseconds (a whole number up to " +
                                          std::to_string(MAX_TIME_MS) + ") after '" + line[0] + "'");
            return false;
        }
        if (i >= line.size() || line[i] != ' ' || i + 1 >= line.size()) {
            error = LineError(number, "expected one space and the bytes after the time");
            return false;
        }
        chunk.timeMs = time;
        for (++i; i < line.size(); ++i) {
            const char c = line[i];
            if (c != '\\') {
                chunk.bytes.push_back(static_cast<uint8_t>(c));
                continue;
            }
            if (i + 1 < line.size() && line[i + 1] == '\\') {
                chunk.bytes.push_back('\\');
                ++i;
            } else if (i + 3 < line.size() && line[i + 1] == 'x' && IsHex(line[i + 2]) &&
                       IsHex(line[i + 3])) {
                chunk.bytes.push_back(
                    static_cast<uint8_t>(HexValue(line[i + 2]) << 4 | HexValue(line[i + 3])));
                i += 3;
            } else {
                error = LineError(number, "bad escape at column " + std::to_string(i + 1) +
                                              ": a backslash starts \\\\ or \\xHH");
                return false;
            }
        }
        out.chunks.push_back(std::move(chunk));
    }
    return true;
}

bool ReadTraceFile(const std::string& path, Trace& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buf[65536];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        if (text.size() > MAX_TRACE_FILE_BYTES) {
            error =
                path + ": larger than " + std::to_string(MAX_TRACE_FILE_BYTES >> 20) + " MiB; not a trace";
            return false;
        }
    }
    if (!ParseTrace(text, out, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

} // namespace trace
