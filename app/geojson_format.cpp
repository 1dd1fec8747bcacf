/*
 * Reads GeoJSON into an ImportContent and writes a LocalStore out as a GeoJSON FeatureCollection.
 * ReadGeoJson strips a byte order mark, refuses empty input, and prescans the bytes with
 * CheckBounds before GeoJsonReader drives a RapidJSON SAX parse. The reader keeps a stack of Level
 * frames that mirrors the open objects and arrays, and each value fills an Item (the top-level
 * object or the current Feature), whose members may come in any order. When a Feature or the
 * top-level object closes, Emit checks the Item and turns it into waypoints, a route or a track,
 * counting dropped fields, shapes and times in the report. BuildGeoJson writes waypoints as
 * Points, routes as LineStrings with per-point names and times, and tracks as LineStrings or
 * MultiLineStrings split at segment starts, in a form the reader takes back.
 */
#include "app/geojson_format.h"

#include "app/gpx_fields.h"
#include "app/import_content.h"
#include "app/map_text.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

namespace {

// A line cannot have more positions than every track slot together could take.
constexpr size_t kMaxPositions = static_cast<size_t>(MAX_TRACKS) * MAX_TRACK_POINTS;
// Names of route points are kept up to this many bytes (the record keeps 15).
constexpr size_t kMaxNameBytes = 256;
// The longest run of number or literal text CheckBounds lets through, so RawNumber never gets a
// longer text to convert.
constexpr size_t kMaxNumberText = 400;
// Coordinates nest at most four arrays deep (a MultiPolygon).
constexpr int kMaxCoordinateLevels = 4;

size_t LineAt(std::string_view bytes, const char* at)
{
    // The offset is clamped to the view's size, so counting never reads past the bytes.
    const size_t offset = at ? std::min<size_t>(static_cast<size_t>(at - bytes.data()), bytes.size()) : 0;
    return 1 + static_cast<size_t>(std::count(bytes.data(), bytes.data() + offset, '\n'));
}

// The bytes that end a number or a literal.
constexpr auto kEndsValue = [] {
    // Built at compile time. Every byte not listed (letters, digits, '.', '-', '+') continues the
    // value that CheckBounds is measuring.
    std::array<bool, 256> ends{};
    for (unsigned char c : std::string_view(" \t\r\n,:[]{}\""))
        ends[c] = true;
    return ends;
}();

// The bounds the parse relies on, checked in one pass: nesting, string and number lengths.
bool CheckBounds(std::string_view bytes, const std::string& source, std::string& error)
{
    // depth counts open brackets and braces. line counts only newlines met outside strings,
    // because the string scan skips over its bytes.
    size_t depth = 0, line = 1;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    const auto fail = [&](const std::string& what) {
        error = source + ":" + std::to_string(line) + ": " + what;
        return false;
    };
    while (p < end) {
        const char c = *p;
        if (c == '"') {
            const char* q = p + 1;
            // Scans to the closing quote or to the end of the bytes. A backslash skips two bytes,
            // so an escaped quote does not end the string.
            for (;;) {
                while (q < end && *q != '"' && *q != '\\')
                    ++q;
                if (q >= end || *q == '"')
                    break;
                q += 2; // an escaped character
            }
            // The length is measured from the opening quote, and the end is clamped because an
            // escape at the very end can step q past it. The shift by 20 turns bytes into whole
            // mebibytes, rounded down.
            if (static_cast<size_t>(std::min(q, end) - p) > kMaxGeoJsonString)
                return fail("a string runs over " + std::to_string(kMaxGeoJsonString >> 20) +
                            " MB; molvar reads no GeoJSON with texts so long: " +
                            gpx::ShownStart(std::string_view(p, 64)));
            p = q + 1;
        } else if (c == '{' || c == '[') {
            // The depth is raised before the test, so exactly kMaxGeoJsonDepth open levels pass
            // and one more fails.
            if (++depth > kMaxGeoJsonDepth)
                return fail("objects and arrays nested more than " + std::to_string(kMaxGeoJsonDepth) +
                            " deep; GeoJSON needs a few levels");
            ++p;
        } else if (c == '}' || c == ']') {
            // The depth drops only while it is positive, so a stray closer cannot wrap the
            // unsigned count. The parser reports the mismatch itself.
            depth -= depth > 0;
            ++p;
        } else if (c == '\n') {
            ++line;
            ++p;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == ',' || c == ':') {
            ++p;
        } else {
            // A number or a literal: the parser collects it whole.
            const char* q = p;
            // For "12.5," the scan stops at the comma, which gives a length of 4.
            while (q < end && !kEndsValue[static_cast<unsigned char>(*q)])
                ++q;
            if (static_cast<size_t>(q - p) > kMaxNumberText)
                return fail("a value runs over " + std::to_string(kMaxNumberText) +
                            " characters; a number has far fewer: \"" +
                            gpx::ShownStart(std::string_view(p, 64)) + "\"");
            p = q;
        }
    }
    return true;
}

// The keys the reader acts on. Each member's value is also its bit in Level::seen, so the enum
// must stay under 16 members for the uint16_t to hold them.
enum class Member : uint8_t {
    Other,
    Type,
    Features,
    Geometry,
    Geometries,
    Properties,
    Coordinates,
    Name,
    Time,
    Times,
    Ele,
    CoordProps,
    Names,
};

// The kind of the innermost open object or array, which decides what a key or value inside it
// means. Ignored covers a container whose whole contents, nested ones included, are skipped.
enum class Frame : uint8_t {
    Root,
    Features,
    Feature,
    Geometry,
    Properties,
    CoordProps,
    Coords,
    Times,
    Names,
    Ignored
};

// One innermost coordinate array. numbers is how many numbers it held, capped at 3, and ele counts
// only when numbers is 3.
struct Position {
    double lon = 0, lat = 0, ele = 0;
    int numbers = 0;
    uint32_t part = 0; // positions of one line share it
};

// One Feature (or the top-level object) until it ends: its members come in any order.
struct Item {
    // objectType is the object's own "type" and geometryType is the "type" inside its "geometry"
    // object. hasGeometryObject decides which of the two Emit uses.
    std::string objectType, geometryType;
    bool hasGeometryObject = false;
    std::vector<Position> positions;
    // The coordinate depth at which the first position was found. Every later position must sit at
    // the same depth.
    int positionLevel = 0;
    std::string name;
    // timeDropped is set by ParseTime for the feature's single "time". times, timesDropped and
    // names are per-position lists from "times" and "names".
    bool timeDropped = false;
    PackedTime time = 0;
    double ele = 0;
    bool hasEle = false;
    bool route = false;
    bool fieldsDropped = false;
    std::vector<PackedTime> times;
    int timesDropped = 0;
    std::vector<std::string> names;

