// CSV through the table of formats: what a header and its rows become, what a hostile table gets,
// a full store there and back, and GPSBabel's unicsv reading ours and writing for us.
#include "app/csv_format.h"
#include "app/file_formats.h"
#include "app/gpx.h"
#include "app/gpx_fields.h"
#include "fixtures.h"
#include "store/cp1251.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

using ::testing::HasSubstr;

// The table's "csv" row; FindFormat's result is dereferenced without a check.
const FileFormat& Csv()
{
    return *FindFormat("csv");
}

// One import's outcome. LocalStore holds thousands of records in fixed arrays, so it is allocated
// on the heap.
struct Imported {
    bool ok = false;
    std::unique_ptr<LocalStore> store = std::make_unique<LocalStore>();
    GpxImportReport report;
    std::string error;
};

// Starts from a byte copy of before, or from an all-zero store, so a refusal can be checked to
// leave every byte as it was. "in.csv" is the path the error messages quote.
Imported ImportCsv(std::string_view text, const LocalStore* before = nullptr)
{
    Imported result;
    if (before)
        std::memcpy(result.store.get(), before, sizeof(LocalStore));
    else
        std::memset(result.store.get(), 0, sizeof(LocalStore));
    result.ok = ImportBytes(text, "in.csv", Csv(), *result.store, result.report, result.error);
    return result;
}

PackedTime Packed(int y, int mo, int d, int h, int mi, int s)
{
    return gpx::DateToPackedTime({y, mo, d, h, mi, s});
}

// Converts a record's Windows-1251 name field to UTF-8 so it compares with the test's literals.
std::string Name(const char (&name)[NAME_SIZE])
{
    return Cp1251FieldToUtf8(name, NAME_SIZE);
}

// A full store whose every value is one CSV can carry: positions on the globe, names of letters,
// digits and the characters a CSV must quote (but no ',' or blanks at the ends, which the import's
// name rule changes), times that are dates of 2000..2063 or none, finite heights and speeds.
std::unique_ptr<LocalStore> CarriableFullStore(uint64_t seed)
{
    // The random values come only from seed and seed + 1, so each seed gives the same store every
    // run.
    auto store = RandomFullStore(seed);
    std::mt19937_64 random(seed + 1);
    const std::string alphabet = "abcXYZ019\"; ;\n'\xC0\xE0\xFF\xB8\xA8"; // quote, ';', newline, Cyrillic
    // Keeps each name's length, so empty names stay empty. It sets the first and last characters
    // to 'N', so no name begins or ends with a blank, a newline or a quote from the alphabet.
    auto name = [&](char(&n)[NAME_SIZE]) {
        const size_t length = std::strlen(n);
        for (size_t i = 0; i < length; ++i)
            n[i] = alphabet[random() % alphabet.size()];
        if (length > 0)
            n[0] = n[length - 1] = 'N';
    };
    auto position = [&](double& lat, double& lon) {
        lat = std::uniform_real_distribution<double>(-90, 90)(random);
        lon = std::uniform_real_distribution<double>(-180, 180)(random);
    };
    // A time that PackedTimeToDate cannot turn into a date becomes 0, the value for none.
    auto time = [&](PackedTime& t) {
        gpx::DateTime d;
        if (!gpx::PackedTimeToDate(t, d))
            t = 0;
    };
    auto point = [&](Waypoint& w) {
        name(w.name);
        position(w.latitude, w.longitude);
        time(w.time);
        // A height that is NaN or infinite gets a finite value, since the CSV must carry a number.
        if (!std::isfinite(w.altitude))
            w.altitude = 12.5f;
    };
    for (int i = 0; i < store->nWaypoints; ++i)
        point(store->waypoints[i]);
    for (int r = 0; r < store->nRoutes; ++r) {
        name(store->routes[r].name);
        for (int j = 0; j < store->routes[r].pointCount; ++j)
            point(store->routes[r].points[j]);
    }
    for (int t = 0; t < store->nTracks; ++t) {
        Track& track = store->tracks[t];
        name(track.name);
        for (int j = 0; j < track.pointCount; ++j) {
            TrackPoint& p = track.points[j];
            position(p.latitude, p.longitude);
            time(p.time);
            if (!std::isfinite(p.speed))
                p.speed = 3.25;
            // Gaps between segments, so that a writer that loses them cannot pass the round trip.
            p.received = j > 0 && random() % 7 == 0 ? TRACK_SEGMENT_START : 0;
        }
    }
    return store;
}

