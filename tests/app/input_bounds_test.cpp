// Hostile inputs bounded before a library sees them: tags with a huge number of attributes, named pipes
// given as input, zips announcing millions of entries, and the elevation tiles' memory budget.
#include "app/elevation_tiles.h"
#include "app/file_formats.h"
#include "app/gpx.h"
#include "app/input_file.h"
#include "app/kml_format.h"
#include "e2e/cli_runner.h"
#include "fixtures.h"

#include <gmock/gmock.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using ::testing::HasSubstr;

// Result of one in-memory import: whether it succeeded, the error text, the store the records went
// into and the report of changes. Each Imported gets its own heap store, so no case sees what an
// earlier case read.
struct Imported {
    bool ok = false;
    std::string error;
    std::unique_ptr<LocalStore> store = std::make_unique<LocalStore>();
    GpxImportReport report;
};

// FindFormat's result is dereferenced without a check, so the id must name a known format. The
// source name begins every error message, as in "in.xml:3: ..." below.
Imported ImportAs(const std::string& bytes, const char* format, const std::string& source)
{
    Imported in;
    in.ok = ImportBytes(bytes, source, *FindFormat(format), *in.store, in.report, in.error);
    return in;
}

// n attributes " aK=\"value\"".
std::string Attributes(int n, const std::string& value = "1")
{
    // Names run a0, a1, a2, ..., so no attribute repeats within a tag. Each attribute starts with
    // a blank so it can follow a tag name directly: Attributes(2) gives ` a0="1" a1="1"`.
    std::string text;
    for (int i = 0; i < n; ++i)
        text += " a" + std::to_string(i) + "=\"" + value + "\"";
    return text;
}

// Each code unit is written low byte first after the FF FE byte order mark, so u"<" becomes 0x3C
// 0x00. Code units are copied one by one, with no transformation.
std::string Utf16Le(const std::u16string& text)
{
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return bytes;
}

