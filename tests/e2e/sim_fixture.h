// Runs molvar-handset-sim on a pseudo-terminal for one test and collects what it did.
//
//   SimProcess sim({{"waypoints", {...}}}, {"--silent", "9"});
//   ... open sim.Path() with the serial layer, talk to it ...
//   SimOutcome out = sim.Stop();   // out.state: memory at exit, out.requests: one line per request
//
// Header-only so that every test area can use it. Start-up failures throw std::runtime_error with the
// simulator's own message; every wait has a time-out and the child is always reaped.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace simtest {

struct SimOutcome {
    nlohmann::json state;              // the --dump file: same schema as the state file; null if missing
    std::vector<std::string> requests; // the --log lines: command character, then " fields" if any
    int exitStatus = -1;               // the simulator's exit status; -1 if it had to be killed
    std::string errors;                // what it wrote on stderr
};

// The state file's text as given, for testing how broken files are refused.
struct RawStateText {
    std::string text;
};

namespace detail {

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

inline int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The first line a child writes to fd, without its newline; empty, with why, when none came in time.
inline std::string ReadFirstLine(int fd, int timeoutMs, std::string& why)
{
    std::string line;
    const int64_t deadline = NowMs() + timeoutMs;
    while (line.find('\n') == std::string::npos) {
        int64_t left = deadline - NowMs();
        pollfd p{fd, POLLIN, 0};
        char buf[256];
        ssize_t n = 0;
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || (n = read(fd, buf, sizeof buf)) <= 0) {
            why = left <= 0 ? "time-out" : "no output";
            return {};
        }
        line.append(buf, static_cast<size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

// Starts the simulator with args, stdin and stdout on the given pipe ends and stderr into errorsPath.
// 0, or the error number of posix_spawn.
inline int SpawnSimulator(std::vector<std::string> args, int stdinFd, int stdoutFd,
                          const std::string& errorsPath, pid_t& pid)
{
    args.insert(args.begin(), MOLVAR_SIM_PATH);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Waits up to timeoutMs for the child to end, else kills it. False when it had to be killed; exitStatus
// is then left alone, and is -1 for a child that did not exit normally.
inline bool WaitOrKill(pid_t pid, int timeoutMs, int& exitStatus)
{
    int status = 0;
    const int64_t deadline = NowMs() + timeoutMs;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && NowMs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == pid) {
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return true;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

} // namespace detail

class SimProcess {
  public:
    // Writes `state` to a temporary file and starts the simulator with `options` before it. Waits at most
    // `startTimeoutMs` for the pty path.
    explicit SimProcess(const nlohmann::json& state = nlohmann::json::object(),
                        const std::vector<std::string>& options = {}, int startTimeoutMs = 30000)
    {
        Start(state.dump(2), options, startTimeoutMs);
    }
    // The same with the state file's text as given, for broken state files.
    explicit SimProcess(const RawStateText& state, const std::vector<std::string>& options = {},
                        int startTimeoutMs = 30000)
    {
        Start(state.text, options, startTimeoutMs);
    }

    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    ~SimProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        Cleanup();
    }

    // The pty slave to open as the serial port.
    const std::string& Path() const { return m_path; }

    // The request log so far, while the simulator runs.
    std::vector<std::string> Requests() const { return detail::SplitLines(detail::ReadWholeFile(LogPath())); }

    // SIGTERM, wait (then SIGKILL after `timeoutMs`), and collect the dump, the log and stderr. A second
    // call returns the first outcome.
    SimOutcome Stop(int timeoutMs = 10000)
    {
        if (m_stopped)
            return m_outcome;
        m_stopped = true;
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            if (!detail::WaitOrKill(m_pid, timeoutMs, m_outcome.exitStatus))
                m_outcome.errors = "simulator did not stop within " + std::to_string(timeoutMs) + " ms\n";
            m_pid = -1;
        }
        std::string dump = detail::ReadWholeFile(DumpPath());
        if (!dump.empty())
            m_outcome.state = nlohmann::json::parse(dump, nullptr, false);
        if (m_outcome.state.is_discarded())
            m_outcome.state = nullptr;
        m_outcome.requests = Requests();
        m_outcome.errors += detail::ReadWholeFile(ErrorsPath());
        return m_outcome;
    }

  private:
    void Start(const std::string& stateText, const std::vector<std::string>& options, int startTimeoutMs)
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/molvar-sim-XXXXXX";
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("simulator: cannot create a temporary directory: " +
                                     std::string(std::strerror(errno)));
        m_dir = pattern;
        {
            std::ofstream out(StatePath());
            out << stateText;
            if (!out) {
                Cleanup();
                throw std::runtime_error("simulator: cannot write a state file in " + pattern);
            }
        }

        int out[2], in[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            Cleanup();
            throw std::runtime_error("simulator: pipe failed");
        }
        if (pipe2(in, O_CLOEXEC) != 0) {
            close(out[0]);
            close(out[1]);
            Cleanup();
            throw std::runtime_error("simulator: pipe failed");
        }
        m_stdout = out[0];
        m_stdin = in[1];

        std::vector<std::string> args = {"--quit-on-eof", "--dump",  DumpPath(),
                                         "--log",         LogPath(), StatePath()};
        args.insert(args.end(), options.begin(), options.end());
        pid_t pid = -1;
        int rc = detail::SpawnSimulator(args, in[0], out[1], ErrorsPath(), pid);
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            Cleanup();
            throw std::runtime_error(std::string("simulator: cannot start ") + MOLVAR_SIM_PATH + ": " +
                                     std::strerror(rc));
        }
        m_pid = pid;

        std::string why;
        m_path = detail::ReadFirstLine(m_stdout, startTimeoutMs, why);
        if (m_path.empty()) {
            SimOutcome failed = Stop();
            Cleanup();
            throw std::runtime_error("simulator did not report its port (" + why + "): " + failed.errors);
        }
    }

