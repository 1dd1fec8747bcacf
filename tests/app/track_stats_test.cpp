#include "app/datafile.h"
#include "app/elevation_tiles.h"
#include "app/track_profile.h"
#include "app/track_stats.h"
#include "e2e/cli_runner.h"
#include "fixtures.h"

#include <GeographicLib/Geodesic.hpp>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <zip.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

using ::testing::HasSubstr;

// One ten-thousandth of a degree along the equator, which is a geodesic: the equatorial radius of
// WGS 84 (6378137 m) times pi / 180 / 10000.
constexpr double kUnit = 6378137.0 * 3.14159265358979323846 / 180 / 10000;

// Packed time of 2024-05-01 10:00:00 plus some seconds, within that day. Built field by field from the
// record layout (second:6 minute:6 hour:5 day:5 month:4 year-2000:6).
PackedTime At(int seconds)
{
    const int s = 10 * 3600 + seconds;
    return static_cast<PackedTime>(s % 60) | static_cast<PackedTime>(s / 60 % 60) << 6 |
           static_cast<PackedTime>(s / 3600) << 12 | 1u << 17 | 5u << 22 | 24u << 26;
}
constexpr int64_t kBaseUnix = 1714557600; // 2024-05-01T10:00:00Z

// A track along the equator: point i at longitude units[i] × 0.0001°, with times[i] seconds after
// the base (or no time when negative).
struct PointSpec {
    double units;
    int seconds;
    bool segmentStart = false;
};

std::unique_ptr<Track> EquatorTrack(const std::vector<PointSpec>& points)
{
    auto track = std::make_unique<Track>();
    std::memset(track.get(), 0, sizeof(Track));
    track->pointCount = static_cast<int32_t>(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        TrackPoint& p = track->points[i];
        p.latitude = 0;
        p.longitude = points[i].units * 0.0001;
        p.time = points[i].seconds >= 0 ? At(points[i].seconds) : 0;
        p.received = points[i].segmentStart ? TRACK_SEGMENT_START : 0;
    }
    return track;
}

// n points one unit and one second apart, from unit u0 and second t0.
void Steady(std::vector<PointSpec>& points, int n, double& u, int& t)
{
    for (int i = 0; i < n; ++i)
        points.push_back({u += 1, t += 1});
}

void Still(std::vector<PointSpec>& points, int n, double u, int& t)
{
    for (int i = 0; i < n; ++i)
        points.push_back({u, t += 1});
}