// Each char becomes one code unit by plain widening, which gives the right text only for ASCII
// bytes; the GPX head passed here holds nothing else.
std::u16string Widen(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

TEST(XmlTagBound, TagsWithTooManyAttributesAreRefusedWithTheirLine)
{
    const std::string gpxHead = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" "
                                "xmlns=\"http://www.topografix.com/GPX/1/1\">\n";
    const std::string kmlHead = "<?xml version=\"1.0\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n"
                                "<Document>\n";
    const std::string tcxHead =
        "<?xml version=\"1.0\"?>\n<TrainingCenterDatabase "
        "xmlns=\"http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2\">\n<Courses>\n";
    // Enough blank lines to put the tag across the reader's 256 KB pieces.
    const std::string farDown = std::string(262100, '\n');
    // Cyrillic whose UTF-16 code units hold the bytes of '<' (м), '=' (н), '>' (о) and '"' (Т).
    const std::u16string cyrillic = u"мнонТмн ТТ мммнннооо";
    // Three hundred waypoints whose names, as raw bytes, are full of the bytes of '<', '=', '>'
    // and '"'. The case expects success, so a count made on the undecoded bytes would refuse a
    // file this test requires to be read.
    std::u16string utf16Points;
    for (int i = 0; i < 300; ++i)
        utf16Points += u"<wpt lat=\"1\" lon=\"2\"><name>" + cyrillic + u"</name></wpt>\n";
    struct Case {
        const char* what;
        const char* format;
        std::string bytes;
        int refusedLine; // 0: the bound lets it through
    } cases[] = {
        {"257 attributes", "gpx", gpxHead + "<wpt lat=\"1\" lon=\"2\"" + Attributes(255) + "/>\n</gpx>\n", 3},
        {"256 attributes", "gpx", gpxHead + "<wpt lat=\"1\" lon=\"2\"" + Attributes(254) + "/>\n</gpx>\n", 0},
        {"a million attributes", "gpx", gpxHead + "\n\n<wpt" + Attributes(1000000) + "/>\n</gpx>\n", 5},
        {"'=' inside values", "gpx",
         gpxHead + "<wpt lat=\"1\" lon=\"2\"" + Attributes(200, "a=b=c") + " q='\"=\"'/>\n</gpx>\n", 0},
        {"'>' inside a value", "gpx", gpxHead + "<wpt q='>\"'" + Attributes(300) + "/>\n</gpx>\n", 3},
        {"'=' in comments, CDATA and instructions", "gpx",
         gpxHead + "<!--" + std::string(1000, '=') + "--><?pi " + std::string(1000, '=') +
             "?><wpt lat=\"1\" lon=\"2\"><name><![CDATA[" + std::string(1000, '=') +
             "]]></name></wpt>\n</gpx>\n",
         0},
        {"a tag across the reader's pieces", "gpx",
         gpxHead + farDown + "<wpt" + Attributes(1000) + "/>\n</gpx>\n", 3 + 262100},
        {"KML", "kml", kmlHead + "<Placemark" + Attributes(300) + "/>\n</Document></kml>\n", 4},
        {"TCX", "tcx", tcxHead + "\n<Course" + Attributes(300) + "/>\n</Courses></TrainingCenterDatabase>\n",
         5},
        {"UTF-16 with Cyrillic names", "gpx",
         Utf16Le(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + Widen(gpxHead.substr(22)) + utf16Points +
                 u"</gpx>\n"),
         0},
        {"UTF-16, 300 attributes", "gpx",
         Utf16Le(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + Widen(gpxHead.substr(22)) + u"<wpt" +
                 Widen(Attributes(300)) + u"/>\n</gpx>\n"),
         3},
    };
    // SCOPED_TRACE adds the case's name to every failure inside this loop iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Imported in = ImportAs(c.bytes, c.format, "in.xml");
        if (c.refusedLine == 0) {
            EXPECT_TRUE(in.ok) << in.error;
            continue;
        }
        EXPECT_FALSE(in.ok);
        // The format id maps to its display name: gpx to GPX, kml to KML, and anything else (here
        // only tcx) to TCX.
        EXPECT_EQ(in.error, "in.xml:" + std::to_string(c.refusedLine) +
                                ": a start tag holds more than 256 attributes; no " +
                                (std::string(c.format) == "gpx"   ? "GPX"
                                 : std::string(c.format) == "kml" ? "KML"
                                                                  : "TCX") +
                                " element needs so many");
    }
}

TEST(XmlTagBound, AStreamedFileIsRefusedAsWell)
{
    TempDir dir;
    const std::string path = dir.File("big.gpx");
    WriteFileBytes(path, "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" "
                         "xmlns=\"http://www.topografix.com/GPX/1/1\">\n" +
                             std::string(300000, ' ') + "<wpt" + Attributes(5000) + "/>\n</gpx>\n");
    auto store = std::make_unique<LocalStore>();
    GpxImportReport report;
    std::string error;
    EXPECT_FALSE(ImportGpxFiles({path}, *store, report, error));
    EXPECT_EQ(error, path + ":3: a start tag holds more than 256 attributes; no GPX element needs so many");
}