    std::string StatePath() const { return m_dir + "/state.json"; }
    std::string DumpPath() const { return m_dir + "/dump.json"; }
    std::string LogPath() const { return m_dir + "/requests.log"; }
    std::string ErrorsPath() const { return m_dir + "/stderr.txt"; }

    void Cleanup()
    {
        if (m_stdout >= 0)
            close(m_stdout);
        if (m_stdin >= 0)
            close(m_stdin);
        m_stdout = m_stdin = -1;
        if (m_dir.empty())
            return;
        for (const std::string& f : {StatePath(), DumpPath(), DumpPath() + ".tmp", LogPath(), ErrorsPath()})
            unlink(f.c_str());
        rmdir(m_dir.c_str());
        m_dir.clear();
    }

    std::string m_dir;
    std::string m_path;
    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_stdin = -1; // held open: the simulator quits when it reads EOF, even if this process dies
    bool m_stopped = false;
    SimOutcome m_outcome;
};

// ---------------------------------------------------------------------------------------------------------
// A bare client for tests that must not depend on the serial layer: raw pty, hand-built request frames,
// reply frames cut by their length field.

struct RawReply {
    uint8_t message = 0;
    char command = 0;
    char status = 0;
    std::string fields; // the text after the status character, commas included
    bool checksumOk = false;
    std::vector<uint8_t> bytes; // the whole frame

    std::vector<std::string> Fields() const
    {
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t i = 0; i < fields.size(); ++i)
            if (fields[i] == ',') {
                out.push_back(fields.substr(start, i - start));
                start = i + 1;
            }
        return out;
    }
};

