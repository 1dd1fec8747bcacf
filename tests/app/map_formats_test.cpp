// KML, KMZ and GeoJSON: full stores through each format and back, what other programs write, and the
// files the readers must refuse.
#include "app/geojson_format.h"
#include "app/import_content.h"
#include "app/kml_format.h"
#include "fixtures.h"
#include "map_formats_support.h"

#include <gmock/gmock.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace mapformats;
using ::testing::HasSubstr;

namespace {

// A zip of the entries, in order, deflated (or stored as they are).
std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries,
                    zip_int32_t method = ZIP_CM_DEFLATE)
{
    // The archive is built in a libzip buffer. zip_source_keep holds the source past zip_close, so
    // its bytes can still be read. ZIP_FL_ENC_UTF_8 marks each name as UTF-8.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
    zip_source_keep(target);
    for (const auto& [name, bytes] : entries) {
        zip_source_t* s = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8);
        // Level 9 for deflate and 0 for stored entries, which take no level.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method,
                                 method == ZIP_CM_DEFLATE ? 9 : 0);
    }
    EXPECT_EQ(zip_close(archive), 0);
    zip_source_open(target);
    zip_stat_t st;
    zip_source_stat(target, &st);
    // The source's stat gives the size of the finished archive, which is read back whole.
    std::string out(st.size, '\0');
    zip_source_read(target, out.data(), st.size);
    zip_source_close(target);
    zip_source_free(target);
    zip_error_fini(&error);
    return out;
}

std::string Kml(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\" "
           "xmlns:gx=\"http://www.google.com/kml/ext/2.2\"><Document>\n" +
           body + "\n</Document></kml>\n";
}

// A store that already holds something, so a refusal can be seen to leave it as it was.
std::unique_ptr<LocalStore> SomeStore()
{
    // The sample records give a refusal something to leave untouched.
    auto store = EmptyStore();
    FillSampleStore(*store);
    return store;
}

// fragment is a substring the error must contain, not the whole message.
struct Refusal {
    const char* what;
    std::string text;
    std::string fragment;
};

void ExpectRefused(const char* format, const std::vector<Refusal>& cases)
{
    // Each case imports into a filled store and checks three things: the error contains the
    // fragment, it begins with the source name (rfind at 0 is a prefix test), and the store is
    // byte for byte what it was before. A refused file must change nothing.
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = SomeStore();
        const auto before = CopyOf(*store);
        GpxImportReport report;
        std::string error;
        EXPECT_FALSE(ImportBytes(c.text, "hostile.file", *FindFormat(format), *store, report, error));
        EXPECT_THAT(error, HasSubstr(c.fragment));
        EXPECT_EQ(error.rfind("hostile.file", 0), 0u) << error;
        EXPECT_TRUE(SameBytes(*store, *before));
    }
}

struct Accepted {
    const char* what;
    std::string text;
    std::function<void(const LocalStore&, const GpxImportReport&)> check;
};

void ExpectAccepted(const char* format, const std::vector<Accepted>& cases)
{
    // The ASSERT stops the remaining cases at the first file that fails to import, since check
    // would have no store to look at.
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.what);
        GpxImportReport report;
        std::string error;
        auto store = Imported(c.text, format, report, error);
        ASSERT_TRUE(store) << error;
        c.check(*store, report);
    }
}

// 12:30:45 UTC. The KML case's 14:30:45+02:00 is the same instant.
const PackedTime kNoon = TimeOf(2005, 6, 15, 12, 30, 45);

} // namespace

TEST(MapFormats, FullStoreComesBackThroughEachFormat)
{
    const auto store = FullStore(30);
    TempDir dir;
    for (const char* id : {"kml", "kmz", "geojson"}) {
        SCOPED_TRACE(id);
        const FileFormat& format = *FindFormat(id);
        // The file name takes its suffix from the first '.' in the format's extensions text.
        const std::string path = dir.File(std::string("full") + std::strchr(format.extensions, '.'));
        std::string error;
        ASSERT_TRUE(ExportFile(path, format, *store, error)) << error;
        auto back = EmptyStore();
        GpxImportReport report;
        // The content tells the format.
        const std::string renamed = dir.File(std::string("full-") + id + ".data");
        // The file is renamed to a ".data" name, so ImportFiles can only tell the format from the
        // bytes.
        std::rename(path.c_str(), renamed.c_str());
        ASSERT_TRUE(ImportFiles({renamed}, nullptr, *back, report, error)) << error;
        // Nothing had to change; a track of segments is counted as read into one record whatever the format.
        int segmented = 0;
        // Counts the tracks that have at least one segment start. The report must count exactly
        // that many joined tracks and nothing of any other kind.
        for (int t = 0; t < store->nTracks; ++t)
            segmented +=
                std::any_of(store->tracks[t].points, store->tracks[t].points + store->tracks[t].pointCount,
                            [](const TrackPoint& p) { return StartsSegment(p); });
        for (int kind = 0; kind < GPX_CHANGE_KINDS; ++kind)
            EXPECT_EQ(report.changes[kind], kind == GPX_SEGMENTS_JOINED ? segmented : 0)
                << "change kind " << kind;
        // This makes sure FullStore(30) really holds segmented tracks, so the count above tests
        // something.
        ASSERT_GT(segmented, 0);
        ExpectSameContent(*store, *back);
    }
}

TEST(MapFormats, AnyStoreExportsToFilesTheReadersTake)
{
    // Not-a-number positions, latitudes past the poles, infinite altitudes, control bytes in names.
    const auto store = RandomFullStore(11);
    for (const char* id : {"kml", "kmz", "geojson"}) {
        SCOPED_TRACE(id);
        std::string bytes, error;
        // Whatever odd values RandomFullStore holds, the writer must produce a file its own reader
        // takes back with every record.
        ASSERT_TRUE(FindFormat(id)->write(*store, bytes, error)) << error;
        GpxImportReport report;
        auto back = Imported(bytes, id, report, error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->nWaypoints, MAX_WAYPOINTS);
        EXPECT_EQ(back->nRoutes, MAX_ROUTES);
        EXPECT_EQ(back->nTracks, MAX_TRACKS);
    }
}

