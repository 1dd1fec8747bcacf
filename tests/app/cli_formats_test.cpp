// molvar-cli's verbs over the table of file formats: import, export and formats.
#include "app/csv_format.h"
#include "app/datafile.h"
#include "app/file_formats.h"
#include "app/gpx.h"
#include "e2e/cli_runner.h"
#include "fixtures.h"

#include <gmock/gmock.h>

#include <cstring>

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using clitest::CliRun;
using clitest::RunCli;

// One waypoint and one track of two points. Together with kCsv's two waypoints and one route, this
// gives the "3 waypoints, 1 route, 1 track" the import reports.
const char kGpx[] = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="55.5" lon="37.25"><name>Spring</name></wpt>
  <trk><name>Walk</name><trkseg><trkpt lat="55" lon="37"/><trkpt lat="55.01" lon="37"/></trkseg></trk>
</gpx>)";

// Two waypoints (one name with a comma, which the import changes) and a route.
const char kCsv[] = "name;lat;lon;route\n"
                    "\"Well, old\";1,5;2,5;\n"
                    "Hill;3;4;\n"
                    "P1;5;6;Way\n";

// The PC store a data file holds, loaded the way the verbs load it.
std::unique_ptr<LocalStore> Loaded(const std::string& path)
{
    // ClearAllStores runs first so that nothing from an earlier load stays in g_localStore; a copy
    // is returned because the next load overwrites the global.
    std::string error;
    ClearAllStores();
    EXPECT_TRUE(LoadDataFile(path, error)) << error;
    return CopyOf(g_localStore);
}

} // namespace

