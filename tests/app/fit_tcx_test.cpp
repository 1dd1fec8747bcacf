// FIT and TCX imports: files built here byte by byte with hand-computed content, files GPSBabel writes
// from a GPX compared with molvar's own import of that GPX, and hostile files refused whole.
#include "app/file_formats.h"
#include "app/fit_format.h"
#include "app/gpx.h"
#include "app/gpx_fields.h"
#include "fixtures.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using ::testing::HasSubstr;

// CRC-16/ARC bit by bit (reflected polynomial 0xA001, start 0), apart from the reader's nibble table.
uint16_t ArcCrc(const std::string& bytes)
{
    uint16_t crc = 0;
    for (unsigned char b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// Builds FIT files: messages appended, then the header and the CRCs around them.
class FitBuilder {
  public:
    struct Field {
        uint8_t number, size, baseType;
    };
    FitBuilder& Define(int local, uint16_t global, std::vector<Field> fields, bool bigEndian = false,
                       std::vector<uint8_t> developerSizes = {})
    {
        m_data += static_cast<char>(0x40 | local | (developerSizes.empty() ? 0 : 0x20));
        m_data += '\0';
        m_data += static_cast<char>(bigEndian ? 1 : 0);
        m_data += static_cast<char>(bigEndian ? global >> 8 : global & 0xFF);
        m_data += static_cast<char>(bigEndian ? global & 0xFF : global >> 8);
        m_data += static_cast<char>(fields.size());
        for (const Field& f : fields)
            m_data += {static_cast<char>(f.number), static_cast<char>(f.size), static_cast<char>(f.baseType)};
        if (!developerSizes.empty()) {
            m_data += static_cast<char>(developerSizes.size());
            for (uint8_t size : developerSizes)
                m_data += {'\x01', static_cast<char>(size), '\0'};
        }
        m_bigEndian[local] = bigEndian;
        return *this;
    }
    // A data message: values of the defined sizes in order (each given as up to 4 bytes of integer).
    FitBuilder& Data(int local, std::vector<std::pair<uint8_t, uint64_t>> values, int compressedOffset = -1)
    {
        m_data += static_cast<char>(compressedOffset >= 0 ? 0x80 | local << 5 | compressedOffset : local);
        for (auto [size, value] : values)
            for (int i = 0; i < size; ++i) {
                const int shift = m_bigEndian[local] ? 8 * (size - 1 - i) : 8 * i;
                m_data += static_cast<char>(value >> shift & 0xFF);
            }
        return *this;
    }
    FitBuilder& Raw(const std::string& bytes)
    {
        m_data += bytes;
        return *this;
    }
    std::string File(bool headerCrc = true) const
    {
        std::string file;
        file += headerCrc ? '\x0E' : '\x0C';
        file += '\x10';
        file += {'\x08', '\x08'};
        for (int i = 0; i < 4; ++i)
            file += static_cast<char>(m_data.size() >> (8 * i) & 0xFF);
        file += ".FIT";
        if (headerCrc) {
            const uint16_t crc = ArcCrc(file);
            file += {static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
        }
        file += m_data;
        const uint16_t crc = ArcCrc(file);
        file += {static_cast<char>(crc & 0xFF), static_cast<char>(crc >> 8)};
        return file;
    }

  private:
    std::string m_data;
    bool m_bigEndian[16] = {};
};

// Degrees to FIT's semicircles.
int64_t Semi(double degrees)
{
    return static_cast<int64_t>(std::llround(degrees / 180.0 * 2147483648.0)) & 0xFFFFFFFF;
}

// Seconds since FIT's epoch (1989-12-31 00:00:00 UTC) of a UTC date-time, written out by days.
uint32_t FitTime(int year, int month, int day, int h, int m, int s)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t days = 1; // 1989-12-31 to 1990-01-01
    for (int y = 1990; y < year; ++y)
        days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    for (int mo = 1; mo < month; ++mo)
        days += kDays[mo - 1] + (mo == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0));
    days += day - 1;
    return static_cast<uint32_t>(days * 86400 + h * 3600 + m * 60 + s);
}

struct Imported {
    bool ok = false;
    std::string error;
    std::unique_ptr<LocalStore> store = std::make_unique<LocalStore>();
    GpxImportReport report;
};

Imported ImportAs(const std::string& bytes, const char* format, const std::string& source = "test.fit")
{
    Imported in;
    in.ok = ImportBytes(bytes, source, *FindFormat(format), *in.store, in.report, in.error);
    return in;
}

std::string NameOf(const char (&name)[NAME_SIZE])
{
    return std::string(name, strnlen(name, NAME_SIZE));
}

PackedTime Packed(int y, int mo, int d, int h, int mi, int s)
{
    gpx::DateTime date{y, mo, d, h, mi, s};
    return gpx::DateToPackedTime(date);
}

// record: timestamp, lat, lon, altitude, heart rate, enhanced speed.
const std::vector<FitBuilder::Field> kRecordFields = {{253, 4, 0x86}, {0, 4, 0x85}, {1, 4, 0x85},
                                                      {2, 2, 0x84},   {3, 1, 0x02}, {73, 4, 0x86}};

struct Hostile {
    const char* what;
    std::string bytes;
    std::string message; // found in the error, which also names the file
};

// Each file refused whole as "h.<format>": the store that held the sample before is as it was.
void ExpectRefused(const char* format, const std::vector<Hostile>& cases)
{
    const std::string source = std::string("h.") + format;
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        auto store = std::make_unique<LocalStore>();
        FillSampleStore(*store);
        auto before = CopyOf(*store);
        GpxImportReport report;
        std::string error;
        EXPECT_FALSE(ImportBytes(c.bytes, source, *FindFormat(format), *store, report, error));
        EXPECT_THAT(error, HasSubstr(c.message));
        EXPECT_THAT(error, HasSubstr(source));
        EXPECT_TRUE(SameBytes(*store, *before));
    }
}

} // namespace

