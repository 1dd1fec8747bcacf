/*
 * Tests the binary data file's save, load and parse functions against the global g_localStore. The
 * file is a 20-byte header (magic, version 1, then waypoint, route and track counts at offsets 8,
 * 12 and 16) followed by the records in use, packed in that order with no gaps. The tests compare
 * saved bytes with reference files, round-trip a full store, and check that a successful load
 * overwrites only the first slots. They also check that every refused file or path leaves the
 * store byte-for-byte unchanged. Each test fills or scribbles the global store first, because all
 * tests share it.
 */
#include "app/datafile.h"
#include "fixtures.h"

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <unistd.h>

namespace {

// Bytes that no test writes on purpose, so stray writes into unused slots show.
void Scribble(LocalStore& store, uint32_t seed)
{
    // A fixed seed gives the same bytes on every run, so a failing comparison can be reproduced.
    std::mt19937 random(seed);
    // Writing through a byte pointer also fills the padding between fields, which the later
    // whole-store SameBytes comparisons include.
    auto* bytes = reinterpret_cast<unsigned char*>(&store);
    for (size_t i = 0; i < sizeof store; ++i)
        bytes[i] = static_cast<unsigned char>(random());
}

// Expects the save to succeed with an empty error, then returns the exact bytes on disk. The
// expectations do not stop the test, so a failed save still returns whatever the file holds.
std::string SaveToString(const std::string& path)
{
    std::string error;
    EXPECT_TRUE(SaveDataFile(path, error)) << error;
    EXPECT_EQ(error, "");
    return ReadFileBytes(path);
}

// Returns a reference into the string, so callers can both read a header count and overwrite it in
// place. The value is in host byte order.
int32_t& Int32At(std::string& bytes, size_t offset)
{
    return *reinterpret_cast<int32_t*>(bytes.data() + offset);
}

TEST(DataFileSave, EmptyStoreIsTheHeaderAlone)
{
    TempDir dir;
    Scribble(g_localStore, 1); // unused slots must not reach the file
    // The counts are zeroed after scribbling, so only the header may be written. Any scribbled
    // record bytes reaching the file would make it longer than 20 bytes.
    g_localStore.nWaypoints = g_localStore.nRoutes = g_localStore.nTracks = 0;
    std::string bytes = SaveToString(dir.File("empty"));
    EXPECT_TRUE(SameBytesAsHex(ReadFileBytes(TestDataPath("empty.mrtf")), bytes));
    // The explicit length of 20 is needed because the literal contains NULs: magic, version 1,
    // then three zero counts.
    EXPECT_EQ(bytes, std::string("MRTF\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 20));
}

TEST(DataFileSave, WritesEveryFieldOfTheRecordsInUseInOrder)
{
    // Each case pairs a reference file with the function that builds the matching store and the
    // file size the record sizes predict.
    struct Case {
        const char* reference;
        void (*fill)(LocalStore&);
        size_t size;
    };
    const Case cases[] = {
        // 20 + 2 x 56 + 5640 + 64056: reserved fields, unused point slots and received flags included.
        {"sample.mrtf", FillSampleStore, 69828},
        {"export_sample.mrtf", FillExportStore, 20 + 7 * 56 + 2 * 5640 + 2 * 64056},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        c.fill(g_localStore);
        // The snapshot lets the test check that saving only reads the store.
        auto before = CopyOf(g_localStore);
        std::string bytes = SaveToString(dir.File(c.reference));
        EXPECT_EQ(bytes.size(), c.size);
        EXPECT_TRUE(SameBytesAsHex(ReadFileBytes(TestDataPath(c.reference)), bytes));
        EXPECT_TRUE(SameBytes(*before, g_localStore)) << "saving changed the store";
    }
}

TEST(DataFileLoad, ReferenceFileFillsTheFirstSlotsAndKeepsTheRest)
{
    // The expected store holds 5000 x 56 + 100 x 5640 + 50 x 64056 bytes of records, several
    // megabytes, so it is built on the heap rather than the stack.
    auto expected = std::make_unique<LocalStore>();
    FillSampleStore(*expected);
    Scribble(g_localStore, 2);
    // The counts are larger than the sample file's 2, 1 and 1, so the load must lower them rather
    // than add to them.
    g_localStore.nWaypoints = 40;
    g_localStore.nRoutes = 3;
    g_localStore.nTracks = 2;
    auto before = CopyOf(g_localStore);

    std::string error;
    ASSERT_TRUE(LoadDataFile(TestDataPath("sample.mrtf"), error)) << error;
    EXPECT_EQ(error, "");

    EXPECT_EQ(g_localStore.nWaypoints, 2);
    EXPECT_EQ(g_localStore.nRoutes, 1);
    EXPECT_EQ(g_localStore.nTracks, 1);
    EXPECT_EQ(std::memcmp(g_localStore.waypoints, expected->waypoints, 2 * sizeof(Waypoint)), 0);
    EXPECT_EQ(std::memcmp(g_localStore.routes, expected->routes, sizeof(Route)), 0);
    EXPECT_EQ(std::memcmp(g_localStore.tracks, expected->tracks, sizeof(Track)), 0);
    // The loaded records keep their ticks: the pane shows exactly these ticked.
    EXPECT_EQ(g_localStore.waypoints[0].visible, 1);
    EXPECT_EQ(g_localStore.waypoints[1].visible, 0);
    EXPECT_EQ(g_localStore.routes[0].visible, 1);
    EXPECT_EQ(g_localStore.tracks[0].visible, 1);
    // Slots beyond the new counts are left as they were.
    EXPECT_EQ(std::memcmp(&g_localStore.waypoints[2], &before->waypoints[2], 38 * sizeof(Waypoint)), 0);
    EXPECT_EQ(std::memcmp(&g_localStore.routes[1], &before->routes[1], 2 * sizeof(Route)), 0);
    EXPECT_EQ(std::memcmp(&g_localStore.tracks[1], &before->tracks[1], sizeof(Track)), 0);
}

TEST(DataFileLoad, FullStoreRoundTripsEveryByte)
{
    TempDir dir;
    Scribble(g_localStore, 3);
    // Any bytes at all, except what the loader checks: names end inside their 16 bytes, point counts fit.
    for (Waypoint& w : g_localStore.waypoints)
        w.name[NAME_SIZE - 1] = 0;
    // The route point counts cycle through 0..100 as i % 101, so the full range is saved,
    // including empty and full routes.
    for (int i = 0; i < MAX_ROUTES; ++i) {
        Route& r = g_localStore.routes[i];
        r.name[NAME_SIZE - 1] = 0;
        r.pointCount = i % (MAX_ROUTE_POINTS + 1);
        for (Waypoint& w : r.points)
            w.name[NAME_SIZE - 1] = 0;
    }
    for (int i = 0; i < MAX_TRACKS; ++i) {
        g_localStore.tracks[i].name[NAME_SIZE - 1] = 0;
        // The step of 41 spreads track point counts across 0..2000. For example, i = 48 gives 1968
        // and i = 49 gives 2009 % 2001 = 8.
        g_localStore.tracks[i].pointCount = i * 41 % (MAX_TRACK_POINTS + 1);
    }
    g_localStore.nWaypoints = MAX_WAYPOINTS;
    g_localStore.nRoutes = MAX_ROUTES;
    g_localStore.nTracks = MAX_TRACKS;
    auto saved = CopyOf(g_localStore);
    std::string bytes = SaveToString(dir.File("full"));
    // With every count at capacity, the file reaches its largest possible size.
    EXPECT_EQ(bytes.size(), DATA_FILE_MAX_SIZE);

    // Re-scribbling with a different seed proves the loaded values came from the file and not from
    // memory left over from the save.
    Scribble(g_localStore, 4);
    std::string error;
    ASSERT_TRUE(LoadDataFile(dir.File("full"), error)) << error;
    // Field by field: the padding between the arrays and the counts is not part of the file.
    EXPECT_EQ(std::memcmp(g_localStore.waypoints, saved->waypoints, sizeof saved->waypoints), 0);
    EXPECT_EQ(std::memcmp(g_localStore.routes, saved->routes, sizeof saved->routes), 0);
    EXPECT_EQ(std::memcmp(g_localStore.tracks, saved->tracks, sizeof saved->tracks), 0);
    EXPECT_EQ(g_localStore.nWaypoints, MAX_WAYPOINTS);
    EXPECT_EQ(g_localStore.nRoutes, MAX_ROUTES);
    EXPECT_EQ(g_localStore.nTracks, MAX_TRACKS);
}

TEST(DataFileLoad, TrackBlockFollowsTheWaypointsWhenThereAreNoRoutes)
{
    TempDir dir;
    FillSampleStore(g_localStore);
    // With no routes, the tracks must start right after the two waypoints at offset 20 + 2 x 56 =
    // 132, not after a route block.
    g_localStore.nRoutes = 0;
    g_localStore.nTracks = 3;
    std::strcpy(g_localStore.tracks[1].name, "T2");
    std::strcpy(g_localStore.tracks[2].name, "T3");
    auto saved = CopyOf(g_localStore);
    std::string bytes = SaveToString(dir.File("no-routes"));
    // This is an ASSERT because the memcmp below reads at offsets that only exist if the size is
    // right.
    ASSERT_EQ(bytes.size(), 20 + 2 * sizeof(Waypoint) + 3 * sizeof(Track));
    EXPECT_EQ(Int32At(bytes, 12), 0);
    EXPECT_EQ(Int32At(bytes, 16), 3);
    EXPECT_EQ(std::memcmp(bytes.data() + 20 + 2 * sizeof(Waypoint), saved->tracks, 3 * sizeof(Track)), 0);

    // Loading into a store that holds two routes shows that a zero route count lowers nRoutes
    // without clearing the route slots.
    FillExportStore(g_localStore); // two routes that must survive as unused slots
    auto before = CopyOf(g_localStore);
    std::string error;
    ASSERT_TRUE(LoadDataFile(dir.File("no-routes"), error)) << error;
    EXPECT_EQ(g_localStore.nRoutes, 0);
    EXPECT_EQ(g_localStore.nTracks, 3);
    EXPECT_EQ(std::memcmp(g_localStore.tracks, saved->tracks, 3 * sizeof(Track)), 0);
    EXPECT_EQ(std::memcmp(g_localStore.routes, before->routes, 2 * sizeof(Route)), 0);
}

TEST(DataFileLoad, FewerWaypointsThanTheStoreHeld)
{
    TempDir dir;
    FillSampleStore(g_localStore);
    SaveToString(dir.File("two"));

    // Zeroing the whole store, padding included, makes the five hand-made waypoints the only
    // non-zero records.
    std::memset(&g_localStore, 0, sizeof g_localStore);
    g_localStore.nWaypoints = 5;
    const char* names[5] = {"W0", "W1", "W2", "W3", "W4"};
    for (int i = 0; i < 5; ++i)
        g_localStore.waypoints[i] = MakeWaypoint(names[i], i, i, 0.0f, i);
    auto before = CopyOf(g_localStore);

    std::string error;
    ASSERT_TRUE(LoadDataFile(dir.File("two"), error)) << error;
    EXPECT_EQ(g_localStore.nWaypoints, 2);
    EXPECT_STREQ(g_localStore.waypoints[0].name, "P1");
    // Slots 2 to 4 lie past the file's two waypoints, so they must keep W2 to W4 unchanged.
    EXPECT_EQ(std::memcmp(&g_localStore.waypoints[2], &before->waypoints[2], 3 * sizeof(Waypoint)), 0);
}

// Every refusal leaves the store exactly as it was: records and counts.
TEST(DataFileLoad, RefusesBrokenFilesAndChangesNothing)
{
    const std::string sample = ReadFileBytes(TestDataPath("sample.mrtf"));
    // Builds a copy of the sample with one 32-bit field overwritten, so each case breaks exactly
    // one rule.
    auto withInt = [&](size_t offset, int32_t value) {
        std::string b = sample;
        Int32At(b, offset) = value;
        return b;
    };
    // Ten waypoints announced, five whole ones and part of the sixth present.
    std::string tenHoldsFive = std::string("MRTF\1\0\0\0\12\0\0\0\0\0\0\0\0\0\0\0", 20) +
                               std::string(5 * sizeof(Waypoint) + 30, 'w');
    // Worked offsets: routes start at 20 + 2 x 56 = 132, and tracks start at 132 + 5640 = 5772.
    // These match the offsets in the expected messages.
    const size_t routeStart = 20 + 2 * sizeof(Waypoint);
    const size_t trackStart = routeStart + sizeof(Route);
    // Overwrites bytes of a sample copy in place without changing its length. The cases use this
    // to fill a 16-byte name with no NUL.
    auto withBytes = [&](size_t offset, const std::string& text) {
        std::string b = sample;
        b.replace(offset, text.size(), text);
        return b;
    };

    struct Case {
        const char* what;
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"empty file", "", "empty file"},
        {"short header", sample.substr(0, 12), "short header: the file holds 12 of the 20 header bytes"},
        {"wrong magic", "MRTX" + sample.substr(4),
         "not a data file: the first 4 bytes are 4D 52 54 58, not \"MRTF\""},
        {"version 2", withInt(4, 2), "unsupported version 2 at offset 4 (only version 1 is known)"},
        {"version 0", withInt(4, 0), "unsupported version 0 at offset 4 (only version 1 is known)"},
        {"negative waypoint count", withInt(8, -1), "negative waypoint count -1 at offset 8"},
        {"negative route count", withInt(12, INT32_MIN), "negative route count -2147483648 at offset 12"},
        {"negative track count", withInt(16, -3), "negative track count -3 at offset 16"},
        {"waypoints above capacity", withInt(8, 5001),
         "waypoint count 5001 at offset 8 is above the capacity of 5000"},
        {"routes above capacity", withInt(12, 101),
         "route count 101 at offset 12 is above the capacity of 100"},
        {"tracks above capacity", withInt(16, 51), "track count 51 at offset 16 is above the capacity of 50"},
        {"largest count", withInt(8, INT32_MAX),
         "waypoint count 2147483647 at offset 8 is above the capacity of 5000"},
        {"claims 10 holds 5", tenHoldsFive, "truncated: the header announces 10 waypoints, the file holds 5"},
        {"header only", sample.substr(0, 20),
         "truncated: the header announces 2 waypoints, the file holds 0"},
        {"short route block", sample.substr(0, routeStart + 100),
         "truncated: the header announces 1 route, the file holds 0"},
        {"last byte missing", sample.substr(0, sample.size() - 1),
         "truncated: the header announces 1 track, the file holds 0"},
        {"trailing bytes", sample + "x",
         "trailing bytes: the header's counts make 69828 bytes, the file holds 69829"},
        {"route with 101 points", withInt(routeStart + 16, 101),
         "route 1 at offset 132: point count 101 is outside 0..100"},
        {"route with negative points", withInt(routeStart + 16, -1),
         "route 1 at offset 132: point count -1 is outside 0..100"},
        {"track with 2001 points", withInt(trackStart + 40, 2001),
         "track 1 at offset 5772: point count 2001 is outside 0..2000"},
        {"waypoint name without its NUL", withBytes(20 + 56, std::string(16, 'N')),
         "waypoint 2 at offset 76: the name has no terminating NUL in its 16 bytes"},
        {"route point name without its NUL", withBytes(routeStart + 40 + 56, std::string(16, 'N')),
         "route 1 at offset 132: the name of point 2 has no terminating NUL in its 16 bytes"},
        {"track name without its NUL", withBytes(trackStart, std::string(16, 'N')),
         "track 1 at offset 5772: the name has no terminating NUL in its 16 bytes"},
    };

    TempDir dir;
    // Each case runs twice, once through the in-memory parser and once through a file. The store
    // is refilled before each run so refusals can be compared against a known state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FillExportStore(g_localStore);
        auto before = CopyOf(g_localStore);

        std::string error;
        // The parser must report the bare message and must not touch the store, even for checks
        // that fail only after the header was accepted.
        EXPECT_FALSE(ParseDataFile(c.bytes, g_localStore, error));
        EXPECT_EQ(error, c.message);
        EXPECT_TRUE(SameBytes(*before, g_localStore));

        const std::string path = dir.File("broken");
        WriteFileBytes(path, c.bytes);
        EXPECT_FALSE(LoadDataFile(path, error));
        // Loading from a file gives the same message, prefixed with the path and a colon.
        EXPECT_EQ(error, path + ": " + c.message);
        EXPECT_TRUE(SameBytes(*before, g_localStore));
    }
}

TEST(DataFileLoad, ReportsTheSystemsReasonForFilesThatCannotBeRead)
{
    TempDir dir;
    // Larger than any data file: judged by its header and size without reading it all.
    const std::string huge = dir.File("huge");
    WriteFileBytes(huge, ReadFileBytes(TestDataPath("sample.mrtf")));
    // Extending the file with truncate adds zero bytes and leaves the valid header in place, so
    // the only complaint can be the size: 69828 bytes expected, 5000000 present.
    ASSERT_EQ(truncate(huge.c_str(), 5'000'000), 0);

    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir.File("missing"), "cannot open " + dir.File("missing") + ": No such file or directory"},
        {dir.path(), "cannot read " + dir.path() + ": a folder, not a regular file"},
        {"/etc/passwd/x", "cannot open /etc/passwd/x: Not a directory"},
        {huge, huge + ": trailing bytes: the header's counts make 69828 bytes, the file holds 5000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FillExportStore(g_localStore);
        auto before = CopyOf(g_localStore);
        std::string error;
        EXPECT_FALSE(LoadDataFile(c.path, error));
        EXPECT_EQ(error, c.message);
        EXPECT_TRUE(SameBytes(*before, g_localStore));
    }
}

TEST(DataFileSave, FailureNamesThePathAndTheReason)
{
    FillSampleStore(g_localStore);
    std::string error;
    // The parent folder does not exist, so creating the file fails and the error names the path
    // and the system's reason.
    EXPECT_FALSE(SaveDataFile("/nonexistent-molvar-dir/data", error));
    EXPECT_EQ(error, "cannot create /nonexistent-molvar-dir/data: No such file or directory");

    // A count that no store operation can produce is refused rather than read past the array.
    g_localStore.nRoutes = MAX_ROUTES + 1;
    TempDir dir;
    EXPECT_FALSE(SaveDataFile(dir.File("bad"), error));
    EXPECT_EQ(error, "cannot save " + dir.File("bad") + ": the route count 101 is outside 0..100");
    EXPECT_FALSE(std::filesystem::exists(dir.File("bad")));
}

} // namespace