    // Resets every field so m_feature and m_root can be reused. A field added to Item must be
    // reset here too.
    void Clear()
    {
        objectType.clear();
        geometryType.clear();
        hasGeometryObject = false;
        positions.clear();
        positionLevel = 0;
        name.clear();
        timeDropped = false;
        time = 0;
        ele = 0;
        hasEle = false;
        route = false;
        fieldsDropped = false;
        times.clear();
        timesDropped = 0;
        names.clear();
    }
};

// One open object or array. item points at m_root or m_feature, and key is the last key read in
// this object, which says what the next value is.
struct Level {
    Frame frame;
    Item* item;
    Member key = Member::Other;
    uint16_t seen = 0;   // the members read so far, one bit each
    // Times frames reuse this field: 1 marks the "times" array and 2 an array inside it (per-part
    // times).
    int coordLevel = 0;  // Coords: 1 for the "coordinates" array itself
    uint32_t seq = 0;    // Coords: which array this is
    int numbers = 0;     // Coords: numbers held directly
    bool arrays = false; // Coords: arrays held directly
};

// Cuts text to at most the given number of bytes, then backs off over UTF-8 continuation bytes
// (10xxxxxx) so that no character is split. Cutting "aé" (61 C3 A9) to 2 bytes finds A9 at index
// 2, so n drops to 1 and the result is "a".
std::string Cut(std::string_view text, size_t bytes)
{
    if (text.size() <= bytes)
        return std::string(text);
    size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n; // not inside a character
    return std::string(text.substr(0, n));
}

// RapidJSON calls its public methods in document order while Read runs. m_stack follows the
// nesting, and values are stored or refused by the top frame.
class GeoJsonReader {
  public:
    GeoJsonReader(std::string_view bytes, const std::string& source, ImportContent& content)
        : m_bytes(bytes), m_source(source), m_content(content)
    {
    }

    bool Read(std::string& error)
    {
        // Iterative (no recursion whatever the nesting), strings checked as UTF-8, numbers handed over as
        // their text (the parser has checked it) and read exactly here.
        constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag |
                                    rapidjson::kParseNumbersAsStringsFlag;
        // m_stream is set only for the parse, so that Fail can name the line of the parser's
        // current position through Here. It is cleared afterwards because the stream is local.
        rapidjson::MemoryStream stream(m_bytes.data(), m_bytes.size());
        m_stream = &stream;
        rapidjson::Reader parser;
        const rapidjson::ParseResult result = parser.Parse<kFlags>(stream, *this);
        m_stream = nullptr;
        // When a handler method returns false, the parser reports an error as well. The handler's
        // message was stored first and is kept, because Fail keeps the first message only.
        if (m_error.empty() && result.IsError())
            ParseError(result.Offset(), rapidjson::GetParseError_En(result.Code()));
        // The parser takes a NUL byte for the end of the text.
        if (m_error.empty() && stream.Tell() < m_bytes.size())
            ParseError(stream.Tell(), "a NUL byte after the JSON value");
        if (!m_error.empty()) {
            error = m_error;
            return false;
        }
        return true;
    }

