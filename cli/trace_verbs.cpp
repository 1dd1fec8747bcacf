// Wire traces on the command line: --trace FILE before any verb, and trace-scrub.
#include "app/safe_file.h"
#include "cli/verbs.h"
#include "link/port_trace.h"
#include "link/trace_scrub.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

volatile std::sig_atomic_t g_traceSignal = 0;

void OnTraceSignal(int signal)
{
    g_traceSignal = signal;
}

bool ParseOffset(const std::string& text, ScrubOffset& offset)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    offset.latitude = std::strtod(begin, &end);
    if (end == begin || *end != ',')
        return false;
    begin = end + 1;
    offset.longitude = std::strtod(begin, &end);
    return end != begin && *end == '\0' && std::abs(offset.latitude) <= 90 &&
           std::abs(offset.longitude) <= 180;
}

} // namespace

int RunTraced(const char* path, int argc, char** argv, int (*run)(int, char**))
{
    std::string command;
    for (int i = 0; i < argc; ++i)
        command += (i ? " " : "") + std::string(argv[i]);
    std::string error;
    if (!StartPortTrace(path, "molvar-cli", command, error))
        return CliFail(error);
    // Ctrl+C outside a verb's own handling still leaves the trace on disk: the verb ends, the trace is
    // written out, and then the signal takes its usual course.
    struct sigaction sa {};
    sa.sa_handler = OnTraceSignal;
    sigemptyset(&sa.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{};
    sigaction(SIGINT, &sa, &oldInt);
    sigaction(SIGTERM, &sa, &oldTerm);
    int status = run(argc - 1, argv + 1);
    StopPortTrace();
    // A trace cut short by a full disk is not a trace: the run says so and fails.
    if (const std::string failed = PortTraceError(); !failed.empty())
        status = CliFail(failed);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    if (g_traceSignal != 0)
        std::raise(g_traceSignal);
    return status;
}

int RunTraceScrub(int argc, char** argv)
{
    std::string in, out;
    ScrubOffset offset = RandomScrubOffset();
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--offset") {
            if (i + 1 >= argc || !ParseOffset(argv[i + 1], offset))
                return CliFail("trace-scrub: --offset needs LAT,LON in degrees, such as 1.5,-2.25");
            ++i;
        } else if (in.empty()) {
            in = arg;
        } else if (out.empty()) {
            out = arg;
        } else {
            return CliFail("trace-scrub: unexpected argument '" + arg + "'");
        }
    }
    if (out.empty())
        return CliFail("trace-scrub: expected IN and OUT");
    trace::Trace trace;
    std::string error;
    if (!trace::ReadTraceFile(in, trace, error))
        return CliFail("trace-scrub: " + error);
    ScrubResult result;
    // The text in pieces, written only once the whole trace is scrubbed: a trace that cannot be
    // scrubbed leaves nothing at OUT, and a file already there stays as it was.
    std::vector<std::string> pieces;
    auto collect = [&](std::string_view piece) {
        pieces.emplace_back(piece);
        return true;
    };
    if (!ScrubTrace(trace, offset, result, collect, error))
        return CliFail("trace-scrub: " + in + ": " + error + "; nothing written");
    trace = trace::Trace(); // its memory goes before the text is written
    const std::vector<std::string_view> views(pieces.begin(), pieces.end());
    if (!WriteFileAtomically(out, views, error))
        return CliFail("trace-scrub: " + error);
    std::printf("frames changed: %d\nnames replaced: %d\ncoordinates moved: %d\n", result.framesChanged,
                result.namesReplaced, result.coordinatesMoved);
    return 0;
}
