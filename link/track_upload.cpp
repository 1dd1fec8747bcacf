#include "link/track_upload.h"

#include "link/device_commands.h"
#include "link/synchronise.h"
#include "link/transfer_figures.h"
#include "res/strings.h"
#include "store/stores.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr int HEADER_ATTEMPTS = 6;
constexpr int MAX_FAILED_WRITES = 5; // the sixth failure in a row ends the upload
constexpr int POINTS_PER_WRITE = 3;
// A point's share of a write request and its reply, before one has gone.
constexpr int TYPICAL_POINT_BYTES = 45;

// Its result: ERR_ABORTED until the handset holds the whole track and the mirror its copy, then 0.
// An answer of the handset itself, as against a lost or spoiled reply or a cancel.
bool HandsetAnswered(int result)
{
    return result > ERR_ABORTED;
}

int UploadSteps(SerialLink& link, const Track* p, ProgressReport& progress, int& h, int& pointsTaken)
{
    // A handset still answering an earlier request would hold up the header without a word.
    WaitForQuietLine(link, progress);
    progress.SetStage(LoadResString(IDS_UPLOADING));
    progress.SetRange(p ? p->pointCount : 0);
    if (!p || p->pointCount < 0 || p->pointCount > MAX_TRACK_POINTS)
        return ERR_ABORTED;
    // The mirror holds at most MAX_TRACKS; a track it could not show is not sent at all.
    if (g_handsetStore.nTracks >= MAX_TRACKS)
        return ERR_ABORTED;

    // The header's reply names the track on the handset: it is waited for, so that a cancelled upload
    // still knows what to delete. Cancel is tested between attempts.
    for (int attempt = 0; attempt < HEADER_ATTEMPTS && h <= 0; ++attempt) {
        if (progress.CancelRequested())
            return ERR_ABORTED;
        h = CreateTrack(link, *p);
    }
    if (h <= 0)
        return ERR_ABORTED;

    const uint64_t movedAtStart = link.BytesRead() + link.BytesWritten();
    const auto figures = [&](int sent) {
        progress.SetDetail(TransferText(
            EstimateTransfer(sent, p->pointCount, link.BytesRead() + link.BytesWritten() - movedAtStart,
                             link.Speed(), TYPICAL_POINT_BYTES)));
    };
    figures(0);

    // From here a cancel also ends the exchange in progress: a write's reply is not waited for.
    PortReadAbortScope abortReads(link, progress.CancelFlag());
    int sent = 0;
    int failures = 0;
    int refusals = 0; // of the failures in a row, those the handset answered
    while (sent < p->pointCount) {
        if (progress.CancelRequested())
            break;
        const int offered = std::min(POINTS_PER_WRITE, p->pointCount - sent);
        const int accepted = WriteTrackPoints(link, h, sent + 1, offered, &p->points[sent]);
        if (progress.CancelRequested())
            break;
        if (accepted > 0) {
            // Never more than was offered, so the next request starts right after what the handset kept.
            sent += std::min(accepted, offered);
            progress.SetPosition(sent);
            figures(sent);
            failures = 0;
            refusals = 0;
        } else {
            refusals += HandsetAnswered(accepted) ? 1 : 0;
            if (++failures > MAX_FAILED_WRITES) {
                DeleteItem(link, ITEM_TRACK, h);
                if (refusals == failures)
                    pointsTaken = sent;
                return ERR_ABORTED;
            }
        }
    }
    if (sent < p->pointCount) {
        // Cancelled: the reads abort at once, so the handset's answers are drained, not waited for.
        link.SetReadAbort(nullptr);
        DeleteItemInterrupted(link, ITEM_TRACK, h);
        return ERR_ABORTED;
    }

    {
        std::unique_lock lock(g_handsetStoreMutex);
        Track& copy = g_handsetStore.tracks[g_handsetStore.nTracks];
        copy = *p;
        copy.visible = 0;
        // A point write carries no time: the handset keeps only the header's start and end.
        for (int i = 0; i < copy.pointCount; ++i)
            copy.points[i].time = 0;
        ++g_handsetStore.nTracks;
    }
    return 0;
}

} // namespace

int UploadTrack(SerialLink& link, const Track* track, ProgressReport& progress, int* pointsTaken)
{
    int h = 0;
    int taken = -1;
    try {
        const int result = UploadSteps(link, track, progress, h, taken);
        if (pointsTaken)
            *pointsTaken = taken;
        return result;
    } catch (...) {
        if (pointsTaken)
            *pointsTaken = -1;
        // Whatever went wrong in the middle, the upload ends with a result and leaves no part-track. Only
        // the copy into the mirror comes after the last exchange, and it cannot throw.
        link.SetReadAbort(nullptr);
        if (h > 0)
            DeleteItem(link, ITEM_TRACK, h);
        return ERR_ABORTED;
    }
}