    // The parser's calls (RapidJSON's SAX handler).
    bool Null()
    {
        if (m_stack.empty())
            return NoObject();
        Level& top = m_stack.back();
        switch (top.frame) {
        case Frame::Times:
            return AddTime(0, false);
        case Frame::Names:
            return AddName("");
        case Frame::Coords:
            return WrongType("null");
        default:
            return Scalar("null");
        }
    }
    // A top-level true or false is refused like any lone value. Elsewhere Scalar decides what
    // happens.
    bool Bool(bool) { return m_stack.empty() ? NoObject() : Scalar("true or false"); }
    // With numbers handed over as text these are not called; the parser's code still names them.
    bool Int(int v) { return Number(v); }
    bool Uint(unsigned v) { return Number(v); }
    bool Int64(int64_t v) { return Number(static_cast<double>(v)); }
    bool Uint64(uint64_t v) { return Number(static_cast<double>(v)); }
    bool Double(double v) { return Number(v); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view number(text, length);
        double v = 0;
        if (!gpx::ParseDecimal(number, v)) {
            // The parser has checked the grammar, so the number is out of range. Below the smallest
            // double it is zero, as the C library reads it.
            const size_t e = number.find_first_of("eE");
            if (e == std::string_view::npos || number.substr(e + 1, 1) != "-")
                return Fail(Where() + "the number " + Cut(number, 40) + (number.size() > 40 ? "..." : "") +
                            " is too large for a double");
            v = 0;
        }
        return Number(v);
    }

    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view s(text, length);
        if (m_stack.empty())
            return NoObject();
        Level& top = m_stack.back();
        Item& item = *top.item;
        switch (top.frame) {
        case Frame::Root:
        case Frame::Feature:
            // Strings are refused only where an array or an object must stand, which is under
            // "coordinates", "geometry" or "properties". Types are cut to 64 bytes.
            if (top.key == Member::Type)
                item.objectType = Cut(s, 64);
            else if (top.key == Member::Coordinates || top.key == Member::Geometry ||
                     top.key == Member::Properties)
                return WrongType("a string");
            return true;
        case Frame::Geometry:
            if (top.key == Member::Type)
                item.geometryType = Cut(s, 64);
            else if (top.key == Member::Coordinates)
                return WrongType("a string");
            return true;
        case Frame::Properties:
            if (top.key == Member::Name) {
                item.name = Cut(s, kMaxNameBytes);
            } else if (top.key == Member::Time) {
                item.time = maptext::ParseTime(s, item.timeDropped);
            } else if (top.key == Member::Type && s == "route") {
                item.route = true;
            } else {
                item.fieldsDropped = true;
            }
            return true;
        case Frame::CoordProps:
            item.fieldsDropped = true;
            return true;
        case Frame::Times: {
            bool dropped = false;
            const PackedTime t = maptext::ParseTime(s, dropped);
            return AddTime(t, dropped);
        }
        case Frame::Names:
            return AddName(s);
        case Frame::Coords:
            return WrongType("a string");
        default:
            return true;
        }
    }

