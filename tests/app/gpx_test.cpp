/*
 * Tests GPX import into a LocalStore and GPX export from one. The tests cover decimal parsing
 * against strtod, how elements map to record fields, joined segments, speeds, conversion of names
 * to Windows-1251 of at most 15 bytes, UTC times, refusals that name the file and line and leave
 * the store unchanged, free-slot counting, and a bit-exact round trip. Import zeroes a heap store
 * and makes one ImportGpxText call, gathering the store, report, error and result. Reference
 * distances are computed apart from the reader: WGS 84 arcs from the ellipse's formulas, and
 * GeographicLib's geodesic inverse.
 */
#include "app/gpx.h"
#include "app/gpx_fields.h"
#include "fixtures.h"
#include "store/cp1251.h"

#include <GeographicLib/Geodesic.hpp>
#include <gmock/gmock.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <regex>

namespace {

// WGS 84 lengths written out from the ellipse's own formulas: along the equator a degree is a·π/180; along
// a meridian the arc is the integral of the meridian's radius of curvature a(1−e²)/(1−e²sin²φ)^1.5
// (Simpson's rule, far finer than a millimetre).
constexpr double kWgs84A = 6378137.0;
// The flattening; the squared eccentricity below comes from it as f(2 − f).
constexpr double kWgs84F = 1 / 298.257223563;

double EquatorArc(double degrees)
{
    // For example, one degree gives 6378137·π/180, about 111319.49 m.
    return kWgs84A * degrees * M_PI / 180;
}

double MeridianArc(double lat1, double lat2)
{
    const double e2 = kWgs84F * (2 - kWgs84F);
    auto radius = [&](double deg) {
        const double s = std::sin(deg * M_PI / 180);
        return kWgs84A * (1 - e2) / std::pow(1 - e2 * s * s, 1.5);
    };
    // Simpson's rule needs an even number of intervals. Odd inner samples weigh 4, even ones 2,
    // and the two ends once each. The step is in degrees, so the final factor converts it to
    // radians. lat2 below lat1 gives a negative length.
    const int n = 2000;
    const double h = (lat2 - lat1) / n;
    double sum = radius(lat1) + radius(lat2);
    for (int i = 1; i < n; ++i)
        sum += radius(lat1 + i * h) * (i % 2 ? 4 : 2);
    return sum * h / 3 * M_PI / 180;
}

} // namespace

namespace {

using ::testing::HasSubstr;

std::string Gpx11(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<gpx version=\"1.1\" creator=\"test\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n" +
           body + "\n</gpx>\n";
}

struct Imported {
    // LocalStore is large, so it lives on the heap.
    std::unique_ptr<LocalStore> store = std::make_unique<LocalStore>();
    GpxImportReport report;
    std::string error;
    bool ok = false;
};

Imported Import(const std::string& text, const std::string& source = "test.gpx")
{
    Imported result;
    // Each import starts from an empty, fully zeroed store, so index 0 and the counts refer only
    // to what the file holds.
    std::memset(result.store.get(), 0, sizeof(LocalStore));
    result.ok = ImportGpxText(text, source, *result.store, result.report, result.error);
    return result;
}

std::string NameOf(const char (&name)[NAME_SIZE])
{
    // Stops at the first NUL or after NAME_SIZE bytes, so a name that fills the buffer with no
    // terminator is read whole.
    return std::string(name, strnlen(name, NAME_SIZE));
}

uint64_t Bits(double value)
{
    // Comparing bits tells negative zero from zero and keeps NaN payloads, which == on doubles
    // would not.
    return std::bit_cast<uint64_t>(value);
}

uint32_t Bits(float value)
{
    return std::bit_cast<uint32_t>(value);
}

PackedTime Packed(int year, int month, int day, int hour, int minute, int second)
{
    // The same packing as the fixtures' own; for example, 2010-01-01 00:00:00 packs to 675414016.
    return (((((static_cast<PackedTime>(year - 2000) << 4 | month) << 5 | day) << 5 | hour) << 6 | minute)
            << 6) |
           second;
}

} // namespace

TEST(GpxNumbers, DecimalsReadToTheValueTheCLibraryGives)
{
    // The quick path for short decimals against strtod (the "C" locale is the test's own).
    const char* const cases[] = {
        "0",
        "-0",
        "+1",
        " 37.617635 ",
        "-89.99999999999999",
        "0.1234567890123456",
        "9007199254740992",
        "9007199254740993",
        "1234567890123456789",
        "12345678901234567890",
        "0.0000000000000000000001",
        "0.00000000000000000000001",
        ".5",
        "5.",
        "-.25",
        "1e5",
        "2.5E-3",
        "179.99999999999999999999",
        "144.1",
        "0.3",
        "0.7",
        "123456.789012",
    };
    for (const char* text : cases) {
        double value = -1;
        ASSERT_TRUE(gpx::ParseDecimal(text, value)) << text;
        const double expected = std::strtod(text, nullptr);
        // Equal bits, not just equal values: the parse must round exactly as strtod does, even
        // past 2^53 and with more digits than a double holds.
        EXPECT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(expected)) << text;
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; ++i) {
        char text[40];
        const int decimals = static_cast<int>(random() % 12);
        // Integers below 3.6e11 are shifted by 180e9 and scaled by 1e9, giving values in -180..180
        // in steps of 1e-9, printed with 0 to 11 decimals.
        std::snprintf(text, sizeof text, "%.*f", decimals,
                      (static_cast<double>(random() % 360000000000ULL) - 180e9) / 1e9);
        double value = 0;
        ASSERT_TRUE(gpx::ParseDecimal(text, value)) << text;
        ASSERT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(std::strtod(text, nullptr)))
            << text;
    }
    // Each of these is refused: no digits at all, a comma, two points, nan or inf, hex, a doubled
    // sign, or an exponent without digits.
    for (const char* bad : {"", "-", ".", "1,5", "1.2.3", "nan", "inf", "0x10", "--1", "1e", "++1"}) {
        double value = 0;
        EXPECT_FALSE(gpx::ParseDecimal(bad, value)) << bad;
    }
}

