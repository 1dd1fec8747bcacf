/*
 * Reads a Garmin TCX document from a stream of XML events and feeds ImportContent. Each element
 * start is classified by its local name and its parent's Tag and pushed on m_stack, and its end
 * pops that tag to finish the field, point or item it stood for. Field texts collect in m_text
 * between a field's start and end. EndField parses them into the point or item state, EndPoint
 * turns a placed point into a track point or waypoint, and EndItem closes the Activity's or
 * Course's track. Dropped, unplaced and unreadable values are counted in the import's report.
 */
#include "app/tcx_format.h"

#include "app/gpx_fields.h"
#include "app/import_content.h"
#include "app/xml_push_reader.h"

#include <cstdio>
#include <vector>

namespace {

using namespace gpx;

// Elements nested deeper are refused (a TCX file needs about ten levels).
constexpr size_t kMaxDepth = 256;

// Tags are decided only from an element's name and its parent's Tag. Anything unexpected is Other,
// and since no branch accepts Other as a parent, its whole subtree is Other too.
enum class Tag : uint8_t {
    Root,
    Activities,
    Activity,
    Lap,
    Track,
    Trackpoint,
    Position,
    Courses,
    Course,
    CoursePoint,
    Extensions,
    SpeedExtension, // TPX / LX: the ActivityExtension's point values
    Field,          // a value read here
    Dropped,        // a value of a point no record keeps
    Other,
};

// Which value the open field element holds. It is None outside a field, so character data
// elsewhere is ignored.
enum class Field : uint8_t { None, Id, Name, Time, Lat, Lon, Altitude, Speed };

class TcxReader : public XmlPushReader {
  public:
    TcxReader(const std::string& source, ImportContent& content)
        : XmlPushReader(source, "TCX", "TrainingCenterDatabase"), m_content(content)
    {
    }

  private:
    void OnCharacters(std::string_view text) override
    {
        if (m_field != Field::None)
            m_text.Append(text);
    }

    Tag Parent() const { return m_stack.empty() ? Tag::Root : m_stack.back(); }
    // Above zero between a Trackpoint's or CoursePoint's start and end. EndField uses it to give a
    // Name to the point rather than to the Course.
    bool InPoint() const { return m_pointDepth > 0; }

    void OnElementStart(std::string_view local, const char*, XmlAttributes) override
    {
        // The check comes before the push, so m_stack never grows past kMaxDepth.
        if (m_stack.size() >= kMaxDepth)
            return Fail("elements nested more than " + std::to_string(kMaxDepth) + " deep");
        const Tag parent = Parent();
        Tag tag = Tag::Other;
        // Only the first element is checked against the root name.
        if (m_stack.empty()) {
            if (local != "TrainingCenterDatabase")
                return Fail("the root element is <" + std::string(local) + ">, not <TrainingCenterDatabase>");
            tag = Tag::Root;
        } else if (parent == Tag::Root && local == "Activities") {
            tag = Tag::Activities;
        } else if (parent == Tag::Root && local == "Courses") {
            tag = Tag::Courses;
        } else if ((parent == Tag::Activities && local == "Activity") ||
                   (parent == Tag::Courses && local == "Course")) {
            tag = parent == Tag::Activities ? Tag::Activity : Tag::Course;
            BeginItem();
        } else if (parent == Tag::Activity && local == "Lap") {
            tag = Tag::Lap;
            // The count restarts in each Lap, so a new Lap's first Track starts no segment.
            m_tracksInLap = 0;
        } else if ((parent == Tag::Lap || parent == Tag::Course) && local == "Track") {
            // The post-increment compares the old count: a Lap's first Track sees 0 and gives
            // false, its second sees 1 and gives true. A Course's Track never leaves a segment
            // pending.
            tag = Tag::Track;
            // A Lap's further Track follows a pause; a new Lap continues the recording.
            m_segmentPending = parent == Tag::Lap && m_tracksInLap++ > 0;
        } else if ((parent == Tag::Track && local == "Trackpoint") ||
                   (parent == Tag::Course && local == "CoursePoint")) {
            tag = parent == Tag::Track ? Tag::Trackpoint : Tag::CoursePoint;
            BeginPoint();
        } else if ((parent == Tag::Trackpoint || parent == Tag::CoursePoint) && local == "Position") {
            tag = Tag::Position;
        } else if (parent == Tag::Position && (local == "LatitudeDegrees" || local == "LongitudeDegrees")) {
            tag = BeginField(local == "LatitudeDegrees" ? Field::Lat : Field::Lon);
        } else if ((parent == Tag::Trackpoint || parent == Tag::CoursePoint) && local == "Time") {
            tag = BeginField(Field::Time);
        } else if ((parent == Tag::Trackpoint || parent == Tag::CoursePoint) && local == "AltitudeMeters") {
            tag = BeginField(Field::Altitude);
        } else if (parent == Tag::CoursePoint && local == "Name") {
            tag = BeginField(Field::Name);
        } else if (parent == Tag::Activity && local == "Id") {
            tag = BeginField(Field::Id);
        } else if (parent == Tag::Course && local == "Name") {
            tag = BeginField(Field::Name);
        } else if (parent == Tag::Trackpoint && local == "Extensions") {
            tag = Tag::Extensions;
        } else if (parent == Tag::Extensions && (local == "TPX" || local == "LX")) {
            tag = Tag::SpeedExtension;
        } else if (parent == Tag::SpeedExtension && local == "Speed") {
            tag = BeginField(Field::Speed);
        } else if (parent == Tag::Trackpoint || parent == Tag::CoursePoint || parent == Tag::SpeedExtension ||
                   parent == Tag::Extensions) {
            // Heart rate, cadence, distance, notes, ...: the point had a value no record keeps.
            tag = Tag::Dropped;
            // BeginPoint has already cleared this for the current point. EndPoint adds it once per
            // placed point, however many such values the point had.
            m_pointDropped = true;
        }
        m_stack.push_back(tag);
    }

