// Douglas–Peucker simplification of tracks: the deviation it reports against an independent search on
// the ellipsoid, the point limits, the header figures, and the simplify and import-gpx --simplify verbs.
#include "app/datafile.h"
#include "app/track_simplify.h"
#include "e2e/cli_runner.h"
#include "fixtures.h"
#include "store/stores.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>
#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace {

using clitest::CliRun;
using clitest::RunCli;

const GeographicLib::Geodesic& Wgs84()
{
    return GeographicLib::Geodesic::WGS84();
}

double Distance(const TrackPoint& a, const TrackPoint& b)
{
    double s = 0;
    Wgs84().Inverse(a.latitude, a.longitude, b.latitude, b.longitude, s);
    return s;
}

// The least distance from p to the geodesic a-b by golden-section search along it, then a fine scan
// around the result: slow, but shares nothing with the code under test.
double BruteSegmentDistance(const TrackPoint& p, const TrackPoint& a, const TrackPoint& b)
{
    // The geodesic a-b is walked by arc length from a along its starting azimuth, so s in [0,
    // length] covers exactly the segment; the search assumes the distance from p has a single
    // minimum on that range.
    double length = 0, azi1 = 0, azi2 = 0;
    Wgs84().Inverse(a.latitude, a.longitude, b.latitude, b.longitude, length, azi1, azi2);
    const GeographicLib::GeodesicLine line = Wgs84().Line(a.latitude, a.longitude, azi1);
    auto at = [&](double s) {
        TrackPoint x{};
        line.Position(s, x.latitude, x.longitude);
        return Distance(p, x);
    };
    double lo = 0, hi = length;
    // g is the inverse golden ratio, about 0.618: each step keeps that share of the bracket, so a
    // 1000 m segment falls below the 1e-7 m stop after about 48 steps, well inside the 200-step
    // cap.
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 200 && hi - lo > 1e-7; ++i) {
        const double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
        // The smaller probe tells which side holds the minimum: if m1 is nearer to p, nothing
        // beyond m2 can be nearer, so the upper end moves in.
        if (at(m1) < at(m2))
            hi = m2;
        else
            lo = m1;
    }
    // The ends are included so a point whose foot falls outside the segment measures to the nearer
    // end; for a zero-length segment the loop never runs and this is simply the distance to a.
    return std::min({at((lo + hi) / 2), Distance(p, a), Distance(p, b)});
}

// Every dropped point against the kept segment spanning it.
double BruteMaxDeviation(const std::vector<TrackPoint>& points, const std::vector<int>& kept)
{
    double worst = 0;
    // Only indices strictly between two consecutive kept points are measured, so kept points add
    // nothing, and an empty or one-element list gives 0.
    for (size_t k = 0; k + 1 < kept.size(); ++k)
        for (int i = kept[k] + 1; i < kept[k + 1]; ++i)
            worst = std::max(worst, BruteSegmentDistance(points[static_cast<size_t>(i)],
                                                         points[static_cast<size_t>(kept[k])],
                                                         points[static_cast<size_t>(kept[k + 1])]));
    return worst;
}

TrackPoint Point(double lat, double lon)
{
    // Zero-initialised, so time, the third field and the segment flag are all 0 and no point
    // starts a segment.
    TrackPoint p{};
    p.latitude = lat;
    p.longitude = lon;
    return p;
}

struct Shape {
    const char* name;
    std::vector<TrackPoint> points;
};

