/*
 * Reads GPX into an ImportContent through a push parser: XmlPushReader gets the bytes and calls
 * OnElementStart, OnCharacters and OnElementEnd. GpxReader keeps a stack of Tag values so it knows
 * which element is open. It gathers a point's fields in members and, when a point, route or track
 * ends, hands a Waypoint, TrackPoint or name to ImportContent. Attributes of molvar-namespace
 * elements hold exact values that win over the GPX elements. A refused item or bad value calls
 * Fail, and both element handlers then return at once; the importers commit only after every input
 * has been read.
 */
#include "app/gpx.h"
#include "app/gpx_fields.h"
#include "app/import_content.h"
#include "app/input_file.h"
#include "app/xml_push_reader.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <numbers>
#include <span>
#include <system_error>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

using namespace gpx;

// An element's text is kept up to this many bytes after its leading blanks: far more than a name, a
// number or a time can use, so a file cannot make the reader hold a long text.
constexpr size_t kMaxFieldText = 1024;
// Elements nested deeper are refused (GPX with extensions needs about eight levels); the parser's own
// stacks grow with the depth.
constexpr size_t kMaxDepth = 256;

// Turns each pair of hex digits into one byte, so "4142" gives the bytes 0x41 0x42. An empty text
// gives no bytes and true. An odd length or a bad pair gives false, and bytes may then be left
// partly filled.
bool DecodeHex(std::string_view hex, std::string& bytes)
{
    if (hex.size() % 2 != 0)
        return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value;
        auto r = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // Checking ptr makes both characters digits: for "4g", from_chars reads the 4, stops at g,
        // and the pair is refused.
        if (r.ec != std::errc() || r.ptr != hex.data() + i + 2)
            return false;
        bytes += static_cast<char>(value);
    }
    return true;
}