    // Keys are classified by the frame they appear in, and keys the reader does not know count as
    // dropped only inside the property objects.
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        const std::string_view k(text, length);
        Level& top = m_stack.back();
        top.key = Classify(top.frame, k);
        if (top.key == Member::Other && (top.frame == Frame::Properties || top.frame == Frame::CoordProps))
            top.item->fieldsDropped = true;
        if (top.key == Member::Other)
            return true;
        // A member given twice: the last counts, as JSON readers generally take it.
        const uint16_t bit = static_cast<uint16_t>(1u << static_cast<unsigned>(top.key));
        // seen belongs to one Level, so a repeat is noticed only within the same object. For
        // {"name":"a","name":"b"}, the second key clears "a" before "b" is stored.
        if ((top.seen & bit) && !Forget(top.frame, top.key, *top.item))
            return false;
        top.seen |= bit;
        return true;
    }

    bool StartObject()
    {
        // The first object opened is the top-level one, and m_root is cleared for it.
        if (m_stack.empty()) {
            m_root.Clear();
            m_stack.push_back({Frame::Root, &m_root});
            return true;
        }
        Level& parent = m_stack.back();
        Item* item = parent.item;
        switch (parent.frame) {
        // Only one Feature is held at a time: m_feature is cleared here and emitted when the
        // Feature closes. m_featureNumber numbers the Features from 1 for messages.
        case Frame::Features:
            ++m_featureNumber;
            m_feature.Clear();
            m_stack.push_back({Frame::Feature, &m_feature});
            return true;
        case Frame::Root:
        case Frame::Feature:
            // A geometry or properties object shares its parent's Item, so a Feature's coordinates
            // and properties fill one Item whatever their order.
            if (parent.key == Member::Geometry) {
                item->hasGeometryObject = true;
                m_stack.push_back({Frame::Geometry, item});
                return true;
            }
            if (parent.key == Member::Properties) {
                m_stack.push_back({Frame::Properties, item});
                return true;
            }
            if (parent.key == Member::Coordinates)
                return WrongType("an object");
            break;
        case Frame::Geometry:
            if (parent.key == Member::Coordinates)
                return WrongType("an object");
            break;
        case Frame::Properties:
            // Only "coordinateProperties" is read inside properties. Any other nested object
            // counts as a dropped field and is skipped.
            if (parent.key == Member::CoordProps) {
                m_stack.push_back({Frame::CoordProps, item});
                return true;
            }
            item->fieldsDropped = true;
            break;
        case Frame::Coords:
            return WrongType("an object");
        default:
            break;
        }
        m_stack.push_back({Frame::Ignored, item});
        return true;
    }

    bool EndObject(rapidjson::SizeType)
    {
        // The Level is copied because pop_back destroys it.
        const Level level = m_stack.back();
        m_stack.pop_back();
        if (level.frame == Frame::Feature)
            return Emit(m_feature, false);
        if (level.frame == Frame::Root)
            return EndRoot();
        return true;
    }

    bool StartArray()
    {
        if (m_stack.empty())
            return Fail("the file holds an array, not a GeoJSON object");
        Level& parent = m_stack.back();
        Item* item = parent.item;
        const bool carrier =
            parent.frame == Frame::Root || parent.frame == Frame::Feature || parent.frame == Frame::Geometry;
        // An array under "coordinates" opens coordinate level 1, and each array nested in a
        // coordinate array goes one level deeper.
        if (carrier && parent.key == Member::Coordinates)
            return BeginCoords(parent, 1);
        if (parent.frame == Frame::Coords)
            return BeginCoords(parent, parent.coordLevel + 1);
        // "features" is read only on the top-level object. A "geometries" array falls through to
        // Ignored.
        if ((parent.frame == Frame::Root) && parent.key == Member::Features) {
            m_stack.push_back({Frame::Features, item});
            return true;
        }
        if ((parent.frame == Frame::Properties || parent.frame == Frame::CoordProps) &&
            parent.key == Member::Times) {
            m_stack.push_back({Frame::Times, item});
            m_stack.back().coordLevel = 1;
            return true;
        }
        // A second level of times holds the per-part times of a MultiLineString. A third level
        // counts as a dropped field and is skipped.
        if (parent.frame == Frame::Times && parent.coordLevel == 1) {
            m_stack.push_back({Frame::Times, item});
            m_stack.back().coordLevel = 2;
            return true;
        }
        if (parent.frame == Frame::CoordProps && parent.key == Member::Names) {
            m_stack.push_back({Frame::Names, item});
            return true;
        }
        if (parent.frame == Frame::Properties || parent.frame == Frame::CoordProps ||
            parent.frame == Frame::Times || parent.frame == Frame::Names)
            item->fieldsDropped = true;
        m_stack.push_back({Frame::Ignored, item});
        return true;
    }

    bool EndArray(rapidjson::SizeType)
    {
        const Level level = m_stack.back();
        m_stack.pop_back();
        if (level.frame != Frame::Coords)
            return true;
        // Only a coordinate array with exactly one number is refused. An empty array or an array
        // of arrays has 0 numbers, and numbers past the third are accepted and ignored: [1,2,3,4]
        // gives longitude 1, latitude 2 and altitude 3.
        if (level.numbers > 0 && level.numbers < 2)
            return Fail(Where() + "a position has " + std::to_string(level.numbers) +
                        " number; a position is [longitude, latitude] or [longitude, latitude, altitude]");
        return true;
    }

    // "parse error at line 3, column 5: Missing a colon after a name of object member."
    void ParseError(size_t offset, const char* what)
    {
        offset = std::min(offset, m_bytes.size());
        const size_t lineStart = m_bytes.rfind('\n', offset == 0 ? 0 : offset - 1);
        const size_t column =
            lineStart == std::string_view::npos || offset == 0 ? offset + 1 : offset - lineStart;
        Fail("parse error at line " + std::to_string(LineAt(m_bytes, m_bytes.data() + offset)) + ", column " +
                 std::to_string(column) + ": " + what,
             false);
    }

  private:
    // Geometry objects know only "type", "coordinates" and "geometries". The top-level object and
    // Features also know "geometry" and "properties", and only the top level knows "features".
    static Member Classify(Frame frame, std::string_view k)
    {
        switch (frame) {
        case Frame::Root:
        case Frame::Feature:
        case Frame::Geometry:
            if (k == "type")
                return Member::Type;
            if (k == "coordinates")
                return Member::Coordinates;
            if (k == "geometries")
                return Member::Geometries;
            if (frame == Frame::Geometry)
                return Member::Other;
            if (k == "geometry")
                return Member::Geometry;
            if (k == "properties")
                return Member::Properties;
            if (k == "features" && frame == Frame::Root)
                return Member::Features;
            return Member::Other;
        case Frame::Properties:
            if (k == "name")
                return Member::Name;
            if (k == "time")
                return Member::Time;
            if (k == "times")
                return Member::Times;
            if (k == "ele")
                return Member::Ele;
            if (k == "type")
                return Member::Type;
            if (k == "coordinateProperties")
                return Member::CoordProps;
            return Member::Other;
        case Frame::CoordProps:
            if (k == "times")
                return Member::Times;
            if (k == "names")
                return Member::Names;
            return Member::Other;
        default:
            return Member::Other;
        }
    }

    // The first message wins. Later calls return false without changing it, so the error names the
    // first problem found.
    bool Fail(const std::string& what, bool withLine = true)
    {
        if (!m_error.empty())
            return false;
        m_error = m_source;
        if (withLine)
            m_error.append(":").append(std::to_string(LineAt(m_bytes, Here())));
        m_error.append(": ").append(what);
        return false;
    }

    // Which Feature a message is about.
    std::string Where() const
    {
        // Emit runs after the Feature's level has been popped, so this gives an empty prefix
        // there. That is why Emit builds its own prefix.
        if (m_stack.size() >= 2 && m_featureNumber > 0 && InFeature())
            return "feature " + std::to_string(m_featureNumber) + ": ";
        return "";
    }
    bool InFeature() const
    {
        return std::any_of(m_stack.begin(), m_stack.end(),
                           [](const Level& l) { return l.frame == Frame::Feature; });
    }

    // Where the parser is, for the line a message names.
    const char* Here() const { return m_stream ? m_stream->src_ : m_bytes.data(); }

    bool NoObject() { return Fail("the file holds a single value, not a GeoJSON object"); }

    // Drops what an earlier member of the same name gave, before its second value is read.
    bool Forget(Frame frame, Member member, Item& item)
    {
        const auto positions = [&] {
            item.positions.clear();
            item.positionLevel = 0;
        };
        const auto times = [&] {
            item.times.clear();
            item.timesDropped = 0;
        };
        switch (frame) {
        case Frame::Root:
        case Frame::Feature:
            // Features are emitted as each one closes, so an earlier "features" array cannot be
            // taken back.
            if (member == Member::Features)
                return Fail("\"features\" given twice in one object; molvar reads the Features as they "
                            "come and cannot take only the last");
            if (member == Member::Type)
                item.objectType.clear();
            if (member == Member::Coordinates)
                positions();
            // A geometry object's coordinates went into the same Item, so they are cleared with
            // its type.
            if (member == Member::Geometry) {
                item.hasGeometryObject = false;
                item.geometryType.clear();
                positions();
            }
            if (member == Member::Properties) {
                item.name.clear();
                item.time = 0;
                item.timeDropped = false;
                item.ele = 0;
                item.hasEle = false;
                item.route = false;
                times();
                item.names.clear();
            }
            return true;
        case Frame::Geometry:
            if (member == Member::Type)
                item.geometryType.clear();
            if (member == Member::Coordinates)
                positions();
            return true;
        case Frame::Properties:
            if (member == Member::Name)
                item.name.clear();
            if (member == Member::Time) {
                item.time = 0;
                item.timeDropped = false;
            }
            if (member == Member::Ele) {
                item.ele = 0;
                item.hasEle = false;
            }
            if (member == Member::Type)
                item.route = false;
            if (member == Member::Times || member == Member::CoordProps)
                times();
            if (member == Member::CoordProps)
                item.names.clear();
            return true;
        case Frame::CoordProps:
            if (member == Member::Times)
                times();
            if (member == Member::Names)
                item.names.clear();
            return true;
        default:
            return true;
        }
    }

    bool WrongType(const char* what)
    {
        return Fail(Where() + "\"coordinates\" holds " + std::string(what) + " where numbers belong");
    }

    // A value where molvar reads none, or a property it does not keep.
    bool Scalar(const char*)
    {
        Level& top = m_stack.back();
        if (top.frame == Frame::Coords)
            return WrongType("a value that is no number");
        if ((top.frame == Frame::Root || top.frame == Frame::Feature || top.frame == Frame::Geometry) &&
            top.key == Member::Coordinates)
            return WrongType("a value that is no array");
        if (top.frame == Frame::Times)
            return AddTime(0, true);
        if (top.frame == Frame::Names)
            return AddName("");
        if (top.frame == Frame::Properties || top.frame == Frame::CoordProps)
            top.item->fieldsDropped = true;
        return true;
    }

    bool Number(double v)
    {
        if (m_stack.empty())
            return NoObject();
        Level& top = m_stack.back();
        Item& item = *top.item;
        switch (top.frame) {
        case Frame::Coords: {
            if (top.arrays)
                return Fail(Where() + "an array of coordinates mixes numbers and arrays");
            // The first number of an innermost array creates its Position, and part is the seq of
            // the array holding it. For a MultiLineString [[[1,2],[3,4]],[[5,6]]], the seqs run 1
            // to 6 in order of opening, so the parts are 2, 2 and 5, and the third point starts a
            // segment.
            if (top.numbers++ == 0) {
                if (item.positions.size() >= kMaxPositions)
                    return Fail(Where() + "more than " + std::to_string(kMaxPositions) +
                                " positions, more than the PC store can take");
                if (item.positionLevel != 0 && item.positionLevel != top.coordLevel)
                    return Fail(Where() + "positions nested at different depths");
                item.positionLevel = top.coordLevel;
                Position p;
                p.part = m_stack.size() >= 2 ? m_stack[m_stack.size() - 2].seq : 0;
                item.positions.push_back(p);
            }
            Position& p = item.positions.back();
            if (top.numbers == 1)
                p.lon = v;
            else if (top.numbers == 2)
                p.lat = v;
            else if (top.numbers == 3)
                p.ele = v;
            // Numbers past the third still raise top.numbers, but they change nothing in the
            // Position.
            p.numbers = std::min(top.numbers, 3);
            return true;
        }
        case Frame::Root:
        case Frame::Feature:
        case Frame::Geometry:
            if (top.key == Member::Coordinates)
                return WrongType("a number");
            return true;
        case Frame::Properties:
            // Only "ele" is kept as a number. A number under any other property, "name" and "time"
            // included, counts as a dropped field.
            if (top.key == Member::Ele) {
                item.ele = v;
                item.hasEle = true;
            } else {
                item.fieldsDropped = true;
            }
            return true;
        case Frame::Times:
            return AddTime(0, true); // a number is no time molvar reads
        case Frame::Names:
            return AddName("");
        default:
            return true;
        }
    }

    // Depths run Point 1, LineString and MultiPoint 2, MultiLineString and Polygon 3, and
    // MultiPolygon 4. Anything deeper is refused before the level is pushed.
    bool BeginCoords(Level& parent, int level)
    {
        if (level > kMaxCoordinateLevels)
            return Fail(Where() + "coordinates nested more than " + std::to_string(kMaxCoordinateLevels) +
                        " deep");
        if (parent.frame == Frame::Coords) {
            if (parent.numbers > 0)
                return Fail(Where() + "an array of coordinates mixes numbers and arrays");
            parent.arrays = true;
        }
        Level l{Frame::Coords, parent.item};
        l.coordLevel = level;
        // m_coordSeq is never reset, so seq values, and the parts taken from them, never repeat
        // within one file.
        l.seq = ++m_coordSeq;
        m_stack.push_back(l);
        return true;
    }

    // Every entry takes a slot, including one whose time could not be read, so that times[i] stays
    // the time of position i. Each unreadable time is counted in timesDropped.
    bool AddTime(PackedTime t, bool dropped)
    {
        Item& item = *m_stack.back().item;
        if (item.times.size() >= kMaxPositions)
            return Fail(Where() + "more than " + std::to_string(kMaxPositions) +
                        " times, more than the PC store can take");
        item.times.push_back(t);
        item.timesDropped += dropped;
        return true;
    }

    bool AddName(std::string_view name)
    {
        Item& item = *m_stack.back().item;
        if (item.names.size() >= kMaxPositions)
            return Fail(Where() + "more than " + std::to_string(kMaxPositions) +
                        " names, more than the PC store can take");
        item.names.push_back(Cut(name, kMaxNameBytes));
        return true;
    }

    // A FeatureCollection's Features were already emitted one by one. Any other top-level type is
    // a single Feature or a bare geometry and is emitted from m_root, where an unknown type then
    // fails in Emit.
    bool EndRoot()
    {
        const std::string& type = m_root.objectType;
        if (type.empty())
            return Fail("the top-level object has no \"type\"; GeoJSON's is \"FeatureCollection\", "
                        "\"Feature\" or a geometry");
        if (type == "FeatureCollection")
            return true;
        return Emit(m_root, true);
    }

    // An empty refusal means the ImportContent call took the item. Any other text becomes the
    // error and stops the parse.
    bool Room(const std::string& refusal)
    {
        if (refusal.empty())
            return true;
        return Fail(refusal);
    }

    bool Emit(Item& item, bool root)
    {
        const std::string where = root ? "" : "feature " + std::to_string(m_featureNumber) + ": ";
        // A top-level geometry or a Feature holding "coordinates" directly has no geometry object,
        // so the object's own type is used.
        std::string type = item.hasGeometryObject ? item.geometryType : item.objectType;
        if (!item.hasGeometryObject && type == "Feature")
            type.clear(); // a Feature without geometry: nothing to place
        auto& changes = m_content.Report().changes;
        // Dropped fields are counted for every Item, including those that place nothing.
        changes[GPX_FIELDS_DROPPED] += item.fieldsDropped;
        if (type.empty()) {
            if (!item.positions.empty())
                return Fail(where + "a geometry with coordinates has no \"type\"");
            return true;
        }
        const bool points = type == "Point" || type == "MultiPoint";
        const bool lines = type == "LineString" || type == "MultiLineString";
        if (!points && !lines) {
            if (type == "Polygon" || type == "MultiPolygon" || type == "GeometryCollection") {
                ++changes[GPX_SHAPES_DROPPED];
                return true;
            }
            return Fail(where + "\"" + type + "\" is no GeoJSON geometry type");
        }
        // Example: a Point written [[1,2]] has position level 2 and is refused, and a Point with
        // no coordinates passes this test but fails the count below.
        const int level = type == "Point" ? 1 : type == "MultiLineString" ? 3 : 2;
        if (!item.positions.empty() && item.positionLevel != level)
            return Fail(where + "the coordinates of a " + type + " are nested " +
                        std::to_string(item.positionLevel) + " deep, not " + std::to_string(level));
        if (type == "Point" && item.positions.size() != 1)
            return Fail(where + "a Point has no position");
        // Times are optional, but when present there must be one per position.
        if (!item.times.empty() && item.times.size() != item.positions.size())
            return Fail(where + std::to_string(item.positions.size()) + " positions but " +
                        std::to_string(item.times.size()) + " times; each position needs its time or null");
        // All positions are checked before anything is stored. The message names latitude when
        // that is out of range, else longitude.
        for (size_t i = 0; i < item.positions.size(); ++i) {
            const Position& p = item.positions[i];
            if (!(p.lat >= -90 && p.lat <= 90) || !(p.lon >= -180 && p.lon <= 180))
                return Fail(where + "position " + std::to_string(i + 1) +
                            (p.lat >= -90 && p.lat <= 90 ? ": the longitude lies outside -180..180"
                                                         : ": the latitude lies outside -90..90"));
        }
        changes[GPX_TIMES_DROPPED] += item.timesDropped;
        bool nameChanged = false;
        // The feature's name, passed through Name together with its nameChanged flag, goes on to
        // the waypoint, route or track calls.
        const std::string name = m_content.Name(item.name, nameChanged);
        if (points) {
            // A single "time" that could not be read is given to every point, so it counts once
            // per point: a MultiPoint of three gives 3.
            changes[GPX_TIMES_DROPPED] += item.timeDropped ? static_cast<int>(item.positions.size()) : 0;
            for (const Position& p : item.positions) {
                Waypoint w = MakePoint(p, name, item.hasEle ? item.ele : 0, item.time);
                if (!Room(m_content.AddWaypoint(w, nameChanged)))
                    return false;
            }
            return true;
        }
        // A LineString is a route only when its properties "type" was "route". Route points take
        // their names by index ("" past the list), and their altitude only from a third
        // coordinate.
        if (item.route) {
            if (!Room(m_content.BeginRoute()))
                return false;
            for (size_t i = 0; i < item.positions.size(); ++i) {
                bool unused = false;
                const std::string pointName =
                    i < item.names.size() ? m_content.Name(item.names[i], unused) : "";
                Waypoint w =
                    MakePoint(item.positions[i], pointName, 0, item.times.empty() ? 0 : item.times[i]);
                if (!Room(m_content.AddRoutePoint(w)))
                    return false;
            }
            m_content.EndRoute(name, nameChanged);
            return true;
        }
        if (!Room(m_content.BeginTrack()))
            return false;
        bool anyEle = false;
        // starts is true when a point's part differs from the one before, so each inner line of a
        // MultiLineString begins a segment. The altitude is not put into the TrackPoint; only
        // anyEle reaches EndTrack.
        for (size_t i = 0; i < item.positions.size(); ++i) {
            const Position& p = item.positions[i];
            TrackPoint t{};
            t.latitude = p.lat;
            t.longitude = p.lon;
            t.time = item.times.empty() ? 0 : item.times[i];
            // Writers put 0 where they have no altitude.
            anyEle = anyEle || (p.numbers == 3 && p.ele != 0);
            const bool starts = i > 0 && p.part != item.positions[i - 1].part;
            if (!Room(m_content.AddTrackPoint(t, starts)))
                return false;
        }
        m_content.EndTrack(name, nameChanged, anyEle);
        return true;
    }

    // A position's own third number overrides the feature's "ele". An altitude beyond the float
    // range, such as 1e39, leaves the zero from Waypoint{} and is counted as a value that is no
    // number. StoreName's shortened flag is not used.
    Waypoint MakePoint(const Position& p, const std::string& name, double ele, PackedTime time)
    {
        Waypoint w{};
        bool unusedShortened = false;
        gpx::StoreName(w.name, name, unusedShortened);
        w.latitude = p.lat;
        w.longitude = p.lon;
        const double e = p.numbers == 3 ? p.ele : ele;
        if (std::fabs(e) <= std::numeric_limits<float>::max()) {
            w.altitude = static_cast<float>(e);
        } else {
            ++m_content.Report().changes[GPX_VALUES_NOT_NUMBERS];
        }
        w.time = time;
        return w;
    }

    std::string_view m_bytes;
    // A reference: the caller's source string must outlive the reader.
    const std::string& m_source;
    ImportContent& m_content;
    const rapidjson::MemoryStream* m_stream = nullptr;
    std::string m_error;
    std::vector<Level> m_stack;
    Item m_root, m_feature;
    size_t m_featureNumber = 0;
    uint32_t m_coordSeq = 0;
};

