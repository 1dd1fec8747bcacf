// KML and GeoJSON against GPSBabel as an outside reader and writer: it reads what molvar writes, and
// what it writes from a GPX file imports as that GPX file does. Each side is compared through GPX, read
// by molvar's GPX import, on what GPSBabel's readers and writers of the format carry.
#include "app/file_formats.h"
#include "app/geojson_format.h"
#include "app/gpx.h"
#include "app/kml_format.h"
#include "fixtures.h"
#include "map_formats_support.h"

#include <gtest/gtest.h>

using namespace mapformats;

namespace {

// Waypoints with an elevation, a time, a description and names XML and JSON must escape; a route; a
// track of two segments with times and one without.
const char kGpx[] = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="55.5" lon="37.25"><ele>120.5</ele><time>2005-06-15T12:30:45Z</time><name>Spring</name><desc>cold water</desc></wpt>
  <wpt lat="-33.9" lon="18.4"><name>Дом &amp; "сад"</name></wpt>
  <wpt lat="0.000001" lon="-179.999999"><ele>-12</ele><name>Edge</name></wpt>
  <rte><name>R1</name><rtept lat="55" lon="37"><name>A</name></rtept><rtept lat="55.1" lon="37.1"><name>B</name></rtept></rte>
  <trk><name>Walk</name>
    <trkseg><trkpt lat="55" lon="37"><time>2005-06-15T12:30:45Z</time></trkpt><trkpt lat="55.01" lon="37"><time>2005-06-15T12:31:45Z</time></trkpt></trkseg>
    <trkseg><trkpt lat="55.02" lon="37"><time>2005-06-15T12:40:45Z</time></trkpt><trkpt lat="55.03" lon="37.01"><time>2005-06-15T12:41:45Z</time></trkpt></trkseg>
  </trk>
  <trk><name>NoTime</name><trkseg><trkpt lat="56" lon="38"/><trkpt lat="56.01" lon="38.000001"/><trkpt lat="-56.02" lon="-38"/></trkseg></trk>
</gpx>)";

std::unique_ptr<LocalStore> FromGpx(const std::string& gpx)
{
    auto store = EmptyStore();
    GpxImportReport report;
    std::string error;
    EXPECT_TRUE(ImportGpxText(gpx, "gpx", *store, report, error)) << error;
    return store;
}

// GPSBabel's reading of a file, as GPX read by molvar.
std::unique_ptr<LocalStore> ThroughGpsBabel(const TempDir& dir, const std::string& file, const char* format)
{
    const std::string gpx = dir.File("babel.gpx");
    const ToolRun babel = RunTool(std::string("gpsbabel -i ") + format + " -f " + file + " -o gpx -F " + gpx);
    EXPECT_EQ(babel.status, 0) << babel.out;
    return FromGpx(ReadFileBytes(gpx));
}

Track TrackOf(const char* name, const Waypoint* points, int count)
{
    Track t{};
    std::strncpy(t.name, name, NAME_SIZE - 1);
    t.pointCount = count;
    for (int j = 0; j < count; ++j) {
        t.points[j].latitude = points[j].latitude;
        t.points[j].longitude = points[j].longitude;
    }
    return t;
}

// A track cut where its segments start: GPSBabel keeps segments as tracks of the same name.
std::vector<Track> Segments(const Track& t)
{
    std::vector<Track> parts;
    for (int j = 0; j < t.pointCount; ++j) {
        if (j == 0 || StartsSegment(t.points[j])) {
            parts.push_back(Track{});
            std::memcpy(parts.back().name, t.name, NAME_SIZE);
        }
        Track& part = parts.back();
        part.points[part.pointCount] = t.points[j];
        part.points[part.pointCount++].received = 0;
    }
    return parts;
}

Track WithoutTimesOrSegments(Track t)
{
    for (int j = 0; j < t.pointCount; ++j)
        t.points[j].time = 0, t.points[j].received = 0;
    return t;
}

} // namespace

