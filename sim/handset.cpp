/*
 * Simulates a handset's memory and answers one PC request at a time. Handle splits the request's
 * comma-separated fields, dispatches on the command character and builds each reply with Fields.
 * Every reply is a Response of frames: a single frame for most commands, or one frame per item for
 * the bulk commands 'E' and 'F'. LoadMemory and DumpMemory move that memory to and from a JSON
 * state file, converting text between UTF-8 and Windows-1251. The free counters in HandsetMemory
 * are shared by the writing and deleting commands, and a trackPointFree below zero means no shared
 * limit on track points.
 */
#include "sim/handset.h"

#include "store/cp1251.h"
#include "store/records.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace sim {

namespace {

// Bounds that keep every reply inside one PC reply buffer.
constexpr size_t MAX_NAME_BYTES = 63;
constexpr size_t MAX_VERSION_BYTES = 200; // long enough for a Cyrillic text to set bit 15 of the sum
// Bounds every number read from the state file or a request, so that Fixed's 64-byte buffer always
// holds the formatted value.
constexpr double MAX_MAGNITUDE = 1e9;

// Used only when the state file gives no free count. The default is capacity minus the items held,
// floored at zero, so a file with 520 waypoints and no waypointFree starts with 0 free.
constexpr int32_t DEFAULT_WAYPOINT_CAPACITY = 500;
constexpr int32_t DEFAULT_ROUTE_CAPACITY = 20;
constexpr int32_t DEFAULT_TRACK_CAPACITY = 20;

// ---- state file ---------------------------------------------------------------------------------------

using nlohmann::json;

// Each reader returns true and leaves `out` untouched when the key is absent, so a default set
// before the call survives. On a bad value it writes "path: message" into the shared error and
// returns false, which lets callers chain checks with ||.
struct JsonReader {
    std::string& error;

    // Always returns false, so a check can end with `return Fail(...)` or `|| Fail(...)`.
    bool Fail(const std::string& where, const std::string& what)
    {
        error = where + ": " + what;
        return false;
    }

    bool Object(const json& j, const std::string& where)
    {
        return j.is_object() || Fail(where, "expected an object");
    }

    // Accepts JSON integers, and floats that are whole and below 1e15 in size: 3.0 reads as 3,
    // while 3.5 or 1e20 is refused. Unsigned values above INT64_MAX are clamped to INT64_MAX, so
    // the range check then rejects them instead of letting them wrap.
    bool Int(const json& obj, const char* key, const std::string& where, int64_t lo, int64_t hi, int64_t& out)
    {
        if (!obj.contains(key))
            return true;
        const json& v = obj.at(key);
        const std::string at = where + "." + key;
        if (v.is_number_integer()) {
            out = v.is_number_unsigned()
                      ? static_cast<int64_t>(std::min<uint64_t>(v.get<uint64_t>(), INT64_MAX))
                      : v.get<int64_t>();
        } else if (v.is_number_float() && std::isfinite(v.get<double>()) &&
                   v.get<double>() == std::floor(v.get<double>()) && std::fabs(v.get<double>()) < 1e15) {
            out = static_cast<int64_t>(v.get<double>());
        } else {
            return Fail(at, "expected a whole number");
        }
        if (out < lo || out > hi)
            return Fail(at, std::to_string(out) + " is outside " + std::to_string(lo) + ".." +
                                std::to_string(hi));
        return true;
    }

    // The range is the target type's own limits. The current value seeds `v`, so an absent key
    // leaves `out` as it was.
    template <typename T> bool Int(const json& obj, const char* key, const std::string& where, T& out)
    {
        int64_t v = out;
        if (!Int(obj, key, where, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v))
            return false;
        out = static_cast<T>(v);
        return true;
    }

    bool Double(const json& obj, const char* key, const std::string& where, double& out)
    {
        if (!obj.contains(key))
            return true;
        const json& v = obj.at(key);
        if (!v.is_number())
            return Fail(where + "." + key, "expected a number");
        out = v.get<double>();
        // NaN, infinity and anything beyond MAX_MAGNITUDE are all refused with the same message.
        if (!std::isfinite(out) || std::fabs(out) > MAX_MAGNITUDE)
            return Fail(where + "." + key, "out of range");
        return true;
    }

