/*
 * Reads KML, and KMZ archives holding KML, into an ImportContent, and writes a LocalStore's
 * waypoints, routes and tracks out as KML or KMZ. Reading is a push parse: XmlPushReader's
 * callbacks drive Start, End and Text, which keep one Tag per open element on a stack, along with
 * the open Document and Folder containers and the state of the Placemark being read. Lines and
 * gx:Tracks send their points to the content as they are read. A Placemark's Points wait until the
 * Placemark ends, because its name and time may come after them. A Folder whose ExtendedData
 * carries a Data named kKmlRouteMark becomes a route, and its Point Placemarks become that route's
 * points. KMZ reading picks doc.kml, or else the first .kml entry, through libzip and feeds it in
 * chunks to the same reader; KMZ writing zips BuildKml's text as a deflated doc.kml.
 */
#include "app/kml_format.h"

#include "app/gpx_fields.h"
#include "app/import_content.h"
#include "app/input_file.h"
#include "app/map_text.h"
#include "app/xml_push_reader.h"
#include "app/xml_text.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace {

using gpx::ParseDecimal;
using gpx::TrimBlanks;

// A name, a time or a gx:coord is kept up to this many bytes; beyond, the text only counts as long.
constexpr size_t kMaxFieldText = 1024;
// One "lon,lat,alt" of <coordinates>: far more than three numbers need.
constexpr size_t kMaxTupleText = 256;
// Google Earth's files nest a few Folders deep; the parser's own stacks grow with the depth.
constexpr size_t kMaxDepth = 256;
// A gx:Track pairs its times with its positions by order, so both are held until it ends: no more than
// every track slot together could take.
constexpr size_t kMaxTrackPositions = static_cast<size_t>(MAX_TRACKS) * MAX_TRACK_POINTS;
// A Placemark's points are written when it ends (its name and time may follow them).
constexpr size_t kMaxPlacemarkPoints = MAX_WAYPOINTS;

// XML's blanks, looked for by hand: find_first_of would call memchr for every byte of the megabytes of
// <coordinates>.
constexpr bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// Index of the first XML blank in text, or npos when there is none.
size_t FindBlank(std::string_view text)
{
    for (size_t i = 0; i < text.size(); ++i)
        if (IsBlank(text[i]))
            return i;
    return std::string_view::npos;
}
// The first sep, or the first blank for ' '.
size_t FindSeparator(std::string_view text, char sep)
{
    if (sep == ' ')
        return FindBlank(text);
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == sep)
            return i;
    return std::string_view::npos;
}
// Index of the first non-blank at or after from, or text.size() when only blanks remain; for
// example " \t5" from 0 gives 2.
size_t SkipBlanks(std::string_view text, size_t from = 0)
{
    while (from < text.size() && IsBlank(text[from]))
        ++from;
    return from;
}

// One entry per open element on m_stack. Field marks an element whose text is collected, and Other
// marks any element the reader does not act on.
enum class Tag : uint8_t {
    Root,
    Container, // Document or Folder
    Placemark,
    Point,
    LineString,
    Multi, // MultiGeometry or gx:MultiTrack
    Track, // gx:Track
    ExtendedData,
    Field,
    Other,
};
// Which text element is open; while it is None, OnCharacters throws text away.
enum class Field : uint8_t { None, Name, Description, When, TrackWhen, Coordinates, Coord };

// hasEle tells a position with no altitude apart from one whose altitude is 0.
struct Position {
    double lat = 0, lon = 0;
    double ele = 0;
    bool hasEle = false;
};

// One per open Document or Folder. name comes from a <name> that is a direct child of the
// container.
struct Container {
    std::string name;
    bool route = false; // molvar's route Folder: its Point Placemarks are the route's points
    // Set by a <description> in a route Folder; it adds one to GPX_FIELDS_DROPPED when the Folder
    // ends.
    bool fieldsDropped = false;
};

// Turns the parser's events into ImportContent calls. Every element that Start accepts pushes
// exactly one Tag, and End pops it, so the stack mirrors the document. After any Fail, both Start
// and End do nothing.
class KmlReader : public XmlPushReader {
  public:
    KmlReader(const std::string& source, ImportContent& content)
        : XmlPushReader(source, "KML", "kml"), m_content(content)
    {
    }

  private:
    // KML has no use for a DOCTYPE at all, and says so in its own words.
    std::string RefusalMessage(XmlRefusal refusal, std::string_view name) const override
    {
        switch (refusal) {
        case XmlRefusal::Doctype:
        case XmlRefusal::DoctypeDeclarations:
            return "the file has a document type declaration; KML has none";
        case XmlRefusal::ElementDeclaration:
            return "the file declares an element; KML has no declarations";
        case XmlRefusal::AttributeDeclaration:
            return "the file declares an attribute; KML has no declarations";
        case XmlRefusal::EntityDeclaration:
            return "the file declares an entity; KML has none";
        case XmlRefusal::UndefinedEntity:
            return "the entity &" + std::string(name) + "; is not declared; KML uses only XML's own";
        }
        return {};
    }

