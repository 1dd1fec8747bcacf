// Upload of a PC track: its header, then its points three at a time, cancellable.
#pragma once

#include "link/progress_report.h"
#include "link/serial_link.h"
#include "store/records.h"

// Worker-thread job: sends track (nullptr fails) over the given link. Returns 0 on success: the handset
// then holds the track and g_handsetStore an unticked copy of it, whose points have no time, as on the
// handset (a point write carries none; the header's start and end stay); the track sent is not changed.
// ERR_ABORTED otherwise: a cancelled or failed upload removes the incomplete track from the handset.
//
// The handset says nothing of its free track memory before a write: it takes what fits, then refuses.
// When the upload failed that way (the last six writes all answered, each with a refusal or a count of
// 0), *pointsTaken, if given, is how many points the handset had taken: room for that many after the
// part-track is deleted. Otherwise (success, cancel, a header refused, a silent or garbled line) it is -1.
int UploadTrack(SerialLink& link, const Track* track, ProgressReport& progress, int* pointsTaken = nullptr);
