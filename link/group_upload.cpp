/*
 * Runs a list of PC waypoints or tracks through the single-item uploads as one job and tallies
 * what the handset took and what failed. Waypoints move the bar one step each. Tracks share one
 * bar sized to all their points, and each track reports through TrackPartProgress, which shifts
 * positions by the points of the tracks before it and passes the rest on to the whole job's
 * report. A cancel is checked before each item.
 */
#include "link/group_upload.h"

#include "link/handset_changes.h"
#include "link/synchronise.h"
#include "link/track_upload.h"
#include "res/strings.h"
#include "store/cp1251.h"
#include "store/stores.h"

#include <algorithm>
#include <string>

namespace {

// One track's report within the whole upload: its bar positions follow those of the tracks before it,
// its stage is the whole upload's line for it, and a cancel of the whole cancels it.
class TrackPartProgress : public ProgressReport {
  public:
    TrackPartProgress(ProgressReport& whole, int pointsBefore, std::string stage)
        : ProgressReport(whole), m_whole(whole), m_pointsBefore(pointsBefore), m_stage(std::move(stage))
    {
    }
    // The track's own "Загрузка..." gives way to the line that says which track it is; a wait for a
    // quiet line still shows.
    void SetStage(const std::string& text) override
    {
        m_whole.SetStage(text == LoadResString(IDS_UPLOADING) ? m_stage : text);
    }
    void ShowBar(bool shown) override { m_whole.ShowBar(shown); }
    // With 300 points in earlier tracks, this track's position 50 shows as 350.
    void SetPosition(int position) override { m_whole.SetPosition(m_pointsBefore + position); }
    void SetDetail(const std::string& text) override { m_whole.SetDetail(text); }

  private:
    ProgressReport& m_whole;
    int m_pointsBefore;
    std::string m_stage;
};

std::string NameOf(const char* name)
{
    // Names are fixed-size CP1251 fields; the progress text is UTF-8.
    return Cp1251FieldToUtf8(name, NAME_SIZE);
}

} // namespace

GroupUploadResult UploadWaypointGroup(SerialLink& link, const std::vector<uint32_t>& keys,
                                      ProgressReport& progress)
{
    GroupUploadResult result;
    const int total = static_cast<int>(keys.size());
    WaitForQuietLine(link, progress);
    progress.SetRange(total);
    for (int i = 0; i < total; ++i) {
        if (progress.CancelRequested()) {
            result.cancelled = true;
            break;
        }
        Waypoint w{};
        // A key with no PC record still gets a stage line (with the zeroed name) and counts as
        // failed.
        const bool found = GetLocalWaypoint(keys[i], w);
        progress.SetStage(FormatResString(IDS_UPLOAD_WAYPOINT_STAGE, i + 1, total, NameOf(w.name).c_str()));
        if (found && UploadWaypoint(link, keys[i]) > 0)
            ++result.sent;
        else
            result.failed.push_back(keys[i]);
        // The bar counts waypoints tried, sent or not.
        progress.SetPosition(i + 1);
    }
    return result;
}

GroupUploadResult UploadTrackGroup(SerialLink& link, const std::vector<uint32_t>& keys,
                                   ProgressReport& progress)
{
    GroupUploadResult result;
    const int total = static_cast<int>(keys.size());
    // Missing tracks and negative point counts add nothing to the bar's range.
    int allPoints = 0;
    for (uint32_t key : keys)
        if (const Track* t = FindLocalTrack(key))
            allPoints += std::max(t->pointCount, 0);
    progress.SetRange(allPoints);
    int pointsBefore = 0;
    for (int i = 0; i < total; ++i) {
        if (progress.CancelRequested()) {
            result.cancelled = true;
            break;
        }
        const Track* track = FindLocalTrack(keys[i]);
        // A missing track leaves the bar where it is, since it added no points.
        if (!track) {
            result.failed.push_back(keys[i]);
            continue;
        }
        TrackPartProgress part(
            progress, pointsBefore,
            FormatResString(IDS_UPLOAD_TRACK_STAGE, i + 1, total, NameOf(track->name).c_str()));
        // Shows this track's line at once, before UploadTrack reports anything.
        part.SetStage(LoadResString(IDS_UPLOADING));
        if (UploadTrack(link, track, part) == 0) {
            ++result.sent;
        } else {
            result.failed.push_back(keys[i]);
            // When a cancel is pending after a failure, the job ends here instead of starting the
            // next track.
            if (progress.CancelRequested()) {
                result.cancelled = true;
                break;
            }
        }
        // Moves on by the track's whole point count, sent or not, so the next track starts where
        // this one's range ends.
        pointsBefore += std::max(track->pointCount, 0);
        progress.SetPosition(pointsBefore);
    }
    return result;
}
