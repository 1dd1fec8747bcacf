// The profile's series: distances, interval speeds and heights per point against figures worked out
// by hand, the nearest point to a distance, and the axes' round ticks.
#include "app/track_profile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Along the equator a geodesic is the equator itself: a·Δλ on WGS 84.
constexpr double kMetresPerMilliDegree = 6378137.0 * 0.001 * 3.14159265358979323846 / 180;

PackedTime At(int minute, int second)
{
    // 2024/05/01 10:mm:ss
    return (24u << 26) | (5u << 22) | (1u << 17) | (10u << 12) | (static_cast<unsigned>(minute) << 6) |
           static_cast<unsigned>(second);
}

struct Fix {
    double milliDegrees; // longitude on the equator, in thousandths of a degree
    PackedTime time;
    bool segmentStart = false;
};

std::unique_ptr<Track> EquatorTrack(const std::vector<Fix>& fixes)
{
    auto track = std::make_unique<Track>();
    track->pointCount = static_cast<int32_t>(fixes.size());
    for (size_t i = 0; i < fixes.size(); ++i) {
        TrackPoint& p = track->points[i];
        p.latitude = 0;
        p.longitude = fixes[i].milliDegrees / 1000;
        p.time = fixes[i].time;
        p.received = fixes[i].segmentStart ? TRACK_SEGMENT_START : 0;
    }
    return track;
}

} // namespace

TEST(TrackProfile, DistancesAndIntervalSpeedsPerPoint)
{
    // 0 -> 1: 1 step in 10 s; 1 -> 2: 2 steps in 10 s; 2 -> 3: no time at 3; 3 -> 4: after an untimed
    // point no interval; 4 -> 5: 1 step in 20 s; 5 -> 6: the clock goes back; 6 -> 7: measured from
    // the latest time (5's); 7 -> 8 a new segment: its gap is no distance and no speed.
    const auto track = EquatorTrack({
        {0, At(0, 0)},
        {1, At(0, 10)},
        {3, At(0, 20)},
        {4, 0},
        {5, At(0, 40)},
        {6, At(1, 0)},
        {7, At(0, 50)},
        {9, At(1, 10)},
        {20, At(2, 0), true},
    });
    const TrackProfile profile = BuildTrackProfile(*track);
    const double step = kMetresPerMilliDegree;
    const double kmh = 3.6;
    struct Expected {
        double distanceM;
        double speedKmh; // NaN: none
        PackedTime time;
    };
    const Expected expected[] = {
        {0, NAN, At(0, 0)},
        {step, step / 10 * kmh, At(0, 10)},
        {3 * step, 2 * step / 10 * kmh, At(0, 20)},
        {4 * step, NAN, 0},
        {5 * step, NAN, At(0, 40)},
        {6 * step, step / 20 * kmh, At(1, 0)},
        {7 * step, NAN, At(0, 50)},
        {9 * step, 2 * step / 10 * kmh, At(1, 10)},
        {9 * step, NAN, At(2, 0)},
    };
    ASSERT_EQ(profile.points.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const ProfilePoint& p = profile.points[i];
        EXPECT_NEAR(p.distanceM, expected[i].distanceM, 1e-6);
        if (std::isnan(expected[i].speedKmh))
            EXPECT_TRUE(std::isnan(p.speedKmh)) << p.speedKmh;
        else
            EXPECT_NEAR(p.speedKmh, expected[i].speedKmh, 1e-6);
        EXPECT_EQ(p.time, expected[i].time);
        EXPECT_TRUE(std::isnan(p.heightM));
        EXPECT_EQ(p.segmentStart, i == 8);
    }
    EXPECT_NEAR(profile.lengthM, 9 * step, 1e-6);
    EXPECT_NEAR(profile.maxSpeedKmh, 2 * step / 10 * kmh, 1e-6);
    EXPECT_EQ(profile.speedCount, 4);
    EXPECT_FALSE(profile.HasHeight());
    EXPECT_TRUE(profile.Drawable());
}