    // The byte limit applies after conversion to Windows-1251, which uses one byte per character.
    // A 63-character Cyrillic name therefore fits MAX_NAME_BYTES even though it takes about twice
    // that in UTF-8.
    bool Text(const json& obj, const char* key, const std::string& where, size_t maxBytes, std::string& out)
    {
        if (!obj.contains(key))
            return true;
        const json& v = obj.at(key);
        const std::string at = where + "." + key;
        if (!v.is_string())
            return Fail(at, "expected a string");
        std::string bytes;
        if (!Utf8ToCp1251(v.get<std::string>(), bytes))
            return Fail(at, "\"" + v.get<std::string>() + "\" has characters that Windows-1251 lacks");
        if (bytes.size() > maxBytes)
            return Fail(at, std::to_string(bytes.size()) + " bytes, at most " + std::to_string(maxBytes));
        out = bytes;
        return true;
    }

    // When the key is missing, `out` points at a static empty array, so the caller's loop runs
    // zero times. `where` must carry its own trailing dot, which is why callers pass "state." or
    // at + ".".
    bool Array(const json& obj, const char* key, const std::string& where, const json*& out)
    {
        static const json empty = json::array();
        out = &empty;
        if (!obj.contains(key))
            return true;
        if (!obj.at(key).is_array())
            return Fail(where + key, "expected an array");
        out = &obj.at(key);
        return true;
    }
};

// Builds error paths such as "waypoints[3]".
std::string Item(const char* list, size_t i)
{
    return std::string(list) + "[" + std::to_string(i) + "]";
}

// ---- request fields -----------------------------------------------------------------------------------

std::vector<std::string_view> SplitFields(std::string_view text)
{
    // Each comma ends a field: "1,2," and "1,2" both give {"1","2"}, and ",," gives two empty
    // fields. Text after the last comma is taken only when it is not empty.
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == ',') {
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    if (start < text.size()) // a last field without its comma is taken as well
        fields.push_back(text.substr(start));
    return fields;
}

// Strips blanks on both sides and a leading '+', which from_chars does not accept. "+5" becomes
// "5", while "+-5" and a lone "+" keep the '+' and so fail to parse.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    if (s.size() > 1 && s.front() == '+' && s[1] != '-')
        s.remove_prefix(1);
    return s;
}