// ---- Writing

void AppendString(std::string& out, std::string_view utf8)
{
    out += '"';
    for (char c : utf8) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

// Longitude comes first, as GeoJSON orders it. The array is left open so that callers can add an
// altitude before closing it.
void AppendPosition(std::string& out, double lat, double lon)
{
    out += '[';
    maptext::AppendNumber(out, maptext::SafeLongitude(lon));
    out += ',';
    maptext::AppendNumber(out, maptext::SafeLatitude(lat));
}

void AppendPoint(std::string& out, const Waypoint& w)
{
    AppendPosition(out, w.latitude, w.longitude);
    // An altitude is written only when it is finite, so a point without one stays [longitude,
    // latitude].
    if (std::isfinite(w.altitude)) {
        out += ',';
        maptext::AppendNumber(out, w.altitude);
    }
    out += ']';
}

// When AppendTime reports no time, the opening quote is taken back and null is written, keeping
// one entry per position.
void AppendTimeOrNull(std::string& out, PackedTime t)
{
    out += '"';
    if (maptext::AppendTime(out, t)) {
        out += '"';
    } else {
        out.pop_back();
        out += "null";
    }
}

// True when any of the first count points has a time that PackedTimeToDate accepts. Only then are
// a track's times written.
bool AnyTime(const Track& t, int count)
{
    gpx::DateTime d;
    for (int j = 0; j < count; ++j)
        if (gpx::PackedTimeToDate(t.points[j].time, d))
            return true;
    return false;
}

} // namespace