TEST(Geodesic, LengthsMatchGeographicLibReference)
{
    // Made once with python3-geographiclib 2.0 (Debian): Geodesic.WGS84.Inverse(lat1, lon1, lat2,
    // lon2)["s12"].
    struct Case {
        double lat1, lon1, lat2, lon2, metres;
    };
    const Case cases[] = {
        {55.75, 37.6, 55.751, 37.6015, 145.835429},
        {55.0, 37.0, 56.0, 38.0, 128015.133714},
        {0, 0, 0, 1, 111319.490793},
        {-33.9, 18.4, 51.5, -0.13, 9632525.081055},
        {60, 179.9, 60.1, -179.8, 20087.558672},
        {89.9, 0, 89.9, 180, 22338.795683},
        {-10, -70, -10.0001, -70.0001, 15.573973},
        {0, 0, 0.5, 179.5, 19936288.578965},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(GeodesicDistance(c.lat1, c.lon1, c.lat2, c.lon2), c.metres, 1e-3)
            << c.lat1 << "," << c.lon1 << " to " << c.lat2 << "," << c.lon2;

    // A route through the same places: each leg and their sum.
    auto route = std::make_unique<Route>();
    std::memset(route.get(), 0, sizeof(Route));
    const double places[][2] = {{55.0, 37.0}, {56.0, 38.0}, {55.0, 37.0}, {55.75, 37.6}, {55.751, 37.6015}};
    for (const auto& place : places) {
        route->points[route->pointCount].latitude = place[0];
        route->points[route->pointCount].longitude = place[1];
        ++route->pointCount;
    }
    const std::vector<double> legs = RouteLegs(*route);
    ASSERT_EQ(legs.size(), 4u);
    EXPECT_NEAR(legs[0], 128015.133714, 1e-3);
    EXPECT_NEAR(legs[1], 128015.133714, 1e-3);
    EXPECT_NEAR(legs[3], 145.835429, 1e-3);
    EXPECT_NEAR(RouteLength(*route), legs[0] + legs[1] + legs[2] + legs[3], 1e-6);
    route->pointCount = 1;
    EXPECT_TRUE(RouteLegs(*route).empty());
    EXPECT_EQ(RouteLength(*route), 0);
}

TEST(Geodesic, ShortStepsAgreeWithGeographicLibEverywhere)
{
    // Steps up to 2 km take a faster path: from every latitude, in every direction, across the date
    // line, each must stay within a millimetre of GeographicLib's geodesic.
    const GeographicLib::Geodesic& wgs84 = GeographicLib::Geodesic::WGS84();
    double worst = 0;
    for (double lat = -89.9; lat < 90; lat += 0.61) {
        for (double azimuth = 0; azimuth < 360; azimuth += 11.3) {
            for (double metres : {0.3, 4.0, 30.0, 700.0, 1999.0, 2001.0, 30000.0}) {
                double lat2 = 0, lon2 = 0, reference = 0;
                wgs84.Direct(lat, 179.9995, azimuth, metres, lat2, lon2);
                wgs84.Inverse(lat, 179.9995, lat2, lon2, reference);
                const double error = std::abs(GeodesicDistance(lat, 179.9995, lat2, lon2) - reference);
                worst = std::max(worst, error);
                ASSERT_LT(error, 1e-3) << lat << " " << azimuth << " " << metres;
            }
        }
    }
    EXPECT_GT(worst, 0); // the faster path is the one measured
}

TEST(Geodesic, PackedTimesAreUtcAndNonsenseIsNoTime)
{
    EXPECT_EQ(PackedTimeToUnix(At(0)), kBaseUnix);
    EXPECT_EQ(PackedTimeToUnix(At(3725)), kBaseUnix + 3725);
    EXPECT_EQ(PackedTimeToUnix(0x159EC7AD), 1118838645); // 2005/06/15 12:30:45
    EXPECT_EQ(PackedTimeToUnix(0), std::nullopt);
    EXPECT_EQ(PackedTimeToUnix(0xFFFFFFFF), std::nullopt); // 2063/15/31 31:63:63
    // 2023/02/29 does not exist; 2024/02/29 does.
    const auto feb29 = [](unsigned year) { return (year - 2000) << 26 | 2u << 22 | 29u << 17; };
    EXPECT_EQ(PackedTimeToUnix(feb29(2023)), std::nullopt);
    EXPECT_EQ(PackedTimeToUnix(feb29(2024)), 1709164800);
}

TEST(TrackStatistics, TableOfTracks)
{
    struct Expected {
        const char* what;
        std::vector<PointSpec> points;
        int count;
        double lengthUnits;
        std::optional<int64_t> start, end; // seconds after the base
        std::optional<double> duration, moving, avgUnitsPerS, movingAvgUnitsPerS, maxUnitsPerS;
    };
    std::vector<Expected> cases;
    {
        std::vector<PointSpec> p{{0, 0}};
        double u = 0;
        int t = 0;
        Steady(p, 10, u, t);
        cases.push_back({"steady", p, 11, 10, 0, 10, 10, 10, 1, 1, 1});
    }
    {
        // 5 s moving, 20 s standing (a pause), 5 s moving.
        std::vector<PointSpec> p{{0, 0}};
        double u = 0;
        int t = 0;
        Steady(p, 5, u, t);
        Still(p, 20, u, t);
        Steady(p, 5, u, t);
        cases.push_back({"a stop of 20 s", p, 31, 10, 0, 30, 30, 10, 10.0 / 30, 1, 1});
    }
    {
        // 5 s standing is too short to be a pause.
        std::vector<PointSpec> p{{0, 0}};
        double u = 0;
        int t = 0;
        Steady(p, 5, u, t);
        Still(p, 5, u, t);
        Steady(p, 5, u, t);
        cases.push_back({"a stop of 5 s", p, 16, 10, 0, 15, 15, 15, 10.0 / 15, 10.0 / 15, 1});
    }
    {
        // The logger stopped for 600 s while the point moved one unit: slow, so a pause.
        std::vector<PointSpec> p{{0, 0}};
        double u = 0;
        int t = 0;
        Steady(p, 3, u, t);
        p.push_back({u += 1, t += 600});
        Steady(p, 3, u, t);
        // The unit covered in the pause is in the length but not the moving time, so the moving
        // average (7 / 6) lies above every median of 1, and the maximum is it.
        cases.push_back({"a time gap", p, 8, 7, 0, 606, 606, 6, 7.0 / 606, 7.0 / 6, 7.0 / 6});
    }
    {
        // Point 5 lies 0.01° east of its place: 101 units out, 99 back, at 1 s each. The medians
        // stay at 1, but on so short a track the bad point makes the moving average 20.8, and the
        // maximum is never below it.
        std::vector<PointSpec> p{{0, 0}};
        double u = 0;
        int t = 0;
        Steady(p, 10, u, t);
        p[5].units += 100;
        cases.push_back({"one bad point", p, 11, 208, 0, 10, 10, 10, 20.8, 20.8, 20.8});
    }
    {
        // Among 1000 steady seconds, point 500 lies 10 units off: 11 out, 9 back. The medians outvote
        // it (a plain maximum would be 11); the moving average is 1018 / 1000.
        std::vector<PointSpec> p{{0, 0}};
        double u = 0;
        int t = 0;
        Steady(p, 1000, u, t);
        p[500].units += 10;
        cases.push_back(
            {"one bad point in a long track", p, 1001, 1018, 0, 1000, 1000, 1000, 1.018, 1.018, 1.018});
    }
    {
        // Twice as fast: 2 units per second.
        std::vector<PointSpec> p;
        for (int i = 0; i <= 10; ++i)
            p.push_back({2.0 * i, i});
        cases.push_back({"steady at two units", p, 11, 20, 0, 10, 10, 10, 2, 2, 2});
    }
    cases.push_back({"no times", {{0, -1}, {1, -1}, {3, -1}}, 3, 3, {}, {}, {}, {}, {}, {}, {}});
    // No interval: nothing moved or stood, so the moving time is not known.
    cases.push_back({"one point", {{5, 42}}, 1, 0, 42, 42, 0, {}, {}, {}, {}});
    {
        // Times only on some points: the timed pairs that follow each other count. Fewer intervals
        // than the window: the lower middle of 1 and 2 units per second is 1, below the moving
        // average of 5 units in 2 s, which the maximum then is.
        cases.push_back({"some times",
                         {{0, 0}, {1, -1}, {2, 2}, {3, 3}, {5, 4}},
                         5,
                         5,
                         0,
                         4,
                         4,
                         2,
                         5.0 / 4,
                         5.0 / 2,
                         5.0 / 2});
    }
    {
        // The clock jumps back from 5 s to 3 s: the step to 6 s counts from 5 s. Speeds 0.2 and 1: the
        // lower middle (0.2) lies below the moving average (3 units in 6 s), which the maximum is.
        cases.push_back({"a clock going back",
                         {{0, 0}, {1, 5}, {2, 3}, {3, 6}},
                         4,
                         3,
                         0,
                         6,
                         6,
                         6,
                         3.0 / 6,
                         3.0 / 6,
                         3.0 / 6});
    }
    {
        // 20 s at 0.2 units a second (2.23 m/s) is walking, 20 s at 0.04 (0.45 m/s) a pause: the pause
        // speed lies between them.
        std::vector<PointSpec> p{{0, 0}};
        double u = 0;
        int t = 0;
        for (int i = 0; i < 20; ++i)
            p.push_back({u += 0.2, t += 1});
        for (int i = 0; i < 20; ++i)
            p.push_back({u += 0.04, t += 1});
        cases.push_back({"a walk, then a crawl", p, 41, 4.8, 0, 40, 40, 20, 4.8 / 40, 4.8 / 20, 4.8 / 20});
    }
    {
        // Halts of 6 s and 5 s either side of a segment gap are two short halts, not one pause.
        std::vector<PointSpec> p{{0, 0}};
        double u = 0;
        int t = 0;
        Steady(p, 5, u, t);
        Still(p, 6, u, t);
        p.push_back({u, t += 1, true});
        Still(p, 5, u, t);
        Steady(p, 5, u, t);
        cases.push_back({"halts either side of a gap", p, 23, 10, 0, 22, 22, 21, 10.0 / 22, 10.0 / 21, 1});
    }
    {
        // The same across a point without a time: 6 s, then 4 s once the chain has its times again.
        std::vector<PointSpec> p{{0, 0}};
        double u = 0;
        int t = 0;
        Steady(p, 5, u, t);
        Still(p, 6, u, t);
        p.push_back({u, -1});
        Still(p, 5, u, t);
        Steady(p, 5, u, t);
        cases.push_back(
            {"halts either side of an untimed point", p, 23, 10, 0, 21, 21, 20, 10.0 / 21, 10.0 / 20, 1});
    }
    {
        // A broken position adds no distance and spoils both its intervals; the rest is measured.
        cases.push_back(
            {"a broken position", {{0, 0}, {NAN, 1}, {1, 2}, {2, 3}}, 4, 1, 0, 3, 3, 1, 1.0 / 3, 1, 1});
    }
    {
        // Times running backwards (a track reversed with its times): they say nothing of when the way
        // was walked. The first time is the start and the latest, so the total time is 0 and there is
        // no speed: no start after the end, no average beside a moving time of nothing.
        std::vector<PointSpec> p;
        for (int i = 0; i <= 10; ++i)
            p.push_back({static_cast<double>(i), 10 - i});
        cases.push_back({"times running backwards", p, 11, 10, 10, 10, 0, {}, {}, {}, {}});
    }
    {
        // 2000 points; a second segment from point 1000, 100 s later and 50 units on, whose gap is not
        // part of the length nor of the moving time.
        std::vector<PointSpec> p;
        for (int i = 0; i < 1000; ++i)
            p.push_back({static_cast<double>(i), i});
        for (int i = 1000; i < 2000; ++i)
            p.push_back({static_cast<double>(i + 50), i + 100, i == 1000});
        cases.push_back(
            {"2000 points in two segments", p, 2000, 1998, 0, 2099, 2099, 1998, 1998.0 / 2099, 1, 1});
    }

    for (const Expected& e : cases) {
        SCOPED_TRACE(e.what);
        const auto track = EquatorTrack(e.points);
        const TrackStats s = ComputeTrackStats(*track);
        EXPECT_EQ(s.points, e.count);
        EXPECT_NEAR(s.lengthM, e.lengthUnits * kUnit, 1e-6 * std::max(1.0, e.lengthUnits));
        EXPECT_NEAR(TrackLength(*track), e.lengthUnits * kUnit, 1e-6 * std::max(1.0, e.lengthUnits));
        const auto base = [](std::optional<int64_t> s) {
            return s ? std::optional<int64_t>(*s + kBaseUnix) : std::nullopt;
        };
        EXPECT_EQ(s.start, base(e.start));
        EXPECT_EQ(s.end, base(e.end));
        EXPECT_EQ(s.durationS, e.duration);
        EXPECT_EQ(s.movingS, e.moving);
        const auto near = [](const char* name, std::optional<double> actual, std::optional<double> units) {
            ASSERT_EQ(actual.has_value(), units.has_value()) << name;
            if (units) {
                EXPECT_NEAR(*actual, *units * kUnit, 1e-6) << name;
            }
        };
        near("average", s.avgMps, e.avgUnitsPerS);
        near("moving average", s.movingAvgMps, e.movingAvgUnitsPerS);
        near("maximum", s.maxMps, e.maxUnitsPerS);
        EXPECT_FALSE(s.ascentM.has_value());
        EXPECT_EQ(s.eleMissing, 0);
    }
}

// Heights by the point's number: longitude 0.0001° × i.
HeightLookup HeightsByPoint(const std::vector<double>& heights)
{
    return [heights](double, double longitude) {
        const long i = std::lround(longitude / 0.0001);
        return i >= 0 && static_cast<size_t>(i) < heights.size() ? heights[static_cast<size_t>(i)] : NAN;
    };
}

std::unique_ptr<Track> Numbered(size_t n)
{
    std::vector<PointSpec> p;
    for (size_t i = 0; i < n; ++i)
        p.push_back({static_cast<double>(i), -1});
    return EquatorTrack(p);
}

TEST(TrackStatistics, AscentIgnoresWigglesBelowTheHysteresis)
{
    // 100 up to 125 with a 5 m dip on the way, down to 110, a point without a height, then 4 m noise.
    const std::vector<double> heights = {100, 104, 100, 110, 120, 115, 125, 110, NAN, 114, 110};
    const auto track = Numbered(heights.size());
    const TrackStats s = ComputeTrackStats(*track, HeightsByPoint(heights));
    EXPECT_EQ(s.minEleM, 100);
    EXPECT_EQ(s.maxEleM, 125);
    EXPECT_EQ(s.ascentM, 25);
    EXPECT_EQ(s.descentM, 15);
    EXPECT_EQ(s.eleMissing, 1);

    // No height anywhere: the figures are unknown, and every point is counted.
    const TrackStats none = ComputeTrackStats(*track, [](double, double) { return NAN; });
    EXPECT_FALSE(none.minEleM.has_value());
    EXPECT_FALSE(none.ascentM.has_value());
    EXPECT_EQ(none.eleMissing, static_cast<int>(heights.size()));
}

TEST(TrackStatistics, TheFirstClimbCountsFromTheLowestPointBeforeIt)
{
    // Until the first turn there is no turning point: a climb counts from the lowest height so far
    // and a descent from the highest, not from the first height.
    const struct {
        const char* what;
        std::vector<double> heights;
        double ascent, descent;
    } cases[] = {
        {"a dip, then up", {100, 95, 110}, 15, 0},
        {"a rise, then down", {100, 105, 90}, 0, 15},
        {"a dip, up, and down again", {100, 95, 110, 102}, 15, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto track = Numbered(c.heights.size());
        const TrackStats s = ComputeTrackStats(*track, HeightsByPoint(c.heights));
        EXPECT_EQ(s.ascentM, c.ascent);
        EXPECT_EQ(s.descentM, c.descent);
    }
}

TEST(TrackStatistics, FiguresNeverContradictEachOtherWhateverTheTimes)
{
    // Tracks with times that jump back and forth, points without times, gaps and broken positions,
    // from a fixed generator: whatever the order, the figures must agree with each other, with the
    // header and with the profile's walk.
    uint64_t state = 99;
    const auto next = [&state](int below) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((state >> 33) % static_cast<uint64_t>(below));
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        std::vector<PointSpec> p;
        const int n = 1 + next(40);
        double u = 0;
        for (int i = 0; i < n; ++i) {
            const int kind = next(10);
            u += next(30) / 10.0;
            const double units = kind == 0 ? NAN : u;
            const int seconds = kind == 1      ? -1
                                : next(8) == 0 ? next(200)
                                               : i * (round % 3 == 0 ? -1 : 1) + 300;
            p.push_back({units, seconds, kind == 2});
        }
        auto track = EquatorTrack(p);
        const TrackStats s = ComputeTrackStats(*track);
        ASSERT_TRUE(std::isfinite(s.lengthM));
        EXPECT_NEAR(s.lengthM, TrackLength(*track), 1e-9);
        ASSERT_EQ(s.start.has_value(), s.end.has_value());
        if (s.start) {
            EXPECT_LE(*s.start, *s.end);
            EXPECT_EQ(s.durationS, static_cast<double>(*s.end - *s.start));
        }
        if (s.movingS) {
            EXPECT_LE(*s.movingS, s.durationS.value_or(-1));
        }
        EXPECT_EQ(s.avgMps.has_value(), s.durationS.value_or(0) > 0);
        EXPECT_EQ(s.movingAvgMps.has_value(), s.movingS.value_or(0) > 0);
        EXPECT_EQ(s.maxMps.has_value(), s.movingS.has_value());
        if (s.avgMps && s.movingAvgMps) {
            EXPECT_LE(*s.avgMps, *s.movingAvgMps * (1 + 1e-12));
        }
        if (s.movingAvgMps) {
            EXPECT_GE(*s.maxMps, *s.movingAvgMps);
        }
        // The header's start and end are the statistics'.
        RecomputeTrackHeader(*track);
        EXPECT_EQ(PackedTimeToUnix(track->startTime), s.start);
        EXPECT_EQ(PackedTimeToUnix(track->endTime), s.end);
        EXPECT_NEAR(track->distance, s.lengthM, 1e-9);
        EXPECT_NEAR(BuildTrackProfile(*track).lengthM, s.lengthM, 1e-9);
    }
}

TEST(TrackStatistics, NoiseOfThreeMetresBarelyClimbs)
{
    // Uniform noise in -3..3 m from a fixed linear congruential generator.
    uint64_t state = 12345;
    const auto noise = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (static_cast<double>(state >> 11) / 9007199254740992.0) * 6 - 3;
    };
    const size_t n = 2000;
    std::vector<double> flat(n), slope(n);
    for (size_t i = 0; i < n; ++i) {
        flat[i] = 150 + noise();
        slope[i] = 150 + 0.25 * static_cast<double>(i) + noise(); // 499.75 m up
    }
    const auto track = Numbered(n);
    const TrackStats f = ComputeTrackStats(*track, HeightsByPoint(flat));
    EXPECT_LE(*f.ascentM, 1.0);
    EXPECT_LE(*f.descentM, 1.0);
    const TrackStats s = ComputeTrackStats(*track, HeightsByPoint(slope));
    EXPECT_NEAR(*s.ascentM, 499.75, 0.05 * 499.75);
    EXPECT_LE(*s.descentM, 0.05 * 499.75);
}

