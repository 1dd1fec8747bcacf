/*
 * Reads Garmin FIT activity and course files, possibly several chained in one input, into an
 * ImportContent. FitReader checks each chained file's header, sizes and CRCs (FitCrc computes
 * these with eight lookup tables) and walks its messages twice. The first pass only gathers
 * session start times and sorts them, so the second can assign each GPS record to the session that
 * started last before it and begin a new track at each session change. Definition messages fill
 * sixteen local slots through which later data messages are decoded. The running timestamp is kept
 * even from skipped messages, so that compressed timestamps resolve. Course points become
 * waypoints.
 */
#include "app/fit_format.h"

#include "app/gpx_fields.h"
#include "app/import_content.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using namespace gpx;

// Seconds from 1970-01-01 to FIT's epoch, 1989-12-31 00:00:00 UTC.
constexpr int64_t kFitEpoch = 631065600;
// Semicircles to degrees: 2^31 semicircles are 180°.
constexpr double kDegreesPerSemicircle = 180.0 / 2147483648.0;

// Global message numbers and field numbers used here.
enum : uint16_t { MSG_SESSION = 18, MSG_RECORD = 20, MSG_EVENT = 21, MSG_COURSE = 31, MSG_COURSE_POINT = 32 };
constexpr uint8_t FIELD_TIMESTAMP = 253;

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
constexpr bool kCheckCrcs = false; // a fuzzer's mutations would rarely get past them
#else
constexpr bool kCheckCrcs = true;
#endif

// A file with more sessions than this is refused: no activity has them, and each is kept until the end.
constexpr size_t kMaxSessions = 10000;

// Little-endian: the bytes 0x34, 0x12 give 0x1234.
uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct FieldDef {
    uint8_t number, size, baseType;
};

// One slot of m_defs: it is replaced whole by each definition message for its local type and
// cleared at the start of every chained file.
struct LocalDef {
    bool defined = false;
    bool bigEndian = false;
    uint16_t global = 0;
    std::vector<FieldDef> fields;
    // Developer field sizes are counted so that a data message can be stepped over whole, although
    // those fields are never decoded.
    size_t size = 0; // bytes of a data message, developer fields included
    // Where the 4-byte timestamps lie: all a message that is not read needs.
    std::vector<size_t> timestampOffsets;
};

// The fields of one data message that matter here, raw; absent or invalid ones stay empty.
struct Values {
    bool hasTimestamp = false;
    uint32_t timestamp = 0;
    bool hasLat = false, hasLon = false;
    int32_t lat = 0, lon = 0;
    bool hasSpeed = false;
    double speed = 0; // m/s
    bool hasAltitude = false;
    bool otherFields = false; // valid fields no record keeps
    uint32_t startTime = 0;
    bool hasStartTime = false;
    // 0xFF stands for "not read", so a message lacking either field never matches the timer-stop
    // test.
    uint8_t event = 0xFF, eventType = 0xFF;
    std::string name; // UTF-8
};

