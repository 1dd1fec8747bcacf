// Playing a wire trace in place of a handset: the PC's chunks are checked, the handset's are sent.
#pragma once

#include "link/trace_file.h"

#include <csignal>

namespace sim {

struct ReplaySettings {
    int master = -1; // the pseudo-terminal's master side, non-blocking
    int wake = -1;   // readable when the stop flag was raised
    const volatile std::sig_atomic_t* stop = nullptr;
    bool quitOnEof = false; // stop when stdin ends
    bool fast = false;      // send the handset's bytes without the recorded pauses
    bool verbose = false;
};

// The trace without the chunks of the window's connect checks (trace::CONNECT_CHECK_NOTE).
trace::Trace WithoutConnectChecks(const trace::Trace& trace);

// Plays the trace, less the window's connect checks, until the stop flag, the end of stdin (quitOnEof) or the
// first difference. Exit status: 0 when the PC sent exactly what the trace holds, 1 when it sent something
// else, more, or stopped before the trace's end; the reason goes to stderr with the trace line it concerns.
int Replay(const trace::Trace& trace, const ReplaySettings& settings);

} // namespace sim