// The whole field must be the number; from_chars keeps this independent of the locale.
bool ParseInt(std::string_view field, int32_t& out)
{
    std::string_view s = Trim(field);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The parse fails unless every character is consumed, so "12abc" is refused rather than read
    // as 12.
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

bool ParseDouble(std::string_view field, double& out)
{
    std::string_view s = Trim(field);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty() && std::isfinite(out) &&
           std::fabs(out) <= MAX_MAGNITUDE;
}

// Upper- or lower-case digits: the PC writes waypoint times in one and track times in the other.
bool ParseHex(std::string_view field, uint32_t& out)
{
    std::string_view s = Trim(field);
    // from_chars in base 16 takes no "0x" prefix, so it is removed first. A bare "0x" keeps it and
    // fails, because parsing stops after the '0'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// ---- reply fields -------------------------------------------------------------------------------------

class Fields {
  public:
    // Every field is followed by a comma, so reply text always ends with one; SplitFields reads
    // that form back.
    Fields& Text(std::string_view s)
    {
        m_text.append(s);
        m_text += ',';
        return *this;
    }
    Fields& Int(int64_t v) { return Text(std::to_string(v)); }
    // If formatting fails, the field is sent as "0" rather than left out, so the fields after it
    // keep their positions.
    Fields& Fixed(double v, int decimals)
    {
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
        return Text(ec == std::errc() ? std::string_view(buf, size_t(end - buf)) : std::string_view("0"));
    }
    // Always eight upper-case hex digits: 0x1A is sent as "0000001A".
    Fields& Hex(uint32_t v)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%08X", v);
        return Text(buf);
    }
    const std::string& Str() const { return m_text; }
    size_t Size() const { return m_text.size(); }

  private:
    std::string m_text;
};

// Builds a reply of one frame. Its last member is 0 here; the bulk replies put the item's 1-based
// number there.
Response Single(char command, char status, std::string fields = {})
{
    Response r;
    r.frames.push_back(ReplyFrame{command, status, std::move(fields), 0});
    return r;
}

Response Ok(char command, const Fields& fields)
{
    return Single(command, STATUS_OK, fields.Str());
}

// ---- commands -----------------------------------------------------------------------------------------

using Args = std::vector<std::string_view>;

// Replies with the number of items held and the free count, in that order.
Response Counts(char command, size_t held, int32_t free)
{
    return Ok(command, Fields().Int(static_cast<int64_t>(held)).Int(free));
}

// Parses a 1-based item number that must name an existing item; sets `refusal` otherwise.
bool ItemNumber(const Args& args, size_t at, size_t count, int32_t& number, char& refusal)
{
    // A missing or unparsable number is a bad request, while a well-formed number outside 1..count
    // is NO_ITEM. With 3 routes, "x" gives BAD_REQUEST and "4" gives NO_ITEM.
    if (args.size() <= at || !ParseInt(args[at], number)) {
        refusal = STATUS_BAD_REQUEST;
        return false;
    }
    if (number < 1 || static_cast<size_t>(number) > count) {
        refusal = STATUS_NO_ITEM;
        return false;
    }
    return true;
}

Response RouteHeader(const HandsetMemory& m, const Args& args)
{
    int32_t r = 0;
    char refusal = 0;
    if (!ItemNumber(args, 0, m.routes.size(), r, refusal))
        return Single('6', refusal);
    const SimRoute& route = m.routes[size_t(r) - 1];
    return Ok('6', Fields().Text(route.name).Int(static_cast<int64_t>(route.points.size())).Int(route.index));
}

Response TrackHeader(const HandsetMemory& m, const Args& args)
{
    int32_t t = 0;
    char refusal = 0;
    if (!ItemNumber(args, 0, m.tracks.size(), t, refusal))
        return Single('7', refusal);
    const SimTrack& track = m.tracks[size_t(t) - 1];
    // Header fields in order: name, start and end time in hex, distance, point count, maximum
    // speed and index.
    return Ok('7', Fields()
                       .Text(track.name)
                       .Hex(track.startTime)
                       .Hex(track.endTime)
                       .Fixed(track.distance, 1)
                       .Int(static_cast<int64_t>(track.points.size()))
                       .Fixed(track.maxSpeed, 1)
                       .Int(track.index));
}

// Numbers past the route's end are not sent, nor any that would overflow the frame: the PC sees a short
// list and asks again.
Response RouteWaypointNumbers(const HandsetMemory& m, const Args& args)
{
    // Arguments are route, first and count. A count of zero or below yields an empty list.
    int32_t r = 0, first = 0, count = 0;
    char refusal = 0;
    if (!ItemNumber(args, 0, m.routes.size(), r, refusal))
        return Single('9', refusal);
    if (args.size() < 3 || !ParseInt(args[1], first) || !ParseInt(args[2], count) || first < 1)
        return Single('9', STATUS_BAD_REQUEST);
    const std::vector<int32_t>& points = m.routes[size_t(r) - 1].points;
    Fields f;
    f.Int(r).Int(first);
    // Uses 64-bit arithmetic so that first + count cannot overflow. For a route of 5 points, first
    // 4 and count 10 send points 4 and 5 only.
    for (int64_t k = first; k < int64_t(first) + count && k <= int64_t(points.size()); ++k) {
        std::string number = std::to_string(points[size_t(k) - 1]);
        // The +1 is the comma that Text appends.
        if (f.Size() + number.size() + 1 > MAX_REPLY_FIELDS)
            break;
        f.Text(number);
    }
    return Ok('9', f);
}

Response WriteWaypoint(HandsetMemory& m, const Args& args)
{
    int32_t number = 0;
    SimWaypoint w;
    int32_t symbol = 0;
    // Fields in order: number, name, latitude, longitude, altitude, symbol and hex time. Parse
    // errors are checked before the number is, so a malformed field wins over a missing item.
    if (args.size() < 7 || !ParseInt(args[0], number) || !ParseDouble(args[2], w.latitude) ||
        !ParseDouble(args[3], w.longitude) || !ParseDouble(args[4], w.altitude) ||
        !ParseInt(args[5], symbol) || !ParseHex(args[6], w.time))
        return Single('<', STATUS_BAD_REQUEST);
    if (std::fabs(w.latitude) > 90 || std::fabs(w.longitude) > 180)
        return Single('<', STATUS_BAD_REQUEST);
    // Overlong names are cut to MAX_NAME_BYTES rather than refused.
    w.name = std::string(args[1].substr(0, MAX_NAME_BYTES));
    w.symbol = symbol;
    // Number 0 appends a waypoint and 1..size overwrites one. Anything else is NO_ITEM.
    if (number < 0 || static_cast<size_t>(number) > m.waypoints.size())
        return Single('<', STATUS_NO_ITEM);
    if (number == 0) {
        if (m.waypointFree <= 0)
            return Single('<', STATUS_FULL);
        m.waypoints.push_back(w);
        --m.waypointFree;
        // The reply carries the new waypoint's 1-based position.
        number = static_cast<int32_t>(m.waypoints.size());
    } else {
        m.waypoints[size_t(number) - 1] = w;
    }
    return Ok('<', Fields().Int(number));
}

Response CreateTrack(HandsetMemory& m, const Args& args)
{
    SimTrack t;
    int32_t announced = 0;
    // Fields in order: name, start time, end time, distance, announced point count and maximum
    // speed. The announced count is only range-checked and not stored; the track starts with no
    // points.
    if (args.size() < 6 || !ParseHex(args[1], t.startTime) || !ParseHex(args[2], t.endTime) ||
        !ParseDouble(args[3], t.distance) || !ParseInt(args[4], announced) ||
        !ParseDouble(args[5], t.maxSpeed))
        return Single('@', STATUS_BAD_REQUEST);
    if (announced < 0 || announced > MAX_TRACK_POINTS)
        return Single('@', STATUS_BAD_REQUEST);
    if (m.trackFree <= 0)
        return Single('@', STATUS_FULL);
    t.name = std::string(args[0].substr(0, MAX_NAME_BYTES));
    m.tracks.push_back(t);
    --m.trackFree;
    const int32_t number = static_cast<int32_t>(m.tracks.size());
    // A created track's index is its position in the list.
    m.tracks.back().index = number;
    return Ok('@', Fields().Int(number));
}

// Points land at first, first + 1, ...: a first within the points held rewrites from there (the PC resends
// a write whose reply it lost), one past the end appends, anything further would leave a gap.
Response WriteTrackPoints(HandsetMemory& m, const Args& args, const HandlingOptions& options)
{
    int32_t t = 0, first = 0;
    char refusal = 0;
    if (!ItemNumber(args, 0, m.tracks.size(), t, refusal))
        return Single('A', refusal);
    // After the track number and first come triples of latitude, longitude and speed. The size
    // check earlier in the condition keeps `args.size() - 2` from wrapping.
    if (args.size() < 2 || !ParseInt(args[1], first) || first < 1 || (args.size() - 2) % 3 != 0)
        return Single('A', STATUS_BAD_REQUEST);
    std::vector<SimTrackPoint> offered;
    for (size_t i = 2; i + 2 < args.size(); i += 3) {
        SimTrackPoint p;
        if (!ParseDouble(args[i], p.latitude) || !ParseDouble(args[i + 1], p.longitude) ||
            !ParseDouble(args[i + 2], p.speed))
            return Single('A', STATUS_BAD_REQUEST);
        offered.push_back(p);
    }
    SimTrack& track = m.tracks[size_t(t) - 1];
    // With 10 points held, first 11 appends and first 12 is refused as out of order.
    if (static_cast<size_t>(first) > track.points.size() + 1)
        return Single('A', STATUS_OUT_OF_ORDER);
    size_t accept = offered.size();
    // Limits how many points one write takes, so the PC must send the rest in a later write.
    if (options.acceptPoints > 0)
        accept = std::min(accept, static_cast<size_t>(options.acceptPoints));
    // Room within the track is MAX_TRACK_POINTS less the points before `first`; the min keeps the
    // subtraction from going below zero.
    size_t room = MAX_TRACK_POINTS - static_cast<size_t>(std::min(first - 1, MAX_TRACK_POINTS));
    if (m.trackPointFree >= 0) {
        // Rewriting points the track already holds takes no new room.
        const size_t rewritten = std::min(offered.size(), track.points.size() - size_t(first - 1));
        room = std::min(room, rewritten + static_cast<size_t>(m.trackPointFree));
    }
    // Only the part that fits is taken, and FULL is sent only when nothing fits. The reply's count
    // tells the PC where to resume.
    if (accept > room) {
        if (room == 0)
            return Single('A', STATUS_FULL);
        accept = room;
    }
    for (size_t k = 0; k < accept; ++k) {
        const size_t at = size_t(first) - 1 + k;
        if (at < track.points.size()) {
            track.points[at] = offered[k];
        } else {
            track.points.push_back(offered[k]);
            // Free space is counted down only for points that were added. When trackPointFree is
            // -1 (no limit) it stays -1.
            if (m.trackPointFree > 0)
                --m.trackPointFree;
        }
    }
    // Replies with the track, first and the number of points accepted.
    return Ok('A', Fields().Int(t).Int(first).Int(static_cast<int64_t>(accept)));
}

// Routes refer to waypoints by number: deleting a waypoint drops it from every route and renumbers the
// references behind it, so no route points at the wrong waypoint afterwards.
void RemoveWaypoint(HandsetMemory& m, int32_t number)
{
    // Expects number in 1..size, which DeleteItem checks before calling. Deleting waypoint 3 turns
    // route [1,3,5] into [1,4].
    m.waypoints.erase(m.waypoints.begin() + (number - 1));
    ++m.waypointFree;
    for (SimRoute& route : m.routes) {
        std::vector<int32_t> kept;
        for (int32_t p : route.points) {
            if (p == number)
                continue;
            kept.push_back(p > number ? p - 1 : p);
        }
        route.points.swap(kept);
    }
}

Response DeleteItem(HandsetMemory& m, const Args& args, const HandlingOptions& options)
{
    int32_t kind = 0, number = 0;
    // Takes a kind and a number, where number 0 deletes every item of that kind.
    if (args.size() < 2 || !ParseInt(args[0], kind) || !ParseInt(args[1], number) || kind < ITEM_WAYPOINT ||
        kind > ITEM_TRACK || number < 0)
        return Single('B', STATUS_BAD_REQUEST);
    const size_t held = kind == ITEM_WAYPOINT ? m.waypoints.size()
                        : kind == ITEM_ROUTE  ? m.routes.size()
                                              : m.tracks.size();
    if (static_cast<size_t>(number) > held)
        return Single('B', STATUS_NO_ITEM);
    // How many slots a delete frees: all held for a delete-all, otherwise one.
    const int32_t gained = number == 0 ? static_cast<int32_t>(held) : 1;
    if (kind == ITEM_WAYPOINT) {
        if (number == 0) {
            // Handsets that protect some waypoints keep them through a delete-all.
            const size_t kept = std::min(held, static_cast<size_t>(std::max(options.keepWaypoints, 0)));
            m.waypoints.resize(kept);
            for (SimRoute& route : m.routes)
                std::erase_if(route.points, [&](int32_t p) { return p > static_cast<int32_t>(kept); });
            m.waypointFree += static_cast<int32_t>(held - kept);
        } else {
            RemoveWaypoint(m, number);
        }
    } else if (kind == ITEM_ROUTE) {
        if (number == 0)
            m.routes.clear();
        else
            m.routes.erase(m.routes.begin() + (number - 1));
        m.routeFree += gained;
    } else {
        // A deleted track's points are room again.
        int64_t points = 0;
        // Sums the points of every track when number is 0, or of the one track being deleted.
        for (size_t t = number == 0 ? 0 : size_t(number) - 1; t < (number == 0 ? held : size_t(number)); ++t)
            points += static_cast<int64_t>(m.tracks[t].points.size());
        if (m.trackPointFree >= 0)
            m.trackPointFree = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, m.trackPointFree + points));
        if (number == 0)
            m.tracks.clear();
        else
            m.tracks.erase(m.tracks.begin() + (number - 1));
        m.trackFree += gained;
    }
    return Single('B', STATUS_OK);
}