TEST(GpxImport, WaypointFieldsMapOneByOne)
{
    struct Case {
        const char* what;
        const char* wpt;
        const char* name;
        double latitude, longitude;
        float altitude;
        int32_t symbol;
        PackedTime time;
    };
    const Case cases[] = {
        {"every field", R"(<wpt lat="55.75" lon="37.6"><ele>150</ele><time>2005-06-15T12:30:45Z</time>
            <name>P1</name><sym>Airport</sym></wpt>)",
         "P1", 55.75, 37.6, 150.0f, 27, kHalfPastTwelve},
        {"nothing but the position", R"(<wpt lat="-33.9" lon="-18.4"/>)", "", -33.9, -18.4, 0.0f, 0, 0},
        {"symbol names match without case", R"(<wpt lat="0" lon="0"><sym>campGROUND</sym></wpt>)", "", 0, 0,
         0.0f, 10, 0},
        {"the shared name takes the first number", R"(<wpt lat="0" lon="0"><sym>Shopping</sym></wpt>)", "", 0,
         0, 0.0f, 0, 0},
        {"an unknown symbol is 0", R"(<wpt lat="0" lon="0"><sym>Flag, Blue</sym></wpt>)", "", 0, 0, 0.0f, 0,
         0},
        {"a '+' sign and blanks around numbers", R"(<wpt lat=" +12.5 " lon="180"><ele> -3.25 </ele></wpt>)",
         "", 12.5, 180, -3.25f, 0, 0},
        {"fractional elevation kept as a float", R"(<wpt lat="1" lon="2"><ele>123.456789</ele></wpt>)", "", 1,
         2, 123.456789f, 0, 0},
        {"other elements are passed over",
         R"(<wpt lat="1" lon="2"><magvar>3</magvar><name>N</name><cmt>c</cmt>
            <desc>d</desc><link href="http://x"><text>t</text></link><sym>Rock</sym><type>t</type><fix>3d</fix></wpt>)",
         "N", 1, 2, 0.0f, 16, 0},
    };
    // Each case is a file holding a single waypoint; import always gives it index 0 and makes it
    // visible, whatever the file says.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Imported in = Import(Gpx11(c.wpt));
        ASSERT_TRUE(in.ok) << in.error;
        ASSERT_EQ(in.store->nWaypoints, 1);
        const Waypoint& w = in.store->waypoints[0];
        EXPECT_EQ(NameOf(w.name), c.name);
        EXPECT_EQ(w.latitude, c.latitude);
        EXPECT_EQ(w.longitude, c.longitude);
        EXPECT_EQ(w.altitude, c.altitude);
        EXPECT_EQ(w.symbol, c.symbol);
        EXPECT_EQ(w.time, c.time);
        EXPECT_EQ(w.index, 0);
        EXPECT_EQ(w.visible, 1);
    }
}