// Runs molvar-cli, killing it after limitMs: a hang fails the test instead of stopping the suite.
clitest::CliRun RunCliWithin(const std::vector<std::string>& args, int limitMs = 10000)
{
    // The child writes its output and errors into this directory's "out" and "err" files. The
    // directory lives until the function returns, after both have been read back.
    TempDir dir;
    // posix_spawn wants mutable char pointers, so the arguments are first copied into strings this
    // function owns. MOLVAR_CLI_PATH becomes argv[0]. The pointer array ends with nullptr, as
    // exec-style calls require.
    std::vector<std::string> copies = {MOLVAR_CLI_PATH};
    copies.insert(copies.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is /dev/null, so a command that reads it sees end of file at once instead of
    // waiting for input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, dir.File("out").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, dir.File("err").c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = -1;
    clitest::CliRun run;
    // posix_spawn, unlike posix_spawnp, does not search PATH, so argv[0] must be a usable path.
    // environ hands the test's own environment to the child.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // If the spawn fails, the run is returned as constructed, with no output read.
    if (spawned != 0)
        return run;
    int status = 0;
    bool done = false;
    // Polls every 10 ms without blocking. waited counts sleeps, not real time, so the limit is
    // approximate: with the default 10000 ms there are at most 1000 polls.
    for (int waited = 0; waited < limitMs && !done; waited += 10) {
        done = waitpid(pid, &status, WNOHANG) == pid;
        if (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!done) {
        // SIGKILL cannot be caught or ignored. The blocking waitpid after it reaps the child so no
        // zombie process is left.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.err = "still running after " + std::to_string(limitMs) + " ms";
        return run;
    }
    // A child ended by a signal is reported as 128 plus the signal number, for example 137 for
    // SIGKILL, so it can never match an ordinary exit status such as 0 or 1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFileBytes(dir.File("out"));
    run.err = ReadFileBytes(dir.File("err"));
    return run;
}

// Opening a FIFO for reading blocks until some process opens it for writing, and no process ever
// does here. A command that opened the pipe would hang, and RunCliWithin turns that hang into a
// failure that reports "still running".
TEST(InputFiles, NamedPipesAreRefusedWithoutBlocking)
{
    TempDir dir;
    const std::string fifo = dir.File("pipe.gpx");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A data file with a track at 55° N 37° E, and a heights folder whose tile there is a named pipe.
    WriteFileBytes(
        dir.File("walk.gpx"),
        "<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>"
        "<trkpt lat=\"55.1\" lon=\"37.1\"/><trkpt lat=\"55.2\" lon=\"37.1\"/></trkseg></trk></gpx>");
    const std::string data = dir.File("walk.mrtf");
    // The data file is produced by the CLI's own import, so the stats cases read a real file. Its
    // track lies in the tile whose file is replaced by a FIFO below.
    ASSERT_EQ(RunCliWithin({"import", dir.File("walk.gpx"), "--out", data}).status, 0);
    std::filesystem::create_directory(dir.File("dem"));
    // One tile is a bare .hgt and one is zipped, both as FIFOs. The stats cases expect status 0
    // with the refusal somewhere in the output: a tile that can't be read costs heights, not the
    // whole command.
    ASSERT_EQ(mkfifo(dir.File("dem/N55E037.hgt").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.File("demzip"));
    ASSERT_EQ(mkfifo(dir.File("demzip/N55E037.hgt.zip").c_str(), 0600), 0);

    const std::string refusal = "cannot read " + fifo + ": a named pipe, not a regular file";
    // import-gpx words its refusal differently from the other commands, as a pipe that brought
    // nothing, so each case carries its own expected text.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"import", fifo, "--out", dir.File("out.mrtf")}, 1, refusal},
        {{"import", fifo, "--format", "kmz", "--out", dir.File("out.mrtf")}, 1, refusal},
        {{"info", fifo}, 1, refusal},
        {{"stats", fifo}, 1, refusal},
        {{"dump", fifo}, 1, refusal},
        {{"export", fifo, dir.File("out.gpx")}, 1, refusal},
        {{"import-gpx", fifo, "--out", dir.File("out.mrtf")},
         1,
         "cannot read " + fifo + ": a pipe that brought nothing (no program was writing to it)"},
        {{"stats", "--dem", dir.File("dem"), data},
         0,
         "cannot read " + dir.File("dem/N55E037.hgt") + ": a named pipe, not a regular file"},
        {{"stats", "--dem", dir.File("demzip"), data},
         0,
         "cannot read " + dir.File("demzip/N55E037.hgt.zip") + ": a named pipe, not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const clitest::CliRun run = RunCliWithin(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Output and errors are searched together, since the message may go to either stream.
        EXPECT_THAT(run.out + run.err, HasSubstr(c.says));
    }
    // None of the refused commands may leave its output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.mrtf")));
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.gpx")));
}

// A zip in memory holding the given entries.
std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& entries)
{
    // The archive is built in a libzip buffer source. zip_source_keep adds a reference so the
    // source survives zip_close, which writes the archive into it and drops the archive's own
    // reference. The bytes are then read back from offset 0.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(target);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        // With ZIP_FL_OVERWRITE, an entry given a name already added replaces the earlier one
        // instead of failing.
        zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    }
    zip_close(archive);
    zip_source_open(target);
    // Seeking to the end and asking the position gives the size of what zip_close wrote.
    zip_source_seek(target, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(target);
    zip_source_seek(target, 0, SEEK_SET);
    std::string bytes(static_cast<size_t>(size), '\0');
    zip_source_read(target, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&error);
    return bytes;
}

// Writes the low `size` bytes of value in little-endian order, the byte order of zip fields:
// PutLe(b, 0, 0x1234, 2) stores 0x34 and then 0x12. The string must already be long enough,
// because nothing is appended.
void PutLe(std::string& bytes, size_t at, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i) & 0xFF);
}