// The whole text must be one number. from_chars takes no leading blanks or '+', and a value out of
// range fails with result_out_of_range.
bool ParsePackedTime(std::string_view text, PackedTime& value)
{
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

bool ParseInt32(std::string_view text, int32_t& value)
{
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Foreign: another program's element inside a point, route or track (an extension).
enum class Tag : uint8_t { Root, Wpt, Rte, Rtept, Trk, Trkseg, Trkpt, Field, Foreign, Other };
// Which kind of text the open field element holds; while it is None, OnCharacters keeps nothing.
enum class Field : uint8_t { None, Name, Ele, Time, Sym, Speed };
enum class Ns : uint8_t { Gpx, Molvar, Other };

// What a molvar element said about the point it sits in; it wins over the GPX elements.
struct PointExact {
    // Each flag says its attribute was given and parsed, so the matching value below may be used.
    bool symbol = false, time = false, ele = false, lat = false, lon = false, name = false, speed = false;
    int32_t symbolValue = 0;
    PackedTime timeValue = 0;
    float eleValue = 0;
    double latValue = 0, lonValue = 0, speedValue = 0;
    std::string nameBytes;
};

// Works as one long-lived state machine per input. m_stack mirrors the open elements, and the
// per-point and per-item members are reset when a point or item begins and read when it ends.
class GpxReader : public XmlPushReader {
  public:
    GpxReader(const std::string& source, ImportContent& content)
        : XmlPushReader(source, "GPX", "gpx"), m_content(content)
    {
    }

  private:
    void OnCharacters(std::string_view text) override
    {
        // Text is gathered only inside a recognised field; BoundedText caps it at kMaxFieldText,
        // and EndField sees whether it was cut.
        if (m_field != Field::None)
            m_text.Append(text);
    }

    // Stops the reading when the items read so far could no longer fit into the store.
    // Stops the reading when the content refused the item (it no longer fits the store).
    bool Room(const std::string& refusal)
    {
        // An empty refusal means the content accepted the item.
        if (refusal.empty())
            return true;
        Fail(refusal);
        return false;
    }

    // The parser hands every element the same interned pointer for the same namespace: one look
    // per namespace instead of a compare per element.
    Ns NamespaceOf(const char* uri)
    {
        // Only the last pointer is cached, so input that switches namespaces on every element
        // classifies each one again.
        if (uri != m_lastUri || !uri) {
            m_lastUri = uri;
            m_lastNs = ClassifyNamespace(uri);
        }
        return m_lastNs;
    }

    static Ns ClassifyNamespace(const char* uri)
    {
        if (!uri)
            return Ns::Gpx; // no namespace at all: taken as GPX
        const std::string_view name(uri);
        if (name == kGpx11Namespace || name == kGpx10Namespace)
            return Ns::Gpx;
        if (name == GPX_MOLVAR_NAMESPACE)
            return Ns::Molvar;
        return Ns::Other;
    }

    bool InPoint() const { return m_pointDepth > 0; }
    bool InItem() const { return m_itemDepth > 0; }

    void OnElementStart(std::string_view local, const char* uri, XmlAttributes atts) override
    {
        if (Failed())
            return;
        const Ns ns = NamespaceOf(uri);
        // depth is the stack size before the push, so it is the index the new Tag will take;
        // m_pointDepth and m_itemDepth store that index.
        const size_t depth = m_stack.size();
        if (depth >= kMaxDepth)
            return Fail("elements nested more than " + std::to_string(kMaxDepth) +
                        " deep; a GPX file needs a few levels");
        // The first element must be <gpx> in a GPX namespace or in no namespace at all; anything
        // else fails the whole read.
        if (depth == 0) {
            if (ns != Ns::Gpx || local != "gpx")
                return Fail("the root element is <" + std::string(local) + ">, not <gpx>");
            m_stack.push_back(Tag::Root);
            return;
        }
        const Tag parent = m_stack.back();
        Tag tag = Tag::Other;
        // A GPX element is recognised only under the right parent, so <name> directly under
        // <trkseg> stays Tag::Other.
        if (ns == Ns::Gpx) {
            if (parent == Tag::Root && local == "wpt")
                tag = BeginPoint(Tag::Wpt, atts);
            else if (parent == Tag::Root && (local == "rte" || local == "trk"))
                tag = BeginItem(local == "rte" ? Tag::Rte : Tag::Trk);
            else if (parent == Tag::Rte && local == "rtept")
                tag = BeginPoint(Tag::Rtept, atts);
            else if (parent == Tag::Trk && local == "trkseg")
                tag = BeginSegment();
            else if (parent == Tag::Trkseg && local == "trkpt")
                tag = BeginPoint(Tag::Trkpt, atts);
            else if ((parent == Tag::Wpt || parent == Tag::Rtept || parent == Tag::Trkpt ||
                      parent == Tag::Rte || parent == Tag::Trk) &&
                     local == "name")
                tag = BeginField(Field::Name);
            else if ((parent == Tag::Wpt || parent == Tag::Rtept || parent == Tag::Trkpt) && local == "ele")
                tag = BeginField(Field::Ele);
            else if ((parent == Tag::Wpt || parent == Tag::Rtept || parent == Tag::Trkpt) && local == "time")
                tag = BeginField(Field::Time);
            else if ((parent == Tag::Wpt || parent == Tag::Rtept || parent == Tag::Trkpt) && local == "sym")
                tag = BeginField(Field::Sym);
            else if (parent == Tag::Trkpt && local == "speed")
                tag = BeginSpeed(2);
        }
        // A GPX element the reader does not use, directly under a point, route or track, sets a
        // flag that counts once per point or item. <extensions> is exempt because its children are
        // judged by themselves.
        if (tag == Tag::Other && ns == Ns::Gpx && local != "extensions") {
            if (parent == Tag::Wpt || parent == Tag::Rtept || parent == Tag::Trkpt)
                m_pointFieldsDropped = true;
            else if (parent == Tag::Rte || parent == Tag::Trk)
                m_itemFieldsDropped = true;
        }
        // A molvar element gives its attributes at once and stays on the stack as Tag::Other.
        if (tag == Tag::Other && ns == Ns::Molvar)
            ReadMolvarElement(local, atts);
        else if (tag == Tag::Other && ns != Ns::Molvar && local == "speed" && InPoint() &&
                 m_stack[m_pointDepth] == Tag::Trkpt)
            tag = BeginSpeed(1); // a speed inside another program's extension
        else if (tag == Tag::Other &&
                 ((ns == Ns::Other && (InPoint() || InItem())) || parent == Tag::Foreign))
            tag = Tag::Foreign;
        if (Failed())
            return;
        // Every start sets or clears this, so after <a><b/></a> in another namespace only b's end
        // still sees it set: only leaf values are counted.
        m_foreignLeafOpen = tag == Tag::Foreign;
        m_stack.push_back(tag);
        // Points and items sit only under fixed parents, so they never nest, and one depth for
        // each is enough. 0 means none, since index 0 is the root.
        if (tag == Tag::Wpt || tag == Tag::Rtept || tag == Tag::Trkpt)
            m_pointDepth = depth;
        else if (tag == Tag::Rte || tag == Tag::Trk)
            m_itemDepth = depth;
    }

    void OnElementEnd() override
    {
        // After a failure nothing more is recorded, and the stack is left as it stood.
        if (Failed() || m_stack.empty())
            return;
        const Tag tag = m_stack.back();
        m_stack.pop_back();
        switch (tag) {
        case Tag::Field:
            EndField();
            break;
        case Tag::Wpt:
        case Tag::Rtept:
        case Tag::Trkpt:
            EndPoint(tag);
            // Reset so that InPoint is false again for the rest of the route or track.
            m_pointDepth = 0;
            break;
        case Tag::Rte:
        case Tag::Trk:
            EndItem(tag);
            m_itemDepth = 0;
            break;
        case Tag::Foreign:
            // A value of another program's (its speed aside) that no record keeps; its containers
            // are not counted again.
            if (m_foreignLeafOpen) {
                if (InPoint())
                    m_pointFieldsDropped = true;
                else
                    m_itemFieldsDropped = true;
            }
            break;
        default:
            break;
        }
        m_foreignLeafOpen = false;
    }

    Tag BeginSegment()
    {
        // The next track point's EndPoint reads this flag and clears it, so only a segment's first
        // point is marked.
        m_segmentStarting = true;
        return Tag::Trkseg;
    }

    Tag BeginField(Field field)
    {
        m_field = field;
        m_text.Clear();
        return Tag::Field;
    }

    Tag BeginSpeed(int rank)
    {
        // EndField compares this rank with the speed already kept to decide whether the new text
        // wins.
        m_speedRankPending = rank;
        return BeginField(Field::Speed);
    }

    // An attribute's text as a message quotes it: a long one only by its start.
    static std::string Cut(const std::string& text)
    {
        // A 100-byte value shows as its first 40 bytes, then "... (100 bytes)".
        constexpr size_t kShown = 40;
        return text.size() <= kShown
                   ? text
                   : text.substr(0, kShown) + "... (" + std::to_string(text.size()) + " bytes)";
    }

    // Why a coordinate's text is no number the reader takes, in the user's terms.
    static std::string NumberProblem(std::string_view text)
    {
        // Only picks the wording of the error; whether the value is taken is decided by
        // ParseDecimal in ReadCoordinate.
        text = TrimBlanks(text);
        if (text.empty())
            return "is empty: a coordinate is a decimal number such as 55.7512";
        for (char c : text)
            if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
                return "is not a number: a coordinate is a decimal number such as 55.7512";
        double value;
        // from_chars refuses a leading '+', so it is skipped. "1e400" then ends in
        // result_out_of_range with ptr at the end and gets the exponent message.
        const char* begin = text.data() + (text[0] == '+' ? 1 : 0);
        const auto r = std::from_chars(begin, text.data() + text.size(), value);
        if (r.ec == std::errc::result_out_of_range && r.ptr == text.data() + text.size())
            return "has an exponent too large or too small for any number; a coordinate is written as a "
                   "plain decimal such as 55.7512";
        // Text made only of allowed characters lands here too, such as "1.2.3", which from_chars
        // stops reading after "1.2".
        return "is not a number: a coordinate is a decimal number such as 55.7512";
    }

    bool ReadCoordinate(XmlAttributes atts, const char* name, double limit, double& value)
    {
        std::string& text = m_value;
        // m_pointTag was set by BeginPoint just before this call, so the message names the element
        // being read.
        const char* element = m_pointTag == Tag::Wpt ? "wpt" : m_pointTag == Tag::Rtept ? "rtept" : "trkpt";
        if (!AttributeValue(atts, name, text)) {
            Fail(std::string("<") + element + "> has no " + name + " attribute");
            return false;
        }
        if (!ParseDecimal(text, value)) {
            Fail(std::string("<") + element + "> " + name + "=\"" + Cut(text) + "\" " + NumberProblem(text));
            return false;
        }
        // Written as a negation so that NaN, for which every comparison is false, fails too. With
        // limit 90 a latitude of 90.5 gives "lies outside -90..90".
        if (!(value >= -limit && value <= limit)) {
            Fail(std::string("<") + element + "> " + name + "=\"" + Cut(text) + "\" lies outside " +
                 std::to_string(static_cast<int>(-limit)) + ".." + std::to_string(static_cast<int>(limit)));
            return false;
        }
        return true;
    }

    // When a coordinate fails, Fail has run and Tag::Other comes back, so OnElementStart stops at
    // its Failed check.
    Tag BeginPoint(Tag kind, XmlAttributes atts)
    {
        m_pointTag = kind;
        m_lat = m_lon = 0;
        if (!ReadCoordinate(atts, "lat", 90, m_lat) || !ReadCoordinate(atts, "lon", 180, m_lon))
            return Tag::Other;
        // Every per-point value is reset here. Because points never nest, one set of members
        // serves each point in turn.
        m_pointFieldsDropped = false;
        m_ele = 0;
        m_hasEle = false;
        m_time = 0;
        m_timeDropped = false;
        m_symbol = 0;
        m_symbolUnknown = false;
        m_speed = 0;
        m_speedRank = 0;
        m_name.clear();
        m_exact = PointExact();
        return kind;
    }

    Tag BeginItem(Tag kind)
    {
        // BeginRoute and BeginTrack return refusal text; an empty text means the content opened
        // the item.
        if (!Room(kind == Tag::Rte ? m_content.BeginRoute() : m_content.BeginTrack()))
            return Tag::Other;
        m_itemName.clear();
        m_itemExactName = false;
        m_itemAnyEle = false;
        m_itemFieldsDropped = false;
        return kind;
    }

    void CountNumberProblem() { ++m_content.Report().changes[GPX_VALUES_NOT_NUMBERS]; }

    void EndField()
    {
        const Field field = m_field;
        m_field = Field::None;
        const std::string_view text = TrimBlanks(m_text.Text());
        // The field was popped already, so the point is the parent exactly when the stack holds
        // the point at its top.
        const bool inPoint = InPoint() && m_pointDepth + 1 == m_stack.size();
        // A number, time or symbol longer than any can be is not read; a long name is cut anyway.
        if (m_text.Cut() && field != Field::Name) {
            // Track points keep no elevation; the track only notes that some point had one, even
            // when the text was cut.
            if (field == Field::Ele && m_pointTag == Tag::Trkpt)
                m_itemAnyEle = true;
            else if (field == Field::Ele || (field == Field::Speed && m_speedRankPending > m_speedRank))
                CountNumberProblem();
            else if (field == Field::Time)
                m_time = 0, m_timeDropped = true;
            else if (field == Field::Sym)
                m_symbol = 0, m_symbolUnknown = true;
            return;
        }
        switch (field) {
        case Field::Name:
            // Names keep m_text untrimmed at the end; ImportContent::Name or the exact bytes
            // decide what is stored.
            if (inPoint)
                m_name = m_text.Text();
            else
                m_itemName = m_text.Text();
            break;
        case Field::Ele:
            // An empty <ele> is ignored and not counted.
            if (text.empty())
                break;
            if (m_pointTag == Tag::Trkpt) {
                m_itemAnyEle = true;
            } else if (ParseDecimal(text, m_ele)) {
                m_hasEle = true;
            } else {
                CountNumberProblem();
            }
            break;
        case Field::Time: {
            DateTime date;
            // 0 stands for "no time", so a text that fails to parse, or one that packs to 0, is
            // counted as dropped later in EndPoint.
            m_time = ParseIsoTime(text, date) ? DateToPackedTime(date) : 0;
            m_timeDropped = m_time == 0 && !text.empty();
            break;
        }
        case Field::Sym: {
            const int32_t symbol = SymbolFromGpx(text);
            // A negative result means the name is not in the table: the record keeps 0 and the
            // point counts as having an unknown symbol.
            m_symbol = symbol < 0 ? 0 : symbol;
            m_symbolUnknown = symbol < 0 && !text.empty();
            break;
        }
        case Field::Speed: {
            double speed;
            // Only a higher rank replaces the kept speed, so the first of equal ranks wins: a GPX
            // <speed> (2) after an extension speed (1) replaces it, while an extension speed after
            // it is skipped.
            if (text.empty() || m_speedRankPending <= m_speedRank)
                break;
            if (ParseDecimal(text, speed)) {
                m_speed = speed;
                m_speedRank = m_speedRankPending;
            } else {
                CountNumberProblem();
            }
            break;
        }
        case Field::None:
            break;
        }
    }

    // The point's name as the record keeps it, changes counted.
    std::string PointName(bool& changed)
    {
        changed = false;
        // Exact bytes from molvar skip the name rules, and no change is reported for them.
        if (m_exact.name)
            return m_exact.nameBytes;
        return m_content.Name(m_name, changed);
    }

    void EndPoint(Tag kind)
    {
        auto& changes = m_content.Report().changes;
        const PointExact& x = m_exact;
        // A dropped GPX time is not counted when molvar gave the exact one.
        if (!x.time && m_timeDropped)
            ++changes[GPX_TIMES_DROPPED];
        if (m_pointFieldsDropped)
            ++changes[GPX_FIELDS_DROPPED];
        const PackedTime time = x.time ? x.timeValue : m_time;
        const double lat = x.lat ? x.latValue : m_lat;
        const double lon = x.lon ? x.lonValue : m_lon;
        // A track point stores position, speed and time only; name, symbol and elevation are not
        // kept for it.
        if (kind == Tag::Trkpt) {
            TrackPoint p{};
            p.latitude = lat;
            p.longitude = lon;
            p.speed = x.speed ? x.speedValue : m_speed;
            p.time = time;
            const bool startsSegment = m_segmentStarting;
            m_segmentStarting = false;
            // A refusal calls Fail, and the element handlers stop at their next call.
            Room(m_content.AddTrackPoint(p, startsSegment));
            return;
        }
        // Unknown symbols are counted only for waypoints and route points, which store a symbol.
        if (!x.symbol && m_symbolUnknown)
            ++changes[GPX_SYMBOLS_UNKNOWN];
        Waypoint w{};
        bool unusedShortened = false, nameChanged = false;
        StoreName(w.name, PointName(nameChanged), unusedShortened);
        w.latitude = lat;
        w.longitude = lon;
        // Molvar's elevation first, then a parsed <ele>, else 0.
        w.altitude = x.ele ? x.eleValue : m_hasEle ? m_ele : 0.0f;
        w.symbol = x.symbol ? x.symbolValue : m_symbol;
        w.time = time;
        // Only AddWaypoint is told whether the name was changed.
        if (kind == Tag::Wpt)
            Room(m_content.AddWaypoint(w, nameChanged));
        else
            Room(m_content.AddRoutePoint(w));
    }

    void EndItem(Tag kind)
    {
        auto& changes = m_content.Report().changes;
        if (m_itemFieldsDropped)
            ++changes[GPX_FIELDS_DROPPED];
        std::string name;
        bool nameChanged = false;
        // Hex bytes from molvar are kept as they are, and no name change is reported for them.
        if (m_itemExactName) {
            name = m_itemNameBytes;
        } else {
            name = m_content.Name(m_itemName, nameChanged);
        }
        if (kind == Tag::Rte)
            m_content.EndRoute(std::move(name), nameChanged);
        else
            m_content.EndTrack(std::move(name), nameChanged, m_itemAnyEle);
    }

    bool BadExtension(const char* attribute)
    {
        Fail(std::string("molvar extension: ") + attribute + " is not a valid value");
        return false;
    }

    // molvar's own element: exact values for the innermost point, or for the route or track.
    void ReadMolvarElement(std::string_view local, XmlAttributes atts)
    {
        // The point elements count only inside a point, and the item element only inside a route
        // or track when no point is open; others are ignored.
        const bool forPoint = InPoint() && (local == kPointElement || local == kTrackPointElement);
        const bool forItem = !InPoint() && InItem() && local == kItemElement;
        if (!forPoint && !forItem)
            return;
        PointExact& x = m_exact;
        for (const XmlAttribute& a : atts) {
            // Attributes with a namespace prefix are not molvar's values and are skipped.
            if (a.qualified)
                continue;
            const std::string_view key = a.local, value = a.value;
            bool ok = true;
            if (key == "name") {
                std::string bytes;
                // A bad hex name clears the flag and also fails the whole read below.
                ok = DecodeHex(value, bytes);
                if (forPoint) {
                    x.name = ok;
                    x.nameBytes = std::move(bytes);
                } else {
                    m_itemExactName = ok;
                    m_itemNameBytes = std::move(bytes);
                }
            } else if (forPoint && key == "sym") {
                // The assignment chain stores whether parsing worked in both the flag and ok.
                ok = x.symbol = ParseInt32(value, x.symbolValue);
            } else if (forPoint && key == "time") {
                ok = x.time = ParsePackedTime(value, x.timeValue);
            } else if (forPoint && key == "ele") {
                ok = x.ele = ParseExactFloat(value, x.eleValue);
            } else if (forPoint && key == "lat") {
                ok = x.lat = ParseExactDouble(value, x.latValue);
            } else if (forPoint && key == "lon") {
                ok = x.lon = ParseExactDouble(value, x.lonValue);
            } else if (forPoint && key == "speed") {
                ok = x.speed = ParseExactDouble(value, x.speedValue);
            } else if (forItem && m_stack[m_itemDepth] == Tag::Trk) {
                ImportedTrack& t = m_content.CurrentTrack();
                if (key == "start")
                    ok = ParsePackedTime(value, t.startTime);
                else if (key == "end")
                    ok = ParsePackedTime(value, t.endTime);
                else if (key == "distance")
                    ok = ParseExactDouble(value, t.distance);
                else if (key == "maxspeed")
                    ok = ParseExactDouble(value, t.maxSpeed);
                // The header counts as given once a start attribute is seen.
                t.hasHeader = t.hasHeader || key == "start";
            }
            // The first bad attribute ends the read; those before it are already stored.
            if (!ok) {
                BadExtension(std::string(key).c_str());
                return;
            }
        }
    }

    ImportContent& m_content;
    // Compared by pointer only, which relies on the parser interning namespace strings.
    const char* m_lastUri = nullptr;
    Ns m_lastNs = Ns::Gpx;
    // Scratch text for attribute values, reused across points.
    std::string m_value;
    std::vector<Tag> m_stack;
    size_t m_pointDepth = 0, m_itemDepth = 0;

    Field m_field = Field::None;
    BoundedText m_text{kMaxFieldText}; // the open field's text, leading blanks left out
    bool m_foreignLeafOpen = false;    // the last element started is another program's, not yet ended
    bool m_segmentStarting = false;    // the next track point begins a <trkseg>
    // Rank of the speed field now open, set by BeginSpeed.
    int m_speedRankPending = 0;

    // The point being read.
    Tag m_pointTag = Tag::Wpt;
    double m_lat = 0, m_lon = 0;
    float m_ele = 0;
    bool m_hasEle = false;
    PackedTime m_time = 0;
    bool m_timeDropped = false;
    int32_t m_symbol = 0;
    bool m_symbolUnknown = false;
    bool m_pointFieldsDropped = false;
    double m_speed = 0;
    int m_speedRank = 0; // 0 none, 1 another program's extension, 2 GPX 1.0 <speed>
    std::string m_name;
    PointExact m_exact;

    // The route or track being read.
    std::string m_itemName;
    // Set when molvar's item element gave a valid hex name; m_itemNameBytes then replaces the GPX
    // name.
    bool m_itemExactName = false;
    std::string m_itemNameBytes;
    // Passed to EndTrack: some track point had an <ele>.
    bool m_itemAnyEle = false;
    // Set by unused GPX elements or foreign leaves in the route or track, and counted once in
    // EndItem.
    bool m_itemFieldsDropped = false;
};

// Text of an errno value as the standard library words it.
std::string SystemReason(int err)
{
    return std::generic_category().message(err);
}

bool ReadFileInto(const std::string& path, ImportContent& content, std::string& error)
{
    // Streamed, so a pipe may bring more than memory holds; a named pipe nobody writes to ends at once.
    struct stat st {};
    // OpenInputFile fills st, which is later used to tell a pipe from a file.
    const int fd = OpenInputFile(path, st, error, true);
    if (fd < 0)
        return false;
    GpxReader reader(path, content);
    // Reads 256 KiB (1 << 18 bytes) at a time and hands each chunk to the parser as it arrives.
    constexpr size_t kChunk = 1 << 18;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    bool ok = true;
    uint64_t total = 0;
    for (;;) {
        ssize_t n = read(fd, buffer.get(), kChunk);
        // A read broken by a signal is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + SystemReason(errno);
            ok = false;
            break;
        }
        total += static_cast<uint64_t>(n);
        // Only an empty pipe gets this message; an empty regular file goes on to Feed, whose
        // parser reports it.
        if (n == 0 && total == 0 && S_ISFIFO(st.st_mode)) {
            error = "cannot read " + path + ": a pipe that brought nothing (no program was writing to it)";
            ok = false;
            break;
        }
        // n == 0 tells Feed the input has ended, so the parser can check that the document is
        // complete.
        if (!reader.Feed(buffer.get(), static_cast<size_t>(n), n == 0)) {
            error = reader.Error();
            ok = false;
            break;
        }
        if (n == 0)
            break;
    }
    // Reached on every path after a successful open, so the descriptor is always closed.
    close(fd);
    return ok;
}

} // namespace