TEST(FitImport, RecordsSessionsPausesAndCoursePointsAsHandComputed)
{
    const uint32_t t0 = FitTime(2024, 5, 1, 8, 0, 0);
    FitBuilder fit;
    fit.Define(0, 0, {{0, 1, 0x00}}).Data(0, {{1, 4}});             // file_id: an activity
    fit.Define(1, 0xFF00, {{0, 3, 0x0D}}).Data(1, {{3, 0xABCDEF}}); // unknown: skipped
    fit.Define(2, 20, kRecordFields);
    // Session one: three points, the middle without heart rate (0xFF), the third 3 s later compressed
    // (its 5-bit offset 1 wraps past the last timestamp's 30).
    fit.Data(2, {{4, t0}, {4, Semi(55.0)}, {4, Semi(37.0)}, {2, (100 + 500) * 5}, {1, 120}, {4, 1500}});
    fit.Data(2,
             {{4, t0 + 30}, {4, Semi(55.001)}, {4, Semi(37.001)}, {2, 0xFFFF}, {1, 0xFF}, {4, 0xFFFFFFFF}});
    fit.Define(3, 20, {{0, 4, 0x85}, {1, 4, 0x85}}); // a record defined without a timestamp field
    fit.Data(3, {{4, Semi(55.002)}, {4, Semi(37.002)}}, ((t0 + 33) & 0x1F));
    // A record without a position (no fix yet) is no point.
    fit.Data(2, {{4, t0 + 34}, {4, 0x7FFFFFFF}, {4, 0x7FFFFFFF}, {2, 0xFFFF}, {1, 0xFF}, {4, 0xFFFFFFFF}});
    // Timer stop: the next point begins a segment.
    fit.Define(4, 21, {{253, 4, 0x86}, {0, 1, 0x00}, {1, 1, 0x00}}).Data(4, {{4, t0 + 35}, {1, 0}, {1, 4}});
    fit.Data(2, {{4, t0 + 60}, {4, Semi(55.01)}, {4, Semi(37.0)}, {2, 0xFFFF}, {1, 0xFF}, {4, 0xFFFFFFFF}});
    // Session two starts an hour later, its message big-endian and carrying a developer field.
    fit.Define(5, 20, kRecordFields, true, {2});
    fit.Data(5, {{4, t0 + 3600},
                 {4, Semi(-33.5)},
                 {4, Semi(-70.25)},
                 {2, 0xFFFF},
                 {1, 0xFF},
                 {4, 0xFFFFFFFF},
                 {2, 0x1234}});
    // Sessions come last, as devices write them: start_time (2) and the end (253).
    fit.Define(6, 18, {{253, 4, 0x86}, {2, 4, 0x86}});
    fit.Data(6, {{4, t0 + 60}, {4, t0}});
    fit.Data(6, {{4, t0 + 3700}, {4, t0 + 3600}});
    // A course point: a waypoint.
    fit.Define(7, 32, {{1, 4, 0x86}, {2, 4, 0x85}, {3, 4, 0x85}, {6, 8, 0x07}});
    fit.Data(7,
             {{4, t0 + 5}, {4, Semi(55.5)}, {4, Semi(37.25)}, {4, 0x69727053 /* "Spri" */}, {4, 0x0000676E}});

    Imported in = ImportAs(fit.File(), "fit", "/data/morning.fit");
    ASSERT_TRUE(in.ok) << in.error;
    ASSERT_EQ(in.store->nTracks, 2);
    const Track& a = in.store->tracks[0];
    ASSERT_EQ(a.pointCount, 4);
    EXPECT_EQ(NameOf(a.name), "01.05.24 08:00");
    EXPECT_NEAR(a.points[0].latitude, 55.0, 1e-7);
    EXPECT_NEAR(a.points[0].longitude, 37.0, 1e-7);
    EXPECT_DOUBLE_EQ(a.points[0].speed, 1.5);
    EXPECT_EQ(a.points[1].speed, 0);
    EXPECT_EQ(a.points[0].time, Packed(2024, 5, 1, 8, 0, 0));
    EXPECT_EQ(a.points[2].time, Packed(2024, 5, 1, 8, 0, 33)); // from the compressed header
    EXPECT_NEAR(a.points[2].latitude, 55.002, 1e-7);
    for (int j = 0; j < 4; ++j)
        EXPECT_EQ(StartsSegment(a.points[j]), j == 3) << j;
    EXPECT_EQ(a.startTime, Packed(2024, 5, 1, 8, 0, 0));
    EXPECT_EQ(a.endTime, Packed(2024, 5, 1, 8, 1, 0));

    const Track& b = in.store->tracks[1];
    ASSERT_EQ(b.pointCount, 1);
    EXPECT_NEAR(b.points[0].latitude, -33.5, 1e-7);
    EXPECT_NEAR(b.points[0].longitude, -70.25, 1e-7);
    EXPECT_EQ(NameOf(b.name), "01.05.24 09:00");

    ASSERT_EQ(in.store->nWaypoints, 1);
    EXPECT_EQ(NameOf(in.store->waypoints[0].name), "Spring");
    EXPECT_NEAR(in.store->waypoints[0].latitude, 55.5, 1e-7);
    EXPECT_EQ(in.store->waypoints[0].time, Packed(2024, 5, 1, 8, 0, 5));

    EXPECT_EQ(in.report.changes[GPX_TRACK_ELEVATIONS], 1); // the first track had an altitude
    EXPECT_EQ(in.report.changes[GPX_FIELDS_DROPPED], 1);   // one heart rate
    EXPECT_EQ(in.report.changes[GPX_SEGMENTS_JOINED], 1);
}