TEST(MapFormatsTools, GpsBabelReadsWhatMolvarWrites)
{
    if (!HaveGpsBabel())
        GTEST_SKIP() << "gpsbabel is not installed";
    const auto source = FromGpx(kGpx);
    const LocalStore& s = *source;
    ASSERT_EQ(s.nTracks, 2);
    TempDir dir;
    std::string error;

    // KML: route points are named Placemarks and the route's line a track to other programs; each
    // segment of a track is a track of its name.
    ASSERT_TRUE(ExportFile(dir.File("out.kml"), *FindFormat("kml"), s, error)) << error;
    const ToolRun lint = RunTool("xmllint --noout " + dir.File("out.kml"));
    EXPECT_EQ(lint.status, 0) << lint.out;
    {
        const auto babel = ThroughGpsBabel(dir, dir.File("out.kml"), "kml");
        std::vector<Waypoint> points(s.waypoints, s.waypoints + s.nWaypoints);
        points.insert(points.end(), s.routes[0].points, s.routes[0].points + s.routes[0].pointCount);
        ASSERT_EQ(babel->nWaypoints, static_cast<int>(points.size()));
        for (size_t i = 0; i < points.size(); ++i)
            EXPECT_TRUE(SamePoint(points[i], babel->waypoints[i], true, true)) << i;
        std::vector<Track> tracks = {TrackOf("R1", s.routes[0].points, s.routes[0].pointCount)};
        for (int t = 0; t < s.nTracks; ++t)
            for (const Track& part : Segments(s.tracks[t]))
                tracks.push_back(part);
        ASSERT_EQ(babel->nTracks, static_cast<int>(tracks.size()));
        for (size_t t = 0; t < tracks.size(); ++t)
            EXPECT_TRUE(SameTrack(tracks[t], babel->tracks[t], false)) << t;
    }
    // KMZ: the same document, zipped, as unzip sees it.
    ASSERT_TRUE(ExportFile(dir.File("out.kmz"), *FindFormat("kmz"), s, error)) << error;
    {
        const ToolRun listing = RunTool("unzip -Z1 " + dir.File("out.kmz"));
        EXPECT_EQ(listing.status, 0) << listing.out;
        EXPECT_EQ(listing.out, "doc.kml\n");
        const ToolRun document = RunTool("unzip -p " + dir.File("out.kmz") + " doc.kml");
        EXPECT_EQ(document.status, 0) << document.out;
        EXPECT_EQ(document.out, ReadFileBytes(dir.File("out.kml")));
    }

    // GeoJSON: GPSBabel reads points by name and position, a LineString as a route and a
    // MultiLineString's parts as tracks without names; it reads no times, nor altitudes of points.
    ASSERT_TRUE(ExportFile(dir.File("out.geojson"), *FindFormat("geojson"), s, error)) << error;
    {
        const auto babel = ThroughGpsBabel(dir, dir.File("out.geojson"), "geojson");
        ASSERT_EQ(babel->nWaypoints, s.nWaypoints);
        for (int i = 0; i < s.nWaypoints; ++i) {
            Waypoint w = s.waypoints[i];
            w.time = 0;
            EXPECT_TRUE(SamePoint(w, babel->waypoints[i], true, false)) << i;
        }
        // The route, then the track without segments, as routes.
        ASSERT_EQ(babel->nRoutes, 2);
        EXPECT_EQ(NameOf(babel->routes[0].name), "R1");
        EXPECT_TRUE(SameTrack(TrackOf("R1", s.routes[0].points, s.routes[0].pointCount),
                              TrackOf("R1", babel->routes[0].points, babel->routes[0].pointCount), false));
        EXPECT_TRUE(SameTrack(WithoutTimesOrSegments(s.tracks[1]),
                              TrackOf("NoTime", babel->routes[1].points, babel->routes[1].pointCount),
                              false));
        const std::vector<Track> parts = Segments(s.tracks[0]);
        ASSERT_EQ(babel->nTracks, static_cast<int>(parts.size()));
        for (size_t t = 0; t < parts.size(); ++t) {
            Track expected = WithoutTimesOrSegments(parts[t]);
            std::memcpy(expected.name, babel->tracks[t].name, NAME_SIZE);
            EXPECT_TRUE(SameTrack(expected, babel->tracks[t], false)) << t;
        }
    }
}

TEST(MapFormatsTools, WhatGpsBabelWritesImportsAsTheGpxItCameFrom)
{
    if (!HaveGpsBabel())
        GTEST_SKIP() << "gpsbabel is not installed";
    TempDir dir;
    const std::string gpx = dir.File("in.gpx");
    WriteFileBytes(gpx, kGpx);
    const auto expected = FromGpx(kGpx);
    const LocalStore& e = *expected;

    const auto importAs = [&](const std::string& options, const char* file) {
        const ToolRun babel =
            RunTool("gpsbabel -i gpx -f " + gpx + " -o " + options + " -F " + dir.File(file));
        EXPECT_EQ(babel.status, 0) << babel.out;
        std::string error;
        auto store = EmptyStore();
        GpxImportReport report;
        EXPECT_TRUE(ImportFiles({dir.File(file)}, nullptr, *store, report, error)) << error;
        return store;
    };

    // KML with lines only: every track in a Folder of its name holding a "Path"; no times on lines;
    // the route a line too.
    {
        const auto k = importAs("kml,points=0", "lines.kml");
        ASSERT_EQ(k->nWaypoints, e.nWaypoints);
        for (int i = 0; i < e.nWaypoints; ++i)
            EXPECT_TRUE(SamePoint(e.waypoints[i], k->waypoints[i], true, true)) << i;
        EXPECT_EQ(k->nRoutes, 0);
        ASSERT_EQ(k->nTracks, e.nTracks + 1);
        for (int t = 0; t < e.nTracks; ++t) {
            Track without = e.tracks[t];
            for (int j = 0; j < without.pointCount; ++j)
                without.points[j].time = 0;
            EXPECT_TRUE(SameTrack(without, k->tracks[t], true)) << t;
        }
        EXPECT_TRUE(
            SameTrack(TrackOf("R1", e.routes[0].points, e.routes[0].pointCount), k->tracks[e.nTracks], true));
    }
    // KML with gx:Track: times kept, GPSBabel joins the segments and leaves out tracks without times.
    {
        const auto k = importAs("kml,points=0,lines=0,track=1", "tracks.kml");
        ASSERT_EQ(k->nWaypoints, e.nWaypoints);
        for (int i = 0; i < e.nWaypoints; ++i)
            EXPECT_TRUE(SamePoint(e.waypoints[i], k->waypoints[i], true, true)) << i;
        ASSERT_EQ(k->nTracks, 1);
        EXPECT_TRUE(SameTrack(e.tracks[0], k->tracks[0], false));
    }
    // GeoJSON: points without times, tracks as lines with their segments joined, no routes.
    {
        const auto g = importAs("geojson", "out.geojson");
        ASSERT_EQ(g->nWaypoints, e.nWaypoints);
        for (int i = 0; i < e.nWaypoints; ++i) {
            Waypoint w = e.waypoints[i];
            w.time = 0;
            EXPECT_TRUE(SamePoint(w, g->waypoints[i], true, true)) << i;
        }
        EXPECT_EQ(g->nRoutes, 0);
        ASSERT_EQ(g->nTracks, e.nTracks);
        for (int t = 0; t < e.nTracks; ++t)
            EXPECT_TRUE(SameTrack(WithoutTimesOrSegments(e.tracks[t]), g->tracks[t], true)) << t;
    }
}