    // Only an unqualified name attribute counts; with several, the last one wins. Only a <Data>
    // element makes use of it.
    void OnElementStart(std::string_view local, const char*, XmlAttributes attributes) override
    {
        std::string_view dataName;
        for (const XmlAttribute& a : attributes)
            if (!a.qualified && a.local == "name")
                dataName = a.value;
        Start(local, dataName);
    }
    void OnElementEnd() override { End(); }
    void OnCharacters(std::string_view text) override
    {
        if (m_field != Field::None)
            Text(text);
    }

    // Stops the reading when the import has no room, with the content's reason.
    bool Room(const std::string& refusal)
    {
        if (!refusal.empty())
            Fail(refusal);
        return refusal.empty();
    }

    // m_placemarkDepth is the stack size when the Placemark began, which is at least 1 because
    // <kml> is below it, and is reset to 0 at the Placemark's end.
    bool InPlacemark() const { return m_placemarkDepth > 0; }
    Tag Parent() const { return m_stack.back(); }
    Container* InnerContainer() { return m_containers.empty() ? nullptr : &m_containers.back(); }
    bool InRouteFolder() const { return !m_containers.empty() && m_containers.back().route; }

    // Sorts each new element by its parent's Tag. Container-level elements are handled here, and
    // anything inside a Placemark goes to StartInPlacemark.
    void Start(std::string_view local, std::string_view dataName)
    {
        if (Failed())
            return;
        const size_t depth = m_stack.size();
        if (depth >= kMaxDepth)
            return Fail("elements nested more than " + std::to_string(kMaxDepth) +
                        " deep; a KML file needs a few levels");
        if (depth == 0) {
            if (local != "kml")
                return Fail("the root element is <" + std::string(local) + ">, not <kml>");
            m_stack.push_back(Tag::Root);
            return;
        }
        const Tag parent = Parent();
        Tag tag = Tag::Other;
        // Document and Folder count only under <kml> or another container; anywhere else they
        // become Other.
        if ((parent == Tag::Root || parent == Tag::Container) && (local == "Document" || local == "Folder")) {
            m_containers.emplace_back();
            tag = Tag::Container;
        } else if ((parent == Tag::Root || parent == Tag::Container) && local == "Placemark") {
            tag = BeginPlacemark();
        } else if (parent == Tag::Container && local == "name") {
            tag = BeginField(Field::Name);
        } else if (parent == Tag::Container && local == "description") {
            // Only a route Folder's description is counted as dropped; other containers'
            // descriptions are passed over without a count.
            if (InRouteFolder())
                m_containers.back().fieldsDropped = true;
        } else if (parent == Tag::Container && local == "ExtendedData") {
            tag = Tag::ExtendedData;
        } else if (parent == Tag::ExtendedData && local == "Data" && dataName == kKmlRouteMark &&
                   m_stack[depth - 2] == Tag::Container) {
            BeginRouteFolder();
        } else if (InPlacemark()) {
            tag = StartInPlacemark(parent, local);
        }
        // BeginPlacemark, BeginLine and BeginRouteFolder can fail through Room; a failed element
        // is not pushed, and End then returns early.
        if (Failed())
            return;
        m_stack.push_back(tag);
    }

    // Geometry is taken directly under a Placemark or a Multi, so nested MultiGeometry and
    // gx:MultiTrack are followed to any depth.
    Tag StartInPlacemark(Tag parent, std::string_view local)
    {
        const bool geometryPlace = parent == Tag::Placemark || parent == Tag::Multi;
        if (parent == Tag::Placemark && local == "name")
            return BeginField(Field::Name);
        if (parent == Tag::Placemark && local == "description") {
            m_fieldsDropped = true;
            return Tag::Other;
        }
        if (parent == Tag::Placemark && local == "ExtendedData") {
            m_fieldsDropped = true;
            return Tag::Other;
        }
        if (local == "when" && m_stack.size() >= 2 && parent == Tag::Other && m_timeStampOpen)
            return BeginField(Field::When);
        if (parent == Tag::Placemark && local == "TimeStamp") {
            // Records the stack size before TimeStamp is pushed; End closes the TimeStamp when a
            // pop brings the stack back to that size.
            m_timeStampDepth = m_stack.size();
            m_timeStampOpen = true;
            return Tag::Other;
        }
        // Resets the count that EndTuple raises, so End can insist on exactly one position.
        if (geometryPlace && local == "Point") {
            m_pointCoordinates = 0;
            return Tag::Point;
        }
        // BeginLine returns false only after Room has failed the read, so the Other returned is
        // never pushed.
        if (geometryPlace && local == "LineString")
            return BeginLine() ? Tag::LineString : Tag::Other;
        if (geometryPlace && (local == "MultiGeometry" || local == "MultiTrack"))
            return Tag::Multi;
        // Times and positions are gathered apart and paired by order in EndTrack.
        if (geometryPlace && local == "Track") {
            if (!BeginLine())
                return Tag::Other;
            m_trackTimes.clear();
            m_trackPositions.clear();
            return Tag::Track;
        }
        // <coordinates> do not use m_text: their tuples are read as they arrive, and
        // m_coordinatesOf sends them to m_points or to the track.
        if ((parent == Tag::Point || parent == Tag::LineString) && local == "coordinates") {
            m_tuple.clear();
            m_coordinatesOf = parent;
            m_field = Field::Coordinates;
            return Tag::Field;
        }
        if (parent == Tag::Track && local == "when")
            return BeginField(Field::TrackWhen);
        if (parent == Tag::Track && local == "coord")
            return BeginField(Field::Coord);
        if (parent == Tag::Track && local == "ExtendedData")
            m_fieldsDropped = true; // values per point: heart rate, cadence, ...
        // Counted once for each such element, and its contents are ignored.
        if (geometryPlace && (local == "Polygon" || local == "LinearRing" || local == "Model"))
            ++m_content.Report().changes[GPX_SHAPES_DROPPED]; // no record keeps an area or a model
        return Tag::Other;
    }