// A 1201×1201 (3") or 3601×3601 (1") tile in memory, big-endian, row 0 at the north edge.
struct TileImage {
    explicit TileImage(int side = 1201)
        : side(side), samples(static_cast<size_t>(side) * static_cast<size_t>(side), 0)
    {
    }
    int side;
    std::vector<int16_t> samples;
    void Set(int row, int column, int16_t value)
    {
        samples[static_cast<size_t>(row * side + column)] = value;
    }
    std::string Bytes() const
    {
        std::string bytes;
        bytes.reserve(samples.size() * 2);
        for (int16_t v : samples) {
            const auto u = static_cast<uint16_t>(v);
            bytes.push_back(static_cast<char>(u >> 8));
            bytes.push_back(static_cast<char>(u & 0xFF));
        }
        return bytes;
    }
};

void WriteZip(const std::string& path, const std::string& entry, const std::string& bytes)
{
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    ASSERT_NE(source, nullptr);
    ASSERT_GE(zip_file_add(archive, entry.c_str(), source, ZIP_FL_OVERWRITE), 0);
    ASSERT_EQ(zip_close(archive), 0);
}

// Fixture tiles: N55E037.hgt plain, N54E037.hgt.zip zipped, N53E037.hgt broken.
class ElevationTileFolder : public ::testing::Test {
  protected:
    void SetUp() override
    {
        TileImage plain;
        plain.Set(1, 0, 1234);    // next to the north-west corner, 56° N 37° E
        plain.Set(1200, 0, -12);  // the south-west corner: 55° N 37° E
        plain.Set(1, 1199, 321);  // next to the north-east corner, 56° N 38° E
        plain.Set(600, 300, 100); // 55.5° N 37.25° E, the north-west of a cell
        plain.Set(600, 301, 200);
        plain.Set(601, 300, 300);
        plain.Set(601, 301, 500);
        plain.Set(900, 900, ElevationTiles::kVoid); // 55.25° N 37.75° E
        plain.Set(900, 901, 40);
        WriteFileBytes(dir.File("N55E037.hgt"), plain.Bytes());

        TileImage zipped;
        zipped.Set(600, 600, 777); // 54.5° N 37.5° E
        WriteZip(dir.File("N54E037.hgt.zip"), "N54E037.hgt", zipped.Bytes());

        WriteFileBytes(dir.File("N53E037.hgt"), std::string(1000, '\0'));
    }
    TempDir dir;
};