// Positions match to 1e-7 degrees because they travel as decimal text; the other fields must match
// exactly.
void ExpectSamePoint(const Waypoint& a, const Waypoint& b)
{
    EXPECT_EQ(Name(a.name), Name(b.name));
    EXPECT_NEAR(a.latitude, b.latitude, 1e-7);
    EXPECT_NEAR(a.longitude, b.longitude, 1e-7);
    EXPECT_EQ(a.time, b.time);
    EXPECT_EQ(a.altitude, b.altitude);
    EXPECT_EQ(a.symbol, b.symbol);
}

} // namespace

TEST(CsvFormat, RowsBecomeWaypointsRoutesAndTracksByTheirColumns)
{
    // No type column: the track and route columns tell; item and segment split the runs.
    const char text[] = "\xEF\xBB\xBF"
                        "Name,Latitude,Longitude,Alt,Time,Symbol,Speed,Track,Route,Item,Segment\r\n"
                        "\"Дом, \"\"милый\"\"\",55.5,37.25,150.5,2020-05-01T10:00:00Z,Marina,,,,,\r\n"
                        "\r\n"
                        "A,1,2,,2021/01/02 03:04:05,7,,,,,\r\n"
                        ",10,20,,2021-01-02T06:04:05+03:00,,1.5,Walk,,1,1\r\n"
                        ",10.5,20.5,,,,,Walk,,1,2\r\n"
                        ",11,21,,,,,Walk,,2,1\r\n"
                        "P1,-1,-2,3,,,,,Way,,\r\n"
                        "B,-10.125,-70.5,,,,,,,,\r\n"
                        "P2,-1.5,-2.5,,,,,,Way,,\r\n"
                        "P3,-3,-4,,,,,,Other,,\r\n";
    // The blank line yields no record. A row with a track name becomes a track point, a row with a
    // route name becomes a route point, and every other row becomes a waypoint.
    const Imported in = ImportCsv(text);
    ASSERT_TRUE(in.ok) << in.error;
    const LocalStore& s = *in.store;
    // Of the nine rows, three are track points and three are route points, leaving Дом, A and B.
    ASSERT_EQ(s.nWaypoints, 3);
    EXPECT_EQ(Name(s.waypoints[0].name), "Дом. \"милый\""); // the import's name rule: ',' is '.'
    EXPECT_EQ(s.waypoints[0].latitude, 55.5);
    EXPECT_EQ(s.waypoints[0].longitude, 37.25);
    EXPECT_EQ(s.waypoints[0].altitude, 150.5f);
    EXPECT_EQ(s.waypoints[0].time, Packed(2020, 5, 1, 10, 0, 0));
    // The symbol name "Marina" is read as symbol number 17, while a number such as A's 7 is taken
    // as it is.
    EXPECT_EQ(s.waypoints[0].symbol, 17);
    EXPECT_EQ(Name(s.waypoints[1].name), "A");
    EXPECT_EQ(s.waypoints[1].time, Packed(2021, 1, 2, 3, 4, 5));
    EXPECT_EQ(s.waypoints[1].symbol, 7);
    EXPECT_EQ(Name(s.waypoints[2].name), "B");

    // The same name and a new item number: two tracks; a new segment number: a segment start.
    ASSERT_EQ(s.nTracks, 2);
    EXPECT_EQ(Name(s.tracks[0].name), "Walk");
    ASSERT_EQ(s.tracks[0].pointCount, 2);
    EXPECT_EQ(s.tracks[0].points[0].time, Packed(2021, 1, 2, 3, 4, 5)); // +03:00 taken off
    EXPECT_EQ(s.tracks[0].points[0].speed, 1.5);
    EXPECT_FALSE(StartsSegment(s.tracks[0].points[0]));
    EXPECT_TRUE(StartsSegment(s.tracks[0].points[1]));
    // Item 2 under the same track name opens the second track, which holds that one row.
    EXPECT_EQ(s.tracks[1].pointCount, 1);

    // A waypoint between the rows of a route does not end it.
    ASSERT_EQ(s.nRoutes, 2);
    EXPECT_EQ(Name(s.routes[0].name), "Way");
    ASSERT_EQ(s.routes[0].pointCount, 2);
    EXPECT_EQ(Name(s.routes[0].points[1].name), "P2");
    EXPECT_EQ(s.routes[0].points[0].altitude, 3.0f);
    // A different route name starts another route.
    EXPECT_EQ(Name(s.routes[1].name), "Other");
    EXPECT_EQ(in.report.changes[GPX_NAMES_COMMAS], 1);
}