TEST(TrackProfile, HeightsFromTheLookUpWithGapsCounted)
{
    const auto track = EquatorTrack({{0, 0}, {1, 0}, {2, 0}, {3, 0}});
    // 100 m a thousandth of a degree east, unknown at the third point.
    const HeightLookup heights = [](double, double lon) {
        return std::abs(lon - 0.002) < 1e-9 ? NAN : 100 + lon * 1e5;
    };
    const TrackProfile profile = BuildTrackProfile(*track, heights);
    ASSERT_EQ(profile.points.size(), 4u);
    EXPECT_DOUBLE_EQ(profile.points[0].heightM, 100);
    EXPECT_DOUBLE_EQ(profile.points[1].heightM, 200);
    EXPECT_TRUE(std::isnan(profile.points[2].heightM));
    EXPECT_DOUBLE_EQ(profile.points[3].heightM, 400);
    EXPECT_EQ(profile.heightCount, 3);
    EXPECT_EQ(profile.heightMissing, 1);
    EXPECT_DOUBLE_EQ(profile.minHeightM, 100);
    EXPECT_DOUBLE_EQ(profile.maxHeightM, 400);
    // No times: heights alone make it drawable; without them nothing is.
    EXPECT_FALSE(profile.HasSpeed());
    EXPECT_TRUE(profile.Drawable());
    EXPECT_FALSE(BuildTrackProfile(*track).Drawable());
}

TEST(TrackProfile, RoutesHaveLegsAndNoSpeed)
{
    auto route = std::make_unique<Route>();
    route->pointCount = 3;
    const double lons[3] = {0.010, 0.012, 0.017};
    for (int i = 0; i < 3; ++i)
        route->points[i].longitude = lons[i];
    const TrackProfile plain = BuildRouteProfile(*route);
    EXPECT_TRUE(plain.route);
    ASSERT_EQ(plain.points.size(), 3u);
    EXPECT_NEAR(plain.points[1].distanceM, 2 * kMetresPerMilliDegree, 1e-6);
    EXPECT_NEAR(plain.points[2].distanceM, 7 * kMetresPerMilliDegree, 1e-6);
    EXPECT_FALSE(plain.HasSpeed());
    EXPECT_FALSE(plain.Drawable());
    const TrackProfile high = BuildRouteProfile(*route, [](double, double) { return 250.0; });
    EXPECT_TRUE(high.Drawable());
    EXPECT_EQ(high.heightCount, 3);
}

TEST(TrackProfile, BrokenInputStaysBounded)
{
    // A position that is not a number adds no distance, and the rest stays measured.
    const auto broken = EquatorTrack({{0, At(0, 0)}, {NAN, At(0, 10)}, {1, At(0, 20)}, {2, At(0, 30)}});
    const TrackProfile p = BuildTrackProfile(*broken);
    ASSERT_EQ(p.points.size(), 4u);
    EXPECT_EQ(p.points[2].distanceM, 0);
    EXPECT_NEAR(p.points[3].distanceM, kMetresPerMilliDegree, 1e-6);
    EXPECT_NEAR(p.lengthM, kMetresPerMilliDegree, 1e-6);
    EXPECT_NEAR(p.maxSpeedKmh, kMetresPerMilliDegree / 10 * 3.6, 1e-6);

    auto track = std::make_unique<Track>();
    track->pointCount = -5;
    EXPECT_TRUE(BuildTrackProfile(*track).points.empty());
    track->pointCount = MAX_TRACK_POINTS + 100;
    EXPECT_EQ(BuildTrackProfile(*track).points.size(), static_cast<size_t>(MAX_TRACK_POINTS));
    auto route = std::make_unique<Route>();
    route->pointCount = 1000;
    EXPECT_EQ(BuildRouteProfile(*route).points.size(), static_cast<size_t>(MAX_ROUTE_POINTS));
}