TEST_F(ElevationTileFolder, NodesAreExactAndCellsInterpolate)
{
    ElevationTiles tiles(dir.path());
    std::string error;
    ASSERT_TRUE(tiles.Check(error)) << error;
    const double cell = 1.0 / 1200;
    EXPECT_NEAR(tiles.Height(56 - cell, 37), 1234, 1e-6);
    EXPECT_EQ(tiles.Height(55, 37), -12);
    EXPECT_NEAR(tiles.Height(56 - cell, 38 - cell), 321, 1e-6);
    EXPECT_EQ(tiles.Height(55.5, 37.25), 100);
    EXPECT_EQ(tiles.Height(55.5, 37.5), 0);
    // The cell south-east of 55.5° N 37.25° E: NW 100, NE 200, SW 300, SE 500.
    EXPECT_NEAR(tiles.Height(55.5 - cell / 2, 37.25 + cell / 2), (100 + 200 + 300 + 500) / 4.0, 1e-6);
    // A quarter east, half south: north edge 125, south edge 350.
    EXPECT_NEAR(tiles.Height(55.5 - cell / 2, 37.25 + cell / 4), (125 + 350) / 2.0, 1e-6);
    EXPECT_NEAR(tiles.Height(55.5, 37.25 + cell * 0.1), 110, 1e-6);
    EXPECT_EQ(tiles.VoidCount(), 0u);
    EXPECT_EQ(tiles.MissingCount(), 0u);
}