// The argument is taken as the first number to send; missing or below 1 means from the start.
bool StartArgument(const Args& args, size_t at, int32_t& start)
{
    // An empty field means start at 1 and an unparsable one is a bad request. Values of 0 or below
    // are raised to 1.
    start = 1;
    if (args.size() > at && !Trim(args[at]).empty() && !ParseInt(args[at], start))
        return false;
    start = std::max(start, 1);
    return true;
}

Response BulkWaypoints(const HandsetMemory& m, const Args& args)
{
    Response r;
    // Each item goes out as its own frame, tagged with its 1-based number. A start past the last
    // item gives a bulk reply with no frames.
    r.bulk = true;
    int32_t start = 1;
    if (!StartArgument(args, 0, start)) {
        r.frames.push_back(ReplyFrame{'E', STATUS_BAD_REQUEST, {}, 0});
        return r;
    }
    for (size_t i = size_t(start) - 1; i < m.waypoints.size(); ++i) {
        const SimWaypoint& w = m.waypoints[i];
        Fields f;
        f.Text(w.name)
            .Fixed(w.latitude, 6)
            .Fixed(w.longitude, 6)
            .Fixed(w.altitude, 1)
            .Int(w.symbol)
            .Hex(w.time)
            .Int(static_cast<int64_t>(i + 1));
        r.frames.push_back(ReplyFrame{'E', STATUS_OK, f.Str(), static_cast<int32_t>(i + 1)});
    }
    return r;
}

