// molvar-handset-sim: a GPS handset on a pseudo-terminal, for trying molvar without a device and as the
// peer of the handset tests.
#include "sim/handset.h"
#include "sim/options.h"
#include "sim/replay.h"
#include "sim/wire.h"

#include "store/cp1251.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using sim::Options;

// Raised only by OnSignal. Run, SleepUntil and WriteAll test it on each pass, and Replay is handed
// its address, so one signal ends whichever loop is running.
volatile sig_atomic_t g_stop = 0;
// Write end of the wake pipe. It stays -1 until main creates the pipe, so a signal that comes
// earlier only raises g_stop.
int g_wakeWrite = -1;

// Raises the stop flag, then writes one byte to the wake pipe so that a poll watching the read end
// returns at once instead of after its timeout. The pipe is non-blocking, so a full pipe just
// loses the byte, and the byte matters only for waking.
void OnSignal(int)
{
    g_stop = 1;
    if (g_wakeWrite >= 0) {
        const char b = 1;
        [[maybe_unused]] ssize_t n = write(g_wakeWrite, &b, 1);
    }
}

// A reply that could not be delivered for this long means nobody is reading.
constexpr int STALL_MS = 2000;

// Prints with the program's prefix and returns exit status 1, so main can write `return Fail(...)`
// or store the result in status.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "molvar-handset-sim: %s\n", message.c_str());
    return 1;
}

// The master side of the pseudo-terminal, with our own slave fd held open so that the master never sees
// EIO while no client has the port open, and the raw settings stay in force between clients.
class Line {
  public:
    // grantpt and unlockpt must succeed before ptsname_r, and the slave must be open before its
    // settings can be applied. A failure after posix_openpt returns false with the message; the
    // destructor closes whatever was opened. The line is set to raw 8N1 at 38400 with no hardware
    // or software flow control.
    bool Open(std::string& path, std::string& error)
    {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
            error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
            return false;
        }
        char name[256];
        if (ptsname_r(m_master, name, sizeof name) != 0) {
            error = std::string("ptsname: ") + std::strerror(errno);
            return false;
        }
        path = name;
        m_slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slave < 0) {
            error = path + ": " + std::strerror(errno);
            return false;
        }
        termios t{};
        if (tcgetattr(m_slave, &t) != 0) {
            error = path + ": tcgetattr: " + std::strerror(errno);
            return false;
        }
        cfmakeraw(&t);
        t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        cfsetispeed(&t, B38400);
        cfsetospeed(&t, B38400);
        if (tcsetattr(m_slave, TCSANOW, &t) != 0) {
            error = path + ": tcsetattr: " + std::strerror(errno);
            return false;
        }
        // Non-blocking, so WriteAll and RequestArrived get EAGAIN instead of stalling when the
        // client has not read or has sent nothing.
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        return true;
    }

    ~Line()
    {
        if (m_slave >= 0)
            close(m_slave);
        if (m_master >= 0)
            close(m_master);
    }

    int Master() const { return m_master; }

    // Ten bits per byte: 9600 baud gives 960 bytes per second. Zero or less leaves
    // m_bytesPerSecond at or below 0, and Send then writes without pacing.
    void SetBaud(long baud) { m_bytesPerSecond = baud / 10.0; }
    // Counts only bytes the master accepted in WriteAll; main writes this to the stats file.
    uint64_t BytesSent() const { return m_bytesSent; }

    // Sends the bytes, paced when a baud rate is set. False when the stop signal came or nobody read them
    // for STALL_MS; what the client did not take is then discarded so the next client starts clean.
    bool Send(const std::vector<uint8_t>& bytes, int wakeFd)
    {
        if (bytes.empty())
            return true;
        if (m_bytesPerSecond <= 0)
            return WriteAll(bytes.data(), bytes.size(), wakeFd);
        // Each byte has its own time on an absolute schedule, so sleeping late never slows the rate down.
        const auto start = std::max(Clock::now(), m_lineFreeAt);
        // About 5 ms of bytes per write. At 9600 baud, 960/200 gives 4 bytes. At 1200 baud,
        // 120/200 gives 0, which max raises to 1.
        const size_t chunk = std::max<size_t>(1, static_cast<size_t>(m_bytesPerSecond / 200)); // ~5 ms
        for (size_t done = 0; done < bytes.size(); done += chunk) {
            const auto due = start + ByteTime(done);
            if (!SleepUntil(due, wakeFd))
                return false;
            if (!WriteAll(bytes.data() + done, std::min(chunk, bytes.size() - done), wakeFd))
                return false;
        }
        // The line is busy until the last byte's time. For example, 100 bytes at 960 bytes per
        // second end about 104 ms after start.
        m_lineFreeAt = start + ByteTime(bytes.size());
        return true;
    }

    // The line stays silent for ms before anything else goes out.
    bool Hold(int ms, int wakeFd)
    {
        // The silence starts after the last byte's scheduled time, and m_lineFreeAt moves with it,
        // so the next Send starts after the pause.
        const auto until = std::max(Clock::now(), m_lineFreeAt) + std::chrono::milliseconds(ms);
        m_lineFreeAt = until;
        return SleepUntil(until, wakeFd);
    }

  private:
    // Only meaningful when m_bytesPerSecond > 0; Send calls it only on the paced path.
    Clock::duration ByteTime(size_t count) const
    {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(count / m_bytesPerSecond));
    }

    // Polls the wake fd for the time left, truncated to whole milliseconds, so it may return up to
    // 1 ms early. It returns false only when the stop flag rises. The wake byte is not read here;
    // once g_stop is set the loop ends anyway.
    static bool SleepUntil(Clock::time_point due, int wakeFd)
    {
        while (!g_stop) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
            if (left <= 0)
                return true;
            pollfd p{wakeFd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        }
        return false;
    }

    // EAGAIN, EINTR and EIO count as "try again". The stall clock restarts at each partial write,
    // so a slow reader that keeps taking bytes is never cut off. Each poll lasts at most 50 ms so
    // the stall limit is checked again.
    bool WriteAll(const uint8_t* data, size_t count, int wakeFd)
    {
        auto lastProgress = Clock::now();
        while (count > 0 && !g_stop) {
            ssize_t n = write(m_master, data, count);
            if (n > 0) {
                data += n;
                count -= static_cast<size_t>(n);
                m_bytesSent += static_cast<uint64_t>(n);
                lastProgress = Clock::now();
                continue;
            }
            // Any other error ends the write at once; the flush below still runs.
            if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO)
                break;
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastProgress).count();
            if (waited >= STALL_MS)
                break;
            pollfd p[2] = {{m_master, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
            poll(p, 2, static_cast<int>(std::min<long>(STALL_MS - waited, 50)));
        }
        // Discards bytes the client never read so a later client does not see a stale reply. This
        // is skipped on stop.
        if (count > 0 && !g_stop)
            tcflush(m_slave, TCIFLUSH);
        return count == 0;
    }

    int m_master = -1;
    int m_slave = -1;
    double m_bytesPerSecond = 0;
    uint64_t m_bytesSent = 0;
    Clock::time_point m_lineFreeAt{};
};

