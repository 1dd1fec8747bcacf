#include "app/gpx.h"
#include "app/gpx_fields.h"

#include "app/exports.h"
#include "app/safe_file.h"
#include "app/xml_text.h"
#include "store/cp1251.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

using namespace gpx;

int Clamp(int32_t count, int capacity)
{
    return std::clamp<int32_t>(count, 0, capacity);
}

std::string_view NameOf(const char (&name)[NAME_SIZE])
{
    return std::string_view(name, strnlen(name, NAME_SIZE));
}

// A name's UTF-8 text, and whether importing that text gives back exactly the record's bytes.
struct NameText {
    std::string utf8;
    bool exact;
};

NameText ConvertName(const char (&name)[NAME_SIZE])
{
    const std::string_view bytes = NameOf(name);
    NameText text{Cp1251ToUtf8(bytes), false};
    for (char& c : text.utf8)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    NameChanges changes;
    text.exact = ImportedName(text.utf8, changes) == bytes;
    return text;
}

// GPX's own numbers are plain decimals of at most 18 digits, which every schema processor must take
// (xmllint, for one, takes no more than 24): the shortest text that reads back as the value when
// that fits, else the value rounded to fit. exact tells whether the text gives back the record's bits.
struct GpxDecimal {
    char text[kNumberTextMax];
    size_t size = 0;
    bool shown = false; // false: no text of 18 digits can hold the value (a huge or non-finite one)
    bool exact = false;
};

constexpr int kMaxDecimalDigits = 18;

int DigitsIn(const char* begin, const char* end, bool beforePointOnly)
{
    int digits = 0;
    for (const char* p = begin; p < end && !(beforePointOnly && *p == '.'); ++p)
        digits += *p >= '0' && *p <= '9';
    return digits;
}

template <typename T> GpxDecimal DecimalText(T value, T original)
{
    GpxDecimal d;
    if (value - value != 0)
        return d;
    char* end = WritePlainDecimal(d.text, value);
    if (DigitsIn(d.text, end, false) > kMaxDecimalDigits) {
        const int whole = DigitsIn(d.text, end, true);
        if (whole > kMaxDecimalDigits)
            return d;
        end = std::to_chars(d.text, d.text + sizeof d.text, static_cast<double>(value),
                            std::chars_format::fixed, kMaxDecimalDigits - whole)
                  .ptr;
        if (std::find(d.text, end, '.') != end) {
            while (end[-1] == '0')
                --end;
            if (end[-1] == '.')
                --end;
        }
    }
    d.size = static_cast<size_t>(end - d.text);
    d.shown = true;
    T back;
    d.exact = ParseDecimal(std::string_view(d.text, d.size), back) &&
              std::memcmp(&back, &original, sizeof back) == 0;
    return d;
}

// A latitude or longitude within the schema's range: NaN as 0, beyond the range at its end, and
// 180 as -180 since the longitude range ends below 180.
GpxDecimal CoordinateText(double value, double limit, bool longitude)
{
    double shown = value != value ? 0.0 : std::clamp(value, -limit, limit);
    if (longitude && shown == 180.0)
        shown = -180.0;
    return DecimalText(shown, value);
}

XmlText& operator<<(XmlText& gpx, const GpxDecimal& d)
{
    return gpx.Raw(std::string_view(d.text, d.size));
}

void AddItemName(XmlText& gpx, const NameText& text)
{
    if (!text.utf8.empty())
        gpx.Raw("<name>").Escaped(text.utf8).Raw("</name>");
}

// <wpt> or <rtept>: its GPX elements, then molvar's element with what GPX cannot say exactly.
// molvar's element with the attributes GPX could not carry, inside <extensions>; nothing when GPX
// said everything exactly.
void AddExtension(XmlText& gpx, std::string_view element, const std::string& attributes)
{
    if (!attributes.empty())
        gpx.Raw("<extensions><molvar:").Raw(element).Raw(attributes).Raw("/></extensions>");
}

// <wpt> or <rtept>: its GPX elements, then what GPX cannot say exactly. extra is scratch space.
void AddPoint(XmlText& gpx, const char* element, const Waypoint& w, std::string& extra)
{
    const GpxDecimal lat = CoordinateText(w.latitude, 90, false);
    const GpxDecimal lon = CoordinateText(w.longitude, 180, true);
    ((gpx.Raw("<").Raw(element).Raw(" lat=\"") << lat).Raw("\" lon=\"") << lon).Raw("\">");
    // A record cannot say "no elevation" or "no symbol": their zero is what a point without one holds
    // (a created point, an imported one without <ele> or <sym>, a route point), so zero writes
    // nothing, and importing the file gives zero back.
    const bool eleWritten = std::bit_cast<uint32_t>(w.altitude) != 0; // anything but +0
    const GpxDecimal ele = DecimalText(w.altitude, w.altitude);
    if (eleWritten && ele.shown)
        (gpx.Raw("<ele>") << ele).Raw("</ele>");
    DateTime date;
    const bool timeShown = PackedTimeToDate(w.time, date);
    if (timeShown)
        gpx.Raw("<time>").Time(date).Raw("</time>");
    const NameText name = ConvertName(w.name);
    AddItemName(gpx, name);
    // <sym> only for a number with a name of its own: the table's fallback name ("Shopping", which
    // names 0 and most numbers) would tell a reader of a symbol the point never had.
    const bool symbolShown = w.symbol > 0 && w.symbol < GPX_SYMBOL_COUNT &&
                             SymbolFromGpx(GlobalMapperSymbolName(w.symbol)) == w.symbol;
    if (symbolShown)
        gpx.Raw("<sym>").Raw(GlobalMapperSymbolName(w.symbol)).Raw("</sym>");

    extra.clear();
    XmlText x(extra);
    if (w.symbol != 0 && !symbolShown)
        x.Raw(" sym=\"").Int(w.symbol).Raw("\"");
    if (!timeShown && w.time != 0)
        x.Raw(" time=\"").Int(w.time).Raw("\"");
    if (eleWritten && !ele.exact)
        x.Raw(" ele=\"").Exact(w.altitude).Raw("\"");
    if (!lat.exact)
        x.Raw(" lat=\"").Exact(w.latitude).Raw("\"");
    if (!lon.exact)
        x.Raw(" lon=\"").Exact(w.longitude).Raw("\"");
    if (!name.exact)
        x.Raw(" name=\"").Hex(NameOf(w.name)).Raw("\"");
    AddExtension(gpx, kPointElement, extra);
    gpx.Raw("</").Raw(element).Raw(">\n");
}