TEST(TrackProfile, CurvesBreakAtAPointWithoutSpeedAndAtASegmentGap)
{
    // 0 -> 1 -> 2 two intervals, one line; 3 has no time and 4 follows it, so no speed on 2..4;
    // 4 -> 5 an interval; 6 starts a segment 8 steps east (no speed, no distance); 6 -> 7 an interval.
    // Heights 100 + 10·i, all known: one line up to 5, another from the gap on.
    const auto track = EquatorTrack({
        {0, At(0, 0)},
        {1, At(0, 10)},
        {3, At(0, 20)},
        {4, 0},
        {5, At(0, 40)},
        {6, At(0, 50)},
        {14, At(1, 0), true},
        {15, At(1, 10)},
    });
    const HeightLookup heights = [](double, double lon) { return 100 + 10 * std::round(lon * 1000); };
    const TrackProfile profile = BuildTrackProfile(*track, heights);
    const double s = kMetresPerMilliDegree;
    const double v = s / 10 * 3.6; // one step in 10 s, in km/h
    const std::vector<ProfileRun> speed = SpeedRuns(profile);
    const std::vector<std::vector<std::pair<double, double>>> expectedSpeed = {
        {{0, v}, {s, v}, {s, 2 * v}, {3 * s, 2 * v}},
        {{5 * s, v}, {6 * s, v}},
        {{6 * s, v}, {7 * s, v}},
    };
    const std::vector<ProfileRun> height = HeightRuns(profile);
    const std::vector<std::vector<std::pair<double, double>>> expectedHeight = {
        {{0, 100}, {s, 110}, {3 * s, 130}, {4 * s, 140}, {5 * s, 150}, {6 * s, 160}},
        {{6 * s, 240}, {7 * s, 250}},
    };
    const auto same = [](const char* what, const std::vector<ProfileRun>& runs,
                         const std::vector<std::vector<std::pair<double, double>>>& expected) {
        SCOPED_TRACE(what);
        ASSERT_EQ(runs.size(), expected.size());
        for (size_t r = 0; r < runs.size(); ++r) {
            ASSERT_EQ(runs[r].size(), expected[r].size()) << "run " << r;
            for (size_t k = 0; k < runs[r].size(); ++k) {
                EXPECT_NEAR(runs[r][k].distanceM, expected[r][k].first, 1e-6) << r << "." << k;
                EXPECT_NEAR(runs[r][k].value, expected[r][k].second, 1e-6) << r << "." << k;
            }
        }
    };
    same("speed", speed, expectedSpeed);
    same("height", height, expectedHeight);

    // An unknown height ends its line too, and a lone known height is a run of one.
    const HeightLookup holes = [](double, double lon) {
        const long i = std::lround(lon * 1000);
        return i == 4 || i == 6 ? NAN : 50.0;
    };
    const std::vector<ProfileRun> holed = HeightRuns(BuildTrackProfile(*track, holes));
    ASSERT_EQ(holed.size(), 3u);
    EXPECT_EQ(holed[0].size(), 3u); // points 0..2
    EXPECT_EQ(holed[1].size(), 1u); // point 4 (at 5 thousandths)
    EXPECT_EQ(holed[2].size(), 2u); // points 6 and 7
}

TEST(TrackProfile, NearestPointToADistance)
{
    // Distances 0, 1, 1, 1, 3 steps: a stop of three fixes at one place.
    const auto track = EquatorTrack({{0, 0}, {1, 0}, {1, 0}, {1, 0}, {3, 0}});
    const TrackProfile profile = BuildTrackProfile(*track);
    const double s = kMetresPerMilliDegree;
    const struct {
        const char* what;
        double distance;
        int point;
    } cases[] = {
        {"before the start", -50, 0},
        {"at the start", 0, 0},
        {"nearer the start", 0.4 * s, 0},
        {"half way (halving is exact): the earlier", profile.points[1].distanceM / 2, 0},
        {"at the stop: its first", s, 1},
        {"past the stop", 1.9 * s, 1},
        {"nearer the end", 2.1 * s, 4},
        {"beyond the end", 10 * s, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NearestProfilePoint(profile, c.distance), c.point) << c.what;
    EXPECT_EQ(NearestProfilePoint(TrackProfile(), 0), -1);
}

TEST(TrackProfile, RoundTicks)
{
    const struct {
        const char* what;
        double low, high;
        int maxTicks;
        double step;
        std::vector<double> values;
    } cases[] = {
        {"speeds up to 87.3", 0, 87.3, 6, 20, {0, 20, 40, 60, 80, 100}},
        {"heights 143..151", 143, 151, 5, 5, {140, 145, 150, 155}},
        {"a flat zero", 0, 0, 5, 0.1, {0, 0.1}},
        {"two ticks", 0, 1, 2, 1, {0, 1}},
        {"below sea level", -12, 1234, 6, 500, {-500, 0, 500, 1000, 1500}},
        {"upside down", 10, 0, 3, 5, {0, 5, 10}},
        {"not a number", NAN, 5, 4, 0.1, {0, 0.1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const AxisTicks ticks = NiceTicks(c.low, c.high, c.maxTicks);
        EXPECT_DOUBLE_EQ(ticks.step, c.step);
        ASSERT_EQ(ticks.values.size(), c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_NEAR(ticks.values[i], c.values[i], 1e-9);
        EXPECT_DOUBLE_EQ(ticks.low, c.values.front());
        EXPECT_DOUBLE_EQ(ticks.high, c.values.back());
    }
}