Response BulkTrackPoints(const HandsetMemory& m, const Args& args)
{
    Response r;
    r.bulk = true;
    int32_t t = 0, start = 1;
    char refusal = 0;
    // The refusal comes from ItemNumber when the track is wrong. If only the start argument fails,
    // refusal is still 0 and the reply is BAD_REQUEST.
    if (!ItemNumber(args, 0, m.tracks.size(), t, refusal) || !StartArgument(args, 1, start)) {
        r.frames.push_back(ReplyFrame{'F', refusal ? refusal : STATUS_BAD_REQUEST, {}, 0});
        return r;
    }
    const std::vector<SimTrackPoint>& points = m.tracks[size_t(t) - 1].points;
    for (size_t i = size_t(start) - 1; i < points.size(); ++i) {
        const SimTrackPoint& p = points[i];
        Fields f;
        f.Int(t)
            .Int(static_cast<int64_t>(i + 1))
            .Fixed(p.latitude, 6)
            .Fixed(p.longitude, 6)
            .Fixed(p.speed, 1)
            .Hex(p.time);
        r.frames.push_back(ReplyFrame{'F', STATUS_OK, f.Str(), static_cast<int32_t>(i + 1)});
    }
    return r;
}

} // namespace

// Fills a local HandsetMemory and moves it into `memory` only at the end. A failed load therefore
// leaves `memory` as it was, with `error` naming the first bad path. Keys that are absent keep
// HandsetMemory's defaults.
bool LoadMemory(const json& state, HandsetMemory& memory, std::string& error)
{
    JsonReader in{error};
    HandsetMemory m;
    if (!in.Object(state, "state"))
        return false;
    if (!in.Int(state, "versionNumber", "state", m.versionNumber) ||
        !in.Text(state, "versionText", "state", MAX_VERSION_BYTES, m.versionText))
        return false;

    const json* list = nullptr;
    if (!in.Array(state, "waypoints", "state.", list))
        return false;
    for (size_t i = 0; i < list->size(); ++i) {
        const json& j = (*list)[i];
        const std::string at = Item("waypoints", i);
        SimWaypoint w;
        if (!in.Object(j, at) || !in.Text(j, "name", at, MAX_NAME_BYTES, w.name) ||
            !in.Double(j, "latitude", at, w.latitude) || !in.Double(j, "longitude", at, w.longitude) ||
            !in.Double(j, "altitude", at, w.altitude) || !in.Int(j, "symbol", at, w.symbol) ||
            !in.Int(j, "time", at, w.time))
            return false;
        m.waypoints.push_back(w);
    }

    if (!in.Array(state, "routes", "state.", list))
        return false;
    for (size_t i = 0; i < list->size(); ++i) {
        const json& j = (*list)[i];
        const std::string at = Item("routes", i);
        SimRoute r;
        // Defaults to the route's position, unless the file gives an "index".
        r.index = static_cast<int32_t>(i + 1);
        const json* points = nullptr;
        if (!in.Object(j, at) || !in.Text(j, "name", at, MAX_NAME_BYTES, r.name) ||
            !in.Int(j, "index", at, r.index) || !in.Array(j, "points", at + ".", points))
            return false;
        for (size_t k = 0; k < points->size(); ++k) {
            const json& p = (*points)[k];
            // Each route reference must be a 32-bit integer; the check stops there.
            if (!p.is_number_integer() || p.get<int64_t>() < INT32_MIN || p.get<int64_t>() > INT32_MAX)
                return in.Fail(at + ".points[" + std::to_string(k) + "]", "expected a waypoint number");
            r.points.push_back(static_cast<int32_t>(p.get<int64_t>()));
        }
        m.routes.push_back(r);
    }

    if (!in.Array(state, "tracks", "state.", list))
        return false;
    for (size_t i = 0; i < list->size(); ++i) {
        const json& j = (*list)[i];
        const std::string at = Item("tracks", i);
        SimTrack t;
        t.index = static_cast<int32_t>(i + 1);
        const json* points = nullptr;
        if (!in.Object(j, at) || !in.Text(j, "name", at, MAX_NAME_BYTES, t.name) ||
            !in.Int(j, "startTime", at, t.startTime) || !in.Int(j, "endTime", at, t.endTime) ||
            !in.Double(j, "distance", at, t.distance) || !in.Double(j, "maxSpeed", at, t.maxSpeed) ||
            !in.Int(j, "index", at, t.index) || !in.Array(j, "points", at + ".", points))
            return false;
        for (size_t k = 0; k < points->size(); ++k) {
            const json& pj = (*points)[k];
            const std::string pat = at + ".points[" + std::to_string(k) + "]";
            SimTrackPoint p;
            if (!in.Object(pj, pat) || !in.Double(pj, "latitude", pat, p.latitude) ||
                !in.Double(pj, "longitude", pat, p.longitude) || !in.Double(pj, "speed", pat, p.speed) ||
                !in.Int(pj, "time", pat, p.time))
                return false;
            t.points.push_back(p);
        }
        m.tracks.push_back(t);
    }

    // Each free count defaults to capacity minus items loaded, which is why the lists are read
    // first.
    int64_t free = std::max<int64_t>(0, DEFAULT_WAYPOINT_CAPACITY - int64_t(m.waypoints.size()));
    if (!in.Int(state, "waypointFree", "state", 0, INT32_MAX, free))
        return false;
    m.waypointFree = static_cast<int32_t>(free);
    free = std::max<int64_t>(0, DEFAULT_ROUTE_CAPACITY - int64_t(m.routes.size()));
    if (!in.Int(state, "routeFree", "state", 0, INT32_MAX, free))
        return false;
    m.routeFree = static_cast<int32_t>(free);
    free = std::max<int64_t>(0, DEFAULT_TRACK_CAPACITY - int64_t(m.tracks.size()));
    if (!in.Int(state, "trackFree", "state", 0, INT32_MAX, free))
        return false;
    m.trackFree = static_cast<int32_t>(free);
    // When the key is absent, -1 survives, meaning no shared limit. Values read from the file must
    // be 0 or more.
    free = -1;
    if (!in.Int(state, "trackPointFree", "state", 0, INT32_MAX, free))
        return false;
    m.trackPointFree = static_cast<int32_t>(free);

    memory = std::move(m);
    return true;
}

