// The series behind the profile pane, worked out once per selected track or route: the distance
// along it, the speed and the height at every point, and the tick marks of the axes.
//
// Distances and speeds come from the walk the statistics take (app/track_walk.h): geodesics between
// consecutive points, the gap before a point that starts a new segment left out (that point has the
// distance of the one before it), a step to or from a broken position adding nothing. The speed at a
// point is that of the interval ending there, its geodesic over its time; the speed curve is a step
// over each interval's stretch of distance. Where no interval ends (the first point, a point without
// a time, a segment start, a broken position, a clock gone back) the curve breaks: that stretch has
// no speed.
// A pause is drawn at its own speed: under kPauseSpeed, so along the bottom, over the few metres it
// covers. Routes have no times and so no speed.
#pragma once

#include "app/track_stats.h"
#include "store/records.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

struct ProfilePoint {
    double distanceM = 0;
    double latitude = 0, longitude = 0;
    // Speed of the interval ending here, NaN when none ends here.
    double speedKmh = NAN;
    // NaN when unknown.
    double heightM = NAN;
    // The point's time, 0 when it has none that counts (PackedTimeToUnix gives none).
    PackedTime time = 0;
    // The point begins a new segment: no line joins it to the point before.
    bool segmentStart = false;
};

struct TrackProfile {
    std::vector<ProfilePoint> points;
    double lengthM = 0;
    bool route = false;
    int speedCount = 0;  // points with a speed
    int heightCount = 0; // points with a height
    int heightMissing = 0;
    // Over the points that have them; 0 when there are none.
    double maxSpeedKmh = 0;
    double minHeightM = 0, maxHeightM = 0;

    bool HasSpeed() const { return speedCount > 0; }
    bool HasHeight() const { return heightCount > 0; }
    // Something to draw: at least two points and a speed or a height.
    bool Drawable() const { return points.size() >= 2 && (HasSpeed() || HasHeight()); }
};

// heights may be empty: then no height is asked for.
TrackProfile BuildTrackProfile(const Track& track, const HeightLookup& heights = {});
TrackProfile BuildRouteProfile(const Route& route, const HeightLookup& heights = {});

// The curves as drawn, in metres along the way and the value: each a line without breaks.
struct ProfileXY {
    double distanceM = 0, value = 0;
};
using ProfileRun = std::vector<ProfileXY>;
// Speed: each interval a level step over its stretch, consecutive intervals one line; a point without
// a speed (so also a segment start) ends the line.
std::vector<ProfileRun> SpeedRuns(const TrackProfile& profile);
// Height: the known heights of a segment joined in order; an unknown height or a segment start ends
// the line. A run may hold a single point.
std::vector<ProfileRun> HeightRuns(const TrackProfile& profile);

// The point whose distance lies nearest distanceM (the earlier on a tie); -1 when there is none.
int NearestProfilePoint(const TrackProfile& profile, double distanceM);

// Round tick values for an axis over [low, high]: a step of 1, 2 or 5 times a power of ten giving at
// most maxTicks ticks, the range widened to whole steps. high <= low gives a range one step wide.
struct AxisTicks {
    double low = 0, high = 1, step = 1;
    std::vector<double> values;
};
AxisTicks NiceTicks(double low, double high, int maxTicks);