// Request log text: names come as Windows-1251 and are logged as UTF-8; control bytes are escaped so
// that one request stays one line.
std::string LogText(const sim::Request& r)
{
    // The command character, then a space and the fields when there are any, matching --log's
    // documented line format.
    std::string raw(1, r.command);
    if (!r.fields.empty())
        raw += ' ' + r.fields;
    std::string safe;
    for (unsigned char c : raw) {
        // Backslash is escaped as well, so every backslash in the log starts an escape. A tab, for
        // example, becomes \x09. Bytes 0x80 and above are kept for the Windows-1251 conversion,
        // which leaves the ASCII escapes as they are.
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            safe += buf;
        } else {
            safe += static_cast<char>(c);
        }
    }
    return Cp1251ToUtf8(safe);
}

class Server {
  public:
    // Holds references: options, memory and line must outlive the Server. Options is not const
    // because the fault settings are passed on to ApplyFaults as a non-const reference.
    Server(Options& options, sim::HandsetMemory& memory, Line& line, int wakeFd, std::FILE* log)
        : m_o(options), m_memory(memory), m_line(line), m_wake(wakeFd), m_log(log)
    {
    }

    // Runs until a stop signal or, with --quit-on-eof, the end of stdin.
    void Run()
    {
        uint8_t buf[4096];
        while (!g_stop) {
            // With no duplicate queued, poll waits until the line, the wake pipe or stdin becomes
            // ready. Otherwise it wakes at the first duplicate's due time, or at once if that time
            // has passed.
            int timeout = -1;
            if (!m_duplicates.empty()) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_duplicates.front().due -
                                                                                  Clock::now())
                                .count();
                timeout = static_cast<int>(std::max<long>(0, left));
            }
            pollfd p[3] = {{m_line.Master(), POLLIN, 0}, {m_wake, POLLIN, 0}, {0, POLLIN, 0}};
            // stdin is watched only with --quit-on-eof; otherwise poll is given just the first two
            // entries.
            const nfds_t count = m_o.quitOnEof ? 3 : 2;
            if (poll(p, count, timeout) < 0 && errno != EINTR)
                break;
            // Empties the wake pipe so that the next poll blocks again.
            if (p[1].revents & POLLIN) {
                char drain[64];
                [[maybe_unused]] ssize_t n = read(m_wake, drain, sizeof drain);
            }
            if (m_o.quitOnEof && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                // What stdin holds is thrown away; only its end, a read of 0 or an error, stops
                // the server.
                ssize_t n = read(0, buf, sizeof buf);
                if (n <= 0)
                    break;
            }
            // Due duplicates go out before any new request is read, so they arrive in time order
            // ahead of its reply.
            SendDueDuplicates(false);
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = read(m_line.Master(), buf, sizeof buf);
                if (n > 0) {
                    m_reader.Feed(buf, static_cast<size_t>(n));
                    // One read can complete several requests, or none. Requests held back by
                    // RequestArrived come first, then the ones the reader has just finished.
                    while (std::optional<sim::Request> r = NextRequest())
                        Serve(*r);
                    // Reports once per read rather than once per bad frame.
                    ReportBadFrames();
                } else if (n == 0 || errno == EIO) {
                    poll(nullptr, 0, 50); // no slave open: cannot happen while we hold one, but never spin
                }
            }
        }
    }

  private:
    // A reply queued to go out later: a held-back reply or a repeat, with the time it is due.
    struct Duplicate {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
    };

    // Requests that came while a reply was going out (--stop-on-request) are served first, in order.
    std::optional<sim::Request> NextRequest()
    {
        // m_pending is filled only by RequestArrived, in arrival order.
        if (!m_pending.empty()) {
            sim::Request r = std::move(m_pending.front());
            m_pending.pop_front();
            return r;
        }
        return m_reader.Next();
    }

    // Takes what the line holds without waiting; true once a whole request has come.
    bool RequestArrived()
    {
        // Reads until EAGAIN, then moves every complete request into m_pending, where NextRequest
        // will serve it after the current reply is abandoned.
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(m_line.Master(), buf, sizeof buf)) > 0)
            m_reader.Feed(buf, static_cast<size_t>(n));
        while (std::optional<sim::Request> r = m_reader.Next())
            m_pending.push_back(std::move(*r));
        return !m_pending.empty();
    }

    void Note(const std::string& text)
    {
        if (m_o.verbose)
            std::fprintf(stderr, "molvar-handset-sim: %s\n", text.c_str());
    }

    void ReportBadFrames()
    {
        // BadFrames is cumulative, so the difference from the last count seen gives the new drops.
        if (m_reader.BadFrames() != m_badFramesSeen) {
            Note("dropped " + std::to_string(m_reader.BadFrames() - m_badFramesSeen) + " bad frame(s)");
            m_badFramesSeen = m_reader.BadFrames();
        }
    }

    // With all true, everything queued goes out, due or not. A failed Send still removes the
    // duplicate.
    void SendDueDuplicates(bool all)
    {
        while (!m_duplicates.empty() && (all || m_duplicates.front().due <= Clock::now())) {
            m_line.Send(m_duplicates.front().bytes, m_wake);
            m_duplicates.pop_front();
        }
    }

    // The request goes through the fault table's stages (sim/fault.h) around the handset's own handling.
    void Serve(const sim::Request& request)
    {
        using sim::FaultStage;
        // Kept for the notes below, which name the command being answered.
        const char c = request.command;
        if (m_log) {
            std::fprintf(m_log, "%s\n", LogText(request).c_str());
            std::fflush(m_log);
        }
        // A duplicate still waiting goes out before the next reply, as a late one would.
        SendDueDuplicates(true);

        // served carries the request, the response and the per-frame settings through all the
        // stages; the fault stages read and set its fields.
        sim::FaultSettings& faults = m_o.faults;
        sim::ServedRequest served(request);
        served.note = [this](const std::string& text) { Note(text); };
        // A fault here can leave the request unanswered, with memory untouched and nothing sent,
        // or mark it refused.
        sim::ApplyFaults(FaultStage::BEFORE_HANDLING, served, faults);
        if (served.unanswered)
            return;
        // Skipped when a fault has refused the request; the response then comes from the fault.
        // served.handling is passed as the options.
        if (!served.refused)
            served.response = sim::Handle(m_memory, request, served.handling);
        sim::ApplyFaults(FaultStage::AFTER_HANDLING, served, faults);
        if (served.unanswered)
            return;
        sim::ApplyFaults(FaultStage::BEFORE_FRAMES, served, faults);

        // Pieces of the reply with a silence before each but the first; each piece is a run of frames,
        // every one with what the faults send ahead of it.
        using Bytes = std::vector<uint8_t>;
        // Starts with one empty piece. pauses[0] is never used, because Hold runs only for i > 0.
        std::vector<std::vector<Bytes>> pieces(1);
        std::vector<int> pauses(1, 0);
        for (const sim::ReplyFrame& f : served.response.frames) {
            // Frame numbers keep counting across requests, starting at 1. The per-frame fields are
            // reset before each EACH_FRAME stage, and spoil starts from spoilAll.
            served.frameNumber = ++m_framesSent;
            served.pauseBefore = false;
            served.spoil = served.spoilAll;
            served.before.clear();
            sim::ApplyFaults(FaultStage::EACH_FRAME, served, faults);
            // A pause asked for before the reply's first frame is ignored, because the current
            // piece is still empty then.
            if (served.pauseBefore && !pieces.back().empty()) {
                pieces.emplace_back();
                pauses.push_back(served.pauseMs);
            }
            Bytes& out = pieces.back().emplace_back();
            std::vector<uint8_t> frame = sim::EncodeReply(f.command, f.status, f.fields, m_o.maskBit15);
            if (served.spoil) {
                frame[frame.size() - 3] ^= 0x01; // the low checksum byte: wrong with or without bit 15
                Note("spoiled the checksum of frame " + std::to_string(m_framesSent));
            }
            out.insert(out.end(), served.before.begin(), served.before.end());
            out.insert(out.end(), frame.begin(), frame.end());
        }
        // The whole reply in one buffer, kept for a held-back or repeated copy.
        Bytes out;
        for (const std::vector<Bytes>& piece : pieces)
            for (const Bytes& frame : piece)
                out.insert(out.end(), frame.begin(), frame.end());

        sim::ApplyFaults(FaultStage::INSTEAD_OF_SENDING, served, faults);
        // The reply is not sent now. It is queued as a late duplicate and goes out when Run's
        // timeout fires or the next Serve begins.
        if (served.holdBackMs >= 0) {
            m_duplicates.push_back({Clock::now() + std::chrono::milliseconds(served.holdBackMs), out});
            return;
        }
        // The reply goes out piece by piece, with a silence before every piece but the first.
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0 && !m_line.Hold(pauses[i], m_wake))
                return;
            // A handset that takes a new request between two frames drops the rest of the reply.
            std::vector<Bytes> runs;
            // With --stop-on-request each frame is its own run, so a new request is checked for
            // between frames. Without it, a piece goes out in one Send.
            if (m_o.stopOnRequest) {
                runs = pieces[i];
            } else {
                Bytes& run = runs.emplace_back();
                for (const Bytes& frame : pieces[i])
                    run.insert(run.end(), frame.begin(), frame.end());
            }
            for (const Bytes& run : runs) {
                if (m_o.stopOnRequest && RequestArrived()) {
                    Note(std::string("a new request ended the reply to '") + c + "'");
                    return;
                }
                // On a failed Send the rest of the reply is dropped, and AFTER_SENDING and any
                // repeat are skipped.
                if (!m_line.Send(run, m_wake)) {
                    if (!g_stop)
                        Note(std::string("nobody read the reply to '") + c + "'; discarded");
                    return;
                }
            }
        }

        // Reached only when the whole reply was delivered, so a repeat is queued only then.
        sim::ApplyFaults(FaultStage::AFTER_SENDING, served, faults);
        if (served.repeatMs >= 0)
            m_duplicates.push_back({Clock::now() + std::chrono::milliseconds(served.repeatMs), out});
    }

    Options& m_o;
    sim::HandsetMemory& m_memory;
    Line& m_line;
    int m_wake;
    std::FILE* m_log;
    sim::RequestReader m_reader;
    // Last value of the reader's cumulative bad-frame count that was already reported.
    int m_badFramesSeen = 0;
    long m_framesSent = 0;
    std::deque<Duplicate> m_duplicates;
    std::deque<sim::Request> m_pending;
};