TEST(CsvFormat, TypeColumnDateAndTimeColumnsAndSemicolonsWithDecimalCommas)
{
    // With ';' as separator, the ',' in numbers is a decimal comma, and the date and time columns
    // join into one time.
    const Imported in = ImportCsv("type;name;lat;lon;date;time;track\n"
                                  "waypoint;W;55,5;37,25;2020/05/01;10:00:00;\n"
                                  "TRKPT;;1,5;2;2020-05-01;10:00:01;\n"
                                  "trackpoint;;1,6;2;;;\n"
                                  " Track Point ;;1,7;2;;;\n"
                                  "rtept;R;3;4;;;\n");
    ASSERT_TRUE(in.ok) << in.error;
    ASSERT_EQ(in.store->nWaypoints, 1);
    EXPECT_EQ(in.store->waypoints[0].latitude, 55.5);
    EXPECT_EQ(in.store->waypoints[0].time, Packed(2020, 5, 1, 10, 0, 0));
    ASSERT_EQ(in.store->nTracks, 1);              // the kind and an empty name tell the same track
    EXPECT_EQ(in.store->tracks[0].pointCount, 3); // letter case, blanks, '_' and '-' do not count
    EXPECT_EQ(in.store->tracks[0].points[0].time, Packed(2020, 5, 1, 10, 0, 1));
    EXPECT_EQ(in.store->tracks[0].points[1].latitude, 1.6);
    // The rtept kind makes a route point even though no route column exists.
    ASSERT_EQ(in.store->nRoutes, 1);
    EXPECT_EQ(Name(in.store->routes[0].points[0].name), "R");
}

TEST(CsvFormat, ValuesThatDoNotFitAreCountedAndLeftOut)
{
    // Each value that does not fit is left at zero and counted, and its row is still imported.
    const Imported in = ImportCsv("type,name,lat,lon,ele,time,symbol,speed,comment,no\n"
                                  "waypoint,A,1,2,high,yesterday,Nope,,,1\n"
                                  "waypoint,B,1,2,,1999-12-31T23:59:59Z,,5,a note,2\n"
                                  "trackpoint,named,1,2,100,,,fast,,3\n");
    ASSERT_TRUE(in.ok) << in.error;
    const auto& c = in.report.changes;
    EXPECT_EQ(c[GPX_VALUES_NOT_NUMBERS], 2); // "high", "fast"
    EXPECT_EQ(c[GPX_TIMES_DROPPED], 2);      // unreadable, before 2000
    EXPECT_EQ(c[GPX_SYMBOLS_UNKNOWN], 1);
    EXPECT_EQ(c[GPX_FIELDS_DROPPED], 2); // B's speed and comment; the track point's name
    EXPECT_EQ(c[GPX_TRACK_ELEVATIONS], 1);
    // "high" and "yesterday" leave A's height and time at zero, and "fast" leaves the track
    // point's speed at zero.
    EXPECT_EQ(in.store->waypoints[0].altitude, 0.0f);
    EXPECT_EQ(in.store->waypoints[0].time, 0u);
    EXPECT_EQ(in.store->tracks[0].points[0].speed, 0.0);
}

TEST(CsvFormat, AHostileTableIsRefusedWithItsLineAndChangesNothing)
{
    // 3 << 20 is 3,145,728 characters, and the header gets 10 << 20.
    const std::string hugeName(3 << 20, 'x');
    const std::string hugeHeader = "lat," + std::string(10 << 20, 'h');
    std::string manyColumns = "lat,lon";
    // lat and lon plus 300 more make 302 columns, over the 256 allowed.
    for (int i = 0; i < 300; ++i)
        manyColumns += ",c" + std::to_string(i);
    struct Case {
        const char* what;
        std::string text;
        std::string error; // "" when accepted
    } cases[] = {
        {"empty", "", "in.csv: the file is empty"},
        {"UTF-16", std::string("\xFF\xFEl\0a\0", 6), "UTF-16"},
        {"no latitude column", "name,lon\nx,2\n", "in.csv: line 1: the header line names no latitude column"},
        {"no longitude column", "lat;name\n1;x\n", "names no longitude column"},
        {"an unclosed quote", "lat,lon,name\n1,2,\"abc\n3,4,x\n",
         "in.csv: line 2: a quoted field is not closed"},
        {"text after a quote", "lat,lon,name\n1,2,\"a\"b\n",
         "line 2: text after the closing quote of field 3"},
        {"a latitude of letters", "lat,lon\nabc,2\n", "in.csv: line 2: latitude \"abc\" is not a number"},
        {"a latitude beyond the pole", "lat,lon\n1,2\n95,2\n", "line 3: latitude 95 lies outside -90..90"},
        {"a longitude of NaN", "lat,lon\n1,nan\n", "line 2: longitude \"nan\" is not a number"},
        {"a row too short", "lat,name,lon\n1,x\n", "line 2: no longitude"},
        {"lines counted inside quotes", "lat,lon,name\n1,2,\"a\nb\nc\"\n1,200,x\n", "line 5: longitude 200"},
        {"an unknown kind", "type,lat,lon\nbanana,1,2\n", "line 2: type \"banana\" is none of"},
        {"too many columns", manyColumns + "\n1,2\n", "more than the 256"},
        {"a header line of 10 MB", hugeHeader, "names no longitude column"},
        {"a name of 3 MB", "lat,lon,name\n1,2," + hugeName + "\n", ""},
        {"more fields than the header", "lat,lon\n1,2,3,4\n", ""},
        {"only a header", "lat,lon\n", ""},
    };
    // before holds a waypoint count of 1, so a refusal that reset or added to the store would
    // change its bytes.
    auto before = std::make_unique<LocalStore>();
    std::memset(before.get(), 0, sizeof(LocalStore));
    before->nWaypoints = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Imported in = ImportCsv(c.text, before.get());
        // An empty expected error marks a text that must be accepted.
        if (c.error.empty()) {
            EXPECT_TRUE(in.ok) << in.error;
            continue;
        }
        EXPECT_FALSE(in.ok);
        EXPECT_THAT(in.error, HasSubstr(c.error));
        // A refusal must leave the store byte for byte as before.
        EXPECT_TRUE(SameBytes(*in.store, *before));
    }
    // The 3 MiB name is cut to 15 characters and counted once as shortened.
    const Imported huge = ImportCsv("lat,lon,name\n1,2," + hugeName + "\n");
    ASSERT_TRUE(huge.ok);
    EXPECT_EQ(Name(huge.store->waypoints[0].name), std::string(15, 'x'));
    EXPECT_EQ(huge.report.changes[GPX_NAMES_SHORTENED], 1);
}