// Reads bytes already in memory in one call, with no chunking.
bool ReadGpx(std::string_view bytes, const std::string& sourceName, ImportContent& content,
             std::string& error)
{
    GpxReader reader(sourceName, content);
    if (reader.FeedAll(bytes))
        return true;
    error = reader.Error();
    return false;
}

bool ImportGpxText(std::string_view bytes, const std::string& sourceName, LocalStore& store,
                   GpxImportReport& report, std::string& error)
{
    error.clear();
    ImportContent content(store);
    if (!ReadGpx(bytes, sourceName, content, error))
        return false;
    // Commit is reached only when the whole text was read.
    return content.Commit(sourceName, store, report, error);
}

bool ImportGpxFiles(const std::vector<std::string>& paths, LocalStore& store, GpxImportReport& report,
                    std::string& error, bool simplifyTracks)
{
    error.clear();
    // All files go into one ImportContent, and it is committed once: a file that fails to read
    // ends the import before Commit.
    ImportContent content(store, simplifyTracks);
    std::string sources;
    for (const std::string& path : paths) {
        if (!ReadFileInto(path, content, error))
            return false;
        // The paths joined with ", ", e.g. "a.gpx, b.gpx", name the sources for Commit.
        sources += (sources.empty() ? "" : ", ") + path;
    }
    return content.Commit(sources, store, report, error);
}