TEST(CliFormatVerbs, FormatsListsEveryRowOfTheTable)
{
    const CliRun run = RunCli({"formats"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The output has one line per row of FileFormats() and no other lines.
    EXPECT_EQ(clitest::CountLines(run.out), static_cast<int>(FileFormats().size()));
    EXPECT_THAT(run.out, HasSubstr("gpx"));
    // Pins the csv row's layout: id, extension, the kinds read, the kinds written and a
    // description, separated by runs of spaces.
    EXPECT_THAT(run.out, testing::ContainsRegex("\ncsv +\\.csv +read: waypoints,routes,tracks +write: "
                                                "waypoints,routes,tracks +CSV with a header line"));
    // The formats verb takes no argument; one more is a usage failure with status 1.
    EXPECT_EQ(RunCli({"formats", "extra"}).status, 1);

    // With no arguments at all, stderr must list every one of these forms.
    const CliRun usage = RunCli({});
    for (const char* line : {"molvar-cli import FILE... --out OUT [--format ID] [--simplify]",
                             "molvar-cli export FILE OUT [--format ID]", "molvar-cli formats",
                             "molvar-cli import-gpx [--simplify] GPX... --out FILE"})
        EXPECT_THAT(usage.err, HasSubstr(line));
}

TEST(CliFormatVerbs, ImportTakesEachFileInTheFormatItsContentOrExtensionNames)
{
    TempDir dir;
    WriteFileBytes(dir.File("walk.gpx"), kGpx);
    WriteFileBytes(dir.File("points.txt"), kCsv); // the header tells, not the extension
    const std::string out = dir.File("out.mrtf");
    // Two files of different formats go into one output file.
    const CliRun run = RunCli({"import", dir.File("walk.gpx"), dir.File("points.txt"), "--out", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, out + ": 3 waypoints, 1 route, 1 track\n");
    // Only "Well, old" holds a comma, so exactly one name is reported changed.
    EXPECT_EQ(run.err, "warning: names whose ',' became '.': 1\n");
    const auto store = Loaded(out);
    // The GPX file is named first, so its waypoint takes slot 0 and the CSV waypoints follow.
    EXPECT_STREQ(store->waypoints[0].name, "Spring");
    EXPECT_STREQ(store->waypoints[1].name, "Well. old");
    // The file separates with ';', so "1,5" is read with a decimal comma as 1.5.
    EXPECT_EQ(store->waypoints[1].latitude, 1.5);
    EXPECT_STREQ(store->routes[0].name, "Way");
    EXPECT_EQ(store->tracks[0].pointCount, 2);
}

TEST(CliFormatVerbs, ImportFailuresExitWithOneLineAndWriteNothing)
{
    TempDir dir;
    WriteFileBytes(dir.File("points.txt"), kCsv);
    WriteFileBytes(dir.File("notes.txt"), "just words");
    WriteFileBytes(dir.File("bad.csv"), "lat,lon\n1,2\n1,x\n");
    const std::string out = dir.File("out.mrtf");
    // Each case must fail with status 1, exactly one line on stderr and no output file, even when
    // the other file of the two would import fine.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"no output", {"import", dir.File("points.txt")}, "molvar-cli: usage: molvar-cli import FILE..."},
        {"forced to another format",
         {"import", dir.File("points.txt"), "--format", "gpx", "--out", out},
         "molvar-cli: import: " + dir.File("points.txt") + ":1:"},
        {"an unknown format",
         {"import", dir.File("points.txt"), "--format", "nope", "--out", out},
         "molvar-cli: import: unknown format \"nope\" (molvar-cli formats lists them)\n"},
        {"no format tells",
         {"import", dir.File("notes.txt"), "--out", out},
         "molvar-cli: import: " + dir.File("notes.txt") + ": neither its content nor its extension"},
        {"one bad file of two",
         {"import", dir.File("points.txt"), dir.File("bad.csv"), "--out", out},
         "molvar-cli: import: " + dir.File("bad.csv") + ": line 3: longitude \"x\" is not a number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, StartsWith(c.line));
        EXPECT_EQ(clitest::CountLines(run.err), 1) << run.err;
        // access with F_OK returns nonzero when the path does not exist, so the output was never
        // created.
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
    // Forced to CSV, a file whose extension says otherwise is read as CSV.
    WriteFileBytes(dir.File("points.gpx"), kCsv);
    // The format id is matched without regard to letter case, and an id given by --format
    // overrides the .gpx extension.
    EXPECT_EQ(RunCli({"import", "--format", "CSV", dir.File("points.gpx"), "--out", out}).status, 0);
    // P1 belongs to route Way, so only two of kCsv's three rows are waypoints.
    EXPECT_EQ(Loaded(out)->nWaypoints, 2);
}

TEST(CliFormatVerbs, ExportWritesTheFormatOfTheExtensionOrTheOneForced)
{
    TempDir dir;
    const std::string data = TestDataPath("sample.mrtf");
    const auto store = Loaded(data);
    std::string csv, error;
    // The expected CSV comes from WriteCsv on the same loaded store, so the verb must write
    // exactly those bytes.
    ASSERT_TRUE(WriteCsv(*store, csv, error)) << error;

    // An upper-case extension such as .CSV still selects CSV, and in the forced case --format wins
    // over the .gpx extension.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string written; // the file's bytes
    } cases[] = {
        {"by the extension", {"export", data, dir.File("a.CSV")}, csv},
        {"GPX by the extension", {"export", data, dir.File("a.gpx")}, BuildGpx(*store)},
        {"forced", {"export", "--format", "csv", data, dir.File("a.gpx")}, csv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        // Each case's output path is its last argument.
        EXPECT_EQ(ReadFileBytes(c.args[c.args.size() - 1]), c.written);
    }

    struct Failure {
        const char* what;
        std::vector<std::string> args;
        std::string line;
    } failures[] = {
        {"an extension of no format",
         {"export", data, dir.File("a.xyz")},
         "molvar-cli: export: the extension of " + dir.File("a.xyz") + " names no format molvar writes"},
        {"an unknown format",
         {"export", "--format", "kmz2", data, dir.File("b.csv")},
         "molvar-cli: export: unknown format \"kmz2\""},
        {"no data file",
         {"export", dir.File("missing.mrtf"), dir.File("c.csv")},
         "molvar-cli: export: cannot open " + dir.File("missing.mrtf")},
        {"one argument", {"export", data}, "molvar-cli: usage: molvar-cli export FILE OUT [--format ID]"},
    };
    for (const Failure& c : failures) {
        SCOPED_TRACE(c.what);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, StartsWith(c.line));
    }
    // The failures stop before writing, leaving neither output file behind.
    EXPECT_NE(access(dir.File("b.csv").c_str(), F_OK), 0);
    EXPECT_NE(access(dir.File("c.csv").c_str(), F_OK), 0);
}