TEST(CsvFormat, MoreRowsThanTheStoreTakesAreRefusedBeforeTheyGrowIt)
{
    std::string text = "lat,lon\n";
    // The loop runs MAX_WAYPOINTS + 1 times, one row more than the store takes.
    for (int i = 0; i <= MAX_WAYPOINTS; ++i)
        text += "1,2\n";
    const Imported in = ImportCsv(text);
    EXPECT_FALSE(in.ok);
    EXPECT_THAT(in.error,
                HasSubstr("line " + std::to_string(MAX_WAYPOINTS + 2) + ": the PC store has no room"));
    // Nothing from the rows before the refused one is kept.
    EXPECT_EQ(in.store->nWaypoints, 0);
}

TEST(CsvFormat, AFullStoreComesBackWithItsPositionsNamesAndTimes)
{
    // A fixed seed, so the same store is tried on each run.
    const auto original = CarriableFullStore(30);
    std::string bytes, error;
    ASSERT_TRUE(WriteCsv(*original, bytes, error)) << error;
    // The header names every column the writer uses, in this order.
    EXPECT_EQ(bytes.substr(0, bytes.find('\n')),
              "type,name,lat,lon,ele,time,symbol,speed,route,track,item,segment");
    const Imported in = ImportCsv(bytes);
    ASSERT_TRUE(in.ok) << in.error;
    const LocalStore& a = *original;
    // The one change said is that tracks of several segments stay one track each.
    GpxImportReport expectedReport = in.report;
    int segmented = 0;
    for (int t = 0; t < a.nTracks; ++t)
        for (int j = 1; j < a.tracks[t].pointCount; ++j)
            if (StartsSegment(a.tracks[t].points[j])) {
                ++segmented;
                // Each track with at least one segment start past its first point counts once.
                break;
            }
    EXPECT_EQ(in.report.changes[GPX_SEGMENTS_JOINED], segmented);
    // With the joined segments zeroed, any other change the report lists fails the test.
    expectedReport.changes[GPX_SEGMENTS_JOINED] = 0;
    EXPECT_FALSE(expectedReport.AnyChange()) << ::testing::PrintToString(GpxChangeLines(in.report));
    const LocalStore& b = *in.store;
    ASSERT_EQ(b.nWaypoints, a.nWaypoints);
    for (int i = 0; i < a.nWaypoints; ++i) {
        SCOPED_TRACE("waypoint " + std::to_string(i));
        ExpectSamePoint(a.waypoints[i], b.waypoints[i]);
    }
    // A route or track without points has no row: it does not come back.
    int r2 = 0;
    for (int r = 0; r < a.nRoutes; ++r) {
        if (a.routes[r].pointCount == 0)
            continue;
        SCOPED_TRACE("route " + std::to_string(r));
        ASSERT_LT(r2, b.nRoutes);
        const Route& back = b.routes[r2++];
        EXPECT_EQ(Name(back.name), Name(a.routes[r].name));
        ASSERT_EQ(back.pointCount, a.routes[r].pointCount);
        for (int j = 0; j < back.pointCount; ++j)
            ExpectSamePoint(a.routes[r].points[j], back.points[j]);
    }
    EXPECT_EQ(r2, b.nRoutes);
    int gaps = 0;
    for (int t = 0; t < a.nTracks; ++t)
        for (int j = 1; j < a.tracks[t].pointCount; ++j)
            gaps += StartsSegment(a.tracks[t].points[j]) ? 1 : 0;
    // The fixture must hold over 100 segment starts for the comparison below to test them.
    ASSERT_GT(gaps, 100) << "the fixture has gaps to carry";
    int t2 = 0;
    for (int t = 0; t < a.nTracks; ++t) {
        if (a.tracks[t].pointCount == 0)
            continue;
        SCOPED_TRACE("track " + std::to_string(t));
        ASSERT_LT(t2, b.nTracks);
        const Track& back = b.tracks[t2++];
        EXPECT_EQ(Name(back.name), Name(a.tracks[t].name));
        ASSERT_EQ(back.pointCount, a.tracks[t].pointCount);
        for (int j = 0; j < a.tracks[t].pointCount; ++j) {
            const TrackPoint &p = a.tracks[t].points[j], &q = back.points[j];
            EXPECT_NEAR(p.latitude, q.latitude, 1e-7);
            EXPECT_NEAR(p.longitude, q.longitude, 1e-7);
            EXPECT_EQ(p.time, q.time);
            EXPECT_EQ(p.speed, q.speed);
            // The fixture sets received only for j > 0, so point 0 is never compared.
            if (j > 0) {
                EXPECT_EQ(StartsSegment(p), StartsSegment(q));
            }
        }
    }
    EXPECT_EQ(t2, b.nTracks);
}