TEST(MapFormats, TimesOfSomePointsOnly)
{
    auto store = EmptyStore();
    store->nTracks = 1;
    Track& t = store->tracks[0];
    std::strcpy(t.name, "Half");
    t.pointCount = 4;
    for (int j = 0; j < 4; ++j) {
        t.points[j].latitude = 55 + j * 0.001;
        t.points[j].longitude = 37;
        // Odd-numbered points carry times, so points 1 and 3 are timed and points 0 and 2 are not.
        t.points[j].time = j % 2 ? TimeOf(2020, 1, 2, 3, 4, j) : 0;
    }
    // GeoJSON keeps a null for each missing time.
    std::string bytes, error;
    ASSERT_TRUE(WriteGeoJson(*store, bytes, error));
    GpxImportReport report;
    auto back = Imported(bytes, "geojson", report, error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(SameTrack(store->tracks[0], back->tracks[0], true));
    // A gx:Track needs a time for every position: KML draws such a track as a LineString, without times.
    bytes = BuildKml(*store);
    EXPECT_THAT(bytes, HasSubstr("<LineString>"));
    EXPECT_THAT(bytes, ::testing::Not(HasSubstr("gx:Track")));
    // The LineString carries no times, so the track is compared without them, and point 1, which
    // had a time, comes back with 0.
    back = Imported(bytes, "kml", report, error);
    ASSERT_TRUE(back) << error;
    EXPECT_TRUE(SameTrack(store->tracks[0], back->tracks[0], true, false));
    EXPECT_EQ(back->tracks[0].points[1].time, 0u);
}

TEST(MapFormats, ContentTellsTheFormatBeforeTheExtension)
{
    auto store = EmptyStore();
    FillSampleStore(*store);
    std::string kmz, error;
    ASSERT_TRUE(WriteKmz(*store, kmz, error)) << error;
    // Its first entry is no KML; only a name ending in ".kmz" makes it a KMZ.
    const std::string otherZip = MakeZip({{"readme.txt", "hello"}, {"a.kml", "<kml/>"}});
    // Stored entries show their text in the archive: "<kml", "<gpx" or a CSV header among the bytes.
    const std::string storedKmz = MakeZip({{"doc.kml", BuildKml(*store)}}, ZIP_CM_STORE);
    const std::string storedOther =
        MakeZip({{"a.gpx", "<gpx version=\"1.1\">"}, {"doc.kml", BuildKml(*store)}}, ZIP_CM_STORE);
    // The entry's own name is a CSV header, so the stored bytes show "lat,lon" twice, and the
    // archive must still not pass for CSV.
    const std::string storedCsv = MakeZip({{"lat,lon", "lat,lon\n1,2\n"}}, ZIP_CM_STORE);
    struct Case {
        const char* path;
        std::string head;
        const char* expected;
    } cases[] = {
        {"a.txt", BuildKml(*store), "kml"},
        {"a.txt", kmz, "kmz"},
        {"a.txt", BuildGeoJson(*store), "geojson"},
        {"a.txt", "\xEF\xBB\xBF {\n \"type\": \"Feature\"", "geojson"},
        {"a.KML", "", "kml"},
        {"a.Kmz", "", "kmz"},
        {"a.json", "", "geojson"},
        {"a.geojson", "[1, 2]", "geojson"},
        {"a.zip", otherZip, nullptr}, // a zip whose first entry is no KML
        {"a.kmz", otherZip, "kmz"},
        {"a.txt", storedKmz, "kmz"},
        {"a.kml", storedKmz, "kmz"},
        {"a.zip", storedOther, nullptr},
        {"a.kmz", storedOther, "kmz"},
        {"a.zip", storedCsv, nullptr},
        {"a.txt", "{\"hello\": 1}", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.head.substr(0, 20));
        // ExpectDetected checks which format the path and head lead to.
        ExpectDetected(c.path, c.head, c.expected);
    }
}

TEST(Kml, ReadsWhatOtherProgramsWrite)
{
    const std::vector<Accepted> cases = {
        {"a point with altitude, time and a description",
         Kml("<Placemark><name> Spring </name><description>cold &amp; clear</description>"
             "<TimeStamp><when>2005-06-15T14:30:45+02:00</when></TimeStamp>"
             "<Point><altitudeMode>absolute</altitudeMode><coordinates> 37.25,55.5,120.5 "
             "</coordinates></Point>"
             "</Placemark>"),
         [](const LocalStore& s, const GpxImportReport& r) {
             ASSERT_EQ(s.nWaypoints, 1);
             EXPECT_EQ(NameOf(s.waypoints[0].name), "Spring");
             EXPECT_EQ(s.waypoints[0].latitude, 55.5);
             EXPECT_EQ(s.waypoints[0].longitude, 37.25);
             // The third coordinate becomes the altitude. The altitudeMode element is read without
             // changing anything.
             EXPECT_EQ(s.waypoints[0].altitude, 120.5f);
             EXPECT_EQ(s.waypoints[0].time, kNoon);
             // The description has no field in the record, so it is counted once as a field
             // dropped; the name's blanks are trimmed.
             EXPECT_EQ(r.changes[GPX_FIELDS_DROPPED], 1);
         }},
        {"lines of a MultiGeometry are segments of one track",
         Kml("<Placemark><name>Walk</name><MultiGeometry>"
             "<LineString><coordinates>37,55 37,55.01</coordinates></LineString>"
             "<LineString><tessellate>1</tessellate><coordinates>\n37,55.02\n\t37.01,55.03\n</coordinates>"
             "</LineString></MultiGeometry></Placemark>"),
         [](const LocalStore& s, const GpxImportReport& r) {
             ASSERT_EQ(s.nTracks, 1);
             ASSERT_EQ(s.tracks[0].pointCount, 4);
             // The second LineString starts at point 2, so that point starts a segment. The join
             // is counted once for the track.
             EXPECT_FALSE(StartsSegment(s.tracks[0].points[1]));
             EXPECT_TRUE(StartsSegment(s.tracks[0].points[2]));
             EXPECT_EQ(s.tracks[0].points[3].longitude, 37.01);
             EXPECT_EQ(r.changes[GPX_SEGMENTS_JOINED], 1);
             // No coordinate carried a height, so no track elevations are counted.
             EXPECT_EQ(r.changes[GPX_TRACK_ELEVATIONS], 0);
         }},
        {"gx:Track times pair with positions by order; a MultiTrack's tracks are segments",
         Kml("<Placemark><name>Ride</name><gx:MultiTrack><gx:Track>"
             "<when>2005-06-15T12:30:45Z</when><when>2005-06-15T12:30:46Z</when>"
             "<gx:coord>37 55 0</gx:coord><gx:coord>37.5 55.5 0</gx:coord>"
             "<ExtendedData><SchemaData><gx:SimpleArrayData name=\"hr\"><gx:value>90</gx:value>"
             "<gx:value>91</gx:value></gx:SimpleArrayData></SchemaData></ExtendedData></gx:Track>"
             "<gx:Track><when>2005-06-15T12:31:00Z</when><gx:coord>38 56 0</gx:coord></gx:Track>"
             "</gx:MultiTrack></Placemark>"),
         [](const LocalStore& s, const GpxImportReport& r) {
             ASSERT_EQ(s.nTracks, 1);
             const Track& t = s.tracks[0];
             ASSERT_EQ(t.pointCount, 3);
             // The when elements pair with the gx:coord elements by position. The second track of
             // the MultiTrack starts a segment, and its single point's time is 12:31:00.
             EXPECT_EQ(t.points[0].time, kNoon);
             EXPECT_EQ(t.points[1].time, kNoon + 1);
             EXPECT_EQ(t.points[1].latitude, 55.5);
             EXPECT_EQ(t.points[2].time, TimeOf(2005, 6, 15, 12, 31, 0));
             EXPECT_TRUE(StartsSegment(t.points[2]));
             // The track's startTime is the time of its first point.
             EXPECT_EQ(t.startTime, kNoon);
             EXPECT_EQ(r.changes[GPX_FIELDS_DROPPED], 1); // the heart rates
             // The gx:coord heights are all 0, and no track elevation is counted for them.
             EXPECT_EQ(r.changes[GPX_TRACK_ELEVATIONS], 0);
         }},
        {"Google Earth's GPS layout: the Folder names its Path",
         Kml("<Folder><name>Tracks</name><Folder><name>Morning</name>"
             "<Placemark><name>Path</name><LineString><coordinates>37,55,140 37,55.1,141</coordinates>"
             "</LineString></Placemark></Folder>"
             "<Placemark><name>Path</name><LineString><coordinates>1,2 "
             "3,4</coordinates></LineString></Placemark>"
             "</Folder>"),
         [](const LocalStore& s, const GpxImportReport& r) {
             ASSERT_EQ(s.nTracks, 2);
             // A Path inside the Folder named Morning takes the folder's name. The second Path
             // sits directly in "Tracks" and takes that name instead.
             EXPECT_EQ(NameOf(s.tracks[0].name), "Morning");
             EXPECT_EQ(NameOf(s.tracks[1].name), "Tracks");
             // Only the Morning track, with heights 140 and 141, counts, once for the whole track.
             EXPECT_EQ(r.changes[GPX_TRACK_ELEVATIONS], 1);
         }},
        {"shapes no record keeps, times none can, old namespaces",
         "<kml "
         "xmlns=\"http://earth.google.com/kml/2.1\"><Placemark><name>Lake</name><Polygon><outerBoundaryIs>"
         "<LinearRing><coordinates>1,1 2,2 1,2 1,1</coordinates></LinearRing></outerBoundaryIs></Polygon>"
         "</Placemark><Placemark><TimeStamp><when>1999-12-31T23:59:59Z</when></TimeStamp>"
         "<Point><coordinates>-180,-90</coordinates></Point></Placemark></kml>",
         [](const LocalStore& s, const GpxImportReport& r) {
             ASSERT_EQ(s.nWaypoints, 1);
             EXPECT_EQ(s.nTracks, 0);
             // The 1999 time is not kept: the waypoint gets 0 and one time is counted as dropped.
             EXPECT_EQ(s.waypoints[0].time, 0u);
             EXPECT_EQ(s.waypoints[0].longitude, -180);
             EXPECT_EQ(r.changes[GPX_FIELDS_DROPPED], 0);
             // The Polygon has no record, so it counts as one shape left out.
             EXPECT_EQ(r.changes[GPX_SHAPES_DROPPED], 1);
             EXPECT_EQ(r.changes[GPX_TIMES_DROPPED], 1);
         }},
        {"a route Folder of molvar's",
         Kml("<Folder><name>To work</name><ExtendedData><Data name=\"molvar:route\"><value>1</value></Data>"
             "</ExtendedData><Placemark><name>To work</name><LineString><coordinates>1,2 3,4</coordinates>"
             "</LineString></Placemark><Placemark><name>Home</name><Point><coordinates>1,2,5</coordinates></"
             "Point>"
             "</Placemark><Placemark><name>Work</name><TimeStamp><when>2005-06-15T12:30:45Z</when></"
             "TimeStamp>"
             "<Point><coordinates>3,4</coordinates></Point></Placemark></Folder>"),
         [](const LocalStore& s, const GpxImportReport&) {
             // The Data value molvar:route makes the Folder a route. Its point Placemarks become
             // route points, not waypoints, and its LineString does not become a track.
             EXPECT_EQ(s.nWaypoints, 0);
             EXPECT_EQ(s.nTracks, 0);
             ASSERT_EQ(s.nRoutes, 1);
             EXPECT_EQ(NameOf(s.routes[0].name), "To work");
             ASSERT_EQ(s.routes[0].pointCount, 2);
             EXPECT_EQ(NameOf(s.routes[0].points[0].name), "Home");
             EXPECT_EQ(s.routes[0].points[0].altitude, 5.0f);
             EXPECT_EQ(s.routes[0].points[1].time, kNoon);
             // The second point comes from the "3,4" coordinates, which are longitude then
             // latitude, so its latitude is 4.
             EXPECT_EQ(s.routes[0].points[1].latitude, 4);
         }},
    };
    ExpectAccepted("kml", cases);
}

TEST(Kml, HostileFilesAreRefusedWithTheirPlace)
{
    // 300 nested Folders, past the depth bound of 256.
    std::string deep = "<kml>";
    for (int i = 0; i < 300; ++i)
        deep += "<Folder>";
    std::string manyTimes = "<Placemark><gx:Track>";
    // One more <when> than the store's tracks can hold in all.
    for (int i = 0; i <= MAX_TRACKS * MAX_TRACK_POINTS; ++i)
        manyTimes += "<when/>";
    auto store = EmptyStore();
    FillSampleStore(*store);
    const std::string whole = BuildKml(*store);
    std::string tooManyTracks;
    // MAX_TRACKS + 1 one-point lines, one more than the free track slots.
    for (int i = 0; i <= MAX_TRACKS; ++i)
        tooManyTracks += "<Placemark><LineString><coordinates>1,1</coordinates></LineString></Placemark>";

    // "a" and then letters of two bytes: 40 bytes end inside the twentieth letter.
    const auto letters = [](int n) {
        std::string text = "a";
        for (int i = 0; i < n; ++i)
            text += "ж";
        return text;
    };

    // Long positions are quoted by their first 40 bytes. In the letters case, "a" plus 19 two-byte
    // letters is 39 bytes, and 40 would split the twentieth letter, so the quote stops at 39. "37,
    // 55" splits at the blank into "37," and "55", and the first ends in a separator.
    ExpectRefused(
        "kml",
        {
            {"empty", "", "empty"},
            {"not XML", "hello", ":1: "},
            {"cut short", whole.substr(0, whole.size() / 2), "hostile.file:"},
            {"another root", "<gpx/>", "not <kml>"},
            {"nested too deep", deep, "nested more than 256"},
            {"a DTD", "<!DOCTYPE kml [<!ENTITY a \"b\">]><kml/>", "document type declaration"},
            {"an undeclared entity", "<kml><Placemark><name>&boom;</name></Placemark></kml>", "boom"},
            {"latitude past the pole",
             Kml("<Placemark><Point><coordinates>37,91</coordinates></Point></Placemark>"),
             "\"37,91\": the latitude lies outside -90..90"},
            {"longitude past 180",
             Kml("<Placemark>\n<LineString><coordinates>1,1 181,1</coordinates></LineString></Placemark>"),
             ":4: <coordinates> \"181,1\": the longitude lies outside"},
            {"words for numbers",
             Kml("<Placemark><Point><coordinates>east,north</coordinates></Point></Placemark>"),
             "is not numbers"},
            {"blanks after commas",
             Kml("<Placemark><Point><coordinates>37, 55</coordinates></Point></Placemark>"),
             "\"37,\" ends in a separator"},
            {"four numbers", Kml("<Placemark><Point><coordinates>1,2,3,4</coordinates></Point></Placemark>"),
             "more than three numbers"},
            {"one number", Kml("<Placemark><Point><coordinates>1</coordinates></Point></Placemark>"),
             "no latitude"},
            {"a long position",
             Kml("<Placemark><Point><coordinates>" + std::string(300, '1') +
                 ",2</coordinates></Point></Placemark>"),
             "runs over 256 characters: \"" + std::string(40, '1') + "...\""},
            {"a long position of letters, quoted to a letter's start",
             Kml("<Placemark><Point><coordinates>" + letters(150) + "</coordinates></Point></Placemark>"),
             "runs over 256 characters: \"" + letters(20).substr(0, 39) + "...\""},
            {"a long gx:coord",
             Kml("<Placemark><gx:Track><gx:coord>  " + std::string(2000, '7') +
                 "</gx:coord></gx:Track></Placemark>"),
             "a <gx:coord> runs over 1024 characters: \"" + std::string(40, '7') + "...\""},
            {"two positions in a Point",
             Kml("<Placemark><Point><coordinates>1,2 3,4</coordinates></Point></Placemark>"),
             "more than one position"},
            {"a Point without any", Kml("<Placemark><Point></Point></Placemark>"), "has no coordinates"},
            {"times and positions apart",
             Kml("<Placemark><gx:Track><when>2005-06-15T12:30:45Z</when><gx:coord>1 2 0</gx:coord>"
                 "<gx:coord>1 3 0</gx:coord></gx:Track></Placemark>"),
             "has 1 <when> and 2 <gx:coord>"},
            {"a gx:coord of commas",
             Kml("<Placemark><gx:Track><gx:coord>1,2,0</gx:coord></gx:Track></Placemark>"),
             "<gx:coord> \"1,2,0\" has no latitude"},
            {"more times than any store", Kml(manyTimes), "more than 100000 positions"},
            {"more tracks than free slots", Kml(tooManyTracks), "no room"},
        });
}

// Every spelling of a number the GPX reader takes, and only those, whether a tuple is read in one pass
// or split by the parser.
TEST(Kml, CoordinatesTakeTheNumbersGpxTakes)
{
    // Each line is 24 bytes, so 12000 lines make 288000 bytes, more than 262144.
    std::string longLine;
    // Past the 256 KB the reader hands the parser at a time.
    for (int i = 0; i < 12000; ++i)
        longLine += "37.000001,55.000002,7.5\n";
    const std::vector<Accepted> accepted = {
        {"signs, exponents and bare points",
         Kml("<Placemark><LineString><coordinates>+37.5,-55 1e1,2.5E-1,-0.5e2 .5,5.</coordinates>"
             "</LineString></Placemark>"),
         [](const LocalStore& s, const GpxImportReport&) {
             ASSERT_EQ(s.nTracks, 1);
             ASSERT_EQ(s.tracks[0].pointCount, 3);
             EXPECT_EQ(s.tracks[0].points[0].longitude, 37.5);
             EXPECT_EQ(s.tracks[0].points[0].latitude, -55);
             // 1e1 is 10 and 2.5E-1 is 0.25. The third number, −0.5e2 or −50, is a height that a
             // track point does not keep. ".5" and "5." read as 0.5 and 5.
             EXPECT_EQ(s.tracks[0].points[1].longitude, 10);
             EXPECT_EQ(s.tracks[0].points[1].latitude, 0.25);
             EXPECT_EQ(s.tracks[0].points[2].longitude, 0.5);
             EXPECT_EQ(s.tracks[0].points[2].latitude, 5);
         }},
        {"the nearest double to each decimal",
         Kml("<Placemark><Point><coordinates>37.617635,55.755814,144.1</coordinates></Point></Placemark>"),
         [](const LocalStore& s, const GpxImportReport&) {
             ASSERT_EQ(s.nWaypoints, 1);
             // Exact equality with the C++ literals: the reader must give the double nearest each
             // decimal, the same one the compiler picks.
             EXPECT_EQ(s.waypoints[0].longitude, 37.617635);
             EXPECT_EQ(s.waypoints[0].latitude, 55.755814);
             EXPECT_EQ(s.waypoints[0].altitude, 144.1f);
         }},
        {"sixteen digits and more than any 64-bit integer holds",
         Kml("<Placemark><LineString><coordinates>0.1234567890123456,-89.99999999999999,-0.5 "
             "179.99999999999999999999,0.000010000000000000001 -33.3333333333333,77.7777777777777"
             "</coordinates></LineString></Placemark>"),
         [](const LocalStore& s, const GpxImportReport&) {
             ASSERT_EQ(s.nTracks, 1);
             ASSERT_EQ(s.tracks[0].pointCount, 3);
             EXPECT_EQ(s.tracks[0].points[0].longitude, 0.1234567890123456);
             EXPECT_EQ(s.tracks[0].points[0].latitude, -89.99999999999999);
             // 179.99999999999999999999 is nearer to 180 than to any other double, so both sides
             // hold 180 and it passes the longitude range check.
             EXPECT_EQ(s.tracks[0].points[1].longitude, 179.99999999999999999999);
             EXPECT_EQ(s.tracks[0].points[1].latitude, 0.000010000000000000001);
             EXPECT_EQ(s.tracks[0].points[2].longitude, -33.3333333333333);
             EXPECT_EQ(s.tracks[0].points[2].latitude, 77.7777777777777);
         }},
        {"tuples across the parser's pieces",
         Kml("<Placemark><LineString><coordinates>" + longLine + "</coordinates></LineString></Placemark>"),
         [](const LocalStore& s, const GpxImportReport&) {
             ASSERT_EQ(s.nTracks, 6); // 12000 points: six tracks of the store
             for (int t = 0; t < 6; ++t)
                 for (int j = 0; j < s.tracks[t].pointCount; ++j) {
                     ASSERT_EQ(s.tracks[t].points[j].longitude, 37.000001) << t << " " << j;
                     // Every tuple is the same, so any tuple split where the parser's pieces meet
                     // shows up as a wrong number at some point.
                     ASSERT_EQ(s.tracks[t].points[j].latitude, 55.000002) << t << " " << j;
                 }
         }},
    };
    ExpectAccepted("kml", accepted);
    // nan, inf and hexadecimal are all read by strtod, yet refused here. 1e999 overflows a double
    // and is refused as well.
    ExpectRefused(
        "kml",
        {
            {"not a number", Kml("<Placemark><Point><coordinates>nan,1</coordinates></Point></Placemark>"),
             "<coordinates> \"nan,1\" is not numbers"},
            {"infinity", Kml("<Placemark><Point><coordinates>1,-inf</coordinates></Point></Placemark>"),
             "<coordinates> \"1,-inf\" is not numbers"},
            {"hexadecimal", Kml("<Placemark><Point><coordinates>0x10,1</coordinates></Point></Placemark>"),
             "\"0x10,1\" is not numbers"},
            {"two signs", Kml("<Placemark><Point><coordinates>++1,1</coordinates></Point></Placemark>"),
             "\"++1,1\" is not numbers"},
            {"an empty number", Kml("<Placemark><Point><coordinates>1,,2</coordinates></Point></Placemark>"),
             "\"1,,2\" is not numbers"},
            {"past a double", Kml("<Placemark><Point><coordinates>1e999,1</coordinates></Point></Placemark>"),
             "\"1e999,1\" is not numbers"},
        });
}

// A name is character data in KML: markup is escaped, a quote is left as written, as the file has always
// had it.
TEST(Kml, NamesAreEscapedAsCharacterData)
{
    auto store = EmptyStore();
    store->nWaypoints = 1;
    // The quotes are left as written, while '&', '<' and '>' become entity references.
    std::snprintf(store->waypoints[0].name, NAME_SIZE, "%s", "A & \"B\" <2>");
    store->nTracks = 1;
    std::snprintf(store->tracks[0].name, NAME_SIZE, "%s", "a>b");
    const std::string kml = BuildKml(*store);
    EXPECT_THAT(kml, HasSubstr("<name>A &amp; \"B\" &lt;2&gt;</name>"));
    EXPECT_THAT(kml, HasSubstr("<name>a&gt;b</name>"));
}

// KML never has a DOCTYPE: even one that declares nothing is refused, and in KML's words.
TEST(Kml, RefusesAnyDocumentTypeAndForeignEntitiesInItsOwnWords)
{
    const char* const noDoctype = "the file has a document type declaration; KML has none";
    ExpectRefused(
        "kml",
        {
            {"a bare DOCTYPE", "<?xml version=\"1.0\"?>\n<!DOCTYPE kml>\n<kml/>", noDoctype},
            {"an external DTD",
             "<?xml version=\"1.0\"?>\n\n<!DOCTYPE kml SYSTEM \"file:///etc/passwd\">\n<kml/>",
             "hostile.file:3: the file has a document type declaration"},
            {"an entity HTML has and XML has not", Kml("<Placemark><name>caf&eacute;</name></Placemark>"),
             ":3: the entity &eacute; is not declared; KML uses only XML's own"},
        });
    // Inside a KMZ, the error names the archive, then '!' and the entry.
    ExpectRefused("kmz", {{"a DOCTYPE in the document", MakeZip({{"doc.kml", "<!DOCTYPE kml><kml/>"}}),
                           "hostile.file!doc.kml:1: the file has a document type declaration"}});
}

// Python's zipfile stores entries uncompressed unless told otherwise: such a KMZ, the KML text plain in
// its bytes, imports through the files' own path whatever its name ends in.
TEST(Kmz, AnArchiveWithItsDocumentStoredImportsWhateverItsName)
{
    TempDir dir;
    WriteFileBytes(dir.File("doc.kml"), Kml("<Placemark><name>Stored</name><Point><coordinates>37.5,55.25"
                                            "</coordinates></Point></Placemark>"));
    for (const char* name : {"walk.kmz", "walk.zip", "walk.kml", "walk"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.File(name);
        // A Python script writes the archive and prints the compression type of its only entry.
        const ToolRun zip = RunTool("/usr/bin/python3 -c 'import sys, zipfile\n"
                                    "with zipfile.ZipFile(sys.argv[1], \"w\") as z:\n"
                                    "    z.write(sys.argv[2], \"doc.kml\")\n"
                                    "    print(z.infolist()[0].compress_type)' " +
                                    path + " " + dir.File("doc.kml"));
        ASSERT_EQ(zip.status, 0) << zip.out;
        ASSERT_EQ(zip.out, "0\n"); // ZIP_STORED
        auto store = EmptyStore();
        GpxImportReport report;
        std::string error;
        // Names ending in .kml, in nothing at all, or in .zip all reach the KMZ reader, so the
        // format is told from the bytes.
        ASSERT_TRUE(ImportFiles({path}, nullptr, *store, report, error)) << error;
        ASSERT_EQ(store->nWaypoints, 1);
        EXPECT_EQ(NameOf(store->waypoints[0].name), "Stored");
        EXPECT_EQ(store->waypoints[0].latitude, 55.25);
        EXPECT_EQ(store->waypoints[0].longitude, 37.5);
    }
}

// Windows programs often begin UTF-8 with a byte order mark: every text reader takes the file as it
// would without one.
TEST(MapFormats, EveryTextReaderSkipsAByteOrderMark)
{
    const std::string bom = "\xEF\xBB\xBF";
    const struct Case {
        const char* format;
        std::string text;
    } cases[] = {
        {"geojson", R"({"type": "Feature", "properties": {"name": "Ключ"},
                        "geometry": {"type": "Point", "coordinates": [37.5, 55.25]}})"},
        {"kml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml><Placemark><name>Ключ</name><Point>"
                "<coordinates>37.5,55.25</coordinates></Point></Placemark></kml>"},
        {"kml", "<kml><Placemark><name>Ключ</name><Point><coordinates>37.5,55.25</coordinates></Point>"
                "</Placemark></kml>"},
        {"gpx", "<?xml version=\"1.0\"?><gpx version=\"1.1\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
                "<wpt lat=\"55.25\" lon=\"37.5\"><name>Ключ</name></wpt></gpx>"},
        {"tcx", "<?xml version=\"1.0\"?><TrainingCenterDatabase><Courses><Course><CoursePoint>"
                "<Name>Ключ</Name><Position><LatitudeDegrees>55.25</LatitudeDegrees><LongitudeDegrees>37.5"
                "</LongitudeDegrees></Position></CoursePoint></Course></Courses></TrainingCenterDatabase>"},
        {"csv", "name,lat,lon\nКлюч,55.25,37.5\n"},
    };
    for (const Case& c : cases) {
        for (const std::string& start : {std::string(), bom}) {
            SCOPED_TRACE(std::string(c.format) + (start.empty() ? "" : " after a byte order mark"));
            GpxImportReport report;
            std::string error;
            // Each text is read with and without the byte order mark in front.
            auto store = Imported(start + c.text, c.format, report, error);
            ASSERT_TRUE(store) << error;
            ASSERT_EQ(store->nWaypoints, 1);
            EXPECT_EQ(NameOf(store->waypoints[0].name), "\xCA\xEB\xFE\xF7"); // Windows-1251
            EXPECT_EQ(store->waypoints[0].latitude, 55.25);
            EXPECT_EQ(store->waypoints[0].longitude, 37.5);
            // The mark must not show up as a change in the report.
            EXPECT_FALSE(report.AnyChange());
            // Detection must also see past the mark.
            ExpectDetected("a.txt", start + c.text, c.format);
        }
    }
}

// Polygons and 3D models have no record: each is counted as a shape left out, apart from fields dropped.
TEST(MapFormats, ShapesNoRecordKeepsAreCountedAsSuch)
{
    const std::vector<std::pair<const char*, Accepted>> cases = {
        {"kml",
         {"a polygon beside a point, a ring, a model, a polygon with a description",
          Kml("<Placemark><name>Lake</name><MultiGeometry><Polygon><outerBoundaryIs><LinearRing><coordinates>"
              "1,1 2,2 1,2 1,1</coordinates></LinearRing></outerBoundaryIs></Polygon>"
              "<Point><coordinates>1,1</coordinates></Point></MultiGeometry></Placemark>"
              "<Placemark><LinearRing><coordinates>1,1 2,2 1,1</coordinates></LinearRing></Placemark>"
              "<Placemark><Model><Location/></Model></Placemark>"
              "<Placemark><description>deep</description><Polygon/></Placemark>"),
          [](const LocalStore& s, const GpxImportReport& r) {
              // Four shapes are dropped: the MultiGeometry's Polygon beside its Point, which is
              // kept as the waypoint Lake, the LinearRing, the Model and the described Polygon.
              ASSERT_EQ(s.nWaypoints, 1);
              EXPECT_EQ(NameOf(s.waypoints[0].name), "Lake");
              EXPECT_EQ(r.changes[GPX_SHAPES_DROPPED], 4);
              EXPECT_EQ(r.changes[GPX_FIELDS_DROPPED], 1); // the description
          }}},
        {"geojson",
         {"a polygon, a multipolygon, a collection, a point",
          R"({"type": "FeatureCollection", "features": [
             {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}},
             {"type": "Feature", "geometry": {"type": "MultiPolygon", "coordinates": [[[[0, 0], [1, 0], [0, 0]]]]},
              "properties": {"name": "Lakes", "area": 3}},
             {"type": "Feature", "geometry": {"type": "GeometryCollection", "geometries": [
                 {"type": "Point", "coordinates": [1, 2]}]}},
             {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 1]}}]})",
          [](const LocalStore& s, const GpxImportReport& r) {
              EXPECT_EQ(s.nWaypoints, 1);
              // The Polygon, the MultiPolygon and the GeometryCollection, even one that holds a
              // Point, are each a shape left out.
              EXPECT_EQ(r.changes[GPX_SHAPES_DROPPED], 3);
              EXPECT_EQ(r.changes[GPX_FIELDS_DROPPED], 1); // "area"
              // GpxChangeLines turns the report into text, and the shape count shows up there
              // under its own line.
              EXPECT_THAT(GpxChangeLines(r),
                          ::testing::Contains("polygons and other shapes no record keeps, left out: 3"));
          }}},
    };
    for (const auto& [format, c] : cases)
        ExpectAccepted(format, {c});
}