// The zip with its end record saying it holds `entries`: in the 16-bit fields, or, past 65535, in a
// zip64 end record and locator put before it (as writers do for large archives).
std::string Announcing(std::string zip, uint64_t entries)
{
    // When the archive comment is empty, the end record is the fixed 22 bytes that close the
    // archive. The EXPECT checks its signature, so a zip built any other way fails loudly here.
    const size_t end = zip.size() - 22; // no comment
    EXPECT_EQ(zip.substr(end, 4), std::string("PK\x05\x06", 4));
    if (entries <= 0xFFFF) {
        // Offset 8 holds the entry count on this disk and offset 10 the total count; both are set
        // so the record stays consistent with itself.
        PutLe(zip, end + 8, entries, 2);
        PutLe(zip, end + 10, entries, 2);
        return zip;
    }
    // The 56-byte zip64 record: signature, then at offset 4 the size of the rest (56 − 12 = 44),
    // the version fields 45 at offsets 12 and 14, and the entry counts at 24 and 32.
    std::string record(56, '\0'), locator(20, '\0');
    PutLe(record, 0, 0x06064b50, 4);
    PutLe(record, 4, 44, 8);
    PutLe(record, 12, 45, 2);
    PutLe(record, 14, 45, 2);
    PutLe(record, 24, entries, 8);
    PutLe(record, 32, entries, 8);
    PutLe(record, 40, 0, 8); // directory size and offset: whatever libzip makes of them
    PutLe(record, 48, 0, 8);
    // The locator's offset field at 8 must point at the zip64 record. That record is inserted
    // where the old end record began, so the offset is `end`. The field at 16 gives one disk in
    // total.
    PutLe(locator, 0, 0x07064b50, 4);
    PutLe(locator, 8, end, 8);
    PutLe(locator, 16, 1, 4);
    std::string eocd = zip.substr(end);
    // 0xFFFF in both 16-bit count fields tells a reader to take the counts from the zip64 record
    // instead.
    PutLe(eocd, 8, 0xFFFF, 2);
    PutLe(eocd, 10, 0xFFFF, 2);
    // The order is zip64 record, locator, then the end record, since readers find the end record
    // first and step back from it to the locator.
    return zip.substr(0, end) + record + locator + eocd;
}