// Writes the same layout LoadMemory reads, with text converted back to UTF-8. trackPointFree is
// written only when limited, so reloading the file restores -1.
json DumpMemory(const HandsetMemory& m)
{
    json state = json::object();
    state["versionNumber"] = m.versionNumber;
    state["versionText"] = Cp1251ToUtf8(m.versionText);
    json waypoints = json::array();
    for (const SimWaypoint& w : m.waypoints)
        waypoints.push_back({{"name", Cp1251ToUtf8(w.name)},
                             {"latitude", w.latitude},
                             {"longitude", w.longitude},
                             {"altitude", w.altitude},
                             {"symbol", w.symbol},
                             {"time", w.time}});
    state["waypoints"] = waypoints;
    json routes = json::array();
    for (const SimRoute& r : m.routes)
        routes.push_back({{"name", Cp1251ToUtf8(r.name)}, {"index", r.index}, {"points", r.points}});
    state["routes"] = routes;
    json tracks = json::array();
    for (const SimTrack& t : m.tracks) {
        json points = json::array();
        for (const SimTrackPoint& p : t.points)
            points.push_back(
                {{"latitude", p.latitude}, {"longitude", p.longitude}, {"speed", p.speed}, {"time", p.time}});
        tracks.push_back({{"name", Cp1251ToUtf8(t.name)},
                          {"startTime", t.startTime},
                          {"endTime", t.endTime},
                          {"distance", t.distance},
                          {"maxSpeed", t.maxSpeed},
                          {"index", t.index},
                          {"points", points}});
    }
    state["tracks"] = tracks;
    state["waypointFree"] = m.waypointFree;
    state["routeFree"] = m.routeFree;
    state["trackFree"] = m.trackFree;
    if (m.trackPointFree >= 0)
        state["trackPointFree"] = m.trackPointFree;
    return state;
}

