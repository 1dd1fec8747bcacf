// The GPX export as other programs read it (GPSBabel, gpxpy, xmllint with the GPX 1.1 rules), and the
// import-gpx and export-gpx verbs of molvar-cli.
#include "app/datafile.h"
#include "app/gpx.h"
#include "e2e/cli_runner.h"
#include "fixtures.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using clitest::CliRun;
using clitest::RunCli;
using ::testing::HasSubstr;

// Counts newline bytes only, so a last line without a trailing newline is not counted; the
// gpsbabel unicsv checks below rely on one heading line plus one newline-ended row per point.
int CountLines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The export sample with the values that need care: longitude 180, a latitude beyond the poles, an
// elevation that is no number, tiny and huge coordinates, a comma and a control byte in names.
std::unique_ptr<LocalStore> AwkwardStore()
{
    // Starts from the regular export sample and appends four waypoints after it; the export test
    // expects 11 waypoints in all, so these four follow whatever FillExportStore already put
    // there.
    auto store = std::make_unique<LocalStore>();
    FillExportStore(*store);
    LocalStore& s = *store;
    // Longitude 180 is the same meridian as -180, and GPSBabel prints it back as -180.000000; the
    // comma in the name has to survive quoting in the CSV output.
    s.waypoints[s.nWaypoints++] = MakeWaypoint("East,180", 10, 180, 1, 2);
    s.waypoints[s.nWaypoints++] =
        MakeWaypoint("Beyond\x01pole", 95, -200, std::numeric_limits<float>::quiet_NaN(), 3);
    s.waypoints[s.nWaypoints++] = MakeWaypoint("Tiny", 1e-9, -1e-12, 1e-20f, 4);
    s.waypoints[s.nWaypoints++] = MakeWaypoint("Big", 89.999999999999, 179.99999999999997, 3e38f, 5);
    return store;
}

// Built once, at static initialisation, and shared by every xmllint run in this file.
const std::string kSchema = TestDataPath("gpx/gpx11_structure.xsd");

} // namespace

// One export is checked three ways: xmllint against the GPX 1.1 schema, GPSBabel's waypoint, track
// and route counts and fields, and what gpxpy reads back.
TEST(GpxTools, ExportsValidateAndGpsBabelAndGpxpyReadThem)
{
    TempDir dir;
    const std::string out = dir.File("out.gpx");
    WriteFileBytes(out, BuildGpx(*AwkwardStore()));

    ToolRun lint = RunTool("xmllint --noout --schema " + kSchema + " " + out);
    EXPECT_EQ(lint.status, 0) << lint.out;

    // With no -t or -r, GPSBabel reads waypoints only, and "-F -" sends the unicsv rows to
    // standard output.
    ToolRun babel = RunTool("gpsbabel -i gpx -f " + out + " -o unicsv -F -");
    ASSERT_EQ(babel.status, 0) << babel.out;
    EXPECT_EQ(CountLines(babel.out), 1 + 11) << babel.out; // a heading and the waypoints
    EXPECT_THAT(babel.out, HasSubstr("\"Дом\""));
    // Waypoint names are quoted in the output, and the elevation is printed with one decimal, so
    // 150 appears as 150.0.
    EXPECT_THAT(babel.out, HasSubstr("55.750000,37.600000,\"P1\",150.0"));
    // The symbol and UTC time come after the elevation, so this row shows that both were exported
    // for this waypoint.
    EXPECT_THAT(babel.out, HasSubstr("-33.900000,18.400000,\"Дом\",12.5,\"Airport\",2005/06/15,12:30:45"));
    EXPECT_THAT(babel.out, HasSubstr("10.000000,-180.000000,\"East,180\""));
    // -t switches GPSBabel to track points; the count equals the first track's points alone
    // because gpxpy below reports the second track as empty.
    ToolRun tracks = RunTool("gpsbabel -t -i gpx -f " + out + " -o unicsv -F -");
    ASSERT_EQ(tracks.status, 0) << tracks.out;
    EXPECT_EQ(CountLines(tracks.out), 1 + AwkwardStore()->tracks[0].pointCount) << tracks.out;
    // -r reads route points; 3 matches the [3, 0] that gpxpy reports, where the second route has
    // no points.
    ToolRun routes = RunTool("gpsbabel -r -i gpx -f " + out + " -o unicsv -F -");
    ASSERT_EQ(routes.status, 0) << routes.out;
    EXPECT_EQ(CountLines(routes.out), 1 + 3) << routes.out;

    // Any values at all stay within the rules.
    WriteFileBytes(dir.File("random.gpx"), BuildGpx(*RandomFullStore(7)));
    // The random store is only checked for schema validity and a clean GPSBabel read, not for its
    // values; failure output is capped at 2000 characters.
    ToolRun random = RunTool("xmllint --noout --schema " + kSchema + " " + dir.File("random.gpx"));
    EXPECT_EQ(random.status, 0) << random.out.substr(0, 2000);
    // Output goes to /dev/null because only the exit status matters here.
    ToolRun babelRandom = RunTool("gpsbabel -i gpx -f " + dir.File("random.gpx") + " -o unicsv -F /dev/null");
    EXPECT_EQ(babelRandom.status, 0) << babelRandom.out.substr(0, 2000);

    // The script prints the creator, the waypoint count, the route and track point counts, and
    // then fields of the second waypoint and of the first track.
    const std::string script =
        "import gpxpy, sys\n"
        "g = gpxpy.parse(open(sys.argv[1], encoding='utf-8'))\n"
        "print(g.creator)\n"
        "print(len(g.waypoints), [len(r.points) for r in g.routes],"
        " [sum(len(s.points) for s in t.segments) for t in g.tracks])\n"
        "print(g.waypoints[1].name, g.waypoints[1].time.isoformat(), g.waypoints[1].symbol)\n"
        "print(g.tracks[0].name, g.tracks[0].segments[0].points[0].time.isoformat())\n";
    WriteFileBytes(dir.File("read.py"), script);
    ToolRun gpxpy = RunTool("/usr/bin/python3 " + dir.File("read.py") + " " + out);
    ASSERT_EQ(gpxpy.status, 0) << gpxpy.out;
    const auto awkward = AwkwardStore();
    const LocalStore& s = *awkward;
    // A fresh AwkwardStore gives the expected track point count; times come back as UTC with a
    // +00:00 offset.
    EXPECT_EQ(gpxpy.out, "molvar 2.0\n11 [3, 0] [" + std::to_string(s.tracks[0].pointCount) +
                             ", 0]\nДом 2005-06-15T12:30:45+00:00 Airport\nT1 2005-06-15T12:30:45+00:00\n");
}