inline std::vector<uint8_t> BuildRequest(char command, const std::string& fields, uint8_t message = 0xB6)
{
    std::vector<uint8_t> payload = {message, static_cast<uint8_t>(command)};
    payload.insert(payload.end(), fields.begin(), fields.end());
    unsigned sum = 0;
    for (uint8_t b : payload)
        sum += b;
    sum &= 0x7FFF;
    std::vector<uint8_t> frame = {0xA0, 0xA2, static_cast<uint8_t>(payload.size() >> 8),
                                  static_cast<uint8_t>(payload.size() & 0xFF)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(static_cast<uint8_t>(sum >> 8));
    frame.push_back(static_cast<uint8_t>(sum & 0xFF));
    frame.push_back(0xB0);
    frame.push_back(0xB3);
    return frame;
}

class SimRawClient {
  public:
    explicit SimRawClient(const std::string& path)
    {
        m_fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
        termios t{};
        tcgetattr(m_fd, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
        tcsetattr(m_fd, TCSANOW, &t);
    }
    SimRawClient(const SimRawClient&) = delete;
    SimRawClient& operator=(const SimRawClient&) = delete;
    ~SimRawClient()
    {
        if (m_fd >= 0)
            close(m_fd);
    }

    void Write(const std::vector<uint8_t>& bytes)
    {
        size_t done = 0;
        const int64_t deadline = detail::NowMs() + 2000;
        while (done < bytes.size() && detail::NowMs() < deadline) {
            ssize_t n = write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else {
                pollfd p{m_fd, POLLOUT, 0};
                poll(&p, 1, 20);
            }
        }
        if (done < bytes.size())
            throw std::runtime_error("pty write stalled");
    }
    void Send(char command, const std::string& fields = "") { Write(BuildRequest(command, fields)); }

    // The next complete frame (A0 A2, length, payload, two checksum bytes, B0 B3), skipping bytes that do
    // not start one; nullopt when none completes within `timeoutMs`.
    std::optional<RawReply> ReadFrame(int timeoutMs = 2000)
    {
        const int64_t deadline = detail::NowMs() + timeoutMs;
        for (;;) {
            if (std::optional<RawReply> r = TakeFrame())
                return r;
            int64_t left = deadline - detail::NowMs();
            if (left <= 0 || !Fill(static_cast<int>(left)))
                return std::nullopt;
        }
    }

    // Sends one request and reads one frame.
    std::optional<RawReply> Ask(char command, const std::string& fields = "", int timeoutMs = 2000)
    {
        Send(command, fields);
        return ReadFrame(timeoutMs);
    }

    // Every frame that arrives until the line has been quiet for `quietMs` (or `limitMs` passed).
    std::vector<RawReply> ReadFramesUntilQuiet(int quietMs = 300, int limitMs = 10000)
    {
        std::vector<RawReply> frames;
        const int64_t deadline = detail::NowMs() + limitMs;
        while (detail::NowMs() < deadline) {
            if (std::optional<RawReply> r = ReadFrame(quietMs))
                frames.push_back(*r);
            else
                break;
        }
        return frames;
    }

    // Every byte that arrives within `ms`, including any not yet taken as a frame.
    std::vector<uint8_t> ReadBytesFor(int ms)
    {
        const int64_t deadline = detail::NowMs() + ms;
        for (int64_t left; (left = deadline - detail::NowMs()) > 0;)
            Fill(static_cast<int>(left));
        std::vector<uint8_t> out;
        out.swap(m_held);
        return out;
    }

    int Fd() const { return m_fd; }

  private:
    bool Fill(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return false;
        uint8_t buf[4096];
        ssize_t n = read(m_fd, buf, sizeof buf);
        if (n <= 0)
            return false;
        m_held.insert(m_held.end(), buf, buf + n);
        return true;
    }

    std::optional<RawReply> TakeFrame()
    {
        for (size_t i = 0; i + 1 < m_held.size(); ++i) {
            if (m_held[i] != 0xA0 || m_held[i + 1] != 0xA2)
                continue;
            if (i + 4 > m_held.size())
                return std::nullopt;
            size_t len = (size_t(m_held[i + 2]) << 8) | m_held[i + 3];
            if (len < 3 || len > 1024)
                continue;
            if (i + len + 8 > m_held.size())
                return std::nullopt;
            const uint8_t* f = m_held.data() + i;
            if (f[len + 6] != 0xB0 || f[len + 7] != 0xB3)
                continue;
            RawReply r;
            r.bytes.assign(f, f + len + 8);
            r.message = f[4];
            r.command = static_cast<char>(f[5]);
            r.status = static_cast<char>(f[6]);
            r.fields.assign(reinterpret_cast<const char*>(f + 7), len - 3);
            unsigned sum = 0;
            for (size_t k = 0; k < len; ++k)
                sum += f[4 + k];
            unsigned got = (unsigned(f[len + 4]) << 8) | f[len + 5];
            r.checksumOk = got == (sum & 0x7FFF) || got == (sum & 0xFFFF);
            m_held.erase(m_held.begin(), m_held.begin() + static_cast<long>(i + len + 8));
            return r;
        }
        return std::nullopt;
    }

    int m_fd = -1;
    std::vector<uint8_t> m_held;
};

} // namespace simtest