TEST_F(ElevationTileFolder, VoidsMissingAndBrokenTilesAreUnknownNotZero)
{
    ElevationTiles tiles(dir.path());
    const double cell = 1.0 / 1200;
    EXPECT_TRUE(std::isnan(tiles.Height(55.25, 37.75)));
    EXPECT_TRUE(std::isnan(tiles.Height(55.25, 37.75 + cell / 2))); // between the void and 40
    EXPECT_NEAR(tiles.Height(55.25, 37.75 + 2 * cell), 0, 1e-3);    // past the neighbour (40): fine
    EXPECT_EQ(tiles.VoidCount(), 2u);

    EXPECT_TRUE(std::isnan(tiles.Height(10.5, 10.5)));
    EXPECT_TRUE(std::isnan(tiles.Height(-0.5, -72.5)));
    EXPECT_TRUE(std::isnan(tiles.Height(10.25, 10.75)));
    EXPECT_EQ(tiles.MissingCount(), 3u);
    EXPECT_THAT(tiles.MissingTiles(), ::testing::ElementsAre("N10E010", "S01W073"));

    EXPECT_TRUE(std::isnan(tiles.Height(53.5, 37.5)));
    EXPECT_EQ(tiles.RefusedCount(), 1u);
    ASSERT_EQ(tiles.Refused().size(), 1u);
    EXPECT_THAT(tiles.Refused()[0], HasSubstr(dir.File("N53E037.hgt")));
    EXPECT_THAT(tiles.Refused()[0], HasSubstr("1000 bytes"));
}

