/*
 * Runs molvar-cli's file verbs end to end through RunCli and checks their exit status, stdout and
 * stderr. The cases cover the usage text, single-line failures that name the file, and the info
 * and dump output of sample.mrtf. They also cover exports compared byte for byte with reference
 * files, including one into a named pipe. KeysOf and Sorted turn JSON objects and expected key
 * lists into sorted vectors, so a comparison checks the exact set of keys whatever their order.
 */
#include "e2e/cli_runner.h"
#include "fixtures.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;

using clitest::CliRun;
using clitest::RunCli;

// Returns the sorted names of one JSON object's top-level keys; nested objects are not entered.
std::vector<std::string> KeysOf(const nlohmann::json& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items())
        keys.push_back(item.key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::vector<std::string> Sorted(std::vector<std::string> keys)
{
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Each waypoint and each route point in dump's output carries exactly these nine keys.
const std::vector<std::string> kWaypointKeys =
    Sorted({"name", "latitude", "longitude", "altitude", "symbol", "time", "index", "visible", "treeItem"});

TEST(CliFileVerbs, NoVerbOrAnUnknownOneShowsTheUsage)
{
    // Both an empty argument list and an unknown verb must print the usage.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"frobnicate", "x"}}) {
        CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        // rfind from position 0 returns 0 only when err starts with "usage:\n".
        EXPECT_EQ(run.err.rfind("usage:\n", 0), 0u) << run.err;
        for (const char* verb : {"info FILE", "dump FILE", "export-text FILE OUT", "export-gm FILE OUT",
                                 "probe --port", "sync --port", "upload --port", "delete --port"})
            EXPECT_THAT(run.err, HasSubstr(std::string("molvar-cli ") + verb));
    }
}

TEST(CliFileVerbs, FailuresExitWithOneLineNamingTheFile)
{
    TempDir dir;
    const std::string sample = ReadFileBytes(TestDataPath("sample.mrtf"));
    // Dropping the last byte cuts into the last record, the track, which the header still
    // announces.
    WriteFileBytes(dir.File("short"), sample.substr(0, sample.size() - 1));
    WriteFileBytes(dir.File("notdata"), "hello, world and more text");
    // An empty file has its own message rather than a truncation one.
    WriteFileBytes(dir.File("empty"), "");
    const std::string good = TestDataPath("sample.mrtf");

    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // The bad-magic message shows the file's first 4 bytes in hex, here those of "hell".
    const Case cases[] = {
        {{"info"}, "usage: molvar-cli info FILE"},
        {{"dump", good, "extra"}, "usage: molvar-cli dump FILE"},
        {{"export-text", good}, "usage: molvar-cli export-text FILE OUT"},
        {{"info", dir.File("missing")}, "cannot open " + dir.File("missing") + ": No such file or directory"},
        {{"dump", dir.File("short")},
         dir.File("short") + ": truncated: the header announces 1 track, the file holds 0"},
        {{"info", dir.File("empty")}, dir.File("empty") + ": empty file"},
        {{"export-gm", dir.File("notdata"), dir.File("out")},
         dir.File("notdata") + ": not a data file: the first 4 bytes are 68 65 6C 6C, not \"MRTF\""},
        {{"export-text", good, "/nonexistent-molvar-dir/out.txt"},
         "cannot create /nonexistent-molvar-dir/out.txt: No such file or directory"},
        {{"export-gm", good, dir.path()}, "cannot replace " + dir.path() + ": Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 1);
        // The whole of stderr must be that one line, prefixed by "molvar-cli: ".
        EXPECT_EQ(run.err, "molvar-cli: " + c.line + "\n");
        EXPECT_EQ(run.out, "");
    }
    // The export-gm from notdata fails before creating "out".
    EXPECT_FALSE(std::filesystem::exists(dir.File("out")));
}

TEST(CliFileVerbs, InfoListsCountsAndNamesInUtf8)
{
    const std::string path = TestDataPath("sample.mrtf");
    CliRun run = RunCli({"info", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_THAT(run.out, HasSubstr(path + ": 2 waypoints, 1 route, 1 track\n"));
    EXPECT_THAT(run.out, HasSubstr("P1\n"));
    EXPECT_THAT(run.out, HasSubstr("\xD0\x94\xD0\xBE\xD0\xBC\n")); // "Дом"
    EXPECT_THAT(run.out, HasSubstr("R1 (2 points)\n"));
    EXPECT_THAT(run.out, HasSubstr("T1 (2 points)\n"));
}

TEST(CliFileVerbs, DumpWritesEveryRecordFieldByName)
{
    CliRun run = RunCli({"dump", TestDataPath("sample.mrtf")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // parse throws on output that is not JSON, which fails the test.
    const nlohmann::json doc = nlohmann::json::parse(run.out);

    // The top level holds exactly the three collections and nothing else.
    EXPECT_EQ(KeysOf(doc), Sorted({"waypoints", "routes", "tracks"}));
    ASSERT_EQ(doc["waypoints"].size(), 2u);
    for (const auto& w : doc["waypoints"])
        EXPECT_EQ(KeysOf(w), kWaypointKeys);
    const auto& p1 = doc["waypoints"][0];
    EXPECT_EQ(p1["name"], "P1");
    EXPECT_EQ(p1["latitude"], 55.75);
    EXPECT_EQ(p1["longitude"], 37.6);
    EXPECT_EQ(p1["altitude"], 150.0);
    EXPECT_EQ(p1["symbol"], 3);
    EXPECT_EQ(p1["visible"], 1);
    EXPECT_EQ(p1["treeItem"], 101);
    const auto& dom = doc["waypoints"][1];
    EXPECT_EQ(dom["name"], "\xD0\x94\xD0\xBE\xD0\xBC"); // cp1251 "Дом" arrives as UTF-8
    EXPECT_EQ(dom["time"], kHalfPastTwelve);
    EXPECT_EQ(dom["altitude"], 12.5);

    ASSERT_EQ(doc["routes"].size(), 1u);
    const auto& route = doc["routes"][0];
    EXPECT_EQ(KeysOf(route), Sorted({"name", "pointCount", "index", "treeItem", "visible", "points"}));
    EXPECT_EQ(route["pointCount"], 2);
    // dump prints the stored index field, here 4, though the route is the file's only one.
    EXPECT_EQ(route["index"], 4);
    ASSERT_EQ(route["points"].size(), 2u);
    EXPECT_EQ(KeysOf(route["points"][0]), kWaypointKeys);
    EXPECT_EQ(route["points"][1]["name"], "B");
    EXPECT_EQ(route["points"][1]["time"], kHalfPastTwelve + 1);

    ASSERT_EQ(doc["tracks"].size(), 1u);
    const auto& track = doc["tracks"][0];
    EXPECT_EQ(KeysOf(track), Sorted({"name", "startTime", "endTime", "distance", "maxSpeed", "pointCount",
                                     "index", "visible", "treeItem", "points"}));
    EXPECT_EQ(track["distance"], 1234.5);
    EXPECT_EQ(track["treeItem"], 301);
    ASSERT_EQ(track["points"].size(), 2u);
    // Track points carry only these five keys, with no name or height.
    EXPECT_EQ(KeysOf(track["points"][0]), Sorted({"latitude", "longitude", "speed", "time", "received"}));
    EXPECT_EQ(track["points"][0]["latitude"], -33.9);
    EXPECT_EQ(track["points"][0]["received"], 1);
}

TEST(CliFileVerbs, DumpRefusesRecordsWhosePointCountsDoNotFit)
{
    TempDir dir;
    // FillSampleStore fills g_localStore; its first route is then given a point count the reader
    // must refuse.
    FillSampleStore(g_localStore);
    g_localStore.routes[0].pointCount = 150;
    std::string bytes = ReadFileBytes(TestDataPath("sample.mrtf"));
    // The route follows a 20-byte header and the two waypoints. The expected offset 132 is 20 + 2
    // * 56, so each Waypoint takes 56 bytes.
    std::memcpy(bytes.data() + 20 + 2 * sizeof(Waypoint), &g_localStore.routes[0], sizeof(Route));
    WriteFileBytes(dir.File("odd"), bytes);

    CliRun run = RunCli({"dump", dir.File("odd")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // 150 lies outside the 0..100 allowed for a route's points, so dump refuses the file and
    // writes nothing to stdout.
    EXPECT_EQ(run.err, "molvar-cli: " + dir.File("odd") +
                           ": route 1 at offset 132: point count 150 is outside 0..100\n");
}

TEST(CliFileVerbs, ExportsWriteTheOutputExactlyAsNamed)
{
    TempDir dir;
    const std::string data = TestDataPath("export_sample.mrtf");
    struct Case {
        const char* verb;
        const char* reference;
    };
    for (const Case& c : {Case{"export-text", "export_sample.txt"}, Case{"export-gm", "export_sample.xyz"}}) {
        SCOPED_TRACE(c.verb);
        // The output name has no extension and must be used as given.
        const std::string out = dir.File(std::string(c.verb) + "-out"); // no extension added
        CliRun run = RunCli({c.verb, data, out});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(SameBytesAsHex(ReadFileBytes(TestDataPath(c.reference)), ReadFileBytes(out)));
    }
}

TEST(CliFileVerbs, ExportToANamedPipeWritesThroughIt)
{
    TempDir dir;
    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until it has a reader, so the reader is set up before the
    // verb runs.
    PipeReader reader(fifo);
    CliRun run = RunCli({"export-text", TestDataPath("export_sample.mrtf"), fifo});
    const std::string received = reader.Received();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(SameBytesAsHex(ReadFileBytes(TestDataPath("export_sample.txt")), received));
    // The export wrote into the pipe rather than replacing it with a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

} // namespace