// A spreadsheet runs a cell that begins with '=', '+', '-', '@', a tab or CR as a formula: such names
// are written behind a "'", which molvar's reading takes off again. A name that itself begins with "'"
// before such a character gets one more, so it survives too; numbers stay numbers.
TEST(CsvFormat, NamesASpreadsheetWouldRunAreGuardedAndComeBackAsTheyWere)
{
    const struct Case {
        const char* name; // Windows-1251, as the record holds it
        const char* cell; // as written, between the quotes
        bool exact;       // false: blanks around a name are the import's to drop
    } cases[] = {
        {"=1+1", "'=1+1", true},
        {"+79161234567", "'+79161234567", true},
        {"-5 km", "'-5 km", true},
        {"@home", "'@home", true},
        {"=HYPERLINK(1)", "'=HYPERLINK(1)", true},
        {"'=x", "''=x", true},
        {"''-", "'''-", true},
        {"'plain", "'plain", true},
        {"'", "'", true},
        {"a=b", "a=b", true},
        {"\xC4\xEE\xEC", "Дом", true},
        {"\tTab", "'\tTab", false},
        {"\rCR", "'\rCR", false},
    };
    const int n = static_cast<int>(std::size(cases));
    auto store = std::make_unique<LocalStore>();
    std::memset(store.get(), 0, sizeof(LocalStore));
    // Each case gets one waypoint, one route of one point and one track of one point, all in slot
    // i.
    store->nWaypoints = store->nRoutes = store->nTracks = n;
    for (int i = 0; i < n; ++i) {
        // The longitude -70.25 - i differs per case, so each waypoint's row can be found by it.
        store->waypoints[i] = MakeWaypoint(cases[i].name, -33.5, -70.25 - i, -12.5f, 0);
        Route& r = store->routes[i];
        // strncpy copies at most NAME_SIZE - 1 bytes, and the zeroed store supplies the
        // terminator.
        std::strncpy(r.name, cases[i].name, NAME_SIZE - 1);
        r.pointCount = 1;
        r.points[0] = MakeWaypoint(cases[i].name, -1, -2, 0, 0);
        Track& t = store->tracks[i];
        std::strncpy(t.name, cases[i].name, NAME_SIZE - 1);
        t.pointCount = 1;
        t.points[0].latitude = -10.5;
        t.points[0].longitude = -20.25;
    }
    std::string bytes, error;
    ASSERT_TRUE(WriteCsv(*store, bytes, error)) << error;
    const Imported in = ImportCsv(bytes);
    ASSERT_TRUE(in.ok) << in.error;
    ASSERT_EQ(in.store->nWaypoints, n);
    ASSERT_EQ(in.store->nRoutes, n);
    ASSERT_EQ(in.store->nTracks, n);
    for (int i = 0; i < n; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(Cp1251ToUtf8(c.name));
        const std::string cell = std::string("\"") + c.cell + "\"";
        char position[40];
        // %g writes the longitude in short form; for i = 2 the text is -72.25.
        std::snprintf(position, sizeof position, ",-33.5,%g,-12.5,", -70.25 - i);
        EXPECT_THAT(bytes, HasSubstr("waypoint," + cell + position));
        EXPECT_THAT(bytes, HasSubstr("routepoint," + cell + ",-1,-2,"));
        // This is the route's own row: the route column holds the cell, the item column i + 1 and
        // the segment column nothing.
        EXPECT_THAT(bytes, HasSubstr(",," + cell + ",," + std::to_string(i + 1) + ",\n")); // route
        // A track point's row leaves name, height, time, symbol, speed and route empty and puts
        // the track's name in the track column, followed by the item number i + 1.
        EXPECT_THAT(bytes, HasSubstr("trackpoint,,-10.5,-20.25,,,,,," + cell + "," + std::to_string(i + 1)));
        // For tab and CR the import drops the blank at the name's start, so only the written cell
        // is checked.
        if (!c.exact)
            continue;
        EXPECT_EQ(Name(in.store->waypoints[i].name), Cp1251ToUtf8(c.name));
        EXPECT_EQ(Name(in.store->routes[i].name), Cp1251ToUtf8(c.name));
        EXPECT_EQ(Name(in.store->routes[i].points[0].name), Cp1251ToUtf8(c.name));
        EXPECT_EQ(Name(in.store->tracks[i].name), Cp1251ToUtf8(c.name));
        EXPECT_EQ(in.store->waypoints[i].longitude, -70.25 - i);
    }
    // Another program's guarded cells read the same way; an unguarded "'" stays.
    const Imported other = ImportCsv("name;lat;lon\n'=SUM(A1);-1;-2\n'-;1;2\n'x;1;2\n");
    ASSERT_TRUE(other.ok) << other.error;
    ASSERT_EQ(other.store->nWaypoints, 3);
    EXPECT_EQ(Name(other.store->waypoints[0].name), "=SUM(A1)");
    EXPECT_EQ(other.store->waypoints[0].latitude, -1);
    EXPECT_EQ(Name(other.store->waypoints[1].name), "-");
    // An apostrophe before a letter guards nothing and stays part of the name.
    EXPECT_EQ(Name(other.store->waypoints[2].name), "'x");
}