Response Handle(HandsetMemory& m, const Request& request, const HandlingOptions& options)
{
    // The fields are split once, and each handler reads its own arguments by position.
    const Args args = SplitFields(request.fields);
    switch (request.command) {
    // '0' replies with the version number and text. '2' gets a bare OK, and '3', '4' and '5'
    // report the waypoint, route and track counts.
    case '0':
        return Ok('0', Fields().Int(m.versionNumber).Text(m.versionText));
    case '2':
        return Single('2', STATUS_OK);
    case '3':
        return Counts('3', m.waypoints.size(), m.waypointFree);
    case '4':
        return Counts('4', m.routes.size(), m.routeFree);
    case '5':
        return Counts('5', m.tracks.size(), m.trackFree);
    case '6':
        return RouteHeader(m, args);
    case '7':
        return TrackHeader(m, args);
    case '9':
        return RouteWaypointNumbers(m, args);
    case '<':
        return WriteWaypoint(m, args);
    case '@':
        return CreateTrack(m, args);
    case 'A':
        return WriteTrackPoints(m, args, options);
    case 'B':
        return DeleteItem(m, args, options);
    case 'E':
        return BulkWaypoints(m, args);
    case 'F':
        return BulkTrackPoints(m, args);
    // An unknown command gets BAD_REQUEST under its own command character.
    default:
        return Single(request.command, STATUS_BAD_REQUEST);
    }
}

// Marks a refusal of 'E' or 'F' as bulk, so it goes out like those commands' normal replies.
Response Refusal(char command, char status)
{
    Response r = Single(command, status);
    r.bulk = command == 'E' || command == 'F';
    return r;
}

} // namespace sim