bool IsGpxFileName(std::string_view path)
{
    if (path.size() < 4)
        return false;
    std::string_view ext = path.substr(path.size() - 4);
    // OR with 0x20 lowercases ASCII letters, so "TRACK.GPX" matches: 'G' | 0x20 is 'g'.
    return ext[0] == '.' && (ext[1] | 0x20) == 'g' && (ext[2] | 0x20) == 'p' && (ext[3] | 0x20) == 'x';
}

bool IsGpxFile(const std::string& path)
{
    // A name ending in .gpx is enough; only other names are opened and sniffed.
    if (IsGpxFileName(path))
        return true;
    struct stat st {};
    std::string ignored;
    const int fd = OpenInputFile(path, st, ignored);
    if (fd < 0)
        return false;
    char head[64];
    const ssize_t n = read(fd, head, sizeof head);
    close(fd);
    if (n <= 0)
        return false;
    const std::string_view text(head, static_cast<size_t>(n));
    // A UTF-8 or UTF-16 byte-order mark is taken as GPX without looking further.
    if (text.starts_with("\xEF\xBB\xBF") || text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF"))
        return true;
    const std::string_view rest = TrimBlanks(text);
    // Otherwise the first non-blank byte among the first 64 must be '<', which any XML text starts
    // with.
    return !rest.empty() && rest[0] == '<';
}