// Russian Excel saves CSV in Windows-1251: a file that is not UTF-8 is read in that code page, and the
// report says so. The bytes are the code page's own (Д = C4, П = CF, а = E0, ...).
TEST(CsvFormat, AFileNotInUtf8IsReadAsWindows1251AndTheReportSaysSo)
{
    const struct Case {
        const char* what;
        std::string text;
        const char* waypoint; // its name as UTF-8
        const char* track;    // "" for none
        int cp1251;           // the report's count
        int unmapped;
    } cases[] = {
        {"Windows-1251 names, a track's too",
         "name;lat;lon;track\r\n\xC4\xEE\xEC;55,5;37,25;\r\n;55,6;37,3;\xCF\xF0\xEE\xE3\xF3\xEB\xEA\xE0\r\n",
         "Дом", "Прогулка", 1, 0},
        {"a guard before a Windows-1251 letter", "name,lat,lon\n'=\xE0\xE1,1,2\n", "=аб", "", 1, 0},
        {"the byte the code page leaves out", "name,lat,lon\n\xC0\x98,1,2\n", "А?", "", 1, 1},
        {"UTF-8 stays UTF-8", "name,lat,lon\nДом,1,2\n", "Дом", "", 0, 0},
        {"a cut UTF-8 letter", "name,lat,lon\n\xD0,1,2\n", "Р", "", 1, 0},
        {"an overlong UTF-8 slash", "name,lat,lon\n\xC0\xAF,1,2\n", "АЇ", "", 1, 0},
        // A0 is the code page's no-break space.
        {"a UTF-8 surrogate", "name,lat,lon\n\xED\xA0\x80,1,2\n", "н\u00A0Ђ", "", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Imported in = ImportCsv(c.text);
        ASSERT_TRUE(in.ok) << in.error;
        ASSERT_EQ(in.store->nWaypoints, 1);
        EXPECT_EQ(Name(in.store->waypoints[0].name), c.waypoint);
        // A track is expected only where the case names one.
        ASSERT_EQ(in.store->nTracks, c.track[0] ? 1 : 0);
        if (c.track[0]) {
            EXPECT_EQ(Name(in.store->tracks[0].name), c.track);
            EXPECT_EQ(in.store->tracks[0].points[0].latitude, 55.6);
        }
        // The count is per file, so each one-file case reports at most 1.
        EXPECT_EQ(in.report.changes[GPX_TEXT_CP1251], c.cp1251);
        EXPECT_EQ(in.report.changes[GPX_NAMES_UNMAPPED], c.unmapped);
        if (c.cp1251) {
            EXPECT_THAT(GpxChangeLines(in.report),
                        ::testing::Contains("files not in UTF-8, read as Windows-1251: 1"));
        }
    }
    // A refusal quotes the value in UTF-8.
    const Imported bad = ImportCsv("name;lat;lon\nx;\xD1\xE5\xE2\xE5\xF0;37\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_THAT(bad.error, HasSubstr("line 2: latitude \"Север\" is not a number"));
}

