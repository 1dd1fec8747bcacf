// Hostile sizes against bounded time and memory: molvar-cli trace-scrub on 100 MB traces (one long line
// of plain bytes, tiny lines, frames), molvar-handset-sim --replay of a 100 MB trace stopped by SIGTERM,
// and molvar-cli import-gpx on 100 MB of <trk/>, 2 GB of one-point tracks and a 400 MB <name>. Each input
// is generated here and fed through a pipe (nothing large lands on disk); each program runs as a child,
// and its wall time and peak resident memory (getrusage of the child) are printed.
//
//   bench_bounds [--quick]     (--quick: a tenth of the sizes the labels name)
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t MB = 1000 * 1000;

struct Outcome {
    double seconds = 0;
    double cpuSeconds = 0; // user and system time of the child: what the wall time is on an idle machine
    long peakKb = 0;
    int status = -1;
    size_t fed = 0; // bytes the child took before it stopped reading
    std::string firstLine;
    double stopSeconds = -1; // from SIGTERM to exit, when asked for
};

// Produces the input piece by piece; an empty piece ends it.
using Generator = std::function<std::string()>;

// Runs args with stdin fed from gen (a pipe), stdout captured; with stopAfterLine, SIGTERM goes to the
// child once its first output line has come and the input is all written.
Outcome Run(const std::vector<std::string>& args, const Generator& gen, bool stopAfterLine = false)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    Outcome o;
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        return o;
    }
    std::string piece = gen();
    size_t at = 0;
    bool inputOpen = true;
    std::string output;
    while (true) {
        if (inputOpen && at == piece.size()) {
            piece = gen();
            at = 0;
            if (piece.empty()) {
                close(in[1]);
                inputOpen = false;
            }
        }
        pollfd p[2] = {{out[0], POLLIN, 0}, {inputOpen ? in[1] : -1, POLLOUT, 0}};
        if (poll(p, 2, -1) < 0)
            break;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            char buf[4096];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            output.append(buf, static_cast<size_t>(n));
            if (stopAfterLine && !inputOpen && output.find('\n') != std::string::npos)
                break;
        }
        if (inputOpen && (p[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(in[1], piece.data() + at, piece.size() - at);
            if (n < 0) { // the child stopped reading: refused early
                close(in[1]);
                inputOpen = false;
                continue;
            }
            at += static_cast<size_t>(n);
            o.fed += static_cast<size_t>(n);
        }
        if (stopAfterLine && !inputOpen && output.find('\n') != std::string::npos)
            break;
    }
    Clock::time_point stopAt{};
    if (stopAfterLine) {
        stopAt = Clock::now();
        kill(pid, SIGTERM);
    }
    if (inputOpen)
        close(in[1]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const Clock::time_point end = Clock::now();
    close(out[0]);
    o.seconds = std::chrono::duration<double>(end - start).count();
    if (stopAfterLine)
        o.stopSeconds = std::chrono::duration<double>(end - stopAt).count();
    o.peakKb = usage.ru_maxrss;
    o.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.firstLine = output.substr(0, output.find('\n'));
    return o;
}

// size bytes made of head, then body repeated, then tail.
Generator Repeat(std::string head, std::string body, std::string tail, size_t size)
{
    struct State {
        size_t left;
        bool headDone = false, tailDone = false;
    };
    auto state = std::make_shared<State>(State{size});
    std::string block;
    while (block.size() < (1 << 20))
        block += body;
    return [=]() -> std::string {
        if (!state->headDone) {
            state->headDone = true;
            return head;
        }
        if (state->left > 0) {
            const size_t n = std::min(state->left, block.size()) / body.size() * body.size();
            state->left = n == 0 ? 0 : state->left - n;
            if (n > 0)
                return block.substr(0, n);
        }
        if (!state->tailDone) {
            state->tailDone = true;
            return tail;
        }
        return std::string();
    };
}

void Print(const char* what, size_t inputBytes, const Outcome& o)
{
    std::printf("%-40s %7.1f MB, fed %7.1f MB  %6.2f s (cpu %6.2f s)  peak %6.1f MB (%4.1fx)  exit %d", what,
                static_cast<double>(inputBytes) / MB, static_cast<double>(o.fed) / MB, o.seconds,
                o.cpuSeconds, static_cast<double>(o.peakKb) / 1000,
                static_cast<double>(o.peakKb) * 1000 / static_cast<double>(inputBytes), o.status);
    if (o.stopSeconds >= 0)
        std::printf("  SIGTERM to exit %.3f s", o.stopSeconds);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const size_t scale = argc > 1 && std::strcmp(argv[1], "--quick") == 0 ? 10 : 1;
    signal(SIGPIPE, SIG_IGN);
    const std::string cli = MOLVAR_CLI_PATH, sim = MOLVAR_SIM_PATH;
    const std::string header = "# molvar trace: > PC to handset, < handset to PC\n";
    const std::string frame =
        "< 12 \\xA0\\xA2\\x00(\\xB5F01,3,55.748020,37.604511,1.3,159EC824,\\x08\\x84\\xB0\\xB3\n";

    std::printf("trace-scrub (IN from a pipe, OUT /dev/null)\n");
    struct TraceCase {
        const char* name;
        std::string head, body, tail;
        size_t size;
    } traces[] = {
        {"one line of 100 MB of plain bytes", header + "< 0 ", "abcdefgh", "\n", 100 * MB / scale},
        {"100 MB of tiny lines (\"> 0 a\")", header, "> 0 a\n", "", 100 * MB / scale},
        {"100 MB of waypoint frames", header, frame, "", 100 * MB / scale},
    };
    for (const TraceCase& c : traces) {
        const Outcome o = Run({cli, "trace-scrub", "--offset", "1,1", "/dev/stdin", "/dev/null"},
                              Repeat(c.head, c.body, c.tail, c.size));
        Print(c.name, c.size, o);
    }

    std::printf("molvar-handset-sim --replay, SIGTERM once the trace is loaded and the port is up\n");
    for (const TraceCase& c : {traces[1], TraceCase{"100 MB of handset lines (\"< 0 a\")", header, "< 0 a\n",
                                                    "", 100 * MB / scale}}) {
        const Outcome o =
            Run({sim, "--replay", "/dev/stdin", "--fast"}, Repeat(c.head, c.body, c.tail, c.size), true);
        Print(c.name, c.size, o);
    }

    std::printf("molvar-cli import-gpx (the file from a pipe)\n");
    const std::string gpxHead = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"bench\" "
                                "xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
    struct GpxCase {
        const char* name;
        std::string head, body, tail;
        size_t size;
    } gpx[] = {
        {"100 MB of <trk/>", gpxHead, "<trk/>\n", "</gpx>\n", 100 * MB / scale},
        {"2 GB of one-point tracks", gpxHead, "<trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>\n",
         "</gpx>\n", 2000 * MB / scale},
        {"a 400 MB <name>", gpxHead + "<wpt lat=\"1\" lon=\"2\"><name>", "Abcdefgh", "</name></wpt></gpx>\n",
         400 * MB / scale},
        {"100 MB of waypoints", gpxHead, "<wpt lat=\"1\" lon=\"2\"/>\n", "</gpx>\n", 100 * MB / scale},
    };
    for (const GpxCase& c : gpx) {
        const Outcome o = Run({cli, "import-gpx", "/dev/stdin", "--out", "/dev/null"},
                              Repeat(c.head, c.body, c.tail, c.size));
        Print(c.name, c.size, o);
    }
    return 0;
}