std::vector<Shape> Shapes()
{
    std::vector<Shape> shapes;
    std::vector<TrackPoint> v;
    for (int i = 0; i < 50; ++i)
        v.push_back(Point(48.0 + i * 0.001, 11.0 + i * 0.0015));
    shapes.push_back({"straight", v});
    v.clear();
    for (int i = 0; i < 60; ++i)
        v.push_back(Point(48.0 + i * 0.001 + (i % 2) * 0.0003 * (1 + i % 7), 11.0 + i * 0.0008));
    shapes.push_back({"zigzag", v});
    v.clear();
    for (int i = 0; i <= 72; ++i) {
        // t runs from 0 to exactly 2π over 73 points, so the last point lands back on the first
        // and the outer segment has almost no length.
        const double t = i * 2 * std::numbers::pi / 72;
        v.push_back(
            Point(60.0 + 0.02 * std::sin(t) * (1 + 0.1 * std::sin(5 * t)), 25.0 + 0.04 * (1 - std::cos(t))));
    }
    shapes.push_back({"loop back to the start", v});
    v.clear();
    for (int i = 0; i < 40; ++i) {
        double lon = 179.98 + i * 0.001;
        // From i = 21 (180.001°) the longitude is wrapped to -179.999°, so the track crosses the
        // antimeridian between two neighbours.
        if (lon > 180)
            lon -= 360;
        v.push_back(Point(-17.0 + 0.002 * std::sin(i * 0.7) + i * 0.0002, lon));
    }
    shapes.push_back({"across the 180th meridian", v});
    v.clear();
    for (int i = 0; i < 45; ++i)
        v.push_back(Point(89.97 + 0.0005 * (i % 5), i * 8.0 - 180.0 + (i % 3)));
    shapes.push_back({"near the pole", v});
    v.clear();
    for (int i = 0; i < 30; ++i)
        v.push_back(Point(40.0 + (i / 3) * 0.001, -3.0 + (i / 3 % 2) * 0.0007));
    shapes.push_back({"repeated points", v});
    shapes.push_back({"two points", {Point(10, 10), Point(10.01, 10.02)}});
    shapes.push_back({"three points", {Point(10, 10), Point(10.02, 10.005), Point(10.01, 10.02)}});
    return shapes;
}

// Besides the ends and strict order, the reported deviation must match the brute search within 1
// mm plus 1e-7 of it: 1000 m allows 1.0001 mm.
void ExpectSound(const std::vector<TrackPoint>& points, const Simplification& r)
{
    ASSERT_FALSE(r.kept.empty());
    EXPECT_EQ(r.kept.front(), 0);
    EXPECT_EQ(r.kept.back(), static_cast<int>(points.size()) - 1);
    for (size_t k = 1; k < r.kept.size(); ++k)
        EXPECT_LT(r.kept[k - 1], r.kept[k]);
    const double brute = BruteMaxDeviation(points, r.kept);
    EXPECT_NEAR(r.maxDeviationM, brute, 1e-3 + 1e-7 * brute);
}

TEST(TrackSimplify, ReportsTheTrueMaximumDeviationWithinThePointLimit)
{
    for (const Shape& shape : Shapes()) {
        const int n = static_cast<int>(shape.points.size());
        // A limit of n keeps every point and must report 0; a limit of 2 forces the largest
        // deviation.
        for (int limit : {2, 3, 4, 7, 12, n}) {
            SCOPED_TRACE(std::string(shape.name) + ", at most " + std::to_string(limit));
            const Simplification r = SimplifyToCount(shape.points.data(), n, limit);
            EXPECT_LE(static_cast<int>(r.kept.size()), std::max(limit, 2));
            ExpectSound(shape.points, r);
            // Deterministic: a second run on a copy gives the same points.
            const std::vector<TrackPoint> copy = shape.points;
            EXPECT_EQ(SimplifyToCount(copy.data(), n, limit).kept, r.kept);
        }
    }
}

TEST(TrackSimplify, KeepsEveryDroppedPointWithinTheError)
{
    for (const Shape& shape : Shapes()) {
        const int n = static_cast<int>(shape.points.size());
        // An error of 0 lets only points that lie on their segment go; 1000 m is enough to drop
        // every inner point of these small shapes.
        for (double error : {0.0, 0.5, 5.0, 40.0, 1000.0}) {
            SCOPED_TRACE(std::string(shape.name) + ", within " + std::to_string(error) + " m");
            const Simplification r = SimplifyToError(shape.points.data(), n, error);
            ExpectSound(shape.points, r);
            // The 1 mm slack absorbs the brute search's own rounding, so a point exactly at the
            // error is not failed.
            EXPECT_LE(BruteMaxDeviation(shape.points, r.kept), error + 1e-3);
        }
    }
}