    void End()
    {
        if (Failed() || m_stack.empty())
            return;
        const Tag tag = m_stack.back();
        m_stack.pop_back();
        // Checked after the pop, so TimeStamp's own end, at the recorded size, closes it.
        if (m_timeStampOpen && m_stack.size() == m_timeStampDepth)
            m_timeStampOpen = false;
        switch (tag) {
        case Tag::Field:
            EndField();
            break;
        case Tag::Container:
            EndContainer();
            break;
        case Tag::Placemark:
            EndPlacemark();
            // Reset after EndPlacemark, which still reads the Placemark's state, so InPlacemark is
            // false for what follows.
            m_placemarkDepth = 0;
            break;
        case Tag::Point:
            // Also catches a <Point> whose <coordinates> were empty or missing.
            if (m_pointCoordinates == 0)
                Fail("a <Point> has no coordinates");
            break;
        case Tag::Track:
            EndTrack();
            break;
        default:
            break;
        }
    }

    Tag BeginField(Field field)
    {
        m_field = field;
        m_text.clear();
        m_textCut = false;
        return Tag::Field;
    }

    // Blanks are cut only at the very start of the field, and an all-blank chunk leaves m_text
    // empty, so the next chunk is trimmed too. m_textCut turns true only when non-blank text is
    // lost. With 1020 bytes kept and "abcdef  " arriving, room is 4 and 'e' at 4 is lost, so the
    // text is cut. With "abcd    " only blanks lie past 4, and it is not.
    void Text(std::string_view text)
    {
        if (m_field == Field::Coordinates)
            return CoordinateText(text);
        if (m_text.empty())
            text.remove_prefix(SkipBlanks(text));
        const size_t room = kMaxFieldText - m_text.size();
        if (text.size() > room) {
            m_textCut = m_textCut || SkipBlanks(text, room) < text.size();
            text = text.substr(0, room);
        }
        m_text.append(text);
    }

    // <coordinates> may be megabytes of "lon,lat[,alt]" tuples split anywhere by the parser: each tuple
    // is read as soon as a blank ends it, where it lies unless the parser split it.
    void CoordinateText(std::string_view text)
    {
        while (!text.empty() && !Failed()) {
            const size_t blank = FindBlank(text);
            const std::string_view part = text.substr(0, blank);
            // Checked before appending, so m_tuple never grows past kMaxTupleText bytes.
            if (m_tuple.size() + part.size() > kMaxTupleText) {
                // The tuple may have begun in an earlier piece of text, or lie whole in this one.
                const std::string start =
                    (m_tuple.substr(0, 64) + std::string(part.substr(0, 64))).substr(0, 64);
                return Fail("a position in <coordinates> runs over " + std::to_string(kMaxTupleText) +
                            " characters: \"" + gpx::ShownStart(start) + "\"");
            }
            if (blank == std::string_view::npos) {
                m_tuple.append(part);
                return;
            }
            if (!m_tuple.empty()) {
                m_tuple.append(part);
                EndTuple(m_tuple);
            } else if (!part.empty()) {
                EndTuple(part);
            }
            text.remove_prefix(blank + 1);
        }
    }

    static std::string Quoted(std::string_view text)
    {
        constexpr size_t kShown = 40;
        return "\"" + gpx::ShownStart(text, kShown) + "\"";
    }

    // Two or three numbers separated by sep (',' or blanks); false after a message naming the element.
    bool ReadPosition(std::string_view text, char sep, const char* element, Position& p)
    {
        std::array<std::string_view, 3> parts;
        size_t n = 0;
        std::string_view rest = text;
        const auto fail = [&](const char* why) {
            std::string message = "<";
            message.append(element).append("> ").append(Quoted(text)).append(why);
            Fail(message);
            return false;
        };
        // Plain comma tuples take the fast path; anything it turns down is read again below, which
        // gives the worded error.
        if (sep == ',' && ReadPlainTuple(text, p))
            return CheckRange(p, fail);
        while (!rest.empty()) {
            if (n == parts.size())
                return fail(" has more than three numbers; a position is longitude, latitude and altitude");
            const size_t at = FindSeparator(rest, sep);
            parts[n++] = rest.substr(0, at);
            if (at == std::string_view::npos)
                break;
            rest.remove_prefix(at + 1);
            if (sep == ' ')
                rest = TrimBlanks(rest);
            else if (rest.empty())
                return fail(" ends in a separator; a position is longitude, latitude and altitude");
        }
        if (n < 2)
            return fail(" has no latitude; a position is longitude, latitude and altitude");
        if (!ParseDecimal(parts[0], p.lon) || !ParseDecimal(parts[1], p.lat) ||
            (n == 3 && !ParseDecimal(parts[2], p.ele)))
            return fail(" is not numbers such as 37.6,55.75");
        p.hasEle = n == 3;
        return CheckRange(p, fail);
    }

