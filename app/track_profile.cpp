/*
 * Turns a track or a route into the distance, speed and height series of TrackProfile, then
 * derives the drawable pieces from it. Tracks are read through TrackWalk, whose steps give each
 * point's added distance, segment flag, time and interval. Routes add geodesic legs between
 * waypoints and get no speed. Both then pass through FinishHeights, which asks the optional lookup
 * once per point. SpeedRuns, HeightRuns and NearestProfilePoint read a finished profile, while
 * NiceTicks stands apart and serves the axes.
 */
#include "app/track_profile.h"

#include "app/track_walk.h"

#include <algorithm>

namespace {

constexpr double kKmhPerMps = 3.6;

// An empty lookup leaves every height NaN and every count zero. An infinite or NaN answer is
// stored as NaN and counted as missing. The first finite height seeds min and max, because
// heightCount is still 0 at that point.
void FinishHeights(TrackProfile& profile, const HeightLookup& heights)
{
    if (!heights)
        return;
    for (ProfilePoint& p : profile.points) {
        p.heightM = heights(p.latitude, p.longitude);
        if (!std::isfinite(p.heightM)) {
            p.heightM = NAN;
            ++profile.heightMissing;
            continue;
        }
        profile.minHeightM = profile.heightCount == 0 ? p.heightM : std::min(profile.minHeightM, p.heightM);
        profile.maxHeightM = profile.heightCount == 0 ? p.heightM : std::max(profile.maxHeightM, p.heightM);
        ++profile.heightCount;
    }
}

} // namespace

TrackProfile BuildTrackProfile(const Track& track, const HeightLookup& heights)
{
    TrackProfile profile;
    profile.points.reserve(static_cast<size_t>(std::clamp(track.pointCount, 0, MAX_TRACK_POINTS)));
    double distance = 0;
    for (TrackWalk walk(track); walk.Next();) {
        const TrackStep& step = walk.Step();
        const TrackPoint& tp = track.points[step.index];
        ProfilePoint p;
        p.latitude = tp.latitude;
        p.longitude = tp.longitude;
        p.segmentStart = step.segmentStart;
        distance += step.metres;
        p.distanceM = distance;
        if (step.time)
            p.time = tp.time;
        // Only a step that ends an interval gets a speed: metres over seconds, times 3.6. So 50 m
        // in 10 s is 5 m/s, or 18 km/h. maxSpeedKmh starts at 0 and stays there when no point has
        // a speed.
        if (step.EndsInterval()) {
            p.speedKmh = step.metres / step.seconds * kKmhPerMps;
            profile.maxSpeedKmh = std::max(profile.maxSpeedKmh, p.speedKmh);
            ++profile.speedCount;
        }
        profile.points.push_back(p);
    }
    profile.lengthM = distance;
    FinishHeights(profile, heights);
    return profile;
}

TrackProfile BuildRouteProfile(const Route& route, const HeightLookup& heights)
{
    TrackProfile profile;
    profile.route = true;
    const int n = std::clamp(route.pointCount, 0, MAX_ROUTE_POINTS);
    double distance = 0;
    for (int i = 0; i < n; ++i) {
        const Waypoint& w = route.points[i];
        if (i > 0) {
            const Waypoint& q = route.points[i - 1];
            const double leg = GeodesicDistance(q.latitude, q.longitude, w.latitude, w.longitude);
            // A leg that comes out non-finite adds nothing, so the later distances stay usable.
            distance += std::isfinite(leg) ? leg : 0;
        }
        ProfilePoint p;
        p.latitude = w.latitude;
        p.longitude = w.longitude;
        p.distanceM = distance;
        profile.points.push_back(p);
    }
    profile.lengthM = distance;
    FinishHeights(profile, heights);
    return profile;
}