// ZipAnnouncedEntries reads the count the archive claims without opening it with libzip. A KMZ
// import then refuses any count over 100000, quoting the count in its error.
TEST(ZipBound, EntryCountsAreReadFromTheEndRecordsBeforeLibzip)
{
    const std::string kml = "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Placemark><name>A</name>"
                            "<Point><coordinates>37,55</coordinates></Point></Placemark></kml>";
    const std::string kmz = ZipBytes({{"doc.kml", kml}});
    uint64_t entries = 0;
    ASSERT_TRUE(ZipAnnouncedEntries(kmz, entries));
    EXPECT_EQ(entries, 1u);
    // Bytes that start with a local header signature but have no end record give false.
    EXPECT_FALSE(ZipAnnouncedEntries(std::string_view("PK\x03\x04 no end record"), entries));
    ASSERT_TRUE(ZipAnnouncedEntries(Announcing(kmz, 6700000), entries));
    EXPECT_EQ(entries, 6700000u);
    // A comment that holds an end record of its own: the larger count counts.
    std::string commented = kmz;
    const std::string fake = Announcing(kmz, 40000).substr(kmz.size() - 22);
    PutLe(commented, commented.size() - 2, fake.size(), 2);
    ASSERT_TRUE(ZipAnnouncedEntries(commented + fake, entries));
    EXPECT_EQ(entries, 40000u);

    // 100001 is one past the limit of 100000, so it is refused just as 6.7 million is; an empty
    // error means the archive must be read.
    struct Case {
        const char* what;
        std::string bytes;
        std::string error; // empty: read
    } cases[] = {
        {"one entry", kmz, ""},
        {"6.7 million entries in a zip64 end record", Announcing(kmz, 6700000),
         "in.kmz: the KMZ's directory announces 6700000 entries, more than the 100000 molvar reads"},
        {"100001 entries", Announcing(kmz, 100001),
         "in.kmz: the KMZ's directory announces 100001 entries, more than the 100000 molvar reads"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Imported in = ImportAs(c.bytes, "kmz", "in.kmz");
        EXPECT_EQ(in.ok, c.error.empty()) << in.error;
        EXPECT_EQ(in.error, c.error);
    }
}

// A 1201×1201 tile whose every sample is `height`, big-endian.
std::string FlatTile(int16_t height)
{
    // kTileBytes3 bytes of 2-byte samples, each written high byte first. For 517 = 0x0205 that is
    // 0x02 then 0x05. Casting to uint16_t first makes a negative height shift without sign
    // extension.
    std::string bytes(ElevationTiles::kTileBytes3, '\0');
    for (size_t i = 0; i < bytes.size(); i += 2) {
        bytes[i] = static_cast<char>(static_cast<uint16_t>(height) >> 8);
        bytes[i + 1] = static_cast<char>(height & 0xFF);
    }
    return bytes;
}

// Nine zipped 3" tiles N50..N52 × E036..E038, tile (lat, lon) flat at 10 × lat + (lon − 30).
class NineZippedTiles : public ::testing::Test {
  protected:
    // Each file is named TileName plus ".hgt.zip" and holds a single entry named TileName plus
    // ".hgt", filled with that tile's own height.
    void SetUp() override
    {
        for (int lat = 50; lat <= 52; ++lat)
            for (int lon = 36; lon <= 38; ++lon) {
                const std::string name = ElevationTiles::TileName(lat, lon);
                WriteFileBytes(dir.File(name + ".hgt.zip"),
                               ZipBytes({{name + ".hgt", FlatTile(Expected(lat, lon))}}));
            }
    }
    // For example (50, 36) gives 506 and (52, 38) gives 528. All nine tiles differ, so a height
    // read from the wrong tile shows as a wrong value.
    static int16_t Expected(int lat, int lon) { return static_cast<int16_t>(10 * lat + lon - 30); }
    TempDir dir;
};

TEST_F(NineZippedTiles, ATrackAcrossThemUnpacksEachOnce)
{
    // This uses the constructor with only a folder, so the default budget applies, and the counts
    // below show it holds all nine 3" tiles.
    ElevationTiles tiles(dir.path());
    // Round and round the nine tiles: the order that defeats a cache of eight.
    for (int round = 0; round < 5; ++round)
        for (int lat = 50; lat <= 52; ++lat)
            for (int lon = 36; lon <= 38; ++lon)
                ASSERT_EQ(tiles.Height(lat + 0.5, lon + 0.5), Expected(lat, lon));
    // 45 look-ups, but only nine loads and nine tiles open: once read, no tile is unpacked again.
    EXPECT_EQ(tiles.LoadCount(), 9u);
    EXPECT_EQ(tiles.OpenCount(), 9u);
    EXPECT_EQ(tiles.HeldBytes(), 9 * ElevationTiles::kTileBytes3);
}

TEST_F(NineZippedTiles, TheBudgetIsInBytes)
{
    // Room for two and a half 3" tiles: two are kept.
    ElevationTiles tiles(dir.path(), ElevationTiles::kTileBytes3 * 5 / 2);
    // N50 is read from E036 to E038. The third tile is opened only after one is dropped, and the
    // first-read E036 is the one that goes. That makes three loads with two tiles held.
    for (int lon = 36; lon <= 38; ++lon)
        EXPECT_EQ(tiles.Height(50.5, lon + 0.5), Expected(50, lon));
    EXPECT_EQ(tiles.OpenCount(), 2u);
    EXPECT_EQ(tiles.HeldBytes(), 2 * ElevationTiles::kTileBytes3);
    EXPECT_FALSE(tiles.IsOpen(50, 36));
    EXPECT_EQ(tiles.LoadCount(), 3u);
}

// Four threads share one ElevationTiles whose budget holds three of the nine tiles.
TEST_F(NineZippedTiles, ConcurrentLookUpsAgree)
{
    // Three tiles' room for nine: threads evict what the others are about to read.
    ElevationTiles tiles(dir.path(), 3 * ElevationTiles::kTileBytes3);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                // k = (i·(t + 1) + t) mod 9 walks each thread over the tiles at its own stride.
                // For t = 1 and i = 0..3 that gives k = 1, 3, 5, 7, which are tiles (50, 37), (51,
                // 36), (51, 38) and (52, 37).
                const int k = (i * (t + 1) + t) % 9;
                const int lat = 50 + k / 3, lon = 36 + k % 3;
                // Every tile is flat, so any position inside it, including each thread's slightly
                // shifted latitude, must give Expected.
                if (tiles.Height(lat + 0.25 + 0.001 * t, lon + 0.75) != Expected(lat, lon))
                    ++wrong;
                // HeldBytes is checked after every read, so the budget must hold at every moment,
                // not only once the threads have finished.
                if (tiles.HeldBytes() > 3 * ElevationTiles::kTileBytes3)
                    ++wrong;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    // A tile evicted by one thread while another reads it must be loaded again, never counted as
    // missing or refused.
    EXPECT_EQ(tiles.MissingCount(), 0u);
    EXPECT_TRUE(tiles.Refused().empty());
}

TEST_F(NineZippedTiles, AZipAnnouncingManyEntriesIsRefusedBeforeLibzip)
{
    const std::string name = ElevationTiles::TileName(50, 36);
    // The tile's zip is rewritten to announce 5000000 entries. For tile zips the limit is 64, far
    // below the KMZ limit.
    WriteFileBytes(dir.File(name + ".hgt.zip"),
                   Announcing(ZipBytes({{name + ".hgt", FlatTile(1)}}), 5000000));
    ElevationTiles tiles(dir.path());
    // A refused tile gives NaN as its height and one entry in Refused naming the file.
    EXPECT_TRUE(std::isnan(tiles.Height(50.5, 36.5)));
    ASSERT_EQ(tiles.Refused().size(), 1u);
    EXPECT_EQ(tiles.Refused()[0],
              dir.File(name + ".hgt.zip") +
                  ": the archive announces 5000000 entries; a tile's zip holds a few at most (64)");
}

} // namespace