TEST(GpxImport, RoutesAndTracksKeepTheirPointsAndTracksGetTheirHeaders)
{
    // The track holds an empty segment between two segments of two points each, and a second track
    // holds no segment at all.
    Imported in = Import(Gpx11(R"(
        <rte><name>R</name>
          <rtept lat="1" lon="2"><ele>5</ele><name>A</name><sym>Bridge</sym></rtept>
          <rtept lat="3" lon="4"><time>2010-01-01T00:00:00Z</time></rtept>
        </rte>
        <trk><name>T</name>
          <trkseg><trkpt lat="0" lon="0"/><trkpt lat="0" lon="1"><time>2010-01-01T00:00:00Z</time></trkpt></trkseg>
          <trkseg/>
          <trkseg><trkpt lat="1" lon="1"><time>2010-01-01T00:10:00Z</time></trkpt><trkpt lat="2" lon="1"/></trkseg>
        </trk>
        <trk><name>Empty</name></trk>)"));
    ASSERT_TRUE(in.ok) << in.error;
    ASSERT_EQ(in.store->nRoutes, 1);
    const Route& r = in.store->routes[0];
    EXPECT_EQ(NameOf(r.name), "R");
    ASSERT_EQ(r.pointCount, 2);
    EXPECT_EQ(NameOf(r.points[0].name), "A");
    EXPECT_EQ(r.points[0].altitude, 5.0f);
    // The route point's <sym> becomes its number, in the same way as a waypoint's.
    EXPECT_EQ(r.points[0].symbol, 25);
    EXPECT_EQ(r.points[1].latitude, 3);
    EXPECT_EQ(r.points[1].time, Packed(2010, 1, 1, 0, 0, 0));

    ASSERT_EQ(in.store->nTracks, 2);
    const Track& t = in.store->tracks[0];
    EXPECT_EQ(NameOf(t.name), "T");
    ASSERT_EQ(t.pointCount, 4); // the segments joined in order, the second marked where it begins
    EXPECT_EQ(t.points[2].latitude, 1);
    EXPECT_EQ(t.points[3].latitude, 2);
    // Point 2 opens the third segment. The empty second segment leaves no mark of its own, and the
    // join is counted once for the track.
    EXPECT_TRUE(StartsSegment(t.points[2]));
    EXPECT_EQ(in.report.changes[GPX_SEGMENTS_JOINED], 1);
    // Start and end from the first and last timed points, not from the untimed ends.
    EXPECT_EQ(t.startTime, Packed(2010, 1, 1, 0, 0, 0));
    EXPECT_EQ(t.endTime, Packed(2010, 1, 1, 0, 10, 0));
    // One degree of the equator and one of a meridian on WGS 84; the way from one segment to the next
    // was not walked.
    EXPECT_NEAR(t.distance, EquatorArc(1) + MeridianArc(1, 2), 1e-3);
    // With no speeds in the file, the maximum stays 0.
    EXPECT_EQ(t.maxSpeed, 0);
    // A track with no segments is still imported, with its name and zero points.
    EXPECT_EQ(in.store->tracks[1].pointCount, 0);
    EXPECT_EQ(NameOf(in.store->tracks[1].name), "Empty");
}

TEST(GpxImport, TrackPointSpeedsComeFromGpx10OrAnExtension)
{
    struct Case {
        const char* file;
        double speeds[2];
        double maxSpeed;
    };
    const Case cases[] = {
        {"gpx10_speed.gpx", {1.25, 2.5}, 2.5}, // <speed> wins over a private element's
        {"garmin_speed.gpx", {6.75, 0}, 6.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Imported in = Import(ReadFileBytes(TestDataPath(std::string("gpx/") + c.file)));
        ASSERT_TRUE(in.ok) << in.error;
        ASSERT_EQ(in.store->nTracks, 1);
        const Track& t = in.store->tracks[0];
        // Only the points the track holds are compared; the expected speeds array has room for
        // two.
        for (int j = 0; j < t.pointCount; ++j)
            EXPECT_EQ(t.points[j].speed, c.speeds[j]) << "point " << j;
        EXPECT_EQ(t.maxSpeed, c.maxSpeed);
        // TrackPoint has no elevation field; in each of these files the dropped track elevations
        // give a count of 1.
        EXPECT_EQ(in.report.changes[GPX_TRACK_ELEVATIONS], 1);
    }
    // The files are read again to check a track point's time and the single waypoint's symbol and
    // altitude.
    Imported garmin = Import(ReadFileBytes(TestDataPath("gpx/garmin_speed.gpx")));
    EXPECT_EQ(garmin.store->tracks[0].points[0].time, Packed(2019, 7, 1, 8, 0, 0));
    Imported gpx10 = Import(ReadFileBytes(TestDataPath("gpx/gpx10_speed.gpx")));
    ASSERT_EQ(gpx10.store->nWaypoints, 1);
    EXPECT_EQ(gpx10.store->waypoints[0].symbol, 17);
    EXPECT_EQ(gpx10.store->waypoints[0].altitude, 12.5f);
}

TEST(GpxImport, PrefixesCdataEntitiesAndForeignExtensions)
{
    Imported in = Import(ReadFileBytes(TestDataPath("gpx/prefixed_cdata_entities.gpx")));
    ASSERT_TRUE(in.ok) << in.error;
    ASSERT_EQ(in.store->nWaypoints, 2); // the waypoint inside the extension is not one
    // Entity references and CDATA text become plain characters in the name; <1> is text here, not
    // a tag.
    EXPECT_EQ(NameOf(in.store->waypoints[0].name), "A&B <1>");
    // "Питер & <>\"'" in Windows-1251, cut to 15 bytes.
    EXPECT_EQ(NameOf(in.store->waypoints[1].name), "\xCF\xE8\xF2\xE5\xF0 & <>\"'");
    ASSERT_EQ(in.store->nRoutes, 1);
    EXPECT_EQ(in.store->routes[0].pointCount, 1);
    // The other program's elements in the first waypoint and in the route are not kept.
    EXPECT_EQ(in.report.changes[GPX_FIELDS_DROPPED], 2);
    // With the dropped-fields count cleared on a copy, AnyChange must find no other kind of
    // change.
    GpxImportReport others = in.report;
    others.changes[GPX_FIELDS_DROPPED] = 0;
    EXPECT_FALSE(others.AnyChange());
}

TEST(GpxImport, FieldsNoRecordKeepsAreCountedOncePerItem)
{
    Imported in = Import(Gpx11(
        "<metadata><desc>the file's own</desc></metadata>"
        "<wpt lat=\"0\" lon=\"0\"><name>A</name><cmt>c</cmt><desc>d</desc><link href=\"http://x\"/></wpt>"
        "<wpt lat=\"0\" lon=\"0\"><name>B</name><extensions><x:y xmlns:x=\"urn:x\"><desc>z</desc></x:y>"
        "</extensions></wpt>"
        "<rte><name>R</name><desc>route</desc><rtept lat=\"0\" lon=\"0\"><type>t</type></rtept></rte>"
        "<trk><name>T</name><trkseg><trkpt lat=\"0\" lon=\"0\"><hdop>2</hdop></trkpt></trkseg></trk>"));
    ASSERT_TRUE(in.ok) << in.error;
    // The first waypoint, the second (its value in another program's extension), the route, its
    // point and the track point; not the file's metadata.
    EXPECT_EQ(in.report.changes[GPX_FIELDS_DROPPED], 5);
    const std::vector<std::string> lines = GpxChangeLines(in.report);
    ASSERT_EQ(lines.size(), 1u);
    // There is one line, since only one kind of change has a count; the line names the kind and
    // gives its count.
    EXPECT_THAT(lines[0], HasSubstr("(description, comment, links, ...) were not kept: 5"));
}

TEST(GpxImport, Utf16WithAByteOrderMarkReadsLikeUtf8)
{
    const std::u16string text =
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
        u"<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
        u"<wpt lat=\"1\" lon=\"2\"><name>Москва</name></wpt></gpx>";
    for (bool bigEndian : {false, true}) {
        // The byte order mark alone tells the reader which order the bytes of each unit come in.
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t c : text) {
            // Every character here lies in one UTF-16 unit, so each becomes two bytes: high first
            // for big-endian, low first otherwise.
            const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
            bytes += bigEndian ? hi : lo;
            bytes += bigEndian ? lo : hi;
        }
        Imported in = Import(bytes);
        ASSERT_TRUE(in.ok) << in.error;
        ASSERT_EQ(in.store->nWaypoints, 1);
        // The Cyrillic name comes out as one Windows-1251 byte per letter.
        EXPECT_EQ(NameOf(in.store->waypoints[0].name), "\xCC\xEE\xF1\xEA\xE2\xE0");
    }
}

TEST(GpxImport, TimesAreTakenToUtcAndKeptOnlyIn2000To2063)
{
    struct Case {
        const char* text;
        PackedTime expected; // 0: no time
    };
    const Case cases[] = {
        {"2005-06-15T12:30:45Z", kHalfPastTwelve},
        {"2005-06-15T12:30:45.999Z", kHalfPastTwelve}, // fractions dropped, not rounded
        {"2005-06-15T14:30:45+02:00", kHalfPastTwelve},
        {"2005-06-15T07:00:45-05:30", kHalfPastTwelve},
        {"2005-06-15T12:30:45", kHalfPastTwelve}, // no offset: taken as UTC
        {"2005-06-16T00:30:00+12:00", Packed(2005, 6, 15, 12, 30, 0)},
        {"2004-02-28T23:30:00-01:00", Packed(2004, 2, 29, 0, 30, 0)}, // over a leap day
        {"1999-12-31T23:30:00-01:00", Packed(2000, 1, 1, 0, 30, 0)},  // the offset brings it into range
        {"2000-01-01T00:30:00+01:00", 0},                             // ... or out of it
        {"2063-12-31T23:59:59Z", Packed(2063, 12, 31, 23, 59, 59)},
        {"2064-01-01T00:00:00Z", 0},
        {"1995-05-05T05:05:05Z", 0},
        {"2005-02-30T00:00:00Z", 0},
        {"2005-06-15T24:00:00Z", 0},
        {"yesterday", 0},
        {"2005-06-15", 0},
    };
    // The offset is taken away before the range check. For example, 14:30:45+02:00 becomes
    // 12:30:45 UTC, and 1999-12-31T23:30:00-01:00 becomes a time on the first of January 2000,
    // which is in range.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Imported in =
            Import(Gpx11(std::string("<wpt lat=\"0\" lon=\"0\"><time>") + c.text + "</time></wpt>"));
        ASSERT_TRUE(in.ok) << in.error;
        EXPECT_EQ(in.store->waypoints[0].time, c.expected);
        // Every time that ends up as 0 counts once as dropped, including text that is not a
        // date-time at all.
        EXPECT_EQ(in.report.changes[GPX_TIMES_DROPPED], c.expected == 0 ? 1 : 0);
    }
}

