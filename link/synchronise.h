// Synchronisation: replaces everything known about the handset with a fresh download, all or nothing.
#pragma once

#include "link/progress_report.h"
#include "link/serial_link.h"

#include <string>

// Why a synchronisation did not succeed, for the message that says so.
struct SyncFailure {
    bool cancelled = false;
    std::string stage; // the stage text shown when it gave up
    std::string cause; // what failed there: no answer, a checksum, a refusal, ...
};

// Worker-thread job over the given link. Everything is downloaded into a private copy; only a complete
// download replaces g_handsetStore, at once under its lock. A failed or cancelled run leaves it as it was.
// Returns 0 after success, ERR_ABORTED after failure or cancel (then failure, when given, says why).
// A handset still sending an earlier answer is waited for first, and the stage says so. A cancel ends the
// read in progress at once; the handset is then sent '2' and the line drained (1.5 s at most).
int Synchronise(SerialLink& link, ProgressReport& progress, SyncFailure* failure = nullptr);

// Waits, saying so, until a handset still sending an earlier answer has finished (the line has been
// quiet for a quarter of a second), a cancel, or two minutes. Shared by the long procedures.
void WaitForQuietLine(SerialLink& link, ProgressReport& progress);