std::vector<ProfileRun> SpeedRuns(const TrackProfile& profile)
{
    std::vector<ProfileRun> runs;
    ProfileRun run;
    const std::vector<ProfilePoint>& points = profile.points;
    // i runs up to size so that the last open run is pushed after the final point. Each point with
    // a speed adds a level step from the previous point's distance to its own. Example: distances
    // 0, 100, 250 with speeds none, 18, 36 give one run: (0,18), (100,18), (100,36), (250,36).
    for (size_t i = 1; i <= points.size(); ++i) {
        if (i < points.size() && std::isfinite(points[i].speedKmh)) {
            run.push_back({points[i - 1].distanceM, points[i].speedKmh});
            run.push_back({points[i].distanceM, points[i].speedKmh});
            continue;
        }
        if (!run.empty())
            runs.push_back(std::move(run));
        run.clear();
    }
    return runs;
}

std::vector<ProfileRun> HeightRuns(const TrackProfile& profile)
{
    std::vector<ProfileRun> runs;
    ProfileRun run;
    for (const ProfilePoint& p : profile.points) {
        // The open run closes before a segment start or an unknown height, and the next known
        // height opens a new run.
        if ((p.segmentStart || !std::isfinite(p.heightM)) && !run.empty()) {
            runs.push_back(std::move(run));
            run.clear();
        }
        if (std::isfinite(p.heightM))
            run.push_back({p.distanceM, p.heightM});
    }
    if (!run.empty())
        runs.push_back(std::move(run));
    return runs;
}

int NearestProfilePoint(const TrackProfile& profile, double distanceM)
{
    const std::vector<ProfilePoint>& points = profile.points;
    if (points.empty())
        return -1;
    // Distances never decrease along the points.
    const auto after = std::lower_bound(points.begin(), points.end(), distanceM,
                                        [](const ProfilePoint& p, double d) { return p.distanceM < d; });
    if (after == points.begin())
        return 0;
    if (after == points.end())
        return static_cast<int>(points.size()) - 1;
    const auto before = after - 1;
    // Of several points at one distance (a stop, a segment gap) the first.
    const double nearDistance =
        distanceM - before->distanceM <= after->distanceM - distanceM ? before->distanceM : after->distanceM;
    // Example: distances 0, 100, 100, 200 and distanceM 140. after is the point at 200, and 100 is
    // nearer (40 against 60), so this search returns index 1, the first point at 100.
    const auto first = std::lower_bound(points.begin(), points.end(), nearDistance,
                                        [](const ProfilePoint& p, double d) { return p.distanceM < d; });
    return static_cast<int>(first - points.begin());
}

AxisTicks NiceTicks(double low, double high, int maxTicks)
{
    AxisTicks ticks;
    // Fewer than two ticks would leave no interval for a step to fill.
    maxTicks = std::max(maxTicks, 2);
    if (!std::isfinite(low) || !std::isfinite(high))
        low = high = 0;
    if (high < low)
        std::swap(low, high);
    if (!std::isfinite(high - low))
        low = high = 0;
    const double range = high - low;
    // The smallest round step that covers the range in maxTicks - 1 steps; a flat range gets the
    // step its magnitude suggests.
    const double scale = range > 0 ? range : std::max(std::abs(low), 1.0);
    // Example: 3 to 47 with 6 ticks gives 44 / 5 and power 1. Steps 1, 2 and 5 need 44, 23 and 10
    // intervals, all too many, so the next decade's 10 fits, with 0 to 50 in five intervals. A
    // flat 7 to 7 gets step 1 and the ticks 7 and 8.
    double power = std::pow(10.0, std::floor(std::log10(scale / (maxTicks - 1))));
    for (int tries = 0; tries < 8; ++tries, power *= 10) {
        for (double factor : {1.0, 2.0, 5.0}) {
            const double step = factor * power;
            const double first = std::floor(low / step);
            double last = std::ceil(high / step);
            if (last == first)
                last = first + 1;
            if (last - first > maxTicks - 1)
                continue;
            ticks.step = step;
            ticks.low = first * step;
            ticks.high = last * step;
            for (double k = first; k <= last; ++k)
                ticks.values.push_back(k * step);
            return ticks;
        }
    }
    ticks.values = {ticks.low, ticks.high};
    return ticks;
}