// A track is named after its first time the records can hold; with none (no timestamps, or only ones
// past 2063) after the file.
TEST(FitImport, WithoutSessionsOrTimesTheFileNamesTheTrack)
{
    const uint32_t late = FitTime(2070, 3, 4, 5, 6, 7); // past what a packed time holds
    const uint32_t kept = FitTime(2024, 5, 1, 18, 30, 0);
    struct Case {
        const char* what;
        std::vector<uint32_t> times; // none: records without a timestamp field
        const char* name;
        int timesDropped;
    } cases[] = {
        {"no timestamps", {}, "Evening ride", 0},
        {"every time dropped", {late, late + 1}, "Evening ride", 2},
        {"the first time dropped", {late, kept}, "01.05.24 18:30", 1},
        {"times kept", {kept, kept + 1}, "01.05.24 18:30", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FitBuilder fit;
        if (c.times.empty()) {
            fit.Define(0, 20, {{0, 4, 0x85}, {1, 4, 0x85}});
            fit.Data(0, {{4, Semi(10)}, {4, Semi(20)}}).Data(0, {{4, Semi(10.5)}, {4, Semi(20.5)}});
        } else {
            fit.Define(0, 20, {{253, 4, 0x86}, {0, 4, 0x85}, {1, 4, 0x85}});
            fit.Data(0, {{4, c.times[0]}, {4, Semi(10)}, {4, Semi(20)}});
            fit.Data(0, {{4, c.times[1]}, {4, Semi(10.5)}, {4, Semi(20.5)}});
        }
        Imported in = ImportAs(fit.File(false), "fit", "/tmp/x.y/Evening ride.fit");
        ASSERT_TRUE(in.ok) << in.error;
        ASSERT_EQ(in.store->nTracks, 1);
        EXPECT_EQ(NameOf(in.store->tracks[0].name), c.name);
        EXPECT_EQ(in.store->tracks[0].pointCount, 2);
        EXPECT_EQ(in.report.changes[GPX_TIMES_DROPPED], c.timesDropped);
        if (c.times.empty() || c.timesDropped == 2) {
            EXPECT_EQ(in.store->tracks[0].points[1].time, 0u);
        }
    }
}

TEST(FitImport, TheCrcIsFitsOwn)
{
    // "123456789" is the check string of CRC catalogues: CRC-16/ARC gives 0xBB3D.
    EXPECT_EQ(FitCrc("123456789"), 0xBB3D);
    EXPECT_EQ(FitCrc("123456789"), ArcCrc("123456789"));
    // Every length around the eight-byte steps, and a chained call picking up where the last stopped.
    std::string bytes;
    uint32_t seed = 12345;
    for (size_t length = 0; length <= 70; ++length) {
        EXPECT_EQ(FitCrc(bytes), ArcCrc(bytes)) << length;
        for (size_t split = 0; split <= length; split += 7)
            EXPECT_EQ(FitCrc(std::string_view(bytes).substr(split),
                             FitCrc(std::string_view(bytes).substr(0, split))),
                      ArcCrc(bytes))
                << length << " split at " << split;
        seed = seed * 1103515245u + 12345u;
        bytes += static_cast<char>(seed >> 16);
    }
}

TEST(FitImport, HostileFilesAreRefusedNamingTheOffsetAndChangeNothing)
{
    FitBuilder good;
    good.Define(0, 20, {{253, 4, 0x86}, {0, 4, 0x85}, {1, 4, 0x85}});
    good.Data(0, {{4, 1000}, {4, Semi(1)}, {4, Semi(2)}});
    const std::string file = good.File();
    std::string badCrc = file;
    badCrc.back() ^= 1;
    std::string badHeaderCrc = file;
    badHeaderCrc[12] ^= 1;
    std::string hugeSize = good.File(false); // no header CRC to give it away first
    hugeSize[7] = '\x7F';
    FitBuilder noDefinition;
    noDefinition.Data(3, {{4, 1}});
    FitBuilder shortDefinition;
    shortDefinition.Raw(std::string("\x40\x00\x00\x14\x00\x05\x00", 7));
    FitBuilder compressedFirst;
    compressedFirst.Define(0, 20, {{0, 4, 0x85}}).Data(0, {{4, 1}}, 3);
    FitBuilder dataPastEnd;
    dataPastEnd.Define(0, 20, {{0, 255, 0x0D}}).Raw(std::string("\x00\x01\x02", 3));
    FitBuilder badArchitecture;
    badArchitecture.Raw(std::string("\x40\x00\x07\x14\x00\x00", 6));
    const std::vector<Hostile> cases = {
        {"empty", "", "empty"},
        {"not FIT", "<gpx></gpx> and some more text", "no FIT file header"},
        {"short header", file.substr(0, 10), "header needs 12 bytes"},
        {"truncated", file.substr(0, file.size() - 5), "truncated"},
        {"bad CRC", badCrc, "byte " + std::to_string(file.size() - 2) + ": bad CRC"},
        {"bad header CRC", badHeaderCrc, "byte 12: bad header CRC"},
        {"huge size", hugeSize, "truncated"},
        {"data before definition", noDefinition.File(), "byte 14: a data message of local type 3"},
        {"short definition", shortDefinition.File(), "definition message runs past"},
        {"compressed first", compressedFirst.File(), "compressed timestamp before any timestamp"},
        {"data past end", dataPastEnd.File(), "data message runs past"},
        {"architecture", badArchitecture.File(), "architecture 7"},
        {"trailing bytes", file + "junk-junk-junk", "no FIT file header"},
    };
    ExpectRefused("fit", cases);
    // Zeros after the last file are padding, not a further file.
    EXPECT_TRUE(ImportAs(file + std::string(7, '\0'), "fit").ok);
    // Chained files are read one after the other.
    Imported chained = ImportAs(file + file, "fit");
    ASSERT_TRUE(chained.ok) << chained.error;
    EXPECT_EQ(chained.store->tracks[0].pointCount, 2);
}

TEST(TcxImport, ActivitiesLapsPausesAndCoursesAsHandComputed)
{
    const std::string tcx = R"(<?xml version="1.0" encoding="UTF-8"?>
<TrainingCenterDatabase xmlns="http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2"
    xmlns:ns3="http://www.garmin.com/xmlschemas/ActivityExtension/v2">
  <Activities>
    <Activity Sport="Running">
      <Id>2024-05-01T08:00:00Z</Id>
      <Lap StartTime="2024-05-01T08:00:00Z">
        <TotalTimeSeconds>60</TotalTimeSeconds>
        <Track>
          <Trackpoint><Time>2024-05-01T08:00:00Z</Time>
            <Position><LatitudeDegrees>55.0</LatitudeDegrees><LongitudeDegrees>37.0</LongitudeDegrees></Position>
            <AltitudeMeters>150.5</AltitudeMeters><HeartRateBpm><Value>120</Value></HeartRateBpm>
            <Extensions><ns3:TPX><ns3:Speed>2.5</ns3:Speed></ns3:TPX></Extensions>
          </Trackpoint>
          <Trackpoint><Time>2024-05-01T08:00:05Z</Time><DistanceMeters>3</DistanceMeters></Trackpoint>
        </Track>
        <Track>
          <Trackpoint><Time>2024-05-01T08:01:00+03:00</Time>
            <Position><LatitudeDegrees>55.001</LatitudeDegrees><LongitudeDegrees>37.001</LongitudeDegrees></Position>
          </Trackpoint>
        </Track>
      </Lap>
      <Lap StartTime="2024-05-01T08:02:00Z">
        <Track>
          <Trackpoint><Time>2024-05-01T08:02:00Z</Time>
            <Position><LatitudeDegrees>55.002</LatitudeDegrees><LongitudeDegrees>37.002</LongitudeDegrees></Position>
          </Trackpoint>
        </Track>
      </Lap>
    </Activity>
    <Activity Sport="Other"><Id>not a time</Id><Lap><Track/></Lap></Activity>
  </Activities>
  <Courses>
    <Course>
      <Name>Лесной круг</Name>
      <Track>
        <Trackpoint><Position><LatitudeDegrees>-1</LatitudeDegrees><LongitudeDegrees>-2</LongitudeDegrees></Position></Trackpoint>
      </Track>
      <CoursePoint><Name>Родник</Name><Time>2024-05-02T10:00:00Z</Time>
        <Position><LatitudeDegrees>-1.5</LatitudeDegrees><LongitudeDegrees>-2.5</LongitudeDegrees></Position>
        <AltitudeMeters>12</AltitudeMeters><PointType>Water</PointType></CoursePoint>
    </Course>
  </Courses>
</TrainingCenterDatabase>)";
    Imported in = ImportAs(tcx, "tcx", "run.tcx");
    ASSERT_TRUE(in.ok) << in.error;
    // The second activity has no positioned point: no track.
    ASSERT_EQ(in.store->nTracks, 2);
    const Track& a = in.store->tracks[0];
    EXPECT_EQ(NameOf(a.name), "01.05.24 08:00");
    ASSERT_EQ(a.pointCount, 3);
    EXPECT_DOUBLE_EQ(a.points[0].speed, 2.5);
    EXPECT_EQ(a.points[0].time, Packed(2024, 5, 1, 8, 0, 0));
    EXPECT_EQ(a.points[1].time, Packed(2024, 5, 1, 5, 1, 0)); // +03:00 taken to UTC
    // The Lap's second Track follows a pause; the next Lap goes on without one.
    EXPECT_FALSE(StartsSegment(a.points[0]));
    EXPECT_TRUE(StartsSegment(a.points[1]));
    EXPECT_FALSE(StartsSegment(a.points[2]));

    const Track& course = in.store->tracks[1];
    EXPECT_EQ(NameOf(course.name),
              "\xCB\xE5\xF1\xED\xEE\xE9 \xEA\xF0\xF3\xE3"); // "Лесной круг" in Windows-1251
    ASSERT_EQ(course.pointCount, 1);
    ASSERT_EQ(in.store->nWaypoints, 1);
    const Waypoint& w = in.store->waypoints[0];
    EXPECT_EQ(NameOf(w.name), "\xD0\xEE\xE4\xED\xE8\xEA");
    EXPECT_EQ(w.altitude, 12.0f);
    EXPECT_EQ(w.time, Packed(2024, 5, 2, 10, 0, 0));
    EXPECT_DOUBLE_EQ(w.latitude, -1.5);

    EXPECT_EQ(in.report.changes[GPX_TRACK_ELEVATIONS], 1);
    EXPECT_EQ(in.report.changes[GPX_FIELDS_DROPPED], 2);  // the heart rate, the point type
    EXPECT_EQ(in.report.changes[GPX_POINTS_UNPLACED], 1); // the point of a distance only
}