    // The negated tests also reject NaN, since every comparison with NaN is false.
    template <typename Fail> static bool CheckRange(const Position& p, const Fail& fail)
    {
        if (!(p.lat >= -90 && p.lat <= 90))
            return fail(": the latitude lies outside -90..90");
        if (!(p.lon >= -180 && p.lon <= 180))
            return fail(": the longitude lies outside -180..180");
        return true;
    }

    // "lon,lat" or "lon,lat,alt" of plain numbers, the way nearly every file writes them, in one pass;
    // false for anything else, which the general reading then takes or refuses in words. A number
    // from_chars reads whole and finite is one ParseDecimal takes, with the same value.
    static bool ReadPlainTuple(std::string_view text, Position& p)
    {
        double values[3];
        size_t n = 0;
        const char* at = text.data();
        const char* const end = at + text.size();
        for (;;) {
            if (n == 3)
                return false;
            const char* stop = gpx::ReadShortDecimal(at, end, values[n]);
            if (stop && stop < end && *stop != ',')
                stop = nullptr;
            if (!stop) {
                stop = at;
                while (stop < end && *stop != ',')
                    ++stop;
                if (stop == at)
                    return false;
                const auto read = std::from_chars(at, stop, values[n]);
                if (read.ec != std::errc() || read.ptr != stop || !std::isfinite(values[n]))
                    return false;
            }
            ++n;
            if (stop == end)
                break;
            at = stop + 1;
        }
        if (n < 2)
            return false;
        p.lon = values[0];
        p.lat = values[1];
        p.ele = n == 3 ? values[2] : 0;
        p.hasEle = n == 3;
        return true;
    }

    void EndTuple(std::string_view tuple)
    {
        Position p;
        const bool ok = ReadPosition(tuple, ',', "coordinates", p);
        // Cleared only after ReadPosition, because tuple may point into m_tuple itself.
        m_tuple.clear();
        if (!ok)
            return;
        if (m_coordinatesOf == Tag::Point) {
            // A Point's position waits in m_points until the Placemark ends. A LineString's
            // position goes to the track at once, with time 0.
            if (++m_pointCoordinates > 1)
                return Fail("a <Point> has more than one position");
            if (m_points.size() >= kMaxPlacemarkPoints)
                return Fail("a Placemark has more than " + std::to_string(kMaxPlacemarkPoints) +
                            " points, more than the PC store can take");
            m_points.push_back(p);
        } else {
            // AddLinePoint drops the point unless a track is open, so a line in a route Folder
            // adds nothing.
            AddLinePoint(p, 0);
        }
    }

    // m_field is cleared first, so later text is ignored. The field's own Tag has already been
    // popped, so Parent() is the element holding the field.
    void EndField()
    {
        const Field field = m_field;
        m_field = Field::None;
        const Tag parent = Parent();
        switch (field) {
        case Field::Name:
            if (parent == Tag::Placemark)
                m_name = m_text, m_hasName = true;
            else if (Container* c = InnerContainer())
                c->name = m_text;
            break;
        case Field::When: {
            bool dropped = false;
            // A cut time is not parsed: the Placemark gets time 0, and its waypoints are later
            // counted as having lost their time.
            m_time = m_textCut ? 0 : maptext::ParseTime(m_text, dropped);
            m_timeDropped = m_textCut || dropped;
            break;
        }
        case Field::TrackWhen: {
            if (m_trackTimes.size() >= kMaxTrackPositions)
                return Fail(TooManyPositions());
            bool dropped = false;
            // An unreadable or cut <when> still takes its slot with time 0, so the pairing with
            // <gx:coord> by order holds; each one is counted at once.
            m_trackTimes.push_back(m_textCut ? 0 : maptext::ParseTime(m_text, dropped));
            m_content.Report().changes[GPX_TIMES_DROPPED] += m_textCut || dropped;
            break;
        }
        case Field::Coord: {
            if (m_trackPositions.size() >= kMaxTrackPositions)
                return Fail(TooManyPositions());
            Position p;
            if (m_textCut)
                return Fail("a <gx:coord> runs over " + std::to_string(kMaxFieldText) + " characters: \"" +
                            gpx::ShownStart(m_text) + "\"");
            // ReadPosition has already failed the read when it returns false, so nothing is
            // pushed.
            if (ReadPosition(TrimBlanks(m_text), ' ', "gx:coord", p))
                m_trackPositions.push_back(p);
            break;
        }
        // A last tuple with no blank after it is read at </coordinates>.
        case Field::Coordinates:
            if (!m_tuple.empty())
                EndTuple(m_tuple);
            break;
        default:
            break;
        }
    }

    static std::string TooManyPositions()
    {
        return "a <gx:Track> holds more than " + std::to_string(kMaxTrackPositions) +
               " positions, more than the PC store can take";
    }

    // Resets every piece of per-Placemark state. A Placemark inside another Placemark becomes
    // Other, so only one is ever open.
    Tag BeginPlacemark()
    {
        m_placemarkDepth = m_stack.size();
        m_name.clear();
        m_hasName = false;
        m_time = 0;
        m_timeDropped = false;
        m_timeStampOpen = false;
        m_fieldsDropped = false;
        m_points.clear();
        m_lineState = LineState::None;
        m_anyEle = false;
        return Tag::Placemark;
    }

