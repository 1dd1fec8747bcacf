// Synchronisation: replaces everything known about the handset with a fresh download, all or nothing.
#pragma once

#include "link/progress_report.h"
#include "link/serial_link.h"

// Worker-thread job over the given link. Fills g_handsetStore stage by stage (each count published only
// once its records are complete), or leaves it reset. Returns 0 after success, ERR_ABORTED after failure
// or cancel. A cancel ends the read in progress at once; the handset is then sent '2' and the line drained
// (1.5 s at most).
int Synchronise(SerialLink& link, ProgressReport& progress);