TEST_F(ElevationTileFolder, ZippedTilesAreReadAndBoundedInSize)
{
    // A zip whose entry is one sample too big, and a zip that is no zip.
    const std::string big = std::string(1201 * 1201 * 2 + 2, '\0');
    WriteZip(dir.File("N52E037.hgt.zip"), "N52E037.hgt", big);
    WriteFileBytes(dir.File("N51E037.hgt.zip"), "PK but not really a zip archive");

    ElevationTiles tiles(dir.path(), 1); // one open tile: every change of tile reloads
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(tiles.Height(54.5, 37.5), 777);
        EXPECT_EQ(tiles.Height(55.5, 37.25), 100);
    }
    EXPECT_TRUE(std::isnan(tiles.Height(52.5, 37.5)));
    EXPECT_TRUE(std::isnan(tiles.Height(51.5, 37.5)));
    ASSERT_EQ(tiles.Refused().size(), 2u);
    EXPECT_THAT(tiles.Refused()[0], HasSubstr("N52E037.hgt.zip"));
    EXPECT_THAT(tiles.Refused()[0], HasSubstr("2884804 bytes"));
    EXPECT_THAT(tiles.Refused()[1], HasSubstr("N51E037.hgt.zip"));
}

TEST_F(ElevationTileFolder, TheLeastRecentlyUsedTileGoesFirst)
{
    TileImage third;
    third.Set(600, 600, 42);
    WriteFileBytes(dir.File("N55E036.hgt"), third.Bytes());
    ElevationTiles tiles(dir.path(), 2 * ElevationTiles::kTileBytes3);
    EXPECT_EQ(tiles.Height(55.5, 37.25), 100); // N55E037
    EXPECT_EQ(tiles.Height(54.5, 37.5), 777);  // N54E037
    EXPECT_EQ(tiles.Height(55.5, 37.25), 100); // N55E037 again: now the most recent
    EXPECT_EQ(tiles.Height(55.5, 36.5), 42);   // N55E036 pushes out N54E037
    EXPECT_EQ(tiles.OpenCount(), 2u);
    EXPECT_TRUE(tiles.IsOpen(55, 37));
    EXPECT_TRUE(tiles.IsOpen(55, 36));
    EXPECT_FALSE(tiles.IsOpen(54, 37));
    EXPECT_EQ(tiles.Height(54.5, 37.5), 777); // read again when asked for
    EXPECT_FALSE(tiles.IsOpen(55, 37));
}