// A JSON object whose member comes twice means what its last one says, as Python's json reads it: each
// fixture is read by both, and what molvar imports is what Python's reading names.
TEST(GeoJson, AMemberGivenTwiceCountsWithItsLastValueAsPythonReadsIt)
{
    // Each text repeats a member at a different level: in a geometry, a Feature, properties,
    // coordinateProperties, and the features of a collection.
    const std::vector<std::string> cases = {
        R"({"type": "Feature", "properties": {"name": "Two lines"},
            "geometry": {"type": "LineString", "coordinates": [[1, 2], [3, 4]], "coordinates": [[5, 6], [7, 8], [9, 10]]}})",
        R"({"type": "Feature", "properties": {"name": "Point then line"},
            "geometry": {"type": "Point", "coordinates": [1, 2]},
            "geometry": {"type": "LineString", "coordinates": [[5, 6], [7, 8]]}})",
        R"({"type": "Feature", "properties": {"name": "First", "name": "Last", "time": "2005-06-15T12:30:45Z",
            "time": "2006-01-02T03:04:05Z"}, "geometry": {"type": "Point", "coordinates": [1, 2]}})",
        R"({"type": "Feature", "properties": {"name": "Gone", "time": "2005-06-15T12:30:45Z"},
            "properties": {"name": "Kept"}, "geometry": {"type": "Point", "coordinates": [1, 2]}})",
        R"({"type": "Feature", "geometry": {"type": "LineString", "coordinates": [1, 2], "type": "Point"},
            "properties": {"name": "Type last"}})",
        R"({"type": "Feature", "properties": {"name": "Times", "coordinateProperties": {
            "times": ["2005-06-15T12:30:45Z", null], "times": ["2006-01-02T03:04:05Z", "2006-01-02T03:04:06Z"]}},
            "geometry": {"type": "LineString", "coordinates": [[1, 2], [3, 4]]}})",
        R"({"type": "Point", "coordinates": [1, 2], "coordinates": [3, 4]})",
        R"({"type": "FeatureCollection", "features": [
            {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 2], "coordinates": [-3, -4]},
             "properties": {"name": "A"}},
            {"type": "Feature", "geometry": {"type": "MultiLineString",
             "coordinates": [[[1, 2], [3, 4]]], "coordinates": [[[5, 6]], [[7, 8], [9, 10]]]},
             "properties": {"name": "B"}, "properties": {"name": "C"}}]})",
    };
    // One line per point or line as Python's json reads the file: "W name lon,lat time" or
    // "T name lon,lat;... time;...", "-" for no time.
    const char kReader[] = R"(import json, sys