// The raw value of an integer field of 1, 2 or 4 bytes.
uint32_t ReadUnsigned(const unsigned char* p, uint8_t size, bool bigEndian)
{
    // For the bytes 0x34 0x12, little-endian gives 0x1234 and big-endian gives 0x3412; callers
    // pass only sizes 1, 2 and 4.
    uint32_t v = 0;
    for (uint8_t i = 0; i < size; ++i)
        v = bigEndian ? v << 8 | p[i] : v | static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

bool AllOnes(uint32_t v, uint8_t size)
{
    // For size 2 the all-ones value is (1 << 16) - 1 = 0xFFFF. Size 4 is handled apart because
    // shifting a 32-bit value by 32 is undefined.
    return size >= 4 ? v == 0xFFFFFFFFu : v == (1u << (8 * size)) - 1;
}

// A FIT time as a UTC date (days to a civil date after H. Hinnant).
DateTime FitDate(uint32_t fitTime)
{
    // Traced for fitTime 0: the Unix time is 631065600, giving days 7304 and secs 0. The era
    // arithmetic then yields doy 305 and mp 9, hence day 31, month 12 and year 1989.
    const int64_t unixTime = kFitEpoch + fitTime;
    const int64_t days = unixTime / 86400, secs = unixTime % 86400;
    const int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
    DateTime date{};
    date.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Years counted here begin in March, so January and February belong to the next civil year,
    // hence + (month <= 2).
    date.year = static_cast<int>(yoe + era * 400 + (date.month <= 2));
    date.hour = static_cast<int>(secs / 3600);
    date.minute = static_cast<int>(secs / 60 % 60);
    date.second = static_cast<int>(secs % 60);
    return date;
}

// "DD.MM.YY hh:mm": a track's name when nothing else names it.
std::string TimeName(uint32_t fitTime)
{
    const DateTime d = FitDate(fitTime);
    char text[48];
    // For fitTime 0 this prints "31.12.89 00:00"; the year keeps only two digits.
    std::snprintf(text, sizeof text, "%02d.%02d.%02d %02d:%02d", d.day, d.month, d.year % 100, d.hour,
                  d.minute);
    return text;
}

// Whether a raw integer is the base type's "no value".
bool Invalid(uint32_t raw, uint8_t size, uint8_t baseType)
{
    // Signed types mark "no value" with their largest positive value, the z types with 0, and all
    // other types with every bit set for their size.
    switch (baseType) {
    case 0x01:
        return raw == 0x7Fu; // sint8
    case 0x83:
        return raw == 0x7FFFu; // sint16
    case 0x85:
        return raw == 0x7FFFFFFFu; // sint32
    case 0x0A:
    case 0x8B:
    case 0x8C:
        return raw == 0; // uint8z, uint16z, uint32z
    default:
        return AllOnes(raw, size); // enum, uint8/16/32, byte
    }
}

class FitReader {
  public:
    FitReader(std::string_view bytes, const std::string& source, ImportContent& content)
        : m_bytes(reinterpret_cast<const unsigned char*>(bytes.data())), m_size(bytes.size()),
          m_source(source), m_content(content)
    {
    }

    bool Read(std::string& error)
    {
        if (!ReadAll()) {
            error = m_error;
            return false;
        }
        return true;
    }

  private:
    // Keeps only the first failure's text, prefixed with source and byte offset, and always
    // returns false so callers can write return Fail(...).
    bool Fail(size_t offset, const std::string& what)
    {
        if (m_error.empty())
            m_error = m_source + ": byte " + std::to_string(offset) + ": " + what;
        return false;
    }

    // An empty refusal is taken as acceptance and yields true; any other text fails the read at
    // the message's offset.
    bool Refused(const std::string& refusal, size_t offset)
    {
        return refusal.empty() || Fail(offset, refusal);
    }

    // Every chained file is checked and its messages walked twice: sessions first (they usually come
    // after their records), then the records, waypoints and tracks. The chain is followed afresh on each
    // pass rather than kept: a gigabyte of 14-byte files would be 77 million entries.
    bool ReadAll()
    {
        // An empty input is an error, not an empty import.
        if (m_size == 0)
            return Fail(0, "the file is empty");
        for (int pass = 0; pass < 2; ++pass) {
            m_pass = pass;
            size_t at = 0;
            while (at < m_size) {
                size_t begin = 0, end = 0;
                if (!CheckFile(at, begin, end) || !WalkMessages(begin, end))
                    return false;
                // The file's 2-byte CRC follows its messages, so the next chained file starts two
                // bytes past end.
                at = end + 2;
                // Some writers pad the end: zeros after the last file are no further file.
                if (std::all_of(m_bytes + at, m_bytes + m_size, [](unsigned char b) { return b == 0; }))
                    break;
            }
            // The sessions are sorted once, after the first pass, because SessionOf's binary
            // search in the second pass needs them in order.
            if (pass == 0)
                std::sort(m_sessionStarts.begin(), m_sessionStarts.end());
        }
        // Tracks close only on a session change, so the last one is still open here and is ended
        // once both passes are done.
        EndTrack();
        return true;
    }

    bool CheckFile(size_t at, size_t& begin, size_t& end)
    {
        // The header's own length byte h[0] lets headers longer than 14 bytes pass. On success
        // begin is just past the header, end is where the messages stop, and the 2-byte file CRC
        // sits at end.
        if (m_size - at < 12)
            return Fail(at, "a FIT file header needs 12 bytes, " + std::to_string(m_size - at) + " remain");
        const unsigned char* h = m_bytes + at;
        const size_t headerSize = h[0];
        if (headerSize < 12 || h[8] != '.' || h[9] != 'F' || h[10] != 'I' || h[11] != 'T')
            return Fail(at, "no FIT file header (\".FIT\" at byte 8 of a header of 12 or more bytes)");
        if (m_size - at < headerSize)
            return Fail(at, "the file ends inside its header");
        // Only a header of 14 or more bytes carries its own CRC, taken over its first 12 bytes; a
        // stated 0 skips that check.
        if (headerSize >= 14) {
            const uint16_t stated = Le16(h + 12);
            const uint16_t computed = FitCrc({reinterpret_cast<const char*>(h), 12});
            if (kCheckCrcs && stated != 0 && stated != computed)
                return Fail(at + 12, "bad header CRC: the file says " + Hex(stated) + ", the header gives " +
                                         Hex(computed));
        }
        // dataSize is 64-bit, so dataSize + headerSize + 2 cannot wrap around. With 100 bytes left
        // and a 14-byte header, any stated size above 84 is refused.
        const uint64_t dataSize = Le32(h + 4);
        if (dataSize + headerSize + 2 > m_size - at)
            return Fail(at, "truncated: the header announces " + std::to_string(dataSize) +
                                " bytes of messages and a CRC, " + std::to_string(m_size - at - headerSize) +
                                " bytes follow it");
        begin = at + headerSize;
        end = begin + static_cast<size_t>(dataSize);
        const uint16_t stated = Le16(m_bytes + end);
        // The file CRC covers the header and all messages, from at up to end.
        const uint16_t computed =
            FitCrc({reinterpret_cast<const char*>(m_bytes + at), static_cast<size_t>(end - at)});
        if (kCheckCrcs && stated != computed)
            return Fail(end, "bad CRC: the file says " + Hex(stated) + ", its bytes give " + Hex(computed));
        return true;
    }

    static std::string Hex(uint16_t v)
    {
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", v);
        return text;
    }

    bool WalkMessages(size_t at, size_t end)
    {
        // Local definitions and the clock belong to one chained file, so both are reset first. A
        // data message that relies on a previous file's definition therefore fails.
        for (LocalDef& d : m_defs)
            d = LocalDef();
        m_lastTimestamp = 0;
        m_haveTimestamp = false;
        while (at < end) {
            const size_t messageAt = at;
            const unsigned char header = m_bytes[at++];
            if (header & 0x80) {
                // Compressed timestamp: a 5-bit offset from the last full timestamp.
                const int local = header >> 5 & 3;
                const uint32_t offset = header & 0x1F;
                if (!m_haveTimestamp)
                    return Fail(messageAt, "a compressed timestamp before any timestamp");
                // With a last timestamp of 1000 (low five bits 8), offset 10 gives 992 + 10 =
                // 1002. Offset 3 is below 8, meaning the counter wrapped, so the time is 992 + 3 +
                // 32 = 1027.
                uint32_t ts = (m_lastTimestamp & ~0x1Fu) + offset;
                if (offset < (m_lastTimestamp & 0x1Fu))
                    ts += 0x20;
                m_lastTimestamp = ts;
                if (!DataMessage(local, at, end, messageAt, true))
                    return false;
            } else if (header & 0x40) {
                // Bit 0x40 marks a definition, bit 0x20 says developer fields follow, and the low
                // four bits give the local type.
                if (!Definition(header & 0x0F, (header & 0x20) != 0, at, end, messageAt))
                    return false;
            } else if (!DataMessage(header & 0x0F, at, end, messageAt, false)) {
                return false;
            }
        }
        return true;
    }

    bool Definition(int local, bool developer, size_t& at, size_t end, size_t messageAt)
    {
        // Five fixed bytes come first: a reserved byte, the architecture (1 is big-endian), the
        // two-byte global number and the field count. Each field then takes three bytes: number,
        // size and base type.
        if (end - at < 5)
            return Fail(messageAt, "a definition message runs past the end of the data");
        LocalDef d;
        d.defined = true;
        d.bigEndian = m_bytes[at + 1] == 1;
        if (m_bytes[at + 1] > 1)
            return Fail(messageAt + 2,
                        "architecture " + std::to_string(m_bytes[at + 1]) + " is neither 0 nor 1");
        d.global = d.bigEndian ? static_cast<uint16_t>(m_bytes[at + 2] << 8 | m_bytes[at + 3])
                               : Le16(m_bytes + at + 2);
        const size_t count = m_bytes[at + 4];
        at += 5;
        // The count is one byte, so one test here covers every field triple the loop reads.
        if (end - at < 3 * count)
            return Fail(messageAt, "a definition message runs past the end of the data");
        for (size_t i = 0; i < count; ++i, at += 3) {
            d.fields.push_back({m_bytes[at], m_bytes[at + 1], m_bytes[at + 2]});
            // Only 4-byte timestamp fields have their offsets kept, so messages that are otherwise
            // skipped can still move the clock.
            if (m_bytes[at] == FIELD_TIMESTAMP && m_bytes[at + 1] == 4)
                d.timestampOffsets.push_back(d.size);
            d.size += m_bytes[at + 1];
        }
        if (developer) {
            if (end - at < 1)
                return Fail(messageAt, "a definition message runs past the end of the data");
            const size_t devCount = m_bytes[at++];
            if (end - at < 3 * devCount)
                return Fail(messageAt, "a definition message runs past the end of the data");
            // Developer fields are only sized, from their second byte, and never decoded.
            for (size_t i = 0; i < devCount; ++i, at += 3)
                d.size += m_bytes[at + 1];
        }
        // Later data messages of this local type are decoded through the new definition.
        m_defs[local] = std::move(d);
        return true;
    }

    bool DataMessage(int local, size_t& at, size_t end, size_t messageAt, bool compressedTime)
    {
        const LocalDef& d = m_defs[local];
        if (!d.defined)
            return Fail(messageAt, "a data message of local type " + std::to_string(local) +
                                       " that no definition message describes");
        // The whole message must fit before anything is read, so every field access below stays
        // inside the data; at moves past it before decoding.
        if (end - at < d.size)
            return Fail(messageAt, "a data message runs past the end of the data");
        const unsigned char* p = m_bytes + at;
        at += d.size;
        // The first pass looks only for sessions; the second for everything else.
        const bool wanted = m_pass == 0 ? d.global == MSG_SESSION
                                        : d.global == MSG_RECORD || d.global == MSG_EVENT ||
                                              d.global == MSG_COURSE || d.global == MSG_COURSE_POINT;
        if (!wanted) {
            // Only the clock matters here: compressed timestamps count from it.
            for (size_t offset : d.timestampOffsets) {
                const uint32_t ts = ReadUnsigned(p + offset, 4, d.bigEndian);
                if (ts != 0xFFFFFFFFu) {
                    m_lastTimestamp = ts;
                    m_haveTimestamp = true;
                }
            }
            return true;
        }
        Values v;
        for (const FieldDef& f : d.fields) {
            const unsigned char* value = p;
            p += f.size;
            // A valid timestamp field sets the running clock as well as this message's time. The
            // value 0xFFFFFFFF changes neither.
            if (f.number == FIELD_TIMESTAMP && f.size == 4) {
                const uint32_t ts = ReadUnsigned(value, 4, d.bigEndian);
                if (ts != 0xFFFFFFFFu) {
                    m_lastTimestamp = ts;
                    m_haveTimestamp = true;
                    v.hasTimestamp = true;
                    v.timestamp = ts;
                }
                continue;
            }
            if (wanted)
                ReadField(d, f, value, v);
        }
        // A compressed header's time, worked out in WalkMessages, overrides any timestamp field.
        if (compressedTime) {
            v.hasTimestamp = true;
            v.timestamp = m_lastTimestamp;
        }
        switch (d.global) {
        case MSG_SESSION:
            // A session without start_time falls back to its own timestamp, and one with neither
            // is ignored.
            if (m_pass == 0 && (v.hasStartTime || v.hasTimestamp)) {
                if (m_sessionStarts.size() >= kMaxSessions)
                    return Fail(messageAt, "more than " + std::to_string(kMaxSessions) + " sessions");
                m_sessionStarts.push_back(v.hasStartTime ? v.startTime : v.timestamp);
            }
            return true;
        case MSG_COURSE:
            // The last non-empty course name is kept for the rest of the read and names every
            // track ended after it.
            if (m_pass == 1 && !v.name.empty())
                m_courseName = v.name;
            return true;
        case MSG_EVENT:
            // Timer stopped (stop, stop all, stop disable all): the next point begins a segment.
            if (m_pass == 1 && v.event == 0 && (v.eventType == 1 || v.eventType == 4 || v.eventType == 9))
                m_segmentPending = true;
            return true;
        case MSG_COURSE_POINT:
            return m_pass != 1 || CoursePoint(v, messageAt);
        case MSG_RECORD:
            return m_pass != 1 || Record(v, messageAt);
        default:
            return true;
        }
    }

    void ReadField(const LocalDef& d, const FieldDef& f, const unsigned char* value, Values& v)
    {
        // Only 1-, 2- and 4-byte fields are read as integers. A field of any other size is never
        // valid, and in a record it counts as a field no record keeps.
        const bool integer = f.size == 1 || f.size == 2 || f.size == 4;
        const uint32_t raw = integer ? ReadUnsigned(value, f.size, d.bigEndian) : 0;
        const bool valid = integer && !Invalid(raw, f.size, f.baseType);
        switch (d.global) {
        case MSG_RECORD:
            switch (f.number) {
            case 0: // position_lat, sint32 semicircles
                // The position is tested only against the sint32 "no value", whatever base type
                // the definition states.
                v.hasLat = f.size == 4 && raw != 0x7FFFFFFFu;
                v.lat = static_cast<int32_t>(raw);
                return;
            case 1:
                v.hasLon = f.size == 4 && raw != 0x7FFFFFFFu;
                v.lon = static_cast<int32_t>(raw);
                return;
            case 6: // speed, uint16 mm/s
                // Speed is taken only while no speed is set, and enhanced_speed always overwrites,
                // so enhanced_speed wins in either field order. For example, a raw 5000 mm/s
                // becomes 5.0 m/s.
                if (f.size == 2 && valid && !v.hasSpeed)
                    v.hasSpeed = true, v.speed = raw / 1000.0;
                return;
            case 73: // enhanced_speed, uint32 mm/s: wins over speed
                if (f.size == 4 && valid)
                    v.hasSpeed = true, v.speed = raw / 1000.0;
                return;
            case 2:  // altitude
            case 78: // enhanced_altitude
                // Altitude is noted only as present; its value is not kept.
                v.hasAltitude = v.hasAltitude || valid;
                return;
            default:
                v.otherFields = v.otherFields || (integer ? valid : true);
                return;
            }
        case MSG_SESSION:
            if (f.number == 2 && f.size == 4 && valid)
                v.hasStartTime = true, v.startTime = raw;
            return;
        case MSG_EVENT:
            if (f.number == 0 && f.size == 1)
                v.event = static_cast<uint8_t>(raw);
            else if (f.number == 1 && f.size == 1)
                v.eventType = static_cast<uint8_t>(raw);
            return;
        case MSG_COURSE:
            if (f.number == 5)
                v.name = String(value, f.size);
            return;
        case MSG_COURSE_POINT:
            if (f.number == 1 && f.size == 4 && valid)
                v.hasTimestamp = true, v.timestamp = raw;
            else if (f.number == 2 && f.size == 4)
                v.hasLat = raw != 0x7FFFFFFFu, v.lat = static_cast<int32_t>(raw);
            else if (f.number == 3 && f.size == 4)
                v.hasLon = raw != 0x7FFFFFFFu, v.lon = static_cast<int32_t>(raw);
            else if (f.number == 6)
                v.name = String(value, f.size);
            return;
        default:
            return;
        }
    }

    // Stops at the first NUL, or takes all size bytes when there is none: a 16-byte field holding
    // "Summit" and zeros gives "Summit".
    static std::string String(const unsigned char* value, uint8_t size)
    {
        const auto* text = reinterpret_cast<const char*>(value);
        return std::string(text, std::find(text, text + size, '\0'));
    }

    // Latitude can convert outside ±90 and is then refused: 2^30 semicircles is exactly 90° and
    // passes, while any larger value does not.
    bool PositionOf(const Values& v, double& lat, double& lon) const
    {
        if (!v.hasLat || !v.hasLon)
            return false;
        lat = v.lat * kDegreesPerSemicircle;
        lon = v.lon * kDegreesPerSemicircle;
        return lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180;
    }

    PackedTime TimeOf(const Values& v)
    {
        // A record without a timestamp gets 0 and is not counted as dropped. A timestamp on a day
        // whose packed midnight is 0 also yields 0, and that one is counted in GPX_TIMES_DROPPED.
        if (!v.hasTimestamp)
            return 0;
        // Points come seconds apart: the date is worked out once a day.
        const int64_t unixTime = kFitEpoch + v.timestamp;
        const int64_t day = unixTime / 86400, secs = unixTime % 86400;
        if (day != m_day) {
            m_day = day;
            // day * 86400 - kFitEpoch is that day's midnight in FIT time, so the date is packed
            // once per day with zero time fields.
            m_dayTime = DateToPackedTime(FitDate(static_cast<uint32_t>(day * 86400 - kFitEpoch)));
        }
        // secs 3725 is 01:02:05, ORed in as 1 << 12 | 2 << 6 | 5 = 4229.
        const PackedTime t = m_dayTime == 0 ? 0
                                            : m_dayTime | static_cast<PackedTime>(secs / 3600) << 12 |
                                                  static_cast<PackedTime>(secs / 60 % 60) << 6 |
                                                  static_cast<PackedTime>(secs % 60);
        m_content.Report().changes[GPX_TIMES_DROPPED] += t == 0;
        return t;
    }

    bool CoursePoint(const Values& v, size_t messageAt)
    {
        double lat, lon;
        // A course point without a usable position is skipped, and reading goes on. The name
        // passes through m_content.Name, and whether it changed is handed on to AddWaypoint.
        if (!PositionOf(v, lat, lon))
            return true;
        Waypoint w{};
        bool nameChanged = false, unused = false;
        StoreName(w.name, m_content.Name(v.name, nameChanged), unused);
        w.latitude = lat;
        w.longitude = lon;
        w.time = TimeOf(v);
        return Refused(m_content.AddWaypoint(w, nameChanged), messageAt);
    }

    // The session a record belongs to: the last that started at or before it.
    size_t SessionOf(const Values& v) const
    {
        // With starts {100, 500}, times 50 and 300 fall in session 0 and time 600 in session 1.
        // Without sessions or a time, the record keeps the open track's session, so no new track
        // begins.
        if (m_sessionStarts.empty() || !v.hasTimestamp)
            return m_trackSession;
        const auto after = std::upper_bound(m_sessionStarts.begin(), m_sessionStarts.end(), v.timestamp);
        return after == m_sessionStarts.begin() ? 0
                                                : static_cast<size_t>(after - m_sessionStarts.begin() - 1);
    }

    bool Record(const Values& v, size_t messageAt)
    {
        double lat, lon;
        if (!PositionOf(v, lat, lon))
            return true; // no fix yet, or a record of other figures only
        const size_t session = SessionOf(v);
        // A new track begins at the first record with a fix and at every change of session; a
        // pending segment flag from before is cleared with it.
        if (!m_trackOpen || session != m_trackSession) {
            EndTrack();
            if (!Refused(m_content.BeginTrack(), messageAt))
                return false;
            m_trackOpen = true;
            m_trackSession = session;
            m_trackAltitudes = false;
            m_trackName.clear();
            m_segmentPending = false;
        }
        TrackPoint p{};
        p.latitude = lat;
        p.longitude = lon;
        // A speed of 0 stands for no speed reading.
        p.speed = v.hasSpeed ? v.speed : 0;
        p.time = TimeOf(v);
        // Named after its first time kept: a time the records cannot hold names nothing.
        if (m_trackName.empty() && p.time != 0)
            m_trackName = TimeName(v.timestamp);
        m_trackAltitudes = m_trackAltitudes || v.hasAltitude;
        m_content.Report().changes[GPX_FIELDS_DROPPED] += v.otherFields;
        // A stop event's flag applies to the next point with a fix only and is consumed here.
        const bool startsSegment = m_segmentPending;
        m_segmentPending = false;
        return Refused(m_content.AddTrackPoint(p, startsSegment), messageAt);
    }

    void EndTrack()
    {
        // Returns at once when no track is open. The name comes from the course name, else from
        // the first kept time, else from the file's base name; m_content.Name may alter it and
        // reports that through changed.
        if (!m_trackOpen)
            return;
        m_trackOpen = false;
        std::string name = !m_courseName.empty()  ? m_courseName
                           : !m_trackName.empty() ? m_trackName
                                                  : BaseName();
        bool changed = false;
        name = m_content.Name(name, changed);
        m_content.EndTrack(std::move(name), changed, m_trackAltitudes);
    }

    std::string BaseName() const
    {
        // "/data/ride.fit" gives "ride", while ".fit" has its dot at 0 and stays whole. With no
        // '/' in the source, npos + 1 wraps to 0 and the whole source is used.
        std::string name = m_source.substr(m_source.find_last_of('/') + 1);
        const size_t dot = name.find_last_of('.');
        return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    }

    const unsigned char* m_bytes;
    size_t m_size;
    const std::string& m_source;
    ImportContent& m_content;
    std::string m_error;
    int m_pass = 0;
    // Sixteen slots, because a normal header gives the local type in four bits.
    std::array<LocalDef, 16> m_defs;
    uint32_t m_lastTimestamp = 0;
    bool m_haveTimestamp = false;
    std::vector<uint32_t> m_sessionStarts; // FIT times, sorted after the first pass
    std::string m_courseName;
    bool m_trackOpen = false;
    size_t m_trackSession = 0;
    bool m_trackAltitudes = false;
    std::string m_trackName;
    bool m_segmentPending = false;
    int64_t m_day = -1;       // the day m_dayTime is midnight of
    PackedTime m_dayTime = 0; // 0: a day the record cannot hold
};

} // namespace

