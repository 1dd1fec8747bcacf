// The one walk along a track's points that its length, its statistics and its profile all take.
//
// At each point it gives:
// - the step from the point before: the geodesic between them; 0 at the first point and at a point
//   that starts a new segment (the gap is no part of the way), and 0 with `known` false when either
//   position is broken (the geodesic is not a number), so one bad position spoils no distance after it;
// - the point's time when it counts (PackedTimeToUnix);
// - whether it joins the timed chain: this point and the one before are timed, in one segment, with a
//   known step. The first point, a point without a time, a segment start and a broken position break
//   the chain; the statistics' slow runs (pauses) never reach across such a break.
// - the interval that ends here, if one does: the point joins the chain and its time is later than
//   every time before it. It lasts from that latest earlier time, so a clock that jumps back adds
//   nothing twice, intervals never overlap and all lie between the track's first and latest time.
// - whether the clock went back here: the point's time is earlier than the latest time before it
//   (which includes every time earlier than the track's first).
#pragma once

#include "store/records.h"

#include <cstdint>
#include <optional>

struct TrackStep {
    int index = -1;
    bool segmentStart = false; // a new segment begins here (never at the first point)
    double metres = 0;         // from the point before
    bool known = true;         // false: a position of this step is broken, metres is 0
    std::optional<int64_t> time;
    bool joined = false; // continues the timed chain of the point before
    double seconds = 0;  // the interval ending here; 0 when none does
    bool clockBack = false;

    bool EndsInterval() const { return seconds > 0; }
};

class TrackWalk {
  public:
    explicit TrackWalk(const Track& track);
    // Moves to the next point; false after the last.
    bool Next();
    const TrackStep& Step() const { return m_step; }
    // The first time of the track (in point order) and the latest so far, once a point had one.
    std::optional<int64_t> FirstTime() const { return m_first; }
    std::optional<int64_t> LatestTime() const { return m_latest; }

  private:
    const Track& m_track;
    int m_count;
    TrackStep m_step;
    std::optional<int64_t> m_first, m_latest;
    bool m_previousTimed = false;
};
