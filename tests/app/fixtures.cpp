/*
 * Helpers for the app tests that build sample stores, compare stores and files byte for byte, and
 * run outside commands and pipes. The fill functions start from a zeroed store, so their padding
 * and unused slots are zero, and CopyOf and SameBytes work on the raw bytes. SameBytesAsHex uses
 * HexRows to print a window of both buffers around the first difference. TempDir and PipeReader
 * tie cleanup to scope: the directory is removed in the destructor, and the reader thread is
 * joined either by Received or by the destructor. RandomFullStore fills every slot from one seed,
 * so the same seed always gives the same store.
 */
#include "fixtures.h"

#include "app/file_formats.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Copies at most NAME_SIZE bytes and writes no terminator, so the rest of the buffer must already
// be zero; every caller here starts from a zero-initialized or memset record.
void SetName(char (&name)[NAME_SIZE], const char* text)
{
    std::memcpy(name, text, strnlen(text, NAME_SIZE));
}

TrackPoint MakeTrackPoint(double latitude, double longitude, double speed, PackedTime time, int32_t received)
{
    // Value-initialized, so every field not set below, such as received's neighbours and any
    // padding, starts at zero.
    TrackPoint p{};
    p.latitude = latitude;
    p.longitude = longitude;
    p.speed = speed;
    p.time = time;
    p.received = received;
    return p;
}

// Dumps rows of 16 bytes that start at offsets from..to, stopping at the end of the buffer; each
// row is an eight-digit hex offset, a colon, then two hex digits per byte.
std::string HexRows(const std::string& bytes, size_t from, size_t to)
{
    std::string out;
    char line[32];
    for (size_t row = from; row < to && row < bytes.size(); row += 16) {
        std::snprintf(line, sizeof line, "%08zx:", row);
        out += line;
        for (size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
            // The cast to unsigned char keeps bytes of 0x80 and up from sign-extending into
            // ffffff.. in the dump.
            std::snprintf(line, sizeof line, " %02x", static_cast<unsigned char>(bytes[i]));
            out += line;
        }
        out += "\n";
    }
    return out;
}

const char kDom[] = "\xC4\xEE\xEC"; // "Дом" in Windows-1251

} // namespace

Waypoint MakeWaypoint(const char* name, double latitude, double longitude, float altitude, int32_t symbol,
                      PackedTime time)
{
    // Index, visible and treeItem stay zero here; the sample fill sets them afterwards where the
    // reference file holds other values.
    Waypoint w{};
    SetName(w.name, name);
    w.latitude = latitude;
    w.longitude = longitude;
    w.altitude = altitude;
    w.symbol = symbol;
    w.time = time;
    return w;
}

namespace {

// The two-point track that both sample stores hold first.
void FillTrackT1(Track& t)
{
    // The end time is three units after the start, which matches the second point's time; the
    // distance and speeds are fixed figures, not computed from the points.
    SetName(t.name, "T1");
    t.startTime = kHalfPastTwelve;
    t.endTime = kHalfPastTwelve + 3;
    t.distance = 1234.5;
    t.maxSpeed = 5.25;
    t.pointCount = 2;
    t.points[0] = MakeTrackPoint(-33.9, 18.4, 1.5, kHalfPastTwelve, 1);
    t.points[1] = MakeTrackPoint(-33.95, 18.45, 2.25, kHalfPastTwelve + 3, 1);
}

} // namespace