TEST(ElevationTileGrids, OneArcSecondTilesAndTheDateLine)
{
    TempDir dir;
    // A 1" tile: 3600 cells a degree. 40.5° N 10.25° E is row 1800, column 900.
    TileImage fine(3601);
    fine.Set(1800, 900, 100);
    fine.Set(1800, 901, 200);
    fine.Set(1801, 900, 300);
    fine.Set(1801, 901, 500);
    fine.Set(1, 3599, 77); // next to the north-east corner
    WriteFileBytes(dir.File("N40E010.hgt"), fine.Bytes());
    // 10.5° N on the date line: the west edge of the W180 tile (row 600, column 0).
    TileImage west;
    west.Set(600, 0, 555);
    west.Set(600, 1, 600);
    WriteFileBytes(dir.File("N10W180.hgt"), west.Bytes());

    ElevationTiles tiles(dir.path());
    const double cell = 1.0 / 3600;
    EXPECT_EQ(tiles.Height(40.5, 10.25), 100);
    EXPECT_NEAR(tiles.Height(40.5, 10.25 + cell), 200, 1e-6);
    EXPECT_NEAR(tiles.Height(40.5 - cell, 10.25 + cell), 500, 1e-6);
    // The middle of the cell: the mean of its corners.
    EXPECT_NEAR(tiles.Height(40.5 - cell / 2, 10.25 + cell / 2), (100 + 200 + 300 + 500) / 4.0, 1e-6);
    EXPECT_NEAR(tiles.Height(41 - cell, 11 - cell), 77, 1e-6);
    // 180° E and 180° W are one meridian, held by the W180 tile; nothing is called E180.
    EXPECT_EQ(tiles.Height(10.5, -180), 555);
    EXPECT_EQ(tiles.Height(10.5, 180), 555);
    EXPECT_NEAR(tiles.Height(10.5, -180 + 1.0 / 1200), 600, 1e-6);
    EXPECT_EQ(tiles.MissingCount(), 0u);
    EXPECT_TRUE(tiles.Refused().empty());
}

