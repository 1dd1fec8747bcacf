// Synchronisation: replaces everything known about the handset with a fresh download, all or nothing.
#pragma once

#include "link/progress.h"

// -1 while a synchronisation is being started, 0 after success, ERR_ABORTED after failure or cancel.
extern int g_nSyncResult;

// Worker-thread job. Fills g_handsetStore stage by stage (each count published only once its records
// are complete), or leaves it reset. Reports through g_nSyncResult and returns 0. A cancel ends the read in
// progress at once; the handset is then sent '2' and the line drained (1.5 s at most).
int Synchronise(ProgressReport& progress);