    Tag BeginField(Field field)
    {
        // Starting a field discards the text left over from any earlier one.
        m_field = field;
        m_text.Clear();
        return Tag::Field;
    }

    void OnElementEnd() override
    {
        // An end with nothing on the stack has nothing to close and is ignored.
        if (m_stack.empty())
            return;
        const Tag tag = m_stack.back();
        m_stack.pop_back();
        switch (tag) {
        case Tag::Field:
            EndField();
            break;
        case Tag::Trackpoint:
        case Tag::CoursePoint:
            EndPoint(tag);
            break;
        case Tag::Activity:
        case Tag::Course:
            EndItem(tag);
            break;
        default:
            break;
        }
    }

    // Resets the per-item state at each Activity or Course start, so nothing carries over from the
    // previous item.
    void BeginItem()
    {
        m_itemName.clear();
        m_trackOpen = false;
        m_itemAltitudes = false;
        m_segmentPending = false;
    }

    void BeginPoint()
    {
        // Clears the previous point's values, so children this point lacks read as absent rather
        // than as stale values.
        ++m_pointDepth;
        m_hasLat = m_hasLon = m_hasAltitude = m_hasSpeed = false;
        m_time = 0;
        m_pointName.clear();
        m_pointDropped = false;
    }

    void EndField()
    {
        const Field field = m_field;
        m_field = Field::None;
        const std::string& text = m_text.Text();
        std::string_view value = TrimBlanks(text);
        auto& changes = m_content.Report().changes;
        switch (field) {
        case Field::Id: {
            DateTime date;
            // A readable Id time becomes a name of day, month, two-digit year, hour and minute.
            // Any other Id text, including one that was cut, is kept as it stands.
            if (!m_text.Cut() && ParseIsoTime(value, date)) {
                char name[48];
                std::snprintf(name, sizeof name, "%02d.%02d.%02d %02d:%02d", date.day, date.month,
                              date.year % 100, date.hour, date.minute);
                m_itemName = name;
            } else {
                m_itemName = std::string(value);
            }
            break;
        }
        // A Name inside a point names the CoursePoint's waypoint; outside any point it names the
        // Course.
        case Field::Name:
            (InPoint() ? m_pointName : m_itemName) = std::string(value);
            break;
        case Field::Time: {
            DateTime date;
            // A missing or unreadable time is 0. Only non-empty texts that did not parse are
            // counted, so an empty Time element costs nothing.
            m_time = !m_text.Cut() && ParseIsoTime(value, date) ? DateToPackedTime(date) : 0;
            changes[GPX_TIMES_DROPPED] += m_time == 0 && !value.empty();
            break;
        }
        case Field::Lat:
        case Field::Lon: {
            const bool lat = field == Field::Lat;
            double& target = lat ? m_lat : m_lon;
            const double limit = lat ? 90 : 180;
            // A bad coordinate fails the whole read instead of dropping the point. The negated
            // range test also refuses a NaN, which compares false both ways, and a latitude of 91
            // exceeds the limit of 90.
            if (m_text.Cut() || !ParseDecimal(value, target) || !(target >= -limit && target <= limit))
                return Fail(std::string(lat ? "<LatitudeDegrees>" : "<LongitudeDegrees>") + " \"" +
                            ShownStart(value) + "\" is not a " + (lat ? "latitude" : "longitude"));
            (lat ? m_hasLat : m_hasLon) = true;
            break;
        }
        case Field::Altitude:
            // An unreadable altitude or speed is counted as not a number, while an empty one is
            // simply absent.
            if (!m_text.Cut() && ParseDecimal(value, m_altitude))
                m_hasAltitude = true;
            else if (!value.empty())
                ++changes[GPX_VALUES_NOT_NUMBERS];
            break;
        case Field::Speed:
            if (!m_text.Cut() && ParseDecimal(value, m_speed))
                m_hasSpeed = true;
            else if (!value.empty())
                ++changes[GPX_VALUES_NOT_NUMBERS];
            break;
        case Field::None:
            break;
        }
    }