void AddTrackPoint(XmlText& gpx, const TrackPoint& p, std::string& extra)
{
    const GpxDecimal lat = CoordinateText(p.latitude, 90, false);
    const GpxDecimal lon = CoordinateText(p.longitude, 180, true);
    ((gpx.Raw("<trkpt lat=\"") << lat).Raw("\" lon=\"") << lon).Raw("\">");
    DateTime date;
    const bool timeShown = PackedTimeToDate(p.time, date);
    if (timeShown)
        gpx.Raw("<time>").Time(date).Raw("</time>");
    extra.clear();
    XmlText x(extra);
    if (std::bit_cast<uint64_t>(p.speed) != 0) // anything but +0
        x.Raw(" speed=\"").Exact(p.speed).Raw("\"");
    if (!timeShown && p.time != 0)
        x.Raw(" time=\"").Int(p.time).Raw("\"");
    if (!lat.exact)
        x.Raw(" lat=\"").Exact(p.latitude).Raw("\"");
    if (!lon.exact)
        x.Raw(" lon=\"").Exact(p.longitude).Raw("\"");
    AddExtension(gpx, kTrackPointElement, extra);
    gpx.Raw("</trkpt>\n");
}

size_t Estimate(const LocalStore& store)
{
    size_t points = Clamp(store.nWaypoints, MAX_WAYPOINTS);
    for (int i = 0; i < Clamp(store.nRoutes, MAX_ROUTES); ++i)
        points += Clamp(store.routes[i].pointCount, MAX_ROUTE_POINTS);
    size_t trackPoints = 0;
    for (int i = 0; i < Clamp(store.nTracks, MAX_TRACKS); ++i)
        trackPoints += Clamp(store.tracks[i].pointCount, MAX_TRACK_POINTS);
    return 1024 + points * 220 + trackPoints * 140;
}

} // namespace

std::string BuildGpx(const LocalStore& store)
{
    std::string out;
    out.reserve(Estimate(store));
    XmlText gpx(out);
    std::string extra;
    gpx.Raw("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    gpx.Raw("<gpx version=\"1.1\" creator=\"molvar 2.0\" xmlns=\"").Raw(kGpx11Namespace);
    gpx.Raw("\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:molvar=\"");
    gpx.Raw(GPX_MOLVAR_NAMESPACE).Raw("\" xsi:schemaLocation=\"").Raw(kGpx11Namespace);
    gpx.Raw(" http://www.topografix.com/GPX/1/1/gpx.xsd\">\n");

    for (int i = 0; i < Clamp(store.nWaypoints, MAX_WAYPOINTS); ++i)
        AddPoint(gpx, "wpt", store.waypoints[i], extra);

    for (int i = 0; i < Clamp(store.nRoutes, MAX_ROUTES); ++i) {
        const Route& r = store.routes[i];
        const NameText name = ConvertName(r.name);
        gpx.Raw("<rte>");
        AddItemName(gpx, name);
        if (!name.exact)
            gpx.Raw("<extensions><molvar:")
                .Raw(kItemElement)
                .Raw(" name=\"")
                .Hex(NameOf(r.name))
                .Raw("\"/></extensions>");
        gpx.Raw("\n");
        for (int j = 0; j < Clamp(r.pointCount, MAX_ROUTE_POINTS); ++j)
            AddPoint(gpx, "rtept", r.points[j], extra);
        gpx.Raw("</rte>\n");
    }

    for (int i = 0; i < Clamp(store.nTracks, MAX_TRACKS); ++i) {
        const Track& t = store.tracks[i];
        const NameText name = ConvertName(t.name);
        gpx.Raw("<trk>");
        AddItemName(gpx, name);
        gpx.Raw("<extensions><molvar:").Raw(kItemElement);
        gpx.Raw(" start=\"").Int(t.startTime).Raw("\" end=\"").Int(t.endTime);
        gpx.Raw("\" distance=\"").Exact(t.distance).Raw("\" maxspeed=\"").Exact(t.maxSpeed).Raw("\"");
        if (!name.exact)
            gpx.Raw(" name=\"").Hex(NameOf(t.name)).Raw("\"");
        gpx.Raw("/></extensions>\n<trkseg>\n");
        for (int j = 0; j < Clamp(t.pointCount, MAX_TRACK_POINTS); ++j) {
            if (j > 0 && StartsSegment(t.points[j]))
                gpx.Raw("</trkseg>\n<trkseg>\n");
            AddTrackPoint(gpx, t.points[j], extra);
        }
        gpx.Raw("</trkseg></trk>\n");
    }
    gpx.Raw("</gpx>\n");
    return out;
}

bool ExportGpx(const std::string& path, std::string& error)
{
    return WriteFileAtomically(path, BuildGpx(g_localStore), error);
}