    // A LineString or gx:Track: the first of a Placemark begins its track, each later one a segment.
    // In a route Folder the line only draws the route: its points are the Folder's Placemarks.
    bool BeginLine()
    {
        if (InRouteFolder()) {
            m_lineState = LineState::Skipped;
            return true;
        }
        if (m_lineState == LineState::None) {
            if (!Room(m_content.BeginTrack()))
                return false;
            m_lineState = LineState::Track;
        }
        // The next point starts a new segment, so each LineString or gx:Track after the first
        // opens a segment in the same track.
        m_segmentStarting = true;
        return true;
    }

    // Room's result is not checked here: its Fail stops all later reading through Failed().
    void AddLinePoint(const Position& p, PackedTime time)
    {
        if (m_lineState != LineState::Track)
            return;
        TrackPoint t{};
        t.latitude = p.lat;
        t.longitude = p.lon;
        t.time = time;
        // Writers put 0 where they have no altitude (gx:coord needs three numbers).
        m_anyEle = m_anyEle || (p.hasEle && p.ele != 0);
        const bool starts = m_segmentStarting;
        m_segmentStarting = false;
        Room(m_content.AddTrackPoint(t, starts));
    }

    // <when> is optional: with none, every position gets time 0. Otherwise the counts must match;
    // for example 3 <when> and 2 <gx:coord> fail.
    void EndTrack()
    {
        if (!m_trackTimes.empty() && m_trackTimes.size() != m_trackPositions.size())
            return Fail("a <gx:Track> has " + std::to_string(m_trackTimes.size()) + " <when> and " +
                        std::to_string(m_trackPositions.size()) +
                        " <gx:coord>; each position needs its time");
        for (size_t i = 0; i < m_trackPositions.size() && !Failed(); ++i)
            AddLinePoint(m_trackPositions[i], m_trackTimes.empty() ? 0 : m_trackTimes[i]);
    }

    // A second route mark in the same Folder is ignored. If the content refuses a route, the read
    // fails and the Folder stays plain.
    void BeginRouteFolder()
    {
        Container& folder = m_containers.back();
        if (folder.route)
            return;
        if (Room(m_content.BeginRoute()))
            folder.route = true;
    }

    void EndContainer()
    {
        // Moved out before the pop, so the name survives for EndRoute.
        const Container folder = std::move(m_containers.back());
        m_containers.pop_back();
        if (!folder.route)
            return;
        m_content.Report().changes[GPX_FIELDS_DROPPED] += folder.fieldsDropped;
        bool changed = false;
        std::string name = m_content.Name(folder.name, changed);
        m_content.EndRoute(std::move(name), changed);
    }

    // Ends the Placemark's track, if one opened, even when it got no points. Each Point becomes a
    // waypoint, or a route point in a route Folder, all sharing the Placemark's name and time.
    void EndPlacemark()
    {
        auto& changes = m_content.Report().changes;
        changes[GPX_FIELDS_DROPPED] += m_fieldsDropped;
        std::string text = m_name;
        // Google Earth's GPS import: Folder "Walk" holding Placemark "Path" with the line.
        if (m_lineState == LineState::Track && m_hasName && TrimBlanks(m_name) == "Path" &&
            !m_containers.empty() && !TrimBlanks(m_containers.back().name).empty())
            text = m_containers.back().name;
        bool changed = false;
        const std::string name = m_content.Name(text, changed);
        if (m_lineState == LineState::Track)
            m_content.EndTrack(name, changed, m_anyEle);
        if (m_points.empty())
            return;
        // One lost time counts once for each point that carried it.
        changes[GPX_TIMES_DROPPED] += m_timeDropped ? static_cast<int>(m_points.size()) : 0;
        const bool inRoute = InRouteFolder();
        for (const Position& p : m_points) {
            Waypoint w{};
            bool unusedShortened = false;
            gpx::StoreName(w.name, name, unusedShortened);
            w.latitude = p.lat;
            w.longitude = p.lon;
            w.altitude = p.hasEle ? Altitude(p.ele) : 0.0f;
            w.time = m_time;
            // Stops at the first point the content refuses; Room has then failed the read.
            if (!Room(inRoute ? m_content.AddRoutePoint(w) : m_content.AddWaypoint(w, changed)))
                return;
        }
    }

    // An altitude a record's float cannot hold is left out.
    float Altitude(double ele)
    {
        if (std::fabs(ele) <= std::numeric_limits<float>::max())
            return static_cast<float>(ele);
        ++m_content.Report().changes[GPX_VALUES_NOT_NUMBERS];
        return 0;
    }

    // None before any line in the Placemark, Track once the content has begun one, Skipped for
    // lines drawn in a route Folder.
    enum class LineState : uint8_t { None, Track, Skipped };

    ImportContent& m_content;
    // From <kml> down to the innermost open element; Parent() is used only once <kml> is on it.
    std::vector<Tag> m_stack;
    std::vector<Container> m_containers;

    Field m_field = Field::None;
    std::string m_text;
    bool m_textCut = false;
    // The part of a tuple left at the end of one text chunk, finished by the next.
    std::string m_tuple;
    Tag m_coordinatesOf = Tag::Point; // the element whose <coordinates> are being read