doc = json.load(open(sys.argv[1]))
features = doc["features"] if doc["type"] == "FeatureCollection" else [doc] if doc["type"] == "Feature" else [{"geometry": doc}]
lines = []
for f in features:
    g, p = f.get("geometry"), f.get("properties") or {}
    name = p.get("name", "")
    if g["type"] == "Point":
        lines.append(("W", "%s %g,%g %s" % (name, g["coordinates"][0], g["coordinates"][1], p.get("time") or "-")))
    else:
        parts = [g["coordinates"]] if g["type"] == "LineString" else g["coordinates"]
        times = (p.get("coordinateProperties") or {}).get("times") or []
        points = ";".join("%g,%g" % (c[0], c[1]) for part in parts for c in part)
        lines.append(("T", "%s %s %s" % (name, points, ";".join(t or "-" for t in times) or "-")))
for kind in "WT":
    for k, line in lines:
        if k == kind:
            print(kind, line)
)";
    // The Python script is written into the temporary folder and run on each text in turn.
    TempDir dir;
    WriteFileBytes(dir.File("read.py"), kReader);
    // Formats a packed time the way the texts write it, or "-" when it can't be turned into a
    // date, as with 0.
    const auto time = [](PackedTime t) {
        gpx::DateTime d;
        if (!gpx::PackedTimeToDate(t, d))
            return std::string("-");
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", d.year, d.month, d.day, d.hour,
                      d.minute, d.second);
        return std::string(text);
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        WriteFileBytes(dir.File("in.geojson"), text);
        const ToolRun python =
            RunTool("/usr/bin/python3 " + dir.File("read.py") + " " + dir.File("in.geojson"));
        ASSERT_EQ(python.status, 0) << python.out;
        GpxImportReport report;
        std::string error;
        auto store = Imported(text, "geojson", report, error);
        ASSERT_TRUE(store) << error;
        std::string ours;
        char position[64];
        for (int i = 0; i < store->nWaypoints; ++i) {
            const Waypoint& w = store->waypoints[i];
            // %g keeps six significant digits, as Python's %g does, so the two sides' lines can be
            // compared as text.
            std::snprintf(position, sizeof position, "%g,%g", w.longitude, w.latitude);
            ours += "W " + NameOf(w.name) + " " + position + " " + time(w.time) + "\n";
        }
        for (int i = 0; i < store->nTracks; ++i) {
            const Track& t = store->tracks[i];
            std::string points, times;
            bool anyTime = false;
            for (int j = 0; j < t.pointCount; ++j) {
                std::snprintf(position, sizeof position, "%g,%g", t.points[j].longitude,
                              t.points[j].latitude);
                points += (j ? ";" : "") + std::string(position);
                times += (j ? ";" : "") + time(t.points[j].time);
                anyTime = anyTime || t.points[j].time != 0;
            }
            // A track with no timed point prints "-", matching the script's output for an empty
            // times list.
            ours += "T " + NameOf(t.name) + " " + points + " " + (anyTime ? times : "-") + "\n";
        }
        // Both sides list waypoints first and then tracks, each in file order, so the texts must
        // match line for line.
        EXPECT_EQ(ours, python.out);
    }
}