TEST(CsvFormat, APositionOffTheGlobeRefusesTheExportNamingIt)
{
    auto store = std::make_unique<LocalStore>();
    FillSampleStore(*store);
    // points[1] is "point 2" in the message, which counts from 1, as it does for tracks.
    store->tracks[0].points[1].longitude = NAN;
    std::string bytes, error;
    EXPECT_FALSE(WriteCsv(*store, bytes, error));
    EXPECT_THAT(error, HasSubstr("track 1 \"" + Name(store->tracks[0].name) + "\" point 2"));
}

TEST(CsvFormat, TheTableKnowsCsvByItsHeaderOrItsExtension)
{
    // A header naming latitude and longitude columns, or a .csv extension in any letter case,
    // makes CSV. A header with no longitude, or with blanks as separators, gives no format.
    struct Case {
        const char* path;
        std::string_view head;
        const char* expected;
    } cases[] = {
        {"points.txt", "Name,Latitude,Longitude\n", "csv"},
        {"points", "\xEF\xBB\xBF\"lat\";\"lon\"\r\n1;2", "csv"},
        {"points.CSV", "", "csv"},
        {"points.txt", "name,lat,elevation\n", nullptr},
        {"points.txt", "latitude longitude", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ExpectDetected(c.path, c.head, c.expected);
    }
}

// GPSBabel's unicsv reads every row of ours as a waypoint: same positions, names and times.
TEST(CsvFormat, GpsBabelReadsWhatMolvarWrites)
{
    // These comparisons run only where the gpsbabel tool is installed.
    if (!HaveGpsBabel())
        GTEST_SKIP() << "gpsbabel is not installed";
    auto store = std::make_unique<LocalStore>();
    FillSampleStore(*store);
    LocalStore& s = *store;
    // A name with quotes in Windows-1251, and positions with 7 decimals, test the escaping and the
    // precision.
    s.waypoints[s.nWaypoints++] = MakeWaypoint("\xC4\xEE\xEC \"\xF1\"", -33.8567844, 151.213108, 58, 2,
                                               Packed(2019, 12, 31, 23, 59, 58));
    // "a;b" holds the separator of semicolon files.
    s.waypoints[s.nWaypoints++] = MakeWaypoint("a;b", 1e-7, -179.9999999, 0, 0);
    TempDir dir;
    std::string bytes, error;
    ASSERT_TRUE(WriteCsv(s, bytes, error)) << error;
    WriteFileBytes(dir.File("ours.csv"), bytes);
    const ToolRun babel =
        RunTool("gpsbabel -i unicsv -f " + dir.File("ours.csv") + " -o gpx -F " + dir.File("theirs.gpx"));
    ASSERT_EQ(babel.status, 0) << babel.out;

    std::vector<Waypoint> expected; // names only where ours have them
    std::vector<bool> named;
    for (int i = 0; i < s.nWaypoints; ++i)
        expected.push_back(s.waypoints[i]), named.push_back(true);
    for (int r = 0; r < s.nRoutes; ++r)
        for (int j = 0; j < s.routes[r].pointCount; ++j)
            expected.push_back(s.routes[r].points[j]), named.push_back(true);
    // Track points come back as nameless waypoints with position and time only.
    for (int t = 0; t < s.nTracks; ++t)
        for (int j = 0; j < s.tracks[t].pointCount; ++j) {
            const TrackPoint& p = s.tracks[t].points[j];
            expected.push_back(MakeWaypoint("", p.latitude, p.longitude, 0, 0, p.time)),
                named.push_back(false);
        }
    auto back = std::make_unique<LocalStore>();
    std::memset(back.get(), 0, sizeof(LocalStore));
    GpxImportReport report;
    ASSERT_TRUE(ImportFiles({dir.File("theirs.gpx")}, FindFormat("gpx"), *back, report, error)) << error;
    // unicsv turns every row into a waypoint, in the order written: waypoints, route points, then
    // track points.
    ASSERT_EQ(back->nWaypoints, static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 2));
        const Waypoint& w = back->waypoints[i];
        EXPECT_NEAR(w.latitude, expected[i].latitude, 1e-7);
        EXPECT_NEAR(w.longitude, expected[i].longitude, 1e-7);
        EXPECT_EQ(w.time, expected[i].time);
        if (named[i]) {
            EXPECT_EQ(Name(w.name), Name(expected[i].name));
        }
    }
}