TEST(TcxImport, HostileFilesAreRefusedNamingTheLineAndChangeNothing)
{
    const auto zh = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i)
            text += "ж"; // two bytes in UTF-8
        return text;
    };
    std::string deep = "<TrainingCenterDatabase>";
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    const std::vector<Hostile> cases = {
        {"empty", "", "empty"},
        {"wrong root", "<gpx/>", "not <TrainingCenterDatabase>"},
        {"bad latitude",
         "<TrainingCenterDatabase><Activities><Activity><Lap><Track><Trackpoint>\n<Position><LatitudeDegrees>"
         "north</LatitudeDegrees></Position></Trackpoint></Track></Lap></Activity></Activities>"
         "</TrainingCenterDatabase>",
         ":2: <LatitudeDegrees> \"north\" is not a latitude"},
        // 40 bytes would end inside the twentieth letter: the message stops before it.
        {"a long latitude, quoted to a letter's start",
         "<TrainingCenterDatabase><Courses><Course><CoursePoint><Position><LatitudeDegrees>5" + zh(30) +
             "</LatitudeDegrees></Position></CoursePoint></Course></Courses></TrainingCenterDatabase>",
         "<LatitudeDegrees> \"5" + zh(19) + "...\" is not a latitude"},
        {"latitude out of range",
         "<TrainingCenterDatabase><Courses><Course><CoursePoint><Position><LatitudeDegrees>91"
         "</LatitudeDegrees></Position></CoursePoint></Course></Courses></TrainingCenterDatabase>",
         "is not a latitude"},
        {"deep", deep, "nested more than 256"},
        {"entity", "<!DOCTYPE t [<!ENTITY x \"y\">]><TrainingCenterDatabase/>", "DOCTYPE declares"},
        {"truncated", "<TrainingCenterDatabase><Activities>", "h.tcx:1: "},
    };
    ExpectRefused("tcx", cases);
}

