// Upload of a PC track: its header, then its points three at a time, cancellable.
#pragma once

#include "link/progress.h"
#include "store/records.h"

// The PC track the running upload sends; set before the upload starts.
extern const Track* g_pUploadTrack;
// ERR_ABORTED from the start of an upload until it succeeds, then 0.
extern int g_nUploadResult;

// Worker-thread job. On success the handset holds the track and g_handsetStore an unticked copy of it;
// a cancelled or failed upload removes the incomplete track from the handset. Returns g_nUploadResult.
int UploadTrack(ProgressReport& progress);