// Files GPSBabel writes from a GPX file import with that file's content: waypoints with their names,
// heights, symbols and times; route and track points (unicsv keeps no route or track) with their
// positions, names and times.
TEST(CsvFormat, WhatGpsBabelWritesImportsAsTheGpxItCameFrom)
{
    if (!HaveGpsBabel())
        GTEST_SKIP() << "gpsbabel is not installed";
    TempDir dir;
    WriteFileBytes(dir.File("in.gpx"), R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">
<wpt lat="55.5" lon="37.25"><ele>150.5</ele><time>2020-05-01T10:00:00Z</time><name>Дом, "милый"</name><sym>Marina</sym></wpt>
<wpt lat="-10.125" lon="-70.5"><name>B;c</name></wpt>
<wpt lat="0.000001" lon="-179.999999"><time>2063-12-31T23:59:59Z</time><name>Edge</name></wpt>
<rte><name>R1</name><rtept lat="1" lon="2"><name>RP1</name></rtept><rtept lat="1.5" lon="2.5"><name>RP2</name></rtept></rte>
<trk><name>T1</name><trkseg><trkpt lat="10" lon="20"><time>2021-01-02T03:04:05Z</time></trkpt>
<trkpt lat="10.123456" lon="20.654321"><time>2021-01-02T03:04:15Z</time></trkpt></trkseg></trk>
</gpx>
)");
    auto gpx = std::make_unique<LocalStore>();
    std::memset(gpx.get(), 0, sizeof(LocalStore));
    GpxImportReport report;
    std::string error;
    // A null format lets the import pick the format from the content or the extension.
    ASSERT_TRUE(ImportFiles({dir.File("in.gpx")}, nullptr, *gpx, report, error)) << error;

    struct Pass {
        const char* option;
        std::vector<Waypoint> expected;
        bool names, heightsAndSymbols;
    };
    // Expected values come from molvar's own import of the same GPX, not from literals.
    std::vector<Waypoint> waypoints(gpx->waypoints, gpx->waypoints + gpx->nWaypoints);
    std::vector<Waypoint> routePoints(gpx->routes[0].points,
                                      gpx->routes[0].points + gpx->routes[0].pointCount);
    std::vector<Waypoint> trackPoints;
    for (int j = 0; j < gpx->tracks[0].pointCount; ++j) {
        const TrackPoint& p = gpx->tracks[0].points[j];
        trackPoints.push_back(MakeWaypoint("", p.latitude, p.longitude, 0, 0, p.time));
    }
    // -w, -r and -t make gpsbabel write only waypoints, route points or track points. Only the
    // waypoints carry heights and symbols, and track points have no names.
    const Pass passes[] = {
        {"-w", waypoints, true, true}, {"-r", routePoints, true, false}, {"-t", trackPoints, false, false}};
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.option);
        const std::string csv = dir.File(std::string("out") + pass.option + ".csv");
        const ToolRun babel = RunTool(std::string("gpsbabel ") + pass.option + " -i gpx -f " +
                                      dir.File("in.gpx") + " -o unicsv -F " + csv);
        ASSERT_EQ(babel.status, 0) << babel.out;
        auto back = std::make_unique<LocalStore>();
        std::memset(back.get(), 0, sizeof(LocalStore));
        // No format is forced, so the CSV is recognised by its content or extension.
        ASSERT_TRUE(ImportFiles({csv}, nullptr, *back, report, error)) << error;
        ASSERT_EQ(back->nWaypoints, static_cast<int>(pass.expected.size()));
        for (size_t i = 0; i < pass.expected.size(); ++i) {
            const Waypoint& w = back->waypoints[i];
            const Waypoint& e = pass.expected[i];
            EXPECT_NEAR(w.latitude, e.latitude, 1e-7);
            EXPECT_NEAR(w.longitude, e.longitude, 1e-7);
            EXPECT_EQ(w.time, e.time);
            if (pass.names) {
                EXPECT_EQ(Name(w.name), Name(e.name));
            }
            if (pass.heightsAndSymbols) {
                EXPECT_EQ(w.altitude, e.altitude);
                EXPECT_EQ(w.symbol, e.symbol);
            }
        }
    }
}
