#include "link/port_trace.h"

#include "link/trace_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes are kept raw and turned into text only when written out, so a traced read costs a copy.
constexpr size_t FLUSH_THRESHOLD = 256 * 1024;

struct PendingRun {
    trace::Direction direction = trace::Direction::ToHandset;
    int64_t timeMs = -1;
    std::vector<uint8_t> bytes;
};

struct Recorder {
    std::mutex mutex;
    std::FILE* file = nullptr;
    Clock::time_point origin = Clock::now();
    bool portOpen = false; // bytes outside a session (stale input dropped while opening) are not traced
    std::string text;      // formatted, not yet written
    std::string path;
    std::string error;     // the first write that failed; nothing more is written after it
    PendingRun run;        // bytes of one direction and one millisecond, joined so a frame read in pieces
                           // stays on one line
};

Recorder g_recorder;
std::atomic<bool> g_active{false};

void EndRun(Recorder& r)
{
    if (!r.run.bytes.empty())
        r.text += trace::FormatChunk(r.run.direction, r.run.timeMs, r.run.bytes.data(), r.run.bytes.size());
    r.run.bytes.clear();
    r.run.timeMs = -1;
}

void WriteOut(Recorder& r)
{
    EndRun(r);
    if (r.file && !r.text.empty() && r.error.empty()) {
        errno = 0;
        const bool written =
            std::fwrite(r.text.data(), 1, r.text.size(), r.file) == r.text.size() && std::fflush(r.file) == 0;
        // A full disk must not pass unnoticed: the trace would end early without a word.
        if (!written)
            r.error = r.path + ": cannot write the trace: " + std::strerror(errno ? errno : EIO);
    }
    r.text.clear();
}

int64_t SessionMs(const Recorder& r)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r.origin).count();
}

void Comment(Recorder& r, const std::string& line)
{
    EndRun(r);
    r.text += "# " + line + "\n";
}

void Record(trace::Direction direction, const void* data, int count)
{
    if (count <= 0)
        return;
    Recorder& r = g_recorder;
    std::lock_guard lock(r.mutex);
    if (!r.file || !r.portOpen)
        return;
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - r.origin).count();
    if (r.run.direction != direction || r.run.timeMs != ms)
        EndRun(r);
    r.run.direction = direction;
    r.run.timeMs = ms;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    r.run.bytes.insert(r.run.bytes.end(), p, p + count);
    if (r.text.size() + r.run.bytes.size() > FLUSH_THRESHOLD)
        WriteOut(r);
}

std::string UtcNow()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return text;
}

} // namespace

bool StartPortTrace(const std::string& path, const std::string& program, const std::string& command,
                    std::string& error)
{
    StopPortTrace();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = path + ": cannot create the trace: " + std::strerror(errno);
        return false;
    }
    Recorder& r = g_recorder;
    std::lock_guard lock(r.mutex);
    r.file = file;
    r.path = path;
    r.error.clear();
    r.origin = Clock::now();
    r.text.clear();
    r.run = PendingRun();
    r.portOpen = false;
    Comment(r, "molvar trace: > PC to handset, < handset to PC, milliseconds since the port opened");
    Comment(r, "program: " + program + " " + MOLVAR_VERSION);
    Comment(r, "date: " + UtcNow());
    if (!command.empty())
        Comment(r, "command: " + command);
    // The header is on disk at once: a trace that ends abruptly still says what it was.
    WriteOut(r);
    if (!r.error.empty()) {
        error = r.error;
        std::fclose(r.file);
        r.file = nullptr;
        return false;
    }
    g_active = true;
    return true;
}

void StopPortTrace()
{
    Recorder& r = g_recorder;
    std::lock_guard lock(r.mutex);
    g_active = false;
    if (!r.file)
        return;
    // A port still open when the trace ends (the program is stopping) closes with the process: the
    // session ends here all the same.
    if (r.portOpen) {
        r.portOpen = false;
        Comment(r, "closed: " + std::to_string(SessionMs(r)) + " ms");
    }
    WriteOut(r);
    if (std::fclose(r.file) != 0 && r.error.empty())
        r.error = r.path + ": cannot write the trace: " + std::strerror(errno);
    r.file = nullptr;
}

std::string PortTraceError()
{
    Recorder& r = g_recorder;
    std::lock_guard lock(r.mutex);
    return r.error;
}

void TracePortNote(const std::string& text)
{
    if (!g_active)
        return;
    Recorder& r = g_recorder;
    std::lock_guard lock(r.mutex);
    if (r.file && r.portOpen)
        Comment(r, text);
}

void FlushPortTrace()
{
    Recorder& r = g_recorder;
    std::lock_guard lock(r.mutex);
    WriteOut(r);
}

bool PortTraceActive()
{
    return g_active;
}

void TracePortOpened(const char* name, int speed, bool opened)
{
    if (!g_active)
        return;
    Recorder& r = g_recorder;
    std::lock_guard lock(r.mutex);
    if (!r.file)
        return;
    const std::string port = name ? name : "(none)";
    if (!opened) {
        Comment(r, "cannot open port " + port + " at " + std::to_string(speed) + " bit/s");
        WriteOut(r);
        return;
    }
    r.origin = Clock::now();
    r.portOpen = true;
    Comment(r, "port: " + port);
    Comment(r, "speed: " + std::to_string(speed));
    Comment(r, "opened: " + UtcNow());
}

void TracePortClosed()
{
    if (!g_active)
        return;
    Recorder& r = g_recorder;
    std::lock_guard lock(r.mutex);
    if (!r.file || !r.portOpen)
        return;
    r.portOpen = false;
    Comment(r, "closed: " + std::to_string(SessionMs(r)) + " ms");
    // Each session is on disk once its port is closed, whatever happens to the program afterwards.
    WriteOut(r);
}

void TracePortWrite(const void* data, int count)
{
    if (g_active)
        Record(trace::Direction::ToHandset, data, count);
}

void TracePortRead(const void* data, int count)
{
    if (g_active)
        Record(trace::Direction::FromHandset, data, count);
}