// The temporary file sits next to the target. POSIX rename replaces the target in one step, so the
// dump file is either the old one or the complete new one.
bool WriteDump(const std::string& path, const sim::HandsetMemory& memory, std::string& error)
{
    // Written aside and renamed, so a dump is never left half-written.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << sim::DumpMemory(memory).dump(2) << '\n';
        out.flush();
        // The stream's state after the flush catches both a failed open and a failed write.
        if (!out) {
            error = "cannot write " + temp;
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temp + " to " + path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace

// Exit status 0 for --help or a normal run, 2 for bad arguments, 1 for any other failure or a
// failed replay. Everything that can fail before the terminal exists is checked first, so nothing
// is printed on stdout unless the simulator is about to serve.
int main(int argc, char** argv)
{
    Options options;
    std::string error;
    switch (sim::ParseOptions(argc, argv, options, error)) {
    case sim::ParseResult::Help:
        std::fputs(sim::UsageText(), stdout);
        return 0;
    case sim::ParseResult::Error:
        std::fprintf(stderr, "molvar-handset-sim: %s\n", error.c_str());
        return 2;
    case sim::ParseResult::Run:
        break;
    }

    sim::HandsetMemory memory;
    if (!options.statePath.empty()) {
        std::ifstream in(options.statePath, std::ios::binary);
        if (!in)
            return Fail(options.statePath + ": cannot open: " + std::strerror(errno));
        std::stringstream text;
        text << in.rdbuf();
        // Parsed without exceptions; invalid text yields a discarded value rather than throwing.
        nlohmann::json state = nlohmann::json::parse(text.str(), nullptr, false);
        if (state.is_discarded())
            return Fail(options.statePath + ": not valid JSON");
        if (!sim::LoadMemory(state, memory, error))
            return Fail(options.statePath + ": " + error);
    }

    // Read before the terminal is created, so a bad trace fails before any path is printed.
    trace::Trace replay;
    if (!options.replayPath.empty() && !trace::ReadTraceFile(options.replayPath, replay, error))
        return Fail(error);

    std::FILE* log = nullptr;
    if (!options.logPath.empty()) {
        log = std::fopen(options.logPath.c_str(), "a");
        if (!log)
            return Fail(options.logPath + ": cannot open: " + std::strerror(errno));
    }

    // The pipe is non-blocking so the handler's write can never block. g_wakeWrite is set before
    // the handlers are installed, so the handler never sees a half-made pipe.
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return Fail(std::string("pipe: ") + std::strerror(errno));
    g_wakeWrite = wake[1];
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A write to a closed reader then fails with EPIPE instead of killing the process.
    signal(SIGPIPE, SIG_IGN);

    int status = 0;
    {
        // The Line lives in this block so that its byte count can still be read for the stats file
        // before the terminal is closed.
        Line line;
        std::string path;
        if (!line.Open(path, error))
            return Fail(error);
        line.SetBaud(options.baud);
        if (!options.linkPath.empty()) {
            struct stat st {};
            // Only a symbolic link already at the path is replaced; any other file there makes
            // symlink fail and the run end.
            if (lstat(options.linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
                unlink(options.linkPath.c_str());
            if (symlink(path.c_str(), options.linkPath.c_str()) != 0)
                return Fail(options.linkPath + ": cannot link: " + std::strerror(errno));
        }
        // The terminal path is the first stdout line. It is flushed at once so a parent reading
        // through a pipe gets it before any request is sent.
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);

        if (!options.replayPath.empty()) {
            // The replay writes to the master fd itself, not through Line, so memory and the
            // request log are unused and BytesSent stays 0.
            status = sim::Replay(replay, {line.Master(), wake[0], &g_stop, options.quitOnEof,
                                          options.replayFast, options.verbose});
        } else {
            Server server(options, memory, line, wake[0], log);
            server.Run();
        }

        // The link is removed before the dump and stats are written, whatever the outcome of the
        // run.
        if (!options.linkPath.empty())
            unlink(options.linkPath.c_str());
        // A failed dump or stats file changes the exit status to 1 but does not stop the remaining
        // steps.
        if (!options.dumpPath.empty() && !WriteDump(options.dumpPath, memory, error))
            status = Fail(error);
        if (!options.statsPath.empty()) {
            std::FILE* stats = std::fopen(options.statsPath.c_str(), "w");
            if (!stats)
                status = Fail(options.statsPath + ": " + std::strerror(errno));
            else {
                std::fprintf(stats, "{\"bytesSent\": %llu}\n",
                             static_cast<unsigned long long>(line.BytesSent()));
                std::fclose(stats);
            }
        }
    }
    if (log)
        std::fclose(log);
    return status;
}
