// The series behind the profile pane, worked out once per selected track or route: the distance
// along it, the speed and the height at every point, and the tick marks of the axes.
//
// Distances follow TrackLength and RouteLength: geodesics between consecutive points, the gap before
// a point that starts a new segment left out (that point has the distance of the one before it). A step
// to or from a position that is not a number adds nothing.
//
// Speeds follow the interval rule of ComputeTrackStats (app/track_stats.h): an interval ends at a
// timed point of the same segment as the timed point before it, later than every time before it, and
// lasts from that latest earlier time; its speed is its geodesic over its time. The speed curve is a
// step over each interval's stretch of distance. Where no interval ends (the first point, a point
// without a time, a segment start, a clock gone back) the curve breaks: that stretch has no speed.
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

// The point whose distance lies nearest distanceM (the earlier on a tie); -1 when there is none.
int NearestProfilePoint(const TrackProfile& profile, double distanceM);

// Round tick values for an axis over [low, high]: a step of 1, 2 or 5 times a power of ten giving at
// most maxTicks ticks, the range widened to whole steps. high <= low gives a range one step wide.
struct AxisTicks {
    double low = 0, high = 1, step = 1;
    std::vector<double> values;
};
AxisTicks NiceTicks(double low, double high, int maxTicks);