TEST(TrackSimplify, AStraightLineKeepsItsEndsAndAZigzagItsCorners)
{
    const std::vector<Shape> shapes = Shapes();
    // Index 0 is the "straight" shape, as Shapes builds them in a fixed order.
    const std::vector<TrackPoint>& straight = shapes[0].points;
    // Points evenly spaced on a loxodrome lie within a few metres of the geodesic between its ends.
    EXPECT_EQ(SimplifyToError(straight.data(), 50, 10).kept, (std::vector<int>{0, 49}));
    std::vector<TrackPoint> corner = {Point(0, 0), Point(0, 0.001), Point(0, 0.002), Point(0.002, 0.002),
                                      Point(0.004, 0.002)};
    // The corner lies about 157 m off the line from start to end (0.002° of latitude times √2 / 2).
    const Simplification r = SimplifyToCount(corner.data(), 5, 3);
    EXPECT_EQ(r.kept, (std::vector<int>{0, 2, 4}));
    // Dropped points lie on the equator and on a meridian, both geodesics, so each leg carries
    // them at almost no distance.
    EXPECT_NEAR(r.maxDeviationM, 0.0, 0.05);
}

TEST(TrackSimplify, NearTiesOnTheSphereAreSettledOnTheEllipsoid)
{
    // Kept to three, the corner (0, 0.01) stays; B lies 0.001003° of latitude off A-C (about 110.9 m)
    // and D 0.001° of longitude off C-E (about 111.3 m). On the sphere B is the farther, on the
    // ellipsoid D: the deviation reported must be D's, which only the ellipsoid tells.
    const std::vector<TrackPoint> points = {Point(0, 0), Point(0.001003, 0.005), Point(0, 0.01),
                                            Point(0.005, 0.011), Point(0.01, 0.01)};
    const double b = BruteSegmentDistance(points[1], points[0], points[2]);
    const double d = BruteSegmentDistance(points[3], points[2], points[4]);
    // With b about 110.906 m and d about 111.320 m the gap is about 0.41 m; if the fixture
    // drifted, the check below would prove nothing.
    ASSERT_GT(d, b + 0.3) << "the fixture must be a near tie the ellipsoid turns round";
    // 110574.3 m is one degree of latitude at the equator on WGS 84 and 111319.5 m one degree of
    // longitude along it.
    ASSERT_NEAR(b, 0.001003 * 110574.3, 0.2);
    ASSERT_NEAR(d, 0.001 * 111319.5, 0.2);
    const Simplification r = SimplifyToCount(points.data(), 5, 3);
    EXPECT_EQ(r.kept, (std::vector<int>{0, 2, 4}));
    EXPECT_NEAR(r.maxDeviationM, d, 1e-3);
}

TEST(TrackSimplify, RecomputesTheHeaderFromTheKeptPoints)
{
    auto track = std::make_unique<Track>();
    // The whole record is zeroed so header fields the call does not write hold known values.
    std::memset(track.get(), 0, sizeof(Track));
    const TrackPoint points[] = {
        {50.0, 8.0, 3.0, 0, 0},        {50.001, 8.0005, 9.0, 1000, 0},
        {50.002, 8.0, 4.0, 1001, 0},   {50.003, 8.002, 1.0, 1002, TRACK_SEGMENT_START},
        {50.004, 8.002, 2.0, 1003, 0}, {50.005, 8.003, 5.0, 0, 0},
    };
    std::copy(std::begin(points), std::end(points), track->points);
    track->pointCount = 6;
    // Nonsense distance and maximum speed show that both are recomputed, not kept.
    track->distance = 1e9;
    track->maxSpeed = 99;
    // Kept times are 0, 1001, 1003 and 0, so zero times count as none: the start is 1001 and the
    // end 1003; of the third fields 3, 4, 2 and 5, the 9 of the dropped point goes and 5 is the
    // maximum.
    ApplySimplification(*track, {0, 2, 4, 5});
    ASSERT_EQ(track->pointCount, 4);
    EXPECT_EQ(track->points[1].time, 1001u);
    EXPECT_EQ(track->startTime, 1001u);
    EXPECT_EQ(track->endTime, 1003u);
    EXPECT_EQ(track->maxSpeed, 5.0);
    // The dropped point began a segment: the gap moves to the next kept point and stays out of the length.
    EXPECT_TRUE(StartsSegment(track->points[2]));
    EXPECT_NEAR(track->distance, Distance(points[0], points[2]) + Distance(points[4], points[5]), 1e-6);
}