namespace {

// A GPX of a walk with its times and a waypoint, as a user's file would be.
std::string WalkGpx()
{
    std::string gpx = "<?xml version=\"1.0\"?>\n<gpx version=\"1.1\" creator=\"t\" "
                      "xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                      "<trk><name>Walk</name><trkseg>\n";
    for (int i = 0; i < 300; ++i) {
        char line[200];
        std::snprintf(
            line, sizeof line,
            "<trkpt lat=\"%.7f\" lon=\"%.7f\"><ele>%d</ele><time>2024-05-01T08:%02d:%02dZ</time></trkpt>\n",
            55.0 + i * 0.0001234, 37.0 + std::sin(i * 0.1) * 0.001, 100 + i % 7, i / 60, i % 60);
        gpx += line;
    }
    return gpx + "</trkseg></trk></gpx>\n";
}

} // namespace

TEST(FitTcxFromGpsbabel, ImportAsTheGpxTheyCameFrom)
{
    if (!HaveGpsBabel())
        GTEST_SKIP() << "gpsbabel is not installed";
    TempDir dir;
    const std::string gpxPath = dir.File("walk.gpx");
    WriteFileBytes(gpxPath, WalkGpx());
    auto fromGpx = std::make_unique<LocalStore>();
    GpxImportReport report;
    std::string error;
    ASSERT_TRUE(ImportGpxFiles({gpxPath}, *fromGpx, report, error)) << error;
    ASSERT_EQ(fromGpx->nTracks, 1);
    const Track& expected = fromGpx->tracks[0];

    struct Case {
        const char* babelFormat;
        const char* file;
        double tolerance; // FIT keeps semicircles: 180/2^31 degrees
    } cases[] = {{"gtrnctr", "walk.tcx", 1e-7}, {"garmin_fit", "walk.fit", 1e-7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.babelFormat);
        const std::string out = dir.File(c.file);
        ASSERT_EQ(
            std::system(("gpsbabel -i gpx -f " + gpxPath + " -o " + c.babelFormat + " -F " + out).c_str()),
            0);
        auto store = std::make_unique<LocalStore>();
        // Detected from the content, whatever the extension says.
        const std::string renamed = out + ".data";
        ASSERT_EQ(std::rename(out.c_str(), renamed.c_str()), 0);
        ASSERT_TRUE(ImportFiles({renamed}, nullptr, *store, report, error)) << error;
        ASSERT_EQ(store->nTracks, 1);
        const Track& t = store->tracks[0];
        ASSERT_EQ(t.pointCount, expected.pointCount);
        for (int j = 0; j < t.pointCount; ++j) {
            SCOPED_TRACE(j);
            EXPECT_NEAR(t.points[j].latitude, expected.points[j].latitude, c.tolerance);
            EXPECT_NEAR(t.points[j].longitude, expected.points[j].longitude, c.tolerance);
            EXPECT_EQ(t.points[j].time, expected.points[j].time);
            if (::testing::Test::HasFailure())
                break;
        }
        EXPECT_EQ(NameOf(t.name), "Walk");
    }
}