    // The Placemark being read.
    size_t m_placemarkDepth = 0;
    std::string m_name;
    // Tells an absent <name> apart from an empty one; only a named "Path" is renamed.
    bool m_hasName = false;
    PackedTime m_time = 0;
    bool m_timeDropped = false;
    bool m_timeStampOpen = false;
    // Stack size before the open TimeStamp was pushed.
    size_t m_timeStampDepth = 0;
    bool m_fieldsDropped = false;
    std::vector<Position> m_points;
    // Positions read in the current <Point>, which must end as exactly 1.
    int m_pointCoordinates = 0;
    LineState m_lineState = LineState::None;
    bool m_segmentStarting = false;
    // True once any line point has an altitude other than 0; it is passed to EndTrack.
    bool m_anyEle = false;
    // Only <when> texts directly under the current gx:Track; filled in step with m_trackPositions.
    std::vector<PackedTime> m_trackTimes;
    std::vector<Position> m_trackPositions;
};

// ---- Writing

void AddName(XmlText& out, const char (&name)[NAME_SIZE])
{
    // The name goes through NameUtf8, then Content, which escapes it as element text.
    out.Raw("<name>").Content(maptext::NameUtf8(name)).Raw("</name>\n");
}

// KML's order: longitude, then latitude, joined by sep; ',' serves <coordinates> and ' ' serves
// gx:coord.
void AddPosition(XmlText& out, double lat, double lon, char sep)
{
    maptext::AppendNumber(out.Out(), maptext::SafeLongitude(lon));
    out.Out() += sep;
    maptext::AppendNumber(out.Out(), maptext::SafeLatitude(lat));
}

// The TimeStamp is written only when AppendTime accepts the time, and the altitude only when it is
// finite.
void AddPoint(XmlText& out, const Waypoint& w)
{
    out.Raw("<Placemark>");
    AddName(out, w.name);
    std::string when;
    if (maptext::AppendTime(when, w.time))
        out.Raw("<TimeStamp><when>").Raw(when).Raw("</when></TimeStamp>");
    out.Raw("<Point><coordinates>");
    AddPosition(out, w.latitude, w.longitude, ',');
    if (std::isfinite(w.altitude)) {
        out.Out() += ',';
        maptext::AppendNumber(out.Out(), w.altitude);
    }
    out.Raw("</coordinates></Point></Placemark>\n");
}

// True when every one of the first count points has a time PackedTimeToDate accepts; WriteTrack
// checks count > 0 itself.
bool EveryPointTimed(const Track& t, int count)
{
    for (int j = 0; j < count; ++j) {
        gpx::DateTime d;
        if (!gpx::PackedTimeToDate(t.points[j].time, d))
            return false;
    }
    return true;
}

// A track whose points all have times becomes gx:Track elements with paired <when> and <gx:coord>.
// Otherwise it becomes LineStrings without times. Each point after the first that StartsSegment
// opens a new segment: 5 points with the fourth starting one give a gx:MultiTrack of two
// gx:Tracks, holding 3 points and 2.
void WriteTrack(XmlText& out, const Track& t)
{
    const int count = std::clamp<int32_t>(t.pointCount, 0, MAX_TRACK_POINTS);
    int segments = 1;
    for (int j = 1; j < count; ++j)
        segments += StartsSegment(t.points[j]);
    out.Raw("<Placemark>");
    AddName(out, t.name);
    if (count > 0 && EveryPointTimed(t, count)) {
        if (segments > 1)
            out.Raw("<gx:MultiTrack>\n");
        for (int first = 0; first < count;) {
            int end = first + 1;
            while (end < count && !StartsSegment(t.points[end]))
                ++end;
            out.Raw("<gx:Track>\n");
            for (int j = first; j < end; ++j) {
                out.Raw("<when>");
                maptext::AppendTime(out.Out(), t.points[j].time);
                out.Raw("</when>\n");
            }
            for (int j = first; j < end; ++j) {
                out.Raw("<gx:coord>");
                AddPosition(out, t.points[j].latitude, t.points[j].longitude, ' ');
                // gx:coord is written with altitude 0, which the reader does not count as an
                // altitude.
                out.Raw(" 0</gx:coord>\n");
            }
            out.Raw("</gx:Track>\n");
            first = end;
        }
        if (segments > 1)
            out.Raw("</gx:MultiTrack>\n");
    } else {
        if (segments > 1)
            out.Raw("<MultiGeometry>\n");
        int j = 0;
        // do-while writes at least one LineString, even an empty one when count is 0.
        do {
            out.Raw("<LineString><coordinates>\n");
            // A segment's first point is taken whether or not it StartsSegment; the next point
            // that starts a segment ends the loop.
            for (bool first = true; j < count && (first || !StartsSegment(t.points[j])); ++j, first = false) {
                AddPosition(out, t.points[j].latitude, t.points[j].longitude, ',');
                out.Raw("\n");
            }
            out.Raw("</coordinates></LineString>\n");
        } while (j < count);
        if (segments > 1)
            out.Raw("</MultiGeometry>\n");
    }
    out.Raw("</Placemark>\n");
}