// After an optional byte order mark and blanks, the text must open an object and contain one of
// the four keys somewhere in head. Both {"type":"Feature"} and a plain {"coordinates":...} pass,
// while [1,2] fails.
bool LooksLikeGeoJson(std::string_view head)
{
    if (head.starts_with("\xEF\xBB\xBF"))
        head.remove_prefix(3);
    const size_t first = head.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos || head[first] != '{')
        return false;
    for (std::string_view key : {"\"type\"", "\"features\"", "\"geometry\"", "\"coordinates\""})
        if (head.find(key) != std::string_view::npos)
            return true;
    return false;
}

bool ReadGeoJson(std::string_view bytes, const std::string& source, ImportContent& content,
                 std::string& error)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3); // a byte order mark, as some Windows programs begin UTF-8 with
    if (gpx::TrimBlanks(bytes).empty()) {
        error = source + ": the file is empty";
        return false;
    }
    // The prescan runs before parsing, so the parser sees only input within the string, number and
    // nesting bounds. Offsets and lines are counted after the removed byte order mark.
    if (!CheckBounds(bytes, source, error))
        return false;
    GeoJsonReader reader(bytes, source, content);
    return reader.Read(error);
}

std::string BuildGeoJson(const LocalStore& store)
{
    std::string out = "{\"type\":\"FeatureCollection\",\"features\":[";
    bool first = true;
    // Opens a Feature and its geometry up to "coordinates":, and the caller writes the rest. The
    // first Feature gets no leading comma.
    const auto feature = [&](const char* geometry) {
        out += first ? "\n" : ",\n";
        first = false;
        out += "{\"type\":\"Feature\",\"geometry\":{\"type\":\"";
        out += geometry;
        out += "\",\"coordinates\":";
    };
    // Counts are clamped to the array sizes, which keeps every index inside the store's arrays.
    for (int i = 0; i < std::clamp<int32_t>(store.nWaypoints, 0, MAX_WAYPOINTS); ++i) {
        const Waypoint& w = store.waypoints[i];
        feature("Point");
        AppendPoint(out, w);
        out += "},\"properties\":{\"name\":";
        AppendString(out, maptext::NameUtf8(w.name));
        std::string time;
        if (maptext::AppendTime(time, w.time))
            out += ",\"time\":\"" + time + "\"";
        out += "}}";
    }
    for (int i = 0; i < std::clamp<int32_t>(store.nRoutes, 0, MAX_ROUTES); ++i) {
        const Route& r = store.routes[i];
        const int count = std::clamp<int32_t>(r.pointCount, 0, MAX_ROUTE_POINTS);
        feature("LineString");
        out += '[';
        for (int j = 0; j < count; ++j) {
            out += j ? "," : "";
            AppendPoint(out, r.points[j]);
        }
        out += "]},\"properties\":{\"name\":";
        AppendString(out, maptext::NameUtf8(r.name));
        // The route marker, names and times are written where the reader looks for them (a
        // properties "type" of "route" and coordinateProperties "names" and "times"), so a route
        // reads back as a route.
        out += ",\"type\":\"route\",\"coordinateProperties\":{\"names\":[";
        for (int j = 0; j < count; ++j) {
            out += j ? "," : "";
            AppendString(out, maptext::NameUtf8(r.points[j].name));
        }
        out += "],\"times\":[";
        for (int j = 0; j < count; ++j) {
            out += j ? "," : "";
            AppendTimeOrNull(out, r.points[j].time);
        }
        out += "]}}}";
    }
    for (int i = 0; i < std::clamp<int32_t>(store.nTracks, 0, MAX_TRACKS); ++i) {
        const Track& t = store.tracks[i];
        const int count = std::clamp<int32_t>(t.pointCount, 0, MAX_TRACK_POINTS);
        bool segments = false;
        // Only points after the first are checked, since the first always begins the only or the
        // first part.
        for (int j = 1; j < count; ++j)
            segments = segments || StartsSegment(t.points[j]);
        // A MultiLineString's times are nested per part, like its coordinates.
        const auto list = [&](auto&& item) {
            // For 4 points where point 2 starts a segment, this gives [[p0,p1],[p2,p3]]. The
            // reader's part numbers then split the points into the same two segments.
            out += segments ? "[[" : "[";
            for (int j = 0; j < count; ++j) {
                if (j > 0)
                    out += segments && StartsSegment(t.points[j]) ? "],[" : ",";
                item(t.points[j]);
            }
            out += segments ? "]]" : "]";
        };
        feature(segments ? "MultiLineString" : "LineString");
        list([&](const TrackPoint& p) {
            // Track points are written without an altitude.
            AppendPosition(out, p.latitude, p.longitude);
            out += ']';
        });
        out += "},\"properties\":{\"name\":";
        AppendString(out, maptext::NameUtf8(t.name));
        if (AnyTime(t, count)) {
            out += ",\"coordinateProperties\":{\"times\":";
            // Written through the same lambda, so the times nest exactly like the coordinates and
            // the reader finds one time per position.
            list([&](const TrackPoint& p) { AppendTimeOrNull(out, p.time); });
            out += '}';
        }
        out += "}}";
    }
    out += "\n]}\n";
    return out;
}

// Building the text cannot fail, so the error string is left untouched and the result is always
// true.
bool WriteGeoJson(const LocalStore& store, std::string& bytes, std::string&)
{
    bytes = BuildGeoJson(store);
    return true;
}