void FillSampleStore(LocalStore& s)
{
    // Zeroing the whole store first also zeroes padding and every slot past the counts, so two
    // fills compare equal with SameBytes.
    std::memset(&s, 0, sizeof s);
    s.nWaypoints = 2;
    s.waypoints[0] = MakeWaypoint("P1", 55.75, 37.6, 150.0f, 3);
    s.waypoints[0].visible = 1;
    s.waypoints[0].treeItem = 101;
    s.waypoints[1] = MakeWaypoint(kDom, -33.9, 18.4, 12.5f, 27, kHalfPastTwelve);
    s.waypoints[1].index = 1;
    s.waypoints[1].treeItem = 102;

    s.nRoutes = 1;
    Route& r = s.routes[0];
    SetName(r.name, "R1");
    r.pointCount = 2;
    // The reserved fields get non-zero patterns so that losing them on a round trip shows up as a
    // byte difference.
    r.reserved1 = 0x11111111;
    r.index = 4;
    r.treeItem = 201;
    r.visible = 1;
    r.reserved2 = 0x22222222;
    r.points[0] = MakeWaypoint("A", 10.5, 20.25, 1.0f, 0, kHalfPastTwelve);
    r.points[0].treeItem = 211;
    r.points[1] = MakeWaypoint("B", -10.5, -20.25, 2.0f, 16, kHalfPastTwelve + 1);
    r.points[1].index = 1;
    r.points[1].treeItem = 212;
    r.points[99] = MakeWaypoint("Z", 1.0, 2.0, 0.0f, 0); // beyond the count, still part of the record

    s.nTracks = 1;
    Track& t = s.tracks[0];
    FillTrackT1(t);
    t.index = 3;
    // Like the route's point 99, this track point in slot 1999 lies past pointCount, so the record
    // holds bytes beyond its counted points.
    t.points[1999] = MakeTrackPoint(1.0, 2.0, 3.0, 4, 1);
    t.visible = 1;
    t.treeItem = 301;
}

void FillExportStore(LocalStore& s)
{
    std::memset(&s, 0, sizeof s);
    // These waypoints cover the ends of the symbol range: 0 and 35 inside it, 36 and -1 outside.
    // They also include a name that fills all 15 bytes, a longitude just inside -180, and a
    // negative altitude.
    s.nWaypoints = 7;
    s.waypoints[0] = MakeWaypoint("P1", 55.75, 37.6, 150.0f, 3);
    s.waypoints[1] = MakeWaypoint(kDom, -33.9, 18.4, 12.5f, 27, kHalfPastTwelve);
    s.waypoints[2] = MakeWaypoint("Sym0", 0.0, -0.5, 0.0f, 0);
    s.waypoints[3] = MakeWaypoint("Sym35", -89.5, -179.999999, -7.25f, 35);
    s.waypoints[4] = MakeWaypoint("Sym36", 1.0, 2.0, 1.5f, 36);
    s.waypoints[5] = MakeWaypoint("SymNeg", 3.0, 4.0, 2.5f, -1);
    s.waypoints[6] = MakeWaypoint("ABCDEFGHIJKLMNO", 12.345678, 98.7654321, 1234.5f, 10); // the longest name

    s.nRoutes = 2;
    SetName(s.routes[0].name, "R1");
    s.routes[0].pointCount = 3;
    s.routes[0].points[0] = MakeWaypoint("A", 10.5, 20.25, 1.0f, 16, kHalfPastTwelve);
    s.routes[0].points[1] = MakeWaypoint("B", -10.5, -20.25, 2.0f, 17, kHalfPastTwelve + 1);
    // A time with every bit set, which is not a valid packed date.
    s.routes[0].points[2] = MakeWaypoint("C", 0.125, -0.125, 3.75f, 21, 0xFFFFFFFF);
    // The route "Empty" has pointCount 0 and the track "NoPts" has no points, so export must
    // handle collections that hold no points.
    SetName(s.routes[1].name, "Empty");

    s.nTracks = 2;
    Track& t = s.tracks[0];
    FillTrackT1(t);
    SetName(s.tracks[1].name, "NoPts");
}

std::unique_ptr<LocalStore> CopyOf(const LocalStore& store)
{
    auto copy = std::make_unique<LocalStore>();
    // A raw byte copy, padding included, so that SameBytes on the copy and the source holds until
    // one of them is changed.
    std::memcpy(copy.get(), &store, sizeof store);
    return copy;
}

