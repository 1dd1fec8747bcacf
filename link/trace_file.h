// Wire traces: what went over the serial line, as text a person can read and edit.
//
//   # molvar trace
//   # program: molvar-cli 2.0
//   # port: /dev/ttyUSB0
//   # speed: 38400
//   > 0 \xA0\xA2\x00\x02\xB60\x00\xE6\xB0\xB3
//   < 41 \xA0\xA2\x00\x14\xB500312,GPS-12 v3.12,\x04\x9C\xB0\xB3
//
// '#' lines are comments. A chunk line is '>' (PC to handset) or '<' (handset to PC), the time in
// milliseconds since the port was opened, one space, and the bytes: printable ASCII as it is, a backslash
// as \\ and every other byte as \xHH. Plain C++ with no other dependency: the simulator reads traces too.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trace {

enum class Direction { ToHandset, FromHandset };

// Chunks and comments point into their trace's own buffers: a trace is moved, never copied.
struct Chunk {
    std::span<const uint8_t> bytes;
    int32_t timeMs = 0;
    int32_t line = 0; // 1-based line in the file it came from
    Direction direction = Direction::ToHandset;
};

struct Comment {
    std::string_view text; // after the '#'
    int32_t line = 0;
};

struct Trace {
    Trace() = default;
    Trace(Trace&&) = default;
    Trace& operator=(Trace&&) = default;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    std::vector<Comment> comments;
    std::vector<Chunk> chunks;
    // What the views above point into; sized once before parsing, so they never move.
    std::vector<uint8_t> byteStore;
    std::vector<char> commentStore;
};

// The window checks a new connection with a version request before anything else; molvar-cli's verbs do
// not. It marks the check with these comments ("# connect check" before it, "# connected" after it when
// the handset answered, else the session's "# closed:"), and the replay passes over what lies between.
constexpr const char* CONNECT_CHECK_NOTE = "connect check";
constexpr const char* CONNECTED_NOTE = "connected";

// Larger files are refused rather than read into memory.
constexpr size_t MAX_TRACE_FILE_BYTES = 256u << 20;

// The escaped text of bytes, as a chunk line holds it.
std::string EscapeBytes(const uint8_t* data, size_t count);

// Chunk lines for bytes received or sent at timeMs, split at frame boundaries (A0 A2, length, ...,
// B0 B3) where the bytes show them; each line ends with '\n'.
std::string FormatChunk(Direction direction, int64_t timeMs, const uint8_t* data, size_t count);

// Where each line of the bytes ends: frames whole, the bytes between them apart, long runs cut.
std::vector<size_t> SplitAtFrames(const uint8_t* data, size_t count);

// Parses a trace's text. False with "line N: ..." in error for anything that is not a trace line: a
// carriage return inside a line (a file with CR line endings), a raw control or non-ASCII byte where the
// bytes are escaped, a text without a single line.
bool ParseTrace(const std::string& text, Trace& out, std::string& error);
// Reads and parses a file; the error names the file. A directory, an unreadable file or one larger than
// MAX_TRACE_FILE_BYTES is refused.
bool ReadTraceFile(const std::string& path, Trace& out, std::string& error);

} // namespace trace