TEST(TrackSimplify, KeepsBothEndsOfAGap)
{
    std::vector<TrackPoint> v;
    for (int i = 0; i < 20; ++i)
        v.push_back(Point(30.0 + i * 0.001, 30.0));
    // The received field carries the segment flag, so point 10 opens a second segment after point
    // 9.
    v[10].received = TRACK_SEGMENT_START;
    const Simplification r = SimplifyToCount(v.data(), 20, 4);
    // On a straight meridian only the ends and the two sides of the gap have a reason to stay.
    EXPECT_EQ(r.kept, (std::vector<int>{0, 9, 10, 19}));
    // With room for only the track's ends, the gap goes.
    EXPECT_EQ(SimplifyToCount(v.data(), 20, 3).kept.size(), 2u);
}

class SimplifyCli : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Every case starts from an empty global store, and SaveDataFile writes that store to
        // in.mrtf.
        ClearAllStores();
        LocalStore& s = g_localStore;
        s.nTracks = 2;
        for (int t = 0; t < 2; ++t) {
            std::snprintf(s.tracks[t].name, NAME_SIZE, "T%d", t + 1);
            s.tracks[t].pointCount = 500;
            s.tracks[t].index = t;
            for (int i = 0; i < 500; ++i)
                s.tracks[t].points[i] =
                    Point(45.0 + i * 0.0002 + 0.0001 * std::sin(i * 0.3), 7.0 + i * 0.0003);
        }
        std::string error;
        ASSERT_TRUE(SaveDataFile(dir.File("in.mrtf"), error)) << error;
    }

    TempDir dir;
};