TEST(Kmz, ReadsTheDocumentAndRefusesBombsAndPaths)
{
    const std::string a =
        Kml("<Placemark><name>A</name><Point><coordinates>1,2</coordinates></Point></Placemark>");
    const std::string d =
        Kml("<Placemark><name>D</name><Point><coordinates>3,4</coordinates></Point></Placemark>");
    struct Case {
        const char* what;
        std::string zip;
        const char* name; // of the one waypoint read
    } cases[] = {
        {"doc.kml wins", MakeZip({{"a.kml", a}, {"files/icon.png", "png"}, {"doc.kml", d}}), "D"},
        {"else the first .kml", MakeZip({{"files/icon.png", "png"}, {"files/A.KML", a}, {"z.kml", d}}), "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GpxImportReport report;
        std::string error;
        auto store = Imported(c.zip, "kmz", report, error);
        ASSERT_TRUE(store) << error;
        ASSERT_EQ(store->nWaypoints, 1);
        EXPECT_EQ(NameOf(store->waypoints[0].name), c.name);
    }

    // Eight megabytes of blanks in a valid document, a few kilobytes packed.
    const std::string bomb = MakeZip({{"doc.kml", "<kml>" + std::string(8 << 20, ' ') + "</kml>"}});
    ASSERT_LT(bomb.size(), 100000u);
    // The same archive whose headers claim the document is 100 bytes.
    std::string liar = bomb;
    // Rewrites the unpacked size fields in every local header (offset 22) and central header
    // (offset 24) to 100. The reader must count the bytes it actually unpacks, not the sizes the
    // headers claim.
    for (size_t at = 0; at + 4 <= liar.size(); ++at) {
        if (liar.compare(at, 4, "PK\x03\x04") == 0)
            std::memcpy(&liar[at + 22], "\x64\0\0\0", 4);
        else if (liar.compare(at, 4, "PK\x01\x02") == 0)
            std::memcpy(&liar[at + 24], "\x64\0\0\0", 4);
    }
    for (const std::string* zip : {&bomb, static_cast<const std::string*>(&liar)}) {
        auto store = EmptyStore();
        ImportContent content(*store);
        std::string error;
        // A limit of 1 << 20, one megabyte, is below the document's 8 MB, so both archives must be
        // refused.
        EXPECT_FALSE(ReadKmzLimited(*zip, "bomb.kmz", content, error, 1 << 20));
        EXPECT_THAT(error, HasSubstr("bomb.kmz: doc.kml unpacks to more than 1 MB"))
            << (zip == &liar ? "liar" : "bomb");
    }
    // Under the limit the same document is fine.
    {
        auto store = EmptyStore();
        ImportContent content(*store);
        std::string error;
        // With a limit of 16 << 20 the same archive must be read.
        EXPECT_TRUE(ReadKmzLimited(bomb, "bomb.kmz", content, error, 16 << 20)) << error;
    }

    ExpectRefused(
        "kmz",
        {
            {"a path out of the folder", MakeZip({{"doc.kml", d}, {"../../outside.kml", a}}),
             "\"../../outside.kml\", which points outside"},
            {"an absolute path", MakeZip({{"/etc/doc.kml", d}}), "\"/etc/doc.kml\", which points outside"},
            {"no document", MakeZip({{"readme.txt", "hi"}}), "holds no .kml document"},
            {"not a zip", "PK\x03\x04 but nothing more", "not a KMZ"},
            {"cut short", MakeZip({{"doc.kml", d}}).substr(0, 60), "not a KMZ"},
            {"a broken document", MakeZip({{"doc.kml", "<kml><Placemark>"}}), "hostile.file!doc.kml:1: "},
            {"an empty document", MakeZip({{"doc.kml", ""}}), "hostile.file!doc.kml:1: the file is empty"},
        });
}

TEST(GeoJson, ReadsWhatOtherProgramsWrite)
{
    const std::vector<Accepted> cases = {
        {"a Feature with its members in any order",
         R"({"properties": {"time": "2005-06-15T12:30:45Z", "description": "cold", "name": "Spring", "ele": 7},
             "geometry": {"coordinates": [37.25, 55.5], "type": "Point"}, "type": "Feature", "id": 3})",
         [](const LocalStore& s, const GpxImportReport& r) {
             ASSERT_EQ(s.nWaypoints, 1);
             EXPECT_EQ(NameOf(s.waypoints[0].name), "Spring");
             EXPECT_EQ(s.waypoints[0].latitude, 55.5);
             EXPECT_EQ(s.waypoints[0].longitude, 37.25);
             // The ele property gives the altitude, and "description" is counted as the one field
             // dropped.
             EXPECT_EQ(s.waypoints[0].altitude, 7.0f);
             EXPECT_EQ(s.waypoints[0].time, kNoon);
             EXPECT_EQ(r.changes[GPX_FIELDS_DROPPED], 1);
         }},
        {"a bare geometry; the third coordinate wins over ele",
         R"({"type": "MultiPoint", "coordinates": [[1, 2, 3.5], [4, 5]]})",
         [](const LocalStore& s, const GpxImportReport& r) {
             ASSERT_EQ(s.nWaypoints, 2);
             // The third coordinate gives the first point an altitude of 3.5. The second point has
             // none, and nothing counts as changed.
             EXPECT_EQ(s.waypoints[0].altitude, 3.5f);
             EXPECT_EQ(s.waypoints[1].latitude, 5);
             EXPECT_FALSE(r.AnyChange());
         }},
        {"a MultiLineString's parts are segments; its times nest like its coordinates",
         R"({"type": "FeatureCollection", "features": [{"type": "Feature",
             "properties": {"name": "Ride", "coordinateProperties": {"times":
               [["2005-06-15T12:30:45Z", null], ["2005-06-15T12:30:47Z"]]}},
             "geometry": {"type": "MultiLineString", "coordinates": [[[37, 55, 0], [37.5, 55.5, 0]], [[38, 56, 0]]]}}]})",
         [](const LocalStore& s, const GpxImportReport& r) {
             ASSERT_EQ(s.nTracks, 1);
             const Track& t = s.tracks[0];
             EXPECT_EQ(NameOf(t.name), "Ride");
             ASSERT_EQ(t.pointCount, 3);
             EXPECT_EQ(t.points[0].time, kNoon);
             EXPECT_EQ(t.points[1].time, 0u);
             // Times nest like the coordinates. The null gives point 1 no time, and the second
             // part's first point, at 12:30:47, both starts a segment and is kNoon + 2.
             EXPECT_EQ(t.points[2].time, kNoon + 2);
             EXPECT_TRUE(StartsSegment(t.points[2]));
             EXPECT_FALSE(StartsSegment(t.points[1]));
             EXPECT_EQ(r.changes[GPX_TRACK_ELEVATIONS], 0);
             EXPECT_EQ(r.changes[GPX_SEGMENTS_JOINED], 1);
         }},
        {"times as a plain property; heights and unreadable times counted",
         R"({"type": "Feature", "properties": {"times": ["yesterday", "2005-06-15T12:30:46Z"]},
             "geometry": {"type": "LineString", "coordinates": [[1, 2, 150], [3, 4, 151]]}})",
         [](const LocalStore& s, const GpxImportReport& r) {
             ASSERT_EQ(s.nTracks, 1);
             EXPECT_EQ(s.tracks[0].points[0].time, 0u);
             EXPECT_EQ(s.tracks[0].points[1].time, kNoon + 1);
             // "yesterday" can't be read and counts as one time dropped. The heights 150 and 151
             // count once for the track.
             EXPECT_EQ(r.changes[GPX_TIMES_DROPPED], 1);
             EXPECT_EQ(r.changes[GPX_TRACK_ELEVATIONS], 1);
         }},
        {"polygons, empty geometries and foreign members",
         R"({"type": "FeatureCollection", "bbox": [0, 0, 1, 1], "features": [
             {"type": "Feature", "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]},
              "properties": null},
             {"type": "Feature", "geometry": null, "properties": {"name": "nowhere"}},
             {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 1]}, "properties": {"name": "Ok",
              "tags": {"amenity": "cafe"}, "stars": [1, 2]}}]})",
         [](const LocalStore& s, const GpxImportReport& r) {
             ASSERT_EQ(s.nWaypoints, 1);
             EXPECT_EQ(NameOf(s.waypoints[0].name), "Ok");
             EXPECT_EQ(s.nTracks, 0);
             // The feature's two foreign properties, tags and stars, give a count of 1. The null
             // geometry yields no record and no shape, and bbox is ignored.
             EXPECT_EQ(r.changes[GPX_FIELDS_DROPPED], 1);
             EXPECT_EQ(r.changes[GPX_SHAPES_DROPPED], 1);
         }},
        {"a route of molvar's",
         R"({"type": "Feature", "properties": {"name": "To work", "type": "route",
             "coordinateProperties": {"names": ["Home", "Work"], "times": [null, "2005-06-15T12:30:45Z"]}},
             "geometry": {"type": "LineString", "coordinates": [[1, 2, 5], [3, 4]]}})",
         [](const LocalStore& s, const GpxImportReport&) {
             EXPECT_EQ(s.nTracks, 0);
             ASSERT_EQ(s.nRoutes, 1);
             EXPECT_EQ(NameOf(s.routes[0].name), "To work");
             ASSERT_EQ(s.routes[0].pointCount, 2);
             EXPECT_EQ(NameOf(s.routes[0].points[1].name), "Work");
             EXPECT_EQ(s.routes[0].points[0].altitude, 5.0f);
             // "type": "route" makes the line a route, and coordinateProperties names its points.
             EXPECT_EQ(s.routes[0].points[1].time, kNoon);
         }},
        {"numbers in every JSON spelling, read to the last bit",
         R"({"type": "LineString", "coordinates": [[0e100, -0.0, 1E+2], [37.123456789012345, 55.98765432109876e0],
             [-1.5e-3, 1e-400, 12]]})",
         [](const LocalStore& s, const GpxImportReport&) {
             ASSERT_EQ(s.nTracks, 1);
             const TrackPoint* p = s.tracks[0].points;
             // 0e100 is 0, and −0.0 compares equal to 0.0. 1e-400 underflows to 0 and is read,
             // while 1e400 in the refusals is a parse error.
             EXPECT_EQ(p[0].longitude, 0.0);
             EXPECT_EQ(p[0].latitude, 0.0);
             // What the C library's exact conversion gives.
             EXPECT_EQ(p[1].longitude, std::strtod("37.123456789012345", nullptr));
             EXPECT_EQ(p[1].latitude, std::strtod("55.98765432109876", nullptr));
             EXPECT_EQ(p[2].longitude, std::strtod("-0.0015", nullptr));
             EXPECT_EQ(p[2].latitude, 0.0);
         }},
    };
    ExpectAccepted("geojson", cases);
}

