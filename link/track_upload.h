// Upload of a PC track: its header, then its points three at a time, cancellable.
#pragma once

#include "link/progress_report.h"
#include "link/serial_link.h"
#include "store/records.h"

// Worker-thread job: sends track (nullptr fails) over the given link. Returns 0 on success: the handset
// then holds the track and g_handsetStore an unticked copy of it; ERR_ABORTED otherwise: a cancelled or
// failed upload removes the incomplete track from the handset.
int UploadTrack(SerialLink& link, const Track* track, ProgressReport& progress);