TEST(GpxImport, NamesBecomeWindows1251OfAtMost15BytesWithoutCommas)
{
    struct Case {
        const char* what;
        const char* utf8;
        const char* expected;
        GpxChange change; // GPX_CHANGE_KINDS: none
    };
    const Case cases[] = {
        {"plain", "Camp 1", "Camp 1", GPX_CHANGE_KINDS},
        {"Cyrillic and the euro sign", "Дом €", "\xC4\xEE\xEC \x88", GPX_CHANGE_KINDS},
        {"blanks around are dropped", "  Dom \n", "Dom", GPX_CHANGE_KINDS},
        {"exactly 15 bytes", "ABCDEFGHIJKLMNO", "ABCDEFGHIJKLMNO", GPX_CHANGE_KINDS},
        {"16 bytes cut", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO", GPX_NAMES_SHORTENED},
        {"15 Cyrillic letters fit", "Абвгдеёжзийклмн",
         "\xC0\xE1\xE2\xE3\xE4\xE5\xB8\xE6\xE7\xE8\xE9\xEA\xEB\xEC\xED", GPX_CHANGE_KINDS},
        {"characters the code page lacks", "東京 Tokyo", "?? Tokyo", GPX_NAMES_UNMAPPED},
        {"commas", "a,b,c", "a.b.c", GPX_NAMES_COMMAS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same text names a waypoint and a track, so each change kind is expected twice.
        Imported in = Import(Gpx11(std::string("<wpt lat=\"0\" lon=\"0\"><name>") + c.utf8 +
                                   "</name></wpt><trk><name>" + c.utf8 + "</name></trk>"));
        ASSERT_TRUE(in.ok) << in.error;
        EXPECT_EQ(NameOf(in.store->waypoints[0].name), c.expected);
        EXPECT_EQ(NameOf(in.store->tracks[0].name), c.expected);
        for (int kind = 0; kind < GPX_CHANGE_KINDS; ++kind)
            EXPECT_EQ(in.report.changes[kind], kind == c.change ? 2 : 0) << "change " << kind;
    }
}

// An element's text is kept only as far as it can matter; blanks before it do not count against that.
TEST(GpxImport, LongTextsAreReadAsFarAsTheyMatter)
{
    const std::string blanks(5000, ' ');
    const std::string longName = std::string(2'000'000, 'N');
    const std::string longTime = "2024-05-06T07:08:09Z" + std::string(3000, '0');
    // The first waypoint's name and elevation are padded with 5000 blanks on each side. The second
    // has a two-million-byte name and a valid time followed by 3000 more digits.
    Imported in = Import(Gpx11("<wpt lat=\"0\" lon=\"0\"><name>" + blanks + "Far" + blanks + "</name><ele>" +
                               blanks + "12.5" + blanks +
                               "</ele></wpt>"
                               "<wpt lat=\"0\" lon=\"0\"><name>" +
                               longName + "</name><time>" + longTime + "</time></wpt>"));
    ASSERT_TRUE(in.ok) << in.error;
    EXPECT_EQ(NameOf(in.store->waypoints[0].name), "Far");
    EXPECT_EQ(in.store->waypoints[0].altitude, 12.5f);
    // The long name is cut to its first 15 bytes and counted once as shortened.
    EXPECT_EQ(NameOf(in.store->waypoints[1].name), std::string(15, 'N'));
    // The time with trailing digits is not taken as a time, so it counts as dropped.
    EXPECT_EQ(in.store->waypoints[1].time, 0u);
    EXPECT_EQ(in.report.changes[GPX_NAMES_SHORTENED], 1);
    EXPECT_EQ(in.report.changes[GPX_TIMES_DROPPED], 1);
}

TEST(GpxImport, LongTracksAndRoutesContinueInFurtherItemsNamedInSequence)
{
    std::string body = "<trk><name>Long way to Omsk</name><trkseg>";
    // 4500 points with latitude rising by 0.0001 each step and speeds cycling from 0 to 9. One
    // track of 2000 points follows, then a route of 201 points.
    for (int j = 0; j < 4500; ++j)
        body += "<trkpt lat=\"" + std::to_string(j * 0.0001) + "\" lon=\"0\"><ele>1</ele><speed>" +
                std::to_string(j % 10) + "</speed></trkpt>";
    body += "</trkseg></trk><trk><name>Short</name><trkseg>";
    for (int j = 0; j < 2000; ++j)
        body += "<trkpt lat=\"0\" lon=\"0\"/>";
    body += "</trkseg></trk><rte><name>R</name>";
    for (int j = 0; j < 201; ++j)
        body += "<rtept lat=\"" + std::to_string(j * 0.1) + "\" lon=\"0\"/>";
    body += "</rte>";
    std::string text = Gpx11(body);
    Imported in = Import(text);
    ASSERT_TRUE(in.ok) << in.error;

    ASSERT_EQ(in.store->nTracks, 4);
    const int expectedCounts[] = {2000, 2000, 500, 2000};
    // The part number " 1/3" must fit in 15 bytes with the name, so "Long way to Omsk" gives way
    // to it. 11 bytes of name plus 4 of suffix make 15, and this cut is the one
    // GPX_NAMES_SHORTENED counts.
    const char* expectedNames[] = {"Long way to 1/3", "Long way to 2/3", "Long way to 3/3", "Short"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Track& t = in.store->tracks[i];
        EXPECT_EQ(t.pointCount, expectedCounts[i]);
        EXPECT_EQ(NameOf(t.name), expectedNames[i]);
        // The parts take the following track slots and indexes in order, and the short track after
        // them comes last.
        EXPECT_EQ(t.index, i);
    }
    // Each part continues where the one before ended, and has its own header.
    EXPECT_DOUBLE_EQ(in.store->tracks[1].points[0].latitude, 0.2);
    // The third part holds points 4000 to 4499. Its distance is the meridian arc over just those
    // points, and its maximum speed is the largest of its own, 9.
    EXPECT_NEAR(in.store->tracks[2].distance, MeridianArc(0.4, 0.4499), 1e-3);
    EXPECT_EQ(in.store->tracks[2].maxSpeed, 9);

    ASSERT_EQ(in.store->nRoutes, 3);
    EXPECT_EQ(in.store->routes[0].pointCount, 100);
    EXPECT_EQ(in.store->routes[1].pointCount, 100);
    // 201 points make two full routes of 100 and one of a single point, which is point 200 at
    // latitude 20.
    EXPECT_EQ(in.store->routes[2].pointCount, 1);
    EXPECT_DOUBLE_EQ(in.store->routes[2].points[0].latitude, 20);
    EXPECT_EQ(NameOf(in.store->routes[0].name), "R 1/3");

    EXPECT_EQ(in.report.changes[GPX_TRACKS_SPLIT], 1);
    EXPECT_EQ(in.report.extraTracks, 2);
    EXPECT_EQ(in.report.changes[GPX_ROUTES_SPLIT], 1);
    EXPECT_EQ(in.report.extraRoutes, 2);
    EXPECT_EQ(in.report.changes[GPX_TRACK_ELEVATIONS], 1);
    EXPECT_EQ(in.report.changes[GPX_NAMES_SHORTENED], 1);
    const std::vector<std::string> lines = GpxChangeLines(in.report);
    // There are four lines, one for each kind with a count: tracks split, routes split, track
    // elevations and names shortened. The split line is third.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[2],
                HasSubstr("tracks of more than 2000 points continued in further tracks: 1 (2 tracks added)"));
}

TEST(GpxImport, BrokenOrHostileFilesAreRefusedNamingFileAndLineAndChangeNothing)
{
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    const std::string laughs =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [\n<!ENTITY a \"aaaaaaaaaa\">\n"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n]>\n"
        "<gpx version=\"1.1\" creator=\"t\"><wpt lat=\"0\" lon=\"0\"><name>&b;</name></wpt></gpx>";
    const std::string external =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [\n<!ENTITY x SYSTEM \"file:///etc/passwd\">\n]>\n"
        "<gpx version=\"1.1\" creator=\"t\"><wpt lat=\"0\" lon=\"0\"><name>&x;</name></wpt></gpx>";
    const std::string externalDtd =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx SYSTEM \"file:///etc/passwd\">\n"
        "<gpx version=\"1.1\" creator=\"t\"><wpt lat=\"0\" lon=\"0\"><name>&x;</name></wpt></gpx>";
    const std::string attributeDefaults =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx [\n<!ATTLIST wpt lat CDATA \"12\" lon CDATA \"34\">\n]>\n"
        "<gpx version=\"1.1\" creator=\"t\"><wpt/></gpx>";
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep = "<e>" + deep + "</e>";
    // What does not fit is refused where it stops fitting, before the broken end is read.
    std::string fiftyOneTracks;
    for (int i = 0; i < MAX_TRACKS; ++i)
        fiftyOneTracks += "<trk/>";
    fiftyOneTracks += "\n<trk/>\n<trk></broken>";
    std::string longRoute = "<rte>";
    for (int i = 0; i < MAX_ROUTES * MAX_ROUTE_POINTS; ++i)
        longRoute += "<rtept lat=\"0\" lon=\"0\"/>";
    longRoute += "\n<rtept lat=\"0\" lon=\"0\"/>\n</broken>";
    std::string tooMany = "<gpx version=\"1.1\" creator=\"t\">";
    for (int i = 0; i < MAX_WAYPOINTS + 1; ++i)
        tooMany += "<wpt lat=\"0\" lon=\"0\"/>";
    for (int i = 0; i < 3; ++i) {
        tooMany += "<trk><trkseg>";
        for (int j = 0; j < 2001; ++j)
            tooMany += "<trkpt lat=\"0\" lon=\"0\"/>";
        tooMany += "</trkseg></trk>";
    }
    tooMany += "</gpx>";
    const Case cases[] = {
        {"not XML", "hello", "in.gpx:1: no XML element: not a GPX file"},
        {"an unclosed element", Gpx11("<wpt lat=\"0\" lon=\"0\">"), "in.gpx:4: "},
        {"a mismatched tag", Gpx11("<wpt lat=\"0\" lon=\"0\"></trk>"),
         "in.gpx:3: Opening and ending tag mismatch: wpt line 3 and trk"},
        {"an empty file", "", "in.gpx:1: the file is empty"},
        {"another root", "<kml><wpt lat=\"0\" lon=\"0\"/></kml>",
         "in.gpx:1: the root element is <kml>, not <gpx>"},
        {"no latitude", Gpx11("<wpt lon=\"0\"/>"), "in.gpx:3: <wpt> has no lat attribute"},
        {"no longitude", Gpx11("<rte><rtept lat=\"0\"/></rte>"), "in.gpx:3: <rtept> has no lon attribute"},
        {"latitude out of range", Gpx11("<trk><trkseg>\n<trkpt lat=\"90.5\" lon=\"0\"/></trkseg></trk>"),
         "in.gpx:4: <trkpt> lat=\"90.5\" lies outside -90..90"},
        {"longitude out of range", Gpx11("<wpt lat=\"0\" lon=\"-180.01\"/>"),
         "in.gpx:3: <wpt> lon=\"-180.01\" lies outside -180..180"},
        {"latitude not a number", Gpx11("<wpt lat=\"north\" lon=\"0\"/>"),
         "in.gpx:3: <wpt> lat=\"north\" is not a number"},
        {"latitude NaN", Gpx11("<wpt lat=\"nan\" lon=\"0\"/>"), "is not a number"},
        {"entity expansion", laughs,
         "in.gpx:2: the DOCTYPE declares elements, attributes or entities ([...])"},
        {"an external entity", external, "in.gpx:2: the DOCTYPE declares elements, attributes or entities"},
        {"attribute defaults would place a <wpt> without coordinates", attributeDefaults,
         "in.gpx:2: the DOCTYPE declares elements, attributes or entities"},
        {"an empty internal subset", "<?xml version=\"1.0\"?>\n<!DOCTYPE gpx []>\n<gpx version=\"1.1\"/>",
         "in.gpx:2: the DOCTYPE declares"},
        {"an exponent no double holds", Gpx11("<wpt lat=\"1e-400\" lon=\"0\"/>"),
         "in.gpx:3: <wpt> lat=\"1e-400\" has an exponent too large or too small for any number"},
        {"an empty coordinate", Gpx11("<wpt lat=\"0\" lon=\" \"/>"), "in.gpx:3: <wpt> lon=\" \" is empty"},
        {"a comment over the parser's limit", Gpx11("<!--" + std::string(10'500'000, 'c') + "-->"),
         "in.gpx:3: a tag with its attributes, a comment, a CDATA section or a processing instruction runs "
         "over 10000000 bytes"},
        {"an attribute over the parser's limit",
         Gpx11("<wpt lat=\"0\" lon=\"0\" x=\"" + std::string(10'500'000, 'a') + "\"/>"),
         "in.gpx:3: a tag with its attributes"},
        {"nesting beyond any GPX", Gpx11(deep), "in.gpx:3: elements nested more than 256 deep"},
        {"an entity from an external DTD", externalDtd, "in.gpx:3: undefined entity"},
        {"a damaged molvar extension",
         Gpx11(
             "<wpt lat=\"0\" lon=\"0\"><extensions><m:point xmlns:m=\"urn:tarnwick:molvar:gpx:1\" sym=\"x\"/>"
             "</extensions></wpt>"),
         "in.gpx:3: molvar extension: sym is not a valid value"},
        {"more waypoints than free slots", tooMany,
         "in.gpx:1: the PC store has no room for it: it needs at least 5000 waypoint slots; 4999 are free"},
        {"more tracks than free slots", Gpx11(fiftyOneTracks),
         "in.gpx:4: the PC store has no room for it: it needs at least 51 track slots; 50 are free"},
        {"a route split into more routes than free slots", Gpx11(longRoute),
         "in.gpx:4: the PC store has no room for it: it needs at least 101 route slots; 100 are free"},
    };
    auto store = std::make_unique<LocalStore>();
    // Every byte is set to one pattern, with counts chosen by hand, so any write to the store,
    // even a refused one, would show up in SameBytes.
    std::memset(store.get(), 0x5A, sizeof(LocalStore));
    // One waypoint is held already, which leaves one slot fewer than MAX_WAYPOINTS free, as the
    // waypoint message expects.
    store->nWaypoints = 1;
    store->nRoutes = 0;
    store->nTracks = 0;
    const auto before = CopyOf(*store);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GpxImportReport report;
        std::string error;
        EXPECT_FALSE(ImportGpxText(c.text, "in.gpx", *store, report, error));
        EXPECT_THAT(error, HasSubstr(c.message));
        // Each refusal must leave every byte as it was, counts and slots alike.
        EXPECT_TRUE(SameBytes(*store, *before));
    }
}

TEST(GpxImport, RoomIsCountedAgainstWhatTheStoreHoldsAndTheStoreCanFillExactly)
{
    auto store = std::make_unique<LocalStore>();
    std::memset(store.get(), 0, sizeof(LocalStore));
    // Two waypoint slots and one track slot are left, so a file with exactly that many must fit.
    store->nWaypoints = MAX_WAYPOINTS - 2;
    store->nTracks = MAX_TRACKS - 1;
    const std::string twoWaypointsOneTrack =
        Gpx11("<wpt lat=\"1\" lon=\"1\"/><wpt lat=\"2\" lon=\"2\"/><trk><trkseg/></trk>");
    GpxImportReport report;
    std::string error;
    ASSERT_TRUE(ImportGpxText(twoWaypointsOneTrack, "a.gpx", *store, report, error)) << error;
    EXPECT_EQ(store->nWaypoints, MAX_WAYPOINTS);
    EXPECT_EQ(store->nTracks, MAX_TRACKS);
    EXPECT_EQ(store->waypoints[MAX_WAYPOINTS - 1].latitude, 2);
    // New records take indexes that follow on from those already held.
    EXPECT_EQ(store->waypoints[MAX_WAYPOINTS - 1].index, MAX_WAYPOINTS - 1);
    EXPECT_FALSE(ImportGpxText(Gpx11("<wpt lat=\"1\" lon=\"1\"/>"), "b.gpx", *store, report, error));
    EXPECT_THAT(error,
                HasSubstr("b.gpx:3: the PC store has no room for it: it needs at least 1 waypoint slot; "
                          "0 are free"));
}

TEST(GpxImport, SeveralFilesAreAllOrNothing)
{
    TempDir dir;
    WriteFileBytes(dir.File("good.gpx"), Gpx11("<wpt lat=\"1\" lon=\"1\"><name>G</name></wpt>"));
    WriteFileBytes(dir.File("bad.gpx"), Gpx11("<wpt lat=\"1\"/>"));
    auto store = std::make_unique<LocalStore>();
    std::memset(store.get(), 0, sizeof(LocalStore));
    GpxImportReport report;
    std::string error;
    // The good file's waypoint is not kept when a later file in the same call fails.
    EXPECT_FALSE(ImportGpxFiles({dir.File("good.gpx"), dir.File("bad.gpx")}, *store, report, error));
    EXPECT_THAT(error, HasSubstr(dir.File("bad.gpx") + ":3: <wpt> has no lon attribute"));
    EXPECT_EQ(store->nWaypoints, 0);
    EXPECT_FALSE(ImportGpxFiles({dir.File("missing.gpx")}, *store, report, error));
    EXPECT_THAT(error, HasSubstr("cannot open " + dir.File("missing.gpx")));
    // The same file given twice is imported twice.
    ASSERT_TRUE(ImportGpxFiles({dir.File("good.gpx"), dir.File("good.gpx")}, *store, report, error)) << error;
    EXPECT_EQ(store->nWaypoints, 2);
}

TEST(GpxExport, WritesPlainDecimalsUtcTimesAndLongitudesInTheSchemaRange)
{
    auto store = std::make_unique<LocalStore>();
    std::memset(store.get(), 0, sizeof(LocalStore));
    store->nWaypoints = 3;
    // The lon attribute cannot hold 180 in the range export keeps, so it must read -180, while the
    // extension keeps the value exactly. 1e-7 must print as a plain decimal.
    store->waypoints[0] = MakeWaypoint("A&B<\"", 0.0000001, 180.0, 1e-7f, 27, kHalfPastTwelve);
    // Longitude far out of range, a huge altitude, a symbol with no name and a time with every bit
    // set all go into the file without stopping the export.
    store->waypoints[1] = MakeWaypoint("\xC4\xEE\xEC", -89.99999999, 123456789.0, 3e10f, 99, 0xFFFFFFFF);
    // Values as small as 1e-300 and negative zero still must print without an exponent.
    store->waypoints[2] = MakeWaypoint("", 1e-300, -1e-300, -0.0f, -1, 0);
    const std::string gpx = BuildGpx(*store);
    EXPECT_THAT(gpx, HasSubstr("creator=\"molvar "));
    EXPECT_THAT(
        gpx, HasSubstr("<wpt lat=\"0.0000001\" lon=\"-180\"><ele>0.0000001</ele>"
                       "<time>2005-06-15T12:30:45Z</time><name>A&amp;B&lt;&quot;</name><sym>Airport</sym>"));
    EXPECT_THAT(gpx, HasSubstr("<name>Дом</name>"));
    EXPECT_THAT(gpx, HasSubstr("lon=\"180\"")); // the exact value, in molvar's extension
    EXPECT_THAT(gpx, HasSubstr("time=\"4294967295\""));
    // No exponent anywhere in GPX's own numbers (molvar's extension may use one).
    const std::regex number("<wpt lat=\"([^\"]*)\" lon=\"([^\"]*)\">|<ele>([^<]*)</ele>");
    const std::regex decimal("-?[0-9]+(\\.[0-9]+)?");
    int numbers = 0;
    for (std::sregex_iterator it(gpx.begin(), gpx.end(), number), end; it != end; ++it)
        for (int group = 1; group <= 3; ++group)
            if ((*it)[group].matched) {
                ++numbers;
                EXPECT_TRUE(std::regex_match((*it)[group].str(), decimal)) << (*it)[group].str();
            }
    // Three waypoints give lat and lon each, and each writes one <ele>, even for negative zero, so
    // nine numbers must match.
    EXPECT_EQ(numbers, 3 * 2 + 3);
}

TEST(GpxExport, ImportOfAnExportGivesBackEveryFieldExactly)
{
    const auto store = RandomFullStore(20261216);

    Imported back = Import(BuildGpx(*store), "export.gpx");
    ASSERT_TRUE(back.ok) << back.error;
    // Nothing counts as changed: names of any bytes, NaN bits, out-of-range symbols and invalid
    // times all come back.
    EXPECT_FALSE(back.report.AnyChange());
    const LocalStore& s = *store;
    const LocalStore& b = *back.store;
    // Index and visible are left out; import sets them itself.
    auto samePoint = [](const Waypoint& a, const Waypoint& c) {
        return NameOf(a.name) == NameOf(c.name) && Bits(a.latitude) == Bits(c.latitude) &&
               Bits(a.longitude) == Bits(c.longitude) && Bits(a.altitude) == Bits(c.altitude) &&
               a.symbol == c.symbol && a.time == c.time;
    };
    ASSERT_EQ(b.nWaypoints, s.nWaypoints);
    for (int i = 0; i < s.nWaypoints; ++i)
        ASSERT_TRUE(samePoint(s.waypoints[i], b.waypoints[i])) << "waypoint " << i;
    ASSERT_EQ(b.nRoutes, s.nRoutes);
    for (int r = 0; r < s.nRoutes; ++r) {
        ASSERT_EQ(NameOf(b.routes[r].name), NameOf(s.routes[r].name)) << "route " << r;
        ASSERT_EQ(b.routes[r].pointCount, s.routes[r].pointCount) << "route " << r;
        for (int j = 0; j < s.routes[r].pointCount; ++j)
            ASSERT_TRUE(samePoint(s.routes[r].points[j], b.routes[r].points[j]))
                << "route " << r << " point " << j;
    }
    ASSERT_EQ(b.nTracks, s.nTracks);
    for (int t = 0; t < s.nTracks; ++t) {
        const Track& x = s.tracks[t];
        const Track& y = b.tracks[t];
        ASSERT_EQ(NameOf(y.name), NameOf(x.name)) << "track " << t;
        ASSERT_EQ(y.startTime, x.startTime) << "track " << t;
        ASSERT_EQ(y.endTime, x.endTime) << "track " << t;
        ASSERT_EQ(Bits(y.distance), Bits(x.distance)) << "track " << t;
        ASSERT_EQ(Bits(y.maxSpeed), Bits(x.maxSpeed)) << "track " << t;
        ASSERT_EQ(y.pointCount, x.pointCount) << "track " << t;
        for (int j = 0; j < x.pointCount; ++j) {
            const TrackPoint& p = x.points[j];
            const TrackPoint& q = y.points[j];
            ASSERT_TRUE(Bits(p.latitude) == Bits(q.latitude) && Bits(p.longitude) == Bits(q.longitude) &&
                        Bits(p.speed) == Bits(q.speed) && p.time == q.time)
                << "track " << t << " point " << j;
        }
    }
}

TEST(GpxImport, CutOrConvertedNamesThatWouldBeEqualGetANumericEnding)
{
    // Names already in the store's collections.
    const char* const existing = "ABCDEFGHIJKLMNO";
    struct Case {
        const char* what;
        std::vector<const char*> names;    // the file's, UTF-8
        // Expected names are written in UTF-8 and converted with cp below, so each can be checked
        // against the 15-byte limit.
        std::vector<const char*> expected; // the records', UTF-8 of the Windows-1251 bytes
        int renamed;
    };
    const Case cases[] = {
        {"thirty of one long name, here three",
         {"Смотровая площадка", "Смотровая площадка", "Смотровая площадка"},
         {"Смотровая площа", "Смотровая пло~2", "Смотровая пло~3"},
         2},
        {"a name unchanged keeps its own, the cut ones give way",
         {"Озеро Светлое 16", "Озеро Светлое 106", "Озеро Светлое 1"},
         {"Озеро Светлое~2", "Озеро Светлое~3", "Озеро Светлое 1"},
         2},
        {"a name the store holds already", {"ABCDEFGHIJKLMNOP"}, {"ABCDEFGHIJKLM~2"}, 1},
        {"plain letters meeting the name they became", {"Cafe", "Café"}, {"Cafe", "Cafe~2"}, 1},
        {"a comma meeting a point", {"a.b", "a,b"}, {"a.b", "a.b~2"}, 1},
        {"equal names from the file stay equal", {"Camp", "Camp"}, {"Camp", "Camp"}, 0},
        {"a blank before the ending is dropped",
         {"ABCDEFGHIJKL MNOP", "ABCDEFGHIJKL MNOQ"},
         {"ABCDEFGHIJKL MN", "ABCDEFGHIJKL~2"},
         1},
    };
    auto cp = [](const char* utf8) {
        std::string bytes;
        Utf8ToCp1251(utf8, bytes);
        return bytes;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string waypoints, routes, tracks;
        for (const char* name : c.names) {
            waypoints += std::string("<wpt lat=\"0\" lon=\"0\"><name>") + name + "</name></wpt>";
            routes += std::string("<rte><name>") + name + "</name></rte>";
            tracks += std::string("<trk><name>") + name + "</name></trk>";
        }
        Imported in;
        std::memset(in.store.get(), 0, sizeof(LocalStore));
        LocalStore& s = *in.store;
        // One record in each collection already holds the 15-byte name, so file names cut down to
        // it must give way.
        std::strcpy(s.waypoints[0].name, existing);
        std::strcpy(s.routes[0].name, existing);
        std::strcpy(s.tracks[0].name, existing);
        s.nWaypoints = s.nRoutes = s.nTracks = 1;
        in.ok = ImportGpxText(Gpx11(waypoints + routes + tracks), "t.gpx", s, in.report, in.error);
        ASSERT_TRUE(in.ok) << in.error;
        ASSERT_EQ(s.nWaypoints, 1 + static_cast<int>(c.names.size()));
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const std::string expected = cp(c.expected[i]);
            ASSERT_LE(expected.size(), 15u);
            EXPECT_EQ(NameOf(s.waypoints[1 + i].name), expected) << "waypoint " << i;
            EXPECT_EQ(NameOf(s.routes[1 + i].name), expected) << "route " << i;
            EXPECT_EQ(NameOf(s.tracks[1 + i].name), expected) << "track " << i;
        }
        // A rename happens in each of the waypoints, routes and tracks, so the count is three
        // times the case's number.
        EXPECT_EQ(in.report.changes[GPX_NAMES_UNIQUE], 3 * c.renamed);
    }
}

TEST(GpxImport, AccentedLettersBecomePlainOnes)
{
    struct Case {
        const char* utf8;
        const char* expected;
        bool plain, unmapped;
    } cases[] = {
        {"Café", "Cafe", true, false},
        {"Łódź", "Lodz", true, false},
        {"Straße", "Stra?e", false, true},
        {"Øresund æ", "Oresund ?", true, true},
        {"Дом Café", "\xC4\xEE\xEC Cafe", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        Imported in =
            Import(Gpx11(std::string("<wpt lat=\"0\" lon=\"0\"><name>") + c.utf8 + "</name></wpt>"));
        ASSERT_TRUE(in.ok) << in.error;
        EXPECT_EQ(NameOf(in.store->waypoints[0].name), c.expected);
        EXPECT_EQ(in.report.changes[GPX_NAMES_PLAIN], c.plain ? 1 : 0);
        EXPECT_EQ(in.report.changes[GPX_NAMES_UNMAPPED], c.unmapped ? 1 : 0);
    }
}

namespace {

// Geodesic distance on WGS 84 from GeographicLib's own inverse, apart from the reader's.
double Geodesic(double lat1, double lon1, double lat2, double lon2)
{
    double metres = 0;
    // Inverse writes the distance between the points into its last argument.
    GeographicLib::Geodesic::WGS84().Inverse(lat1, lon1, lat2, lon2, metres);
    return metres;
}

} // namespace

TEST(GpxImport, SegmentsStayOneTrackWithoutTheGapsInItsDistance)
{
    // Two days of a walk: the second segment starts 49 km north of where the first ended.
    const double pts[][2] = {{55.0, 37.0}, {55.001, 37.001}, {55.002, 37.0}, {55.45, 37.0}, {55.451, 37.002}};
    auto trkpt = [&](int i) {
        return "<trkpt lat=\"" + std::to_string(pts[i][0]) + "\" lon=\"" + std::to_string(pts[i][1]) + "\"/>";
    };
    const std::string body = "<trk><name>Two days</name><trkseg>" + trkpt(0) + trkpt(1) + trkpt(2) +
                             "</trkseg><trkseg></trkseg><trkseg>" + trkpt(3) + trkpt(4) +
                             "</trkseg></trk><trk><name>One</name><trkseg>" + trkpt(0) + trkpt(1) +
                             "</trkseg></trk>";
    Imported in = Import(Gpx11(body));
    ASSERT_TRUE(in.ok) << in.error;
    ASSERT_EQ(in.store->nTracks, 2);
    const Track& t = in.store->tracks[0];
    ASSERT_EQ(t.pointCount, 5);
    const double walked = Geodesic(55.0, 37.0, 55.001, 37.001) + Geodesic(55.001, 37.001, 55.002, 37.0) +
                          Geodesic(55.45, 37.0, 55.451, 37.002);
    const double gap = Geodesic(55.002, 37.0, 55.45, 37.0);
    // This guards the setup: the gap is large enough that counting it would be plain to see in the
    // distance.
    ASSERT_GT(gap, 49000.0);
    EXPECT_NEAR(t.distance, walked, 3e-3); // 1 mm a leg
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ(StartsSegment(t.points[j]), j == 3) << j; // the empty segment makes no break
    EXPECT_EQ(in.report.changes[GPX_SEGMENTS_JOINED], 1);
    // A track of one segment marks no point as a break.
    EXPECT_FALSE(StartsSegment(in.store->tracks[1].points[1]));

    // The breaks are written back, and read back.
    const std::string gpx = BuildGpx(*in.store);
    size_t segments = 0;
    // Track 0 writes two <trkseg> elements, since the empty segment is not written, and track 1
    // writes one, so three in all.
    for (size_t at = 0; (at = gpx.find("<trkseg>", at)) != std::string::npos; ++at)
        ++segments;
    EXPECT_EQ(segments, 3u);
    Imported back = Import(gpx);
    ASSERT_TRUE(back.ok) << back.error;
    for (int j = 0; j < 5; ++j)
        EXPECT_EQ(StartsSegment(back.store->tracks[0].points[j]), j == 3) << j;
    // After export and import again, the track's distance is equal to the bit.
    EXPECT_EQ(back.store->tracks[0].distance, t.distance);
}
