#include "link/track_upload.h"

#include "link/device_commands.h"
#include "res/strings.h"
#include "store/stores.h"

#include <algorithm>
#include <mutex>

const Track* g_pUploadTrack = nullptr;
int g_nUploadResult = -1;

namespace {

constexpr int HEADER_ATTEMPTS = 6;
constexpr int MAX_FAILED_WRITES = 5; // the sixth failure in a row ends the upload
constexpr int POINTS_PER_WRITE = 3;

int UploadSteps(ProgressReport& progress, int& h)
{
    const Track* p = g_pUploadTrack;
    progress.SetStage(LoadResString(IDS_UPLOADING));
    progress.SetRange(p ? p->pointCount : 0);
    if (!p || p->pointCount < 0 || p->pointCount > MAX_TRACK_POINTS)
        return g_nUploadResult;
    // The mirror holds at most MAX_TRACKS; a track it could not show is not sent at all.
    if (g_handsetStore.nTracks >= MAX_TRACKS)
        return g_nUploadResult;

    for (int attempt = 0; attempt < HEADER_ATTEMPTS && h <= 0; ++attempt)
        h = CreateTrack(*p);
    if (h <= 0)
        return g_nUploadResult;

    int sent = 0;
    int failures = 0;
    while (sent < p->pointCount) {
        if (progress.CancelRequested()) {
            DeleteItem(ITEM_TRACK, h);
            return g_nUploadResult;
        }
        const int offered = std::min(POINTS_PER_WRITE, p->pointCount - sent);
        const int accepted = WriteTrackPoints(h, sent + 1, offered, &p->points[sent]);
        if (accepted > 0) {
            // Never more than was offered, so the next request starts right after what the handset kept.
            sent += std::min(accepted, offered);
            progress.SetPosition(sent);
            failures = 0;
        } else if (++failures > MAX_FAILED_WRITES) {
            DeleteItem(ITEM_TRACK, h);
            return g_nUploadResult;
        }
    }

    {
        std::unique_lock lock(g_handsetStoreMutex);
        Track& copy = g_handsetStore.tracks[g_handsetStore.nTracks];
        copy = *p;
        copy.visible = 0;
        ++g_handsetStore.nTracks;
    }
    g_nUploadResult = 0;
    return g_nUploadResult;
}

} // namespace

int UploadTrack(ProgressReport& progress)
{
    g_nUploadResult = ERR_ABORTED;
    int h = 0;
    try {
        return UploadSteps(progress, h);
    } catch (...) {
        // Whatever went wrong in the middle, the upload ends with a result and leaves no part-track.
        if (h > 0 && g_nUploadResult != 0)
            DeleteItem(ITEM_TRACK, h);
        return g_nUploadResult;
    }
}