TEST(GeoJson, HostileFilesAreRefusedWithTheirPlace)
{
    // 100 nested arrays, past the bound of 64.
    std::string deep(100, '[');
    std::string manyPoints = R"({"type": "LineString", "coordinates": [)";
    for (int i = 0; i <= MAX_TRACKS * MAX_TRACK_POINTS; ++i)
        manyPoints += i ? ",[1,2]" : "[1,2]";
    manyPoints += "]}";
    auto store = EmptyStore();
    FillSampleStore(*store);
    const std::string whole = BuildGeoJson(*store);
    const auto feature = [](const std::string& geometry) {
        return R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 2]}},
{"type": "Feature", "geometry": )" +
               geometry + "}]}";
    };

    ExpectRefused(
        "geojson",
        {
            {"empty", " \n", "empty"},
            {"not JSON", "hello", "hostile.file: parse error at line 1"},
            {"cut short", whole.substr(0, whole.size() / 2), "parse error"},
            {"a colon missing", "{\"type\": \"Feature\",\n  \"geometry\" null}",
             "hostile.file: parse error at line 2, column 14: Missing a colon"},
            {"a NUL byte after the object",
             std::string("{\"type\": \"Point\", \"coordinates\": [1, 2]}\0junk", 45),
             "parse error at line 1, column 41: a NUL byte"},
            {"a name that is not UTF-8", "{\"type\": \"Feature\", \"properties\": {\"name\": \"\xC0\xAF\"}}",
             "parse error at line 1"},
            {"a number past any double", feature(R"({"type": "Point", "coordinates": [1e400, 2]})"),
             "parse error at line 3, column 67: Number too big"},
            {"a number past any double by its digits",
             feature(R"({"type": "Point", "coordinates": [2e308, 2]})"),
             ":3: feature 2: the number 2e308 is too large"},
            {"text after the object", "{\"type\": \"FeatureCollection\", \"features\": []} {}",
             "parse error"},
            {"nested too deep", "{\"a\":" + deep, ":1: objects and arrays nested more than 64 deep"},
            {"a long string", "{\"name\": \"" + std::string(2 << 20, 'x') + "\"}",
             "a string runs over 1 MB; molvar reads no GeoJSON with texts so long: \"" +
                 std::string(39, 'x') + "..."},
            {"a long number", "{\"n\": 1" + std::string(1000, '0') + "}",
             "a value runs over 400 characters; a number has far fewer: \"1" + std::string(39, '0') +
                 "...\""},
            {"features twice",
             R"({"type": "FeatureCollection", "features": [], "features": [
                 {"type": "Feature", "geometry": {"type": "Point", "coordinates": [1, 2]}}]})",
             "hostile.file:1: \"features\" given twice"},
            {"an array at the top", "[1, 2]", "holds an array"},
            {"a number at the top", "-180", "holds a single value"},
            {"a string at the top", "\"Point\"", "holds a single value"},
            {"no type", "{\"features\": []}", "has no \"type\""},
            {"coordinates of words", feature(R"({"type": "Point", "coordinates": ["1", "2"]})"),
             ":3: feature 2: \"coordinates\" holds a string"},
            {"coordinates an object", feature(R"({"type": "Point", "coordinates": {"lon": 1}})"),
             "holds an object"},
            {"a position of one number", feature(R"({"type": "LineString", "coordinates": [[1, 2], [3]]})"),
             "feature 2: a position has 1 number"},
            {"numbers and arrays mixed", feature(R"({"type": "LineString", "coordinates": [1, [2, 3]]})"),
             "mixes numbers and arrays"},
            {"a Point with a line's nesting", feature(R"({"type": "Point", "coordinates": [[1, 2]]})"),
             "feature 2: the coordinates of a Point are nested 2 deep, not 1"},
            {"a Point without a position", feature(R"({"type": "Point", "coordinates": []})"),
             "a Point has no position"},
            {"an unknown geometry", feature(R"({"type": "Circle", "coordinates": [1, 2]})"),
             "\"Circle\" is no GeoJSON geometry type"},
            {"coordinates without a type", feature(R"({"coordinates": [1, 2]})"), "has no \"type\""},
            {"latitude past the pole", feature(R"({"type": "Point", "coordinates": [1, 95]})"),
             "feature 2: position 1: the latitude lies outside -90..90"},
            {"longitude past 180", feature(R"({"type": "LineString", "coordinates": [[1, 2], [-181, 2]]})"),
             "position 2: the longitude lies outside"},
            {"times and positions apart",
             R"({"type": "Feature", "properties": {"times": [null]}, "geometry": {"type": "LineString", "coordinates": [[1, 2], [3, 4]]}})",
             "2 positions but 1 times"},
            {"more positions than any store", manyPoints, "more than 100000 positions"},
        });
}