TEST_F(SimplifyCli, WritesTheSimplifiedTrackAndPrintsTheCounts)
{
    CliRun run = RunCli(
        {"simplify", dir.File("in.mrtf"), "--track", "2", "--points", "40", "--out", dir.File("out.mrtf")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The original points are copied before LoadDataFile replaces the global store with the output
    // file.
    const std::vector<TrackPoint> original(g_localStore.tracks[1].points,
                                           g_localStore.tracks[1].points + 500);
    std::string error;
    ASSERT_TRUE(LoadDataFile(dir.File("out.mrtf"), error)) << error;
    const Track& t = g_localStore.tracks[1];
    ASSERT_LE(t.pointCount, 40);
    ASSERT_GE(t.pointCount, 2);
    EXPECT_EQ(g_localStore.tracks[0].pointCount, 500); // the other track is untouched
    // The kept points are original points in order; the printed deviation is the brute force one.
    std::vector<int> kept;
    for (int j = 0, i = 0; j < t.pointCount; ++j) {
        // The scan only moves forward and each match advances i, so the kept indices come out
        // strictly increasing, and a point that is not an original fails at the check below.
        while (i < 500 &&
               std::memcmp(&original[static_cast<size_t>(i)], &t.points[j], sizeof(TrackPoint)) != 0)
            ++i;
        ASSERT_LT(i, 500);
        kept.push_back(i++);
    }
    char line[100];
    // The expected line rounds the brute deviation to one decimal, as the program prints it.
    std::snprintf(line, sizeof line, "points: 500 -> %d, max deviation: %.1f m\n", t.pointCount,
                  BruteMaxDeviation(original, kept));
    EXPECT_EQ(run.out, line);

    CliRun byError = RunCli(
        {"simplify", dir.File("in.mrtf"), "--track", "1", "--error", "1000", "--out", dir.File("out2.mrtf")});
    ASSERT_EQ(byError.status, 0) << byError.err;
    EXPECT_THAT(byError.out, ::testing::StartsWith("points: 500 -> 2, max deviation: "));
}

TEST_F(SimplifyCli, RefusesBadArgumentsWithOneLineAndWritesNothing)
{
    WriteFileBytes(dir.File("old.mrtf"), "keep me");
    // The cases are, in turn: a track past the two stored, track 0, a limit below two points, a
    // limit that is not a number, a negative error, both limits, neither limit, no output file,
    // and a missing input.
    const std::vector<std::vector<std::string>> cases = {
        {"simplify", dir.File("in.mrtf"), "--track", "3", "--points", "10", "--out", dir.File("old.mrtf")},
        {"simplify", dir.File("in.mrtf"), "--track", "0", "--points", "10", "--out", dir.File("old.mrtf")},
        {"simplify", dir.File("in.mrtf"), "--track", "1", "--points", "1", "--out", dir.File("old.mrtf")},
        {"simplify", dir.File("in.mrtf"), "--track", "1", "--points", "x", "--out", dir.File("old.mrtf")},
        {"simplify", dir.File("in.mrtf"), "--track", "1", "--error", "-2", "--out", dir.File("old.mrtf")},
        {"simplify", dir.File("in.mrtf"), "--track", "1", "--error", "2", "--points", "9", "--out",
         dir.File("old.mrtf")},
        {"simplify", dir.File("in.mrtf"), "--track", "1", "--out", dir.File("old.mrtf")},
        {"simplify", dir.File("in.mrtf"), "--track", "1", "--points", "9"},
        {"simplify", dir.File("nothere.mrtf"), "--track", "1", "--points", "9", "--out",
         dir.File("old.mrtf")},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[3] + " " + args[4] + " " + args[5]);
        CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // One line only, prefixed by the program name, and nothing written to the existing output
        // file.
        EXPECT_THAT(run.err, ::testing::MatchesRegex("molvar-cli: [^\n]+\n"));
        EXPECT_EQ(ReadFileBytes(dir.File("old.mrtf")), "keep me");
    }
}

TEST(SimplifyImport, ALongTrackBecomesOneTrackAndItsDeviationIsReported)
{
    TempDir dir;
    std::string gpx = "<gpx version=\"1.1\" creator=\"t\"><trk><name>Long</name><trkseg>";
    std::vector<TrackPoint> points;
    // 4500 points exceed what one track holds, so a plain import must split them.
    for (int i = 0; i < 4500; ++i) {
        points.push_back(Point(52.0 + i * 0.0001, 13.0 + 0.0004 * std::sin(i * 0.05)));
        char pt[80];
        std::snprintf(pt, sizeof pt, "<trkpt lat=\"%.7f\" lon=\"%.7f\"/>", points.back().latitude,
                      points.back().longitude);
        gpx += pt;
        // As the reader reads the text.
        std::sscanf(pt, "<trkpt lat=\"%lf\" lon=\"%lf\"", &points.back().latitude, &points.back().longitude);
    }
    gpx += "</trkseg></trk><trk><name>Short</name><trkseg><trkpt lat=\"1\" lon=\"1\"/></trkseg></trk></gpx>";
    WriteFileBytes(dir.File("long.gpx"), gpx);

    CliRun plain = RunCli({"import-gpx", dir.File("long.gpx"), "--out", dir.File("split.mrtf")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    // Four tracks are the long one split three ways plus the one-point "Short".
    EXPECT_EQ(plain.out, dir.File("split.mrtf") + ": 0 waypoints, 0 routes, 4 tracks\n");
    EXPECT_EQ(plain.err.find("simplified"), std::string::npos);

    CliRun run = RunCli({"import-gpx", "--simplify", dir.File("long.gpx"), "--out", dir.File("one.mrtf")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, dir.File("one.mrtf") + ": 0 waypoints, 0 routes, 2 tracks\n");
    std::string error;
    ASSERT_TRUE(LoadDataFile(dir.File("one.mrtf"), error)) << error;
    const Track& t = g_localStore.tracks[0];
    // With --simplify the long track is cut down to exactly the per-track limit instead of being
    // split.
    ASSERT_EQ(t.pointCount, MAX_TRACK_POINTS);
    EXPECT_EQ(g_localStore.tracks[1].pointCount, 1);
    std::vector<int> kept;
    for (int j = 0, i = 0; j < t.pointCount; ++j) {
        // Exact comparison works because each fixture point went through the same seven-decimal
        // text the importer reads.
        while (i < 4500 && (points[static_cast<size_t>(i)].latitude != t.points[j].latitude ||
                            points[static_cast<size_t>(i)].longitude != t.points[j].longitude))
            ++i;
        ASSERT_LT(i, 4500);
        kept.push_back(i++);
    }
    char line[120];
    std::snprintf(line, sizeof line,
                  "simplified track 1 \"Long\": points: 4500 -> 2000, max deviation: %.1f m\n",
                  BruteMaxDeviation(points, kept));
    // The report of the simplification goes to standard error, naming the track by its 1-based
    // number and its name.
    EXPECT_EQ(run.err, line);
    double length = 0;
    for (int j = 1; j < t.pointCount; ++j)
        length += Distance(t.points[j - 1], t.points[j]);
    // The file holds one segment, so the stored distance must be the plain sum of geodesic steps
    // between the kept points.
    EXPECT_NEAR(t.distance, length, 1e-6);
}

} // namespace