    // Turns an ImportContent refusal into a failed read. An empty refusal text means the record
    // was taken.
    bool Room(const std::string& refusal)
    {
        if (refusal.empty())
            return true;
        Fail(refusal);
        return false;
    }

    void EndPoint(Tag kind)
    {
        --m_pointDepth;
        auto& changes = m_content.Report().changes;
        // A point without both coordinates is counted and skipped before its dropped values would
        // be counted.
        if (!m_hasLat || !m_hasLon) {
            ++changes[GPX_POINTS_UNPLACED]; // no fix: a pause, or a point of heart rate or distance only
            return;
        }
        changes[GPX_FIELDS_DROPPED] += m_pointDropped;
        // A CoursePoint becomes a waypoint with altitude 0 when none was given. Its name passes
        // through m_content.Name, which reports whether it altered it.
        if (kind == Tag::CoursePoint) {
            Waypoint w{};
            bool nameChanged = false, unused = false;
            StoreName(w.name, m_content.Name(m_pointName, nameChanged), unused);
            w.latitude = m_lat;
            w.longitude = m_lon;
            w.altitude = m_hasAltitude ? m_altitude : 0.0f;
            w.time = m_time;
            Room(m_content.AddWaypoint(w, nameChanged));
            return;
        }
        // The track opens at the first placed point, so an item with none makes no track. Clearing
        // the pending segment here stops a track from beginning with one, for example when a Lap's
        // first Track had no placed points and its second Track supplies the first.
        if (!m_trackOpen) {
            if (!Room(m_content.BeginTrack()))
                return;
            m_trackOpen = true;
            m_segmentPending = false;
        }
        TrackPoint p{};
        p.latitude = m_lat;
        p.longitude = m_lon;
        p.speed = m_hasSpeed ? m_speed : 0;
        p.time = m_time;
        // Track points take no altitude. Only whether any point of the item had one reaches
        // EndTrack.
        m_itemAltitudes = m_itemAltitudes || m_hasAltitude;
        // The first point read after a Lap's further Track opens uses up the pending flag, so only
        // that point starts the segment.
        const bool startsSegment = m_segmentPending;
        m_segmentPending = false;
        Room(m_content.AddTrackPoint(p, startsSegment));
    }

    void EndItem(Tag)
    {
        if (!m_trackOpen)
            return; // nothing positioned: no track
        m_trackOpen = false;
        std::string name = m_itemName;
        if (name.empty()) {
            // With no name, the source's last path part without its extension is used:
            // "dir/run.tcx" gives "run". Without a slash, npos + 1 is 0 and the whole source is
            // taken. A name whose only dot is at the front, such as ".tcx", stays whole.
            name = Source().substr(Source().find_last_of('/') + 1);
            const size_t dot = name.find_last_of('.');
            if (dot != std::string::npos && dot > 0)
                name.resize(dot);
        }
        bool changed = false;
        name = m_content.Name(name, changed);
        m_content.EndTrack(std::move(name), changed, m_itemAltitudes);
    }

    ImportContent& m_content;
    // Tags of the open elements, with the innermost last.
    std::vector<Tag> m_stack;
    size_t m_pointDepth = 0;
    Field m_field = Field::None;
    BoundedText m_text;

    // The point being read.
    double m_lat = 0, m_lon = 0, m_speed = 0;
    float m_altitude = 0;
    bool m_hasLat = false, m_hasLon = false, m_hasAltitude = false, m_hasSpeed = false;
    PackedTime m_time = 0;
    std::string m_pointName;
    bool m_pointDropped = false;

    // The Activity or Course being read.
    std::string m_itemName;
    bool m_trackOpen = false;
    bool m_itemAltitudes = false;
    int m_tracksInLap = 0;
    // Set when the next placed point should start a segment.
    bool m_segmentPending = false;
};

} // namespace

// Any occurrence of the root name in the first bytes is enough here; the reader itself checks that
// it really is the root element.
bool LooksLikeTcx(std::string_view head)
{
    return head.find("<TrainingCenterDatabase") != std::string_view::npos;
}

// On failure, the reader's message is passed back through error.
bool ReadTcx(std::string_view bytes, const std::string& source, ImportContent& content, std::string& error)
{
    TcxReader reader(source, content);
    if (reader.FeedAll(bytes))
        return true;
    error = reader.Error();
    return false;
}