// The route mark is written before any Placemark, so the reader marks the Folder a route first.
// The LineString Placemark then only draws the route and is skipped on reading, and the Point
// Placemarks after it come back as the route's points.
void WriteRoute(XmlText& out, const Route& r)
{
    const int count = std::clamp<int32_t>(r.pointCount, 0, MAX_ROUTE_POINTS);
    out.Raw("<Folder>");
    AddName(out, r.name);
    out.Raw("<ExtendedData><Data name=\"")
        .Raw(kKmlRouteMark)
        .Raw("\"><value>1</value></Data></ExtendedData>\n");
    out.Raw("<Placemark>");
    AddName(out, r.name);
    out.Raw("<LineString><coordinates>\n");
    for (int j = 0; j < count; ++j) {
        AddPosition(out, r.points[j].latitude, r.points[j].longitude, ',');
        out.Raw("\n");
    }
    out.Raw("</coordinates></LineString></Placemark>\n");
    for (int j = 0; j < count; ++j)
        AddPoint(out, r.points[j]);
    out.Raw("</Folder>\n");
}

// ---- KMZ

struct ZipCloser {
    // Passed to unique_ptr, so an archive opened for reading is discarded on every return.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Whether an entry's name would lead out of the folder it were unpacked in.
bool LeadsOutside(std::string_view name)
{
    // Rejects absolute names, a leading backslash, and a drive prefix such as "C:x".
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))
        return true;
    for (size_t at = 0; at <= name.size();) {
        const size_t end = name.find_first_of("/\\", at);
        const std::string_view part =
            name.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (part == "..")
            return true;
        if (end == std::string_view::npos)
            break;
        at = end + 1;
    }
    return false;
}

bool EndsWithKml(std::string_view name)
{
    if (name.size() < 4)
        return false;
    const std::string_view ext = name.substr(name.size() - 4);
    // OR-ing with 0x20 lowercases ASCII letters, so ".KML" and ".Kml" both match.
    return ext[0] == '.' && (ext[1] | 0x20) == 'k' && (ext[2] | 0x20) == 'm' && (ext[3] | 0x20) == 'l';
}

std::string Printable(std::string_view name)
{
    // At most 80 bytes, with each control byte shown as '?'.
    std::string text(name.substr(0, 80));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    return text;
}

} // namespace

bool LooksLikeKml(std::string_view head)
{
    // Any "<kml" in the head counts, wherever it lies.
    return head.find("<kml") != std::string_view::npos;
}

bool ReadKml(std::string_view bytes, const std::string& source, ImportContent& content, std::string& error)
{
    KmlReader reader(source, content);
    if (!reader.FeedAll(bytes)) {
        error = reader.Error();
        return false;
    }
    return true;
}

// Counts are clamped to the arrays' sizes before use. Waypoints, routes and tracks each get their
// own Folder, and only when there are any.
std::string BuildKml(const LocalStore& store)
{
    std::string bytes;
    XmlText out(bytes);
    out.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"")
        .Raw(kKmlNamespace)
        .Raw("\" xmlns:gx=\"")
        .Raw(kKmlExtNamespace)
        .Raw("\">\n<Document>\n<name>molvar</name>\n");
    const int waypoints = std::clamp<int32_t>(store.nWaypoints, 0, MAX_WAYPOINTS);
    const int routes = std::clamp<int32_t>(store.nRoutes, 0, MAX_ROUTES);
    const int tracks = std::clamp<int32_t>(store.nTracks, 0, MAX_TRACKS);
    if (waypoints > 0) {
        out.Raw("<Folder>\n<name>Waypoints</name>\n");
        for (int i = 0; i < waypoints; ++i)
            AddPoint(out, store.waypoints[i]);
        out.Raw("</Folder>\n");
    }
    if (routes > 0) {
        out.Raw("<Folder>\n<name>Routes</name>\n");
        for (int i = 0; i < routes; ++i)
            WriteRoute(out, store.routes[i]);
        out.Raw("</Folder>\n");
    }
    if (tracks > 0) {
        out.Raw("<Folder>\n<name>Tracks</name>\n");
        for (int i = 0; i < tracks; ++i)
            WriteTrack(out, store.tracks[i]);
        out.Raw("</Folder>\n");
    }
    out.Raw("</Document>\n</kml>\n");
    return bytes;
}

bool WriteKml(const LocalStore& store, std::string& bytes, std::string&)
{
    // Building the text cannot fail, so error is never set.
    bytes = BuildKml(store);
    return true;
}

bool LooksLikeKmz(std::string_view head)
{
    // The first local file header: its name's length at 26, the name at 30.
    if (head.size() < 30 || !head.starts_with(std::string_view("PK\x03\x04", 4)))
        return false;
    // Little-endian 16-bit length; for example bytes 7 and 0 give 7, the length of "doc.kml". The
    // whole name must lie within head.
    const size_t length =
        static_cast<unsigned char>(head[26]) | static_cast<size_t>(static_cast<unsigned char>(head[27])) << 8;
    return head.size() >= 30 + length && EndsWithKml(head.substr(30, length));
}

bool ReadKmz(std::string_view bytes, const std::string& source, ImportContent& content, std::string& error)
{
    return ReadKmzLimited(bytes, source, content, error, kMaxKmzDocumentBytes);
}