// Exporting, importing and exporting again must give byte-identical GPX files, so nothing is lost
// or reordered in the round trip.
TEST(GpxTools, CliExportThenImportThenExportGivesTheSameFile)
{
    TempDir dir;
    CliRun first = RunCli({"export-gpx", TestDataPath("export_sample.mrtf"), dir.File("a.gpx")});
    ASSERT_EQ(first.status, 0) << first.err;
    // A successful export prints nothing on either stream.
    EXPECT_EQ(first.out + first.err, "");
    CliRun import = RunCli({"import-gpx", dir.File("a.gpx"), "--out", dir.File("back.mrtf")});
    ASSERT_EQ(import.status, 0) << import.err;
    EXPECT_EQ(import.err, ""); // nothing had to change
    EXPECT_EQ(import.out, dir.File("back.mrtf") + ": 7 waypoints, 2 routes, 2 tracks\n");
    CliRun second = RunCli({"export-gpx", dir.File("back.mrtf"), dir.File("b.gpx")});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(SameBytesAsHex(ReadFileBytes(dir.File("a.gpx")), ReadFileBytes(dir.File("b.gpx"))));
}

// Import reports lossy changes as counted warnings on stderr, while hard errors exit with status 1
// and leave the output file untouched.
TEST(GpxTools, CliImportWarnsOnStderrAndRefusesWithoutWritingAFile)
{
    TempDir dir;
    // The name is longer than 15 bytes, so it triggers the cut warning.
    WriteFileBytes(dir.File("long.gpx"), "<gpx version=\"1.1\" creator=\"t\"><wpt lat=\"1\" lon=\"2\">"
                                         "<name>A rather long name, really</name></wpt></gpx>");
    WriteFileBytes(dir.File("bad.gpx"), "<gpx version=\"1.1\" creator=\"t\">\n<wpt lat=\"1\"/></gpx>");
    // A sentinel whose contents must survive every failing run below.
    WriteFileBytes(dir.File("old.mrtf"), "keep me");

    CliRun warned = RunCli({"import-gpx", dir.File("long.gpx"), TestDataPath("gpx/gpx10_speed.gpx"), "--out",
                            dir.File("new.mrtf")});
    ASSERT_EQ(warned.status, 0) << warned.err;
    EXPECT_EQ(warned.err,
              "warning: names cut to 15 bytes: 1\n"
              "warning: names whose ',' became '.': 1\n"
              "warning: tracks whose point elevations were not kept (track points have none): 1\n"
              // gpx10_speed.gpx's waypoint carries another program's <p:colour>.
              "warning: points, routes and tracks whose other GPX fields (description, comment, links, "
              "...) were not kept: 1\n");
    std::string error;
    ClearAllStores();
    ASSERT_TRUE(LoadDataFile(dir.File("new.mrtf"), error)) << error;
    // One waypoint comes from long.gpx and one from gpx10_speed.gpx.
    EXPECT_EQ(g_localStore.nWaypoints, 2);
    // The first 15 bytes of the long name, with nothing added.
    EXPECT_STREQ(g_localStore.waypoints[0].name, "A rather long n");
    EXPECT_EQ(g_localStore.nTracks, 1);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"import-gpx", dir.File("bad.gpx"), "--out", dir.File("old.mrtf")},
         "molvar-cli: import-gpx: " + dir.File("bad.gpx") + ":2: <wpt> has no lon attribute\n"},
        {{"import-gpx", dir.File("long.gpx"), dir.File("nothere.gpx"), "--out", dir.File("old.mrtf")},
         "molvar-cli: import-gpx: cannot open " + dir.File("nothere.gpx") + ": No such file or directory\n"},
        {{"import-gpx", dir.File("long.gpx")},
         "molvar-cli: usage: molvar-cli import-gpx [--simplify] GPX... --out FILE\n"},
        {{"import-gpx", "--out", dir.File("old.mrtf")},
         "molvar-cli: usage: molvar-cli import-gpx [--simplify] GPX... --out FILE\n"},
        {{"export-gpx", dir.File("old.mrtf")}, "molvar-cli: usage: molvar-cli export-gpx FILE OUT\n"},
    };
    for (const Case& c : cases) {
        // The first argument after the verb labels each case; for the fourth case this is "--out".
        SCOPED_TRACE(c.args[1]);
        CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.message);
        // The file stays unchanged even when the first input is readable and only a later one is
        // missing, so no partial result is written.
        EXPECT_EQ(ReadFileBytes(dir.File("old.mrtf")), "keep me");
    }
    // With a bad input, a target that did not exist must still not exist afterwards.
    CliRun refused = RunCli({"import-gpx", dir.File("bad.gpx"), "--out", dir.File("none.mrtf")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(access(dir.File("none.mrtf").c_str(), F_OK), 0);
}

TEST(GpxTools, ExportWritesNoSymbolOrElevationThePointsDoNotHaveAndTheSegmentBreaks)
{
    auto store = std::make_unique<LocalStore>();
    // Zeroing the whole store means every count, name, symbol, elevation and received flag starts
    // at 0 unless it is set below.
    std::memset(store.get(), 0, sizeof(LocalStore));
    LocalStore& s = *store;
    s.waypoints[0] = MakeWaypoint("Plain", 55, 37, 0, 0);      // never given a symbol or elevation
    s.waypoints[1] = MakeWaypoint("Camp", 55, 37, 212.5f, 10); // Campground, a name of its own
    s.waypoints[2] = MakeWaypoint("Five", 55, 37, 0, 5);       // a number the table names only "Shopping"
    // Negative zero has its sign bit set, so it must be exported as -0.0 rather than treated as
    // the zero that means no elevation.
    s.waypoints[3] = MakeWaypoint("Below", 55, 37, -0.0f, 0);  // -0 is not the zero of "none"
    s.nWaypoints = 4;
    std::strcpy(s.routes[0].name, "R");
    s.routes[0].points[0] = MakeWaypoint("R1", 55, 37, 0, 0);
    s.routes[0].points[1] = MakeWaypoint("R2", 55.1, 37, 0, 0);
    s.routes[0].pointCount = 2;
    s.nRoutes = 1;
    Track& t = s.tracks[0];
    std::strcpy(t.name, "T");
    for (int j = 0; j < 4; ++j) {
        // Four points 0.001 degrees of latitude apart on one meridian.
        t.points[j].latitude = 55 + j * 0.001;
        t.points[j].longitude = 37;
    }
    // Marking point 2 as a segment start splits the four points into two segments of 2 and 2.
    t.points[2].received = TRACK_SEGMENT_START;
    t.pointCount = 4;
    s.nTracks = 1;

    TempDir dir;
    const std::string out = dir.File("out.gpx");
    WriteFileBytes(out, BuildGpx(s));
    const std::string script = "import gpxpy, sys\n"
                               "g = gpxpy.parse(open(sys.argv[1], encoding='utf-8'))\n"
                               "for p in g.waypoints + g.routes[0].points:\n"
                               "    print(p.name, p.symbol, p.elevation)\n"
                               "print([len(seg.points) for seg in g.tracks[0].segments])\n";
    WriteFileBytes(dir.File("read.py"), script);
    ToolRun gpxpy = RunTool("/usr/bin/python3 " + dir.File("read.py") + " " + out);
    ASSERT_EQ(gpxpy.status, 0) << gpxpy.out;
    // Symbol 0 and symbol 5 both give no <sym>, and elevation 0 gives no <ele>; only Camp's symbol
    // 10 is written by name.
    EXPECT_EQ(gpxpy.out, "Plain None None\n"
                         "Camp Campground 212.5\n"
                         "Five None None\n"
                         "Below None -0.0\n"
                         "R1 None None\n"
                         "R2 None None\n"
                         "[2, 2]\n");

    ToolRun babel = RunTool("gpsbabel -t -i gpx -f " + out + " -o unicsv -F -");
    ASSERT_EQ(babel.status, 0) << babel.out;
    // GPSBabel counts track points across both segments, so there are 4 rows after the heading.
    EXPECT_EQ(CountLines(babel.out), 1 + 4) << babel.out;
    ToolRun lint = RunTool("xmllint --noout --schema " + kSchema + " " + out);
    EXPECT_EQ(lint.status, 0) << lint.out;

    // Nothing is lost: the symbol number and every other field come back.
    auto back = std::make_unique<LocalStore>();
    GpxImportReport report;
    std::string error;
    // Reading the export back must restore symbol 5, which was not written by name, the -0 sign
    // and the segment start, and it must report no changes.
    ASSERT_TRUE(ImportGpxFiles({out}, *back, report, error)) << error;
    EXPECT_EQ(back->waypoints[2].symbol, 5);
    EXPECT_EQ(back->waypoints[1].symbol, 10);
    EXPECT_EQ(back->waypoints[0].altitude, 0.0f);
    EXPECT_TRUE(std::signbit(back->waypoints[3].altitude));
    EXPECT_TRUE(StartsSegment(back->tracks[0].points[2]));
    EXPECT_THAT(GpxChangeLines(report), ::testing::ElementsAre());
}

TEST(GpxTools, CliImportSaysSegmentsWereJoinedAndExportWritesThemBack)
{
    TempDir dir;
    // Three segments holding 2, 2 and 1 points.
    WriteFileBytes(
        dir.File("walk.gpx"),
        "<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk>"
        "<name>Walk</name><trkseg><trkpt lat=\"55\" lon=\"37\"/><trkpt lat=\"55.01\" lon=\"37\"/>"
        "</trkseg><trkseg><trkpt lat=\"55.5\" lon=\"37\"/><trkpt lat=\"55.51\" lon=\"37\"/></trkseg>"
        "<trkseg><trkpt lat=\"56\" lon=\"37\"/></trkseg></trk></gpx>");
    CliRun import = RunCli({"import-gpx", dir.File("walk.gpx"), "--out", dir.File("walk.mrtf")});
    ASSERT_EQ(import.status, 0) << import.err;
    // Import keeps the three segments as one track and gives a single warning for it.
    EXPECT_EQ(import.err, "warning: tracks of several segments kept as one track (gaps left out of the "
                          "distance): 1\n");
    CliRun exported = RunCli({"export-gpx", dir.File("walk.mrtf"), dir.File("back.gpx")});
    ASSERT_EQ(exported.status, 0) << exported.err;
    WriteFileBytes(dir.File("read.py"),
                   "import gpxpy, sys\n"
                   "g = gpxpy.parse(open(sys.argv[1], encoding='utf-8'))\n"
                   "print(len(g.tracks), [len(s.points) for s in g.tracks[0].segments])\n");
    ToolRun gpxpy = RunTool("/usr/bin/python3 " + dir.File("read.py") + " " + dir.File("back.gpx"));
    ASSERT_EQ(gpxpy.status, 0) << gpxpy.out;
    // The export splits the track back into 2, 2 and 1 points, so the segment starts survived in
    // the saved file.
    EXPECT_EQ(gpxpy.out, "1 [2, 2, 1]\n");
}