bool SameBytes(const LocalStore& a, const LocalStore& b)
{
    // Compares padding and the slots past the counts too; stores only match if both were zeroed
    // before they were filled.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

std::string TestDataPath(const std::string& name)
{
    // MOLVAR_TEST_DATA is a string macro from the build; the name is appended after a slash.
    return std::string(MOLVAR_TEST_DATA) + "/" + name;
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A non-fatal failure: the test goes on, and the failed stream makes the iterators below yield
    // an empty string.
    if (!in)
        ADD_FAILURE() << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so both a failed open and a failed write are reported.
    if (!out)
        ADD_FAILURE() << "cannot write " << path;
}

::testing::AssertionResult SameBytesAsHex(const std::string& expected, const std::string& actual)
{
    if (expected == actual)
        return ::testing::AssertionSuccess();
    // `at` is the first offset where the buffers differ, or the length of the shorter one when one
    // is a prefix of the other.
    size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    // The window starts two rows before the row that holds the difference and covers five rows.
    // For example, a difference at 100 gives row 96, then a start at 64 and rows 64 to 128.
    size_t from = at / 16 * 16;
    from = from >= 32 ? from - 32 : 0;
    return ::testing::AssertionFailure() << "sizes " << expected.size() << " (expected) and " << actual.size()
                                         << " (actual), first difference at offset " << at << "\nexpected:\n"
                                         << HexRows(expected, from, from + 80) << "actual:\n"
                                         << HexRows(actual, from, from + 80);
}

void ExpectDetected(std::string_view path, std::string_view head, const char* expected)
{
    const FileFormat* f = DetectFormat(path, head);
    if (!expected) {
        EXPECT_EQ(f, nullptr);
    } else {
        // An ASSERT in a void helper returns only from this helper, so the dereference below never
        // sees nullptr; the calling test goes on.
        ASSERT_NE(f, nullptr);
        EXPECT_STREQ(f->id, expected);
    }
}

ToolRun RunTool(const std::string& command)
{
    ToolRun result;
    // Merging stderr into the pipe puts all of the command's output into `out`. popen runs the
    // line through the shell.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    // When popen fails, status stays -1 and out stays empty.
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    // Reads until end of file, so the call returns only after the command closes its output.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int status = pclose(pipe);
    // A command killed by a signal has no exit code and reports -1, as a failed popen does.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool HaveGpsBabel()
{
    // Only exit status 0 counts; a missing command gives the shell's non-zero status.
    return RunTool("gpsbabel -V").status == 0;
}

TempDir::TempDir()
{
    char templ[] = "/tmp/molvar-test-XXXXXX";
    // mkdtemp replaces the XXXXXX in place; on failure the path keeps the template text.
    if (mkdtemp(templ) == nullptr)
        ADD_FAILURE() << "mkdtemp failed";
    m_path = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Adds owner read, write and search rights first, so remove_all can enter and empty
    // directories a test made read-only. The error_code overloads keep the destructor from
    // throwing.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

// The path is captured by value because the caller's string may be gone before the thread runs.
PipeReader::PipeReader(const std::string& path)
    : m_thread([this, path] {
          // Opening a named pipe for reading blocks until a writer opens it, which is why this
          // runs on its own thread. If the open fails, the loop never runs and nothing is
          // received.
          int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
          char buf[4096];
          ssize_t n;
          // read returns 0 once every writer has closed, which ends the loop.
          while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
              m_received.append(buf, static_cast<size_t>(n));
          if (fd >= 0)
              close(fd);
      })
{
}

PipeReader::~PipeReader()
{
    // The join waits for the thread to finish, so a writer must have opened and closed the pipe by
    // then.
    if (m_thread.joinable())
        m_thread.join();
}

std::string PipeReader::Received()
{
    // Joining before reading m_received means the thread has stopped writing it; a second call
    // finds the thread already joined and returns the same text.
    if (m_thread.joinable())
        m_thread.join();
    return m_received;
}

namespace {

PackedTime PackedOf(int year, int month, int day, int hour, int minute, int second)
{
    // Packs from low bits up: second in 6 bits, minute in 6, hour in 5, day in 5, month in 4, and
    // years since 2000 above them. << binds tighter than |, so each step shifts and then adds the
    // next field. For example, 2000-01-01 00:00:00 gives 1<<16 | 1<<21, which is 4325376.
    return (((((static_cast<PackedTime>(year - 2000) << 4 | month) << 5 | day) << 5 | hour) << 6 | minute)
            << 6) |
           second;
}

} // namespace

std::unique_ptr<LocalStore> RandomFullStore(uint64_t seed)
{
    std::mt19937_64 random(seed);
    // One draw in eight takes raw bits, one gives negative zero, one gives exactly 180, and the
    // other five are uniform in -200..200, which is outside any coordinate range.
    auto anyDouble = [&] {
        switch (random() % 8) {
        case 0:
            return std::bit_cast<double>(random()); // any bits: NaNs, infinities, subnormals
        case 1:
            return -0.0;
        case 2:
            return 180.0;
        default:
            return std::uniform_real_distribution<double>(-200, 200)(random);
        }
    };
    auto anyFloat = [&] {
        // One float in four is built from raw 32-bit patterns.
        return random() % 4 == 0 ? std::bit_cast<float>(static_cast<uint32_t>(random()))
                                 : std::uniform_real_distribution<float>(-500, 9000)(random);
    };
    auto anyTime = [&]() -> PackedTime {
        switch (random() % 4) {
        case 0:
            return 0;
        case 1:
            return static_cast<PackedTime>(random()); // mostly no valid date
        default:
            // Years 2000..2063 fill the 6 year bits, and days up to 28 make every generated date
            // valid in every month.
            return PackedOf(2000 + random() % 64, 1 + random() % 12, 1 + random() % 28, random() % 24,
                            random() % 60, random() % 60);
        }
    };
    auto anyName = [&](char(&name)[NAME_SIZE]) {
        std::memset(name, 0, NAME_SIZE);
        // The length is at most NAME_SIZE - 1, so after the memset at least one NUL always ends
        // the name.
        const int length = random() % NAME_SIZE;
        for (int i = 0; i < length; ++i)
            name[i] = static_cast<char>(1 + random() % 255); // every byte but NUL
    };
    auto anyPoint = [&](Waypoint& w) {
        anyName(w.name);
        w.latitude = anyDouble();
        w.longitude = anyDouble();
        w.altitude = anyFloat();
        // One symbol in three is any 32-bit value; the rest are in 0..35.
        w.symbol = random() % 3 == 0 ? static_cast<int32_t>(random()) : static_cast<int32_t>(random() % 36);
        w.time = anyTime();
    };

    auto store = std::make_unique<LocalStore>();
    // Zeroes padding and the fields that are never drawn (index, visible, treeItem, received), so
    // the import test compares only what export carries.
    std::memset(store.get(), 0, sizeof(LocalStore));
    store->nWaypoints = MAX_WAYPOINTS;
    for (int i = 0; i < MAX_WAYPOINTS; ++i)
        anyPoint(store->waypoints[i]);
    store->nRoutes = MAX_ROUTES;
    for (int r = 0; r < MAX_ROUTES; ++r) {
        anyName(store->routes[r].name);
        // Every tenth route is empty and the others are nearly full. For example, route 3 gets
        // MAX_ROUTE_POINTS - 3 points.
        store->routes[r].pointCount = r % 10 == 0 ? 0 : MAX_ROUTE_POINTS - r % 7;
        for (int j = 0; j < store->routes[r].pointCount; ++j)
            anyPoint(store->routes[r].points[j]);
    }
    store->nTracks = MAX_TRACKS;
    for (int t = 0; t < MAX_TRACKS; ++t) {
        Track& track = store->tracks[t];
        anyName(track.name);
        track.startTime = anyTime();
        track.endTime = anyTime();
        track.distance = anyDouble();
        track.maxSpeed = anyDouble();
        // Every tenth track is empty; track t otherwise gets MAX_TRACK_POINTS - t points, so track
        // 1 is one short of full.
        track.pointCount = t % 10 == 0 ? 0 : MAX_TRACK_POINTS - t;
        for (int j = 0; j < track.pointCount; ++j) {
            TrackPoint& p = track.points[j];
            p.latitude = anyDouble();
            p.longitude = anyDouble();
            p.speed = anyDouble();
            p.time = anyTime();
        }
    }

    return store;
}