TEST(ElevationTileNames, SouthAndWestAreNamedBySouthWestCorner)
{
    EXPECT_EQ(ElevationTiles::TileName(55, 37), "N55E037");
    EXPECT_EQ(ElevationTiles::TileName(-34, 18), "S34E018");
    EXPECT_EQ(ElevationTiles::TileName(-1, -73), "S01W073");
    EXPECT_EQ(ElevationTiles::TileName(0, -180), "N00W180");
    std::string error;
    EXPECT_FALSE(ElevationTiles("/nonexistent/dem").Check(error));
    EXPECT_THAT(error, HasSubstr("/nonexistent/dem"));
}

TEST_F(ElevationTileFolder, CliStatsAsJson)
{
    auto store = std::make_unique<LocalStore>();
    // "Трек 1" in Windows-1251: 3 points east along 55.5° N from 37.25° E, one sample and 10 s apart,
    // over the fixture's samples 100, 200 and 0.
    store->nTracks = 2;
    Track& t = store->tracks[0];
    std::memcpy(t.name, "\xD2\xF0\xE5\xEA 1", 7);
    t.pointCount = 3;
    const double lons[] = {37.25, 37.25 + 1.0 / 1200, 37.25 + 2.0 / 1200};
    for (int i = 0; i < 3; ++i) {
        t.points[i].latitude = 55.5;
        t.points[i].longitude = lons[i];
        t.points[i].time = At(i * 10);
    }
    std::memcpy(store->tracks[1].name, "far", 4);
    store->tracks[1].pointCount = 1;
    store->tracks[1].points[0].latitude = 10.5;
    store->tracks[1].points[0].longitude = 10.5;
    store->nRoutes = 1;
    Route& r = store->routes[0];
    std::memcpy(r.name, "R", 2);
    r.pointCount = 2;
    r.points[0].latitude = 55.0;
    r.points[0].longitude = 37.0;
    r.points[1].latitude = 56.0;
    r.points[1].longitude = 38.0;
    std::string bytes, error;
    ASSERT_TRUE(SerializeDataFile(*store, bytes, error)) << error;
    WriteFileBytes(dir.File("data.mrtf"), bytes);

    const clitest::CliRun run =
        clitest::RunCli({"stats", dir.File("data.mrtf"), "--dem", dir.path(), "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(doc["tracks"].size(), 2u);
    const nlohmann::json& a = doc["tracks"][0];
    EXPECT_EQ(a["index"], 1);
    EXPECT_EQ(a["name"], "Трек 1");
    EXPECT_EQ(a["points"], 3);
    // Each step of 1/1200° along 55.5° N, made with python3-geographiclib as above: 52.663237 m.
    const double step = 52.663237;
    EXPECT_NEAR(a["length_m"].get<double>(), 2 * step, 2e-3);
    EXPECT_EQ(a["start"], "2024-05-01T10:00:00Z");
    EXPECT_EQ(a["end"], "2024-05-01T10:00:20Z");
    EXPECT_EQ(a["duration_s"], 20);
    EXPECT_EQ(a["moving_s"], 20);
    EXPECT_NEAR(a["avg_kmh"].get<double>(), 2 * step / 20 * 3.6, 2e-3);
    EXPECT_NEAR(a["moving_avg_kmh"].get<double>(), 2 * step / 20 * 3.6, 2e-3);
    EXPECT_NEAR(a["max_kmh"].get<double>(), step / 10 * 3.6, 2e-3);
    EXPECT_EQ(a["min_ele_m"], 0);
    EXPECT_EQ(a["max_ele_m"], 200);
    EXPECT_EQ(a["ascent_m"], 100);
    EXPECT_EQ(a["descent_m"], 200);
    EXPECT_EQ(a["ele_missing"], 0);
    const nlohmann::json& b = doc["tracks"][1];
    EXPECT_EQ(b["start"], nullptr);
    EXPECT_EQ(b["avg_kmh"], nullptr);
    EXPECT_EQ(b["min_ele_m"], nullptr);
    EXPECT_EQ(b["ele_missing"], 1);
    ASSERT_EQ(doc["routes"].size(), 1u);
    EXPECT_EQ(doc["routes"][0]["name"], "R");
    EXPECT_EQ(doc["routes"][0]["points"], 2);
    EXPECT_NEAR(doc["routes"][0]["length_m"].get<double>(), 128015.133714, 1e-3);
    EXPECT_THAT(run.err, HasSubstr("N10E010"));

    const clitest::CliRun missing =
        clitest::RunCli({"stats", dir.File("data.mrtf"), "--dem", dir.File("nope")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr(dir.File("nope")));
    EXPECT_EQ(missing.out, "");
}

} // namespace