bool ReadKmzLimited(std::string_view bytes, const std::string& source, ImportContent& content,
                    std::string& error, uint64_t maxDocumentBytes)
{
    // Checked from the central directory before libzip opens the archive.
    if (uint64_t announced = 0; ZipAnnouncedEntries(bytes, announced) && announced > kMaxKmzEntries) {
        error = source + ": the KMZ's directory announces " + std::to_string(announced) +
                " entries, more than the " + std::to_string(kMaxKmzEntries) + " molvar reads";
        return false;
    }
    zip_error_t zerr;
    zip_error_init(&zerr);
    // Free flag 0: libzip only reads bytes, which outlive the archive here.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
    if (!src) {
        error = source + ": out of memory";
        return false;
    }
    std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(src, ZIP_RDONLY, &zerr));
    if (!archive) {
        // libzip's archive owns the source only when opening succeeds, so a failed open frees it
        // here.
        zip_source_free(src);
        error = source + ": not a KMZ: " + zip_error_strerror(&zerr);
        zip_error_fini(&zerr);
        return false;
    }
    zip_error_fini(&zerr);
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    zip_int64_t doc = -1, firstKml = -1;
    // Every entry is checked, so one bad name refuses the whole archive even when that entry would
    // never be read.
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name)
            continue;
        const std::string_view n(name);
        if (LeadsOutside(n)) {
            error = source + ": the KMZ holds an entry named \"" + Printable(n) +
                    "\", which points outside the archive; molvar does not read such files";
            return false;
        }
        // Only an entry named exactly "doc.kml" is preferred; otherwise the lowest-indexed .kml
        // entry is used.
        if (n == "doc.kml")
            doc = i;
        else if (firstKml < 0 && EndsWithKml(n))
            firstKml = i;
    }
    const zip_int64_t chosen = doc >= 0 ? doc : firstKml;
    if (chosen < 0) {
        error = source + ": the KMZ holds no .kml document";
        return false;
    }
    const std::string entryName =
        zip_get_name(archive.get(), static_cast<zip_uint64_t>(chosen), ZIP_FL_ENC_RAW);
    std::unique_ptr<zip_file_t, ZipFileCloser> file(
        zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(chosen), 0));
    if (!file) {
        error = source + ": cannot unpack " + Printable(entryName) + ": " + zip_strerror(archive.get());
        return false;
    }
    // Messages from the reader name both the archive and the entry, as "source!entry".
    const std::string where = source + "!" + Printable(entryName);
    KmlReader reader(where, content);
    // 256 KiB per read, the bytes counted before each reaches the parser.
    constexpr size_t kChunk = 1 << 18;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    uint64_t unpacked = 0;
    for (;;) {
        // Counted as it comes: a zip header's sizes are only the archive's word.
        const zip_int64_t n = zip_fread(file.get(), buffer.get(), kChunk);
        if (n < 0) {
            error = source + ": cannot unpack " + Printable(entryName) + ": " + zip_file_strerror(file.get());
            return false;
        }
        unpacked += static_cast<uint64_t>(n);
        if (unpacked > maxDocumentBytes) {
            error = source + ": " + Printable(entryName) + " unpacks to more than " +
                    std::to_string(maxDocumentBytes >> 20) + " MB; molvar does not read a document so large";
            return false;
        }
        // zip_fread's 0 marks the end, and that empty Feed finishes the parse.
        if (!reader.Feed(buffer.get(), static_cast<size_t>(n), n == 0)) {
            error = reader.Error();
            return false;
        }
        if (n == 0)
            return true;
    }
}

bool WriteKmz(const LocalStore& store, std::string& bytes, std::string& error)
{
    const std::string kml = BuildKml(store);
    zip_error_t zerr;
    zip_error_init(&zerr);
    // An empty buffer that zip_close fills with the archive's bytes.
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &zerr);
    zip_error_fini(&zerr);
    if (!target) {
        error = "out of memory";
        return false;
    }
    zip_error_init(&zerr);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &zerr);
    zip_error_fini(&zerr);
    if (!archive) {
        zip_source_free(target);
        error = "cannot make a zip archive";
        return false;
    }
    // The archive's bytes stay in target after the archive closes.
    zip_source_keep(target);
    bool ok = false;
    // The buffer is not copied or freed by libzip; kml must stay alive until zip_close, which runs
    // before it goes.
    if (zip_source_t* doc = zip_source_buffer(archive, kml.data(), kml.size(), 0)) {
        const zip_int64_t index = zip_file_add(archive, "doc.kml", doc, ZIP_FL_ENC_UTF_8);
        if (index < 0)
            zip_source_free(doc);
        else
            ok = zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) == 0;
    }
    // zip_close writes the archive into target; when it fails, the archive is discarded and target
    // freed.
    if (!ok || zip_close(archive) != 0) {
        error = std::string("cannot make a zip archive: ") + zip_strerror(archive);
        zip_discard(archive);
        zip_source_free(target);
        return false;
    }
    // Reads back exactly the size zip_source_stat reports; a short read fails.
    ok = zip_source_open(target) == 0;
    if (ok) {
        zip_stat_t st;
        zip_stat_init(&st);
        ok = zip_source_stat(target, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
        if (ok) {
            bytes.resize(st.size);
            ok = zip_source_read(target, bytes.data(), st.size) == static_cast<zip_int64_t>(st.size);
        }
        zip_source_close(target);
    }
    zip_source_free(target);
    if (!ok)
        error = "cannot read back the zip archive made";
    return ok;
}