namespace {

// Eight bytes at a step (table k: a byte followed by k zero bytes), the same CRC as FIT's own nibble
// table: a byte-wise loop waits on each previous byte and cost a fifth of a whole import.
constexpr std::array<std::array<uint16_t, 256>, 8> CrcTables()
{
    // Table 0 is the byte-wise table, each entry built with eight shift-and-xor steps. Table k
    // gives the effect of a byte followed by k zero bytes, derived from table k - 1 by one more
    // zero-byte step.
    std::array<std::array<uint16_t, 256>, 8> tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
        tables[0][i] = static_cast<uint16_t>(crc);
    }
    for (size_t k = 1; k < 8; ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const uint16_t prev = tables[k - 1][i];
            tables[k][i] = static_cast<uint16_t>((prev >> 8) ^ tables[0][prev & 0xFF]);
        }
    return tables;
}

constexpr std::array<std::array<uint16_t, 256>, 8> kCrcTables = CrcTables();

} // namespace

uint16_t FitCrc(std::string_view bytes, uint16_t crc)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    const auto& t = kCrcTables;
    // Each 8-byte step folds the CRC's two bytes into the first two data bytes and looks up every
    // byte in the table for the count of bytes after it, so the eight lookups do not wait on one
    // another. Any 0 to 7 bytes left go one at a time, and an empty input returns crc unchanged.
    for (; n >= 8; n -= 8, p += 8)
        crc = static_cast<uint16_t>(t[7][p[0] ^ (crc & 0xFF)] ^ t[6][p[1] ^ (crc >> 8)] ^ t[5][p[2]] ^
                                    t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
    for (; n > 0; --n, ++p)
        crc = static_cast<uint16_t>((crc >> 8) ^ t[0][(crc ^ *p) & 0xFF]);
    return crc;
}

bool LooksLikeFit(std::string_view head)
{
    // The same test as the start of CheckFile: a length byte of at least 12 and ".FIT" at byte 8.
    // A sniff checks no CRC.
    return head.size() >= 12 && static_cast<unsigned char>(head[0]) >= 12 && head.substr(8, 4) == ".FIT";
}

bool ReadFit(std::string_view bytes, const std::string& source, ImportContent& content, std::string& error)
{
    FitReader reader(bytes, source, content);
    return reader.Read(error);
}
