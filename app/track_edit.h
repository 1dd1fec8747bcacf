// Edits of PC tracks: split, join, reverse, trim to a time range, drop outliers. Each works on Track
// records, refuses what it cannot do with the record unchanged, and ends with the header figures
// recomputed (RecomputeTrackHeader).
//
// Rules:
// - Split at point k (0-based, 1 <= k <= count - 2): the first part keeps points 0..k, the second
//   points k..count-1, so the point of the split is the end of one and the start of the other and no
//   stretch of the way is lost. Their names are the track's with " 1" and " 2", the name cut (and
//   trailing blanks dropped) so that it fits the 15 bytes. In a store the second part goes into the
//   slot right after the first.
// - Join: when both tracks have times, the one whose earliest time is earlier goes first (the track
//   joined onto on a tie); otherwise the chosen track is appended. The second track's first point
//   starts a segment, so the way between the two is no part of the distance. The joined track keeps the
//   name, flags and key of the track joined onto; in a store it takes that track's slot and the chosen
//   one leaves the store.
// - Reverse: the points in the opposite order, each with its own speed, and without their times: a
//   track walked backwards has no times that say when its points were passed (kept, they would run
//   backwards), and no time is ever made up. The gaps between segments stay between the same two
//   points. A track of fewer than two points stays as it is.
// - Trim: a point with a time is kept when its time lies in [from, to]; a point without one is kept
//   when the nearest timed points before and after it are both kept. Where kept points were apart in the
//   track, the later one starts a segment: the way between them lay outside the range.
// - Outliers: the first point is kept; every later one is dropped when the speed from the last kept
//   point to it (geodesic distance over the difference of their times) is above the limit. A point
//   that cannot be judged (no time on it or on the last kept point, or a time not later) is kept. The
//   line runs on from the last kept point, with no gap.
// Times are those PackedTimeToUnix accepts (UTC); others count as none.
#pragma once

#include "store/records.h"
#include "store/stores.h"

#include <cstdint>
#include <optional>
#include <utility>

enum class TrackEditRefusal : uint8_t {
    None,
    NoSuchTrack,    // a slot outside the store's tracks
    SplitAtEnd,     // not an inner point (a track of fewer than 3 points has none)
    StoreFull,      // no slot for the second part
    JoinTooLong,    // the joined track would hold more than MAX_TRACK_POINTS; `points` says how many
    JoinSameTrack,  // a track cannot be joined with itself
    NoTimes,        // trim or outliers on a track without a single time
    BadRange,       // trim from a time after its end
    NothingInRange, // trim would keep no point
    BadSpeedLimit,  // outliers with a limit that is not a positive number
};

struct TrackEditResult {
    TrackEditRefusal refusal = TrackEditRefusal::None;
    // split refused: the track's points; join: the points of the joined track; trim and outliers: the
    // points dropped
    int points = 0;

    bool Done() const { return refusal == TrackEditRefusal::None; }
};

// The earliest and latest point times in Unix seconds; none when no point has a time.
std::optional<std::pair<int64_t, int64_t>> TrackTimeSpan(const Track& track);

// The first point (in track order) whose time is at or after unixTime; -1 when there is none.
int FirstPointAtOrAfter(const Track& track, int64_t unixTime);

// The name of part 1 or 2 of a track named name (a record's field), as record bytes.
void PartName(const char (&name)[NAME_SIZE], int part, char (&out)[NAME_SIZE]);

// first may be track itself.
TrackEditResult SplitTrack(const Track& track, int at, Track& first, Track& second);
// out may be a or b.
TrackEditResult JoinTracks(const Track& a, const Track& b, Track& out);
// Returns how many points lost their time.
int ReverseTrack(Track& track);
TrackEditResult TrimTrack(Track& track, int64_t fromUnix, int64_t toUnix);
// maxSpeed in metres per second.
TrackEditResult DropOutliers(Track& track, double maxSpeed);

// The same on the tracks of a store, by slot.
TrackEditResult SplitStoreTrack(LocalStore& store, int slot, int at);
// Joins the track at otherSlot onto the one at slot.
TrackEditResult JoinStoreTracks(LocalStore& store, int slot, int otherSlot);
