/*
 * Builds two text exports of the store, a report and a keyed DESCRIPTION=/NAME= format, and writes
 * each whole to a file with WriteFileAtomically. Both builders walk waypoints, routes and tracks
 * with every count clamped to its capacity, and emit each field through LineBuffer, which gathers
 * text in a fixed buffer before appending it to the output string. The output is reserved up front
 * from TextReportEstimate, and every line ends in CRLF.
 */
#include "app/exports.h"

#include "app/safe_file.h"
#include "app/text_format.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

// Indexed by a waypoint's symbol number, through GlobalMapperSymbolName only.
const char* const kSymbolNames[36] = {
    "Shopping", "Shopping", "Shopping",   "Shopping", "Shopping", "Shopping", "Shopping", "Shopping",
    "Shopping", "Shopping", "Campground", "Shopping", "Shopping", "Shopping", "Shopping", "Shopping",
    "Rock",     "Marina",   "Hospital",   "Shopping", "Shopping", "Danger",   "Shopping", "Shopping",
    "Shopping", "Bridge",   "Shopping",   "Airport",  "Shopping", "Shopping", "Shopping", "Shopping",
    "Shopping", "Shopping", "Shopping",   "Shopping",
};

// A name ends at its NUL, and never later than its 16 bytes: a file may hold one without a NUL.
int NameLength(const char (&name)[NAME_SIZE])
{
    return static_cast<int>(strnlen(name, NAME_SIZE));
}

// Counts come from files too; they never lead outside the arrays.
int Clamp(int32_t count, int capacity)
{
    // Example: -3 gives 0, and a count above capacity gives capacity.
    return std::clamp<int32_t>(count, 0, capacity);
}

// One record's text, built in a fixed buffer and added to the output in one piece: a full store
// makes about 115,000 lines, and none of them should cost an allocation or a capacity check per field.
class LineBuffer {
  public:
    // out must outlive the buffer; pending text reaches out only through Flush, which the
    // destructor does not call.
    explicit LineBuffer(std::string& out) : m_out(out) {}
    LineBuffer(const LineBuffer&) = delete;
    LineBuffer& operator=(const LineBuffer&) = delete;

    LineBuffer& Text(std::string_view text)
    {
        // Text longer than the whole buffer bypasses it, after a flush that keeps the output in
        // order.
        if (text.size() > kRoom) {
            Flush();
            m_out.append(text);
            return *this;
        }
        MakeRoom(text.size());
        std::memcpy(m_end, text.data(), text.size());
        m_end += text.size();
        return *this;
    }
    LineBuffer& Name(const char (&name)[NAME_SIZE]) { return Text(std::string_view(name, NameLength(name))); }
    LineBuffer& Fixed(double value, int precision)
    {
        // Room is made before writing, since WriteFixed writes straight into the buffer.
        MakeRoom(FIXED_TEXT_MAX);
        m_end = WriteFixed(m_end, value, precision);
        return *this;
    }
    LineBuffer& Int(int32_t value)
    {
        // 11 characters fit any int32, "-2147483648" being the longest.
        MakeRoom(11);
        m_end = WriteInt(m_end, value);
        return *this;
    }
    // "%04d/%02d/%02d %02d:%02d:%02d" of the decoded time; 0 gives all zeros.
    LineBuffer& DateTime(PackedTime time)
    {
        int year, month, day, hour, minute, second;
        DecodePackedTime(time, year, month, day, hour, minute, second);
        // Six numbers of up to 11 characters each, and five separators.
        MakeRoom(6 * 11 + 5);
        m_end = WriteZeroPadded(m_end, year, 4);
        *m_end++ = '/';
        m_end = WriteZeroPadded(m_end, month, 2);
        *m_end++ = '/';
        m_end = WriteZeroPadded(m_end, day, 2);
        *m_end++ = ' ';
        m_end = WriteZeroPadded(m_end, hour, 2);
        *m_end++ = ':';
        m_end = WriteZeroPadded(m_end, minute, 2);
        *m_end++ = ':';
        m_end = WriteZeroPadded(m_end, second, 2);
        return *this;
    }
    void Flush()
    {
        m_out.append(m_text, m_end);
        m_end = m_text;
    }

  private:
    static constexpr size_t kRoom = 2048;
    void MakeRoom(size_t size)
    {
        // Flushes only when the space left is smaller than asked, so short fields share one
        // append.
        if (static_cast<size_t>(m_text + kRoom - m_end) < size)
            Flush();
    }

    std::string& m_out;
    char m_text[kRoom];
    // One past the last byte written; m_text up to m_end is the pending text.
    char* m_end = m_text;
};

// "%s,%lf,%lf,%.2f,%d,<date time>": a waypoint in the report, longitude first.
void AddReportPoint(LineBuffer& line, const Waypoint& w)
{
    // Longitude and latitude get 6 decimals, altitude 2.
    line.Name(w.name).Text(",").Fixed(w.longitude, 6).Text(",").Fixed(w.latitude, 6).Text(",");
    line.Fixed(w.altitude, 2).Text(",").Int(w.symbol).Text(",").DateTime(w.time).Text("\r\n");
}

size_t TextReportEstimate(const LocalStore& store)
{
    // Four heading lines, one per waypoint, and one per route or track plus one per point.
    size_t lines = 4 + Clamp(store.nWaypoints, MAX_WAYPOINTS);
    for (int i = 0; i < Clamp(store.nRoutes, MAX_ROUTES); ++i)
        lines += 1 + Clamp(store.routes[i].pointCount, MAX_ROUTE_POINTS);
    for (int i = 0; i < Clamp(store.nTracks, MAX_TRACKS); ++i)
        lines += 1 + Clamp(store.tracks[i].pointCount, MAX_TRACK_POINTS);
    // An average of 80 bytes a line; this only reserves, so a longer output still grows the
    // string.
    return lines * 80;
}

} // namespace

std::string ExportFileName(const std::string& chosen, const char* ext)
{
    // Only the first dot is looked at: "trip.txt" with ext "txt" is kept, "trip" becomes
    // "trip.txt", and "a.b.txt" becomes "a.b.txt.txt".
    std::string::size_type dot = chosen.find('.');
    if (dot != std::string::npos && chosen.compare(dot + 1, 3, ext) == 0)
        return chosen;
    return chosen + "." + ext;
}

const char* GlobalMapperSymbolName(int32_t symbol)
{
    // Negative or too-large symbols never index the table.
    if (symbol < 0 || symbol >= static_cast<int32_t>(std::size(kSymbolNames)))
        return "Shopping";
    return kSymbolNames[symbol];
}

std::string BuildTextReport(const LocalStore& store)
{
    std::string out;
    out.reserve(TextReportEstimate(store));
    // line must be flushed before out is returned, as done at the end.
    LineBuffer line(out);

    line.Text("System data as follows:\r\n");
    line.Text("Waypoint properties:\r\n");
    for (int i = 0; i < Clamp(store.nWaypoints, MAX_WAYPOINTS); ++i)
        AddReportPoint(line, store.waypoints[i]);

    line.Text("Route properties:\r\n");
    for (int i = 0; i < Clamp(store.nRoutes, MAX_ROUTES); ++i) {
        const Route& r = store.routes[i];
        line.Name(r.name).Text("\r\n");
        for (int j = 0; j < Clamp(r.pointCount, MAX_ROUTE_POINTS); ++j) {
            // Route points are numbered from 1, as "1 := " before the point's fields.
            line.Int(j + 1).Text(" := ");
            AddReportPoint(line, r.points[j]);
        }
    }

    line.Text("Track properties:\r\n");
    for (int i = 0; i < Clamp(store.nTracks, MAX_TRACKS); ++i) {
        const Track& t = store.tracks[i];
        // A track's own line: name, start and end times, distance and top speed.
        line.Name(t.name).Text(",").DateTime(t.startTime).Text(",").DateTime(t.endTime).Text(",");
        line.Fixed(t.distance, 6).Text(",").Fixed(t.maxSpeed, 6).Text("\r\n");
        for (int j = 0; j < Clamp(t.pointCount, MAX_TRACK_POINTS); ++j) {
            const TrackPoint& p = t.points[j];
            line.Int(j + 1).Text(" := ").Fixed(p.longitude, 6).Text(",").Fixed(p.latitude, 6).Text(",");
            line.DateTime(p.time).Text(",").Fixed(p.speed, 2).Text("\r\n");
        }
    }
    // Without this flush the last records would stay in the buffer and be missing from out.
    line.Flush();
    return out;
}

std::string BuildGlobalMapperText(const LocalStore& store)
{
    std::string out;
    out.reserve(TextReportEstimate(store));
    LineBuffer line(out);

    for (int i = 0; i < Clamp(store.nWaypoints, MAX_WAYPOINTS); ++i) {
        const Waypoint& w = store.waypoints[i];
        const char* symbol = GlobalMapperSymbolName(w.symbol);
        line.Text("DESCRIPTION=").Text(symbol).Text("\r\nNAME=").Name(w.name);
        // Elevation appears twice: with no decimals here and with 6 decimals on the coordinate
        // line.
        line.Text("\r\nPOINT_SYMBOL=").Text(symbol).Text("\r\nELEVATION=").Fixed(w.altitude, 0).Text("\r\n");
        line.Fixed(w.longitude, 6)
            .Text(",")
            .Fixed(w.latitude, 6)
            .Text(",")
            .Fixed(w.altitude, 6)
            .Text("\r\n\r\n");
    }

    for (int i = 0; i < Clamp(store.nRoutes, MAX_ROUTES); ++i) {
        const Route& r = store.routes[i];
        line.Text("\r\nDESCRIPTION=Measurement\r\nNAME=").Name(r.name);
        // Routes are drawn blue and tracks red; otherwise their header lines match.
        line.Text("\r\nLINE_WIDTH=5\r\nLINE_COLOR=RGB(0,0,255)\r\nLINE_STYLE=Striped\r\n");
        for (int j = 0; j < Clamp(r.pointCount, MAX_ROUTE_POINTS); ++j) {
            const Waypoint& p = r.points[j];
            line.Fixed(p.longitude, 6)
                .Text(",")
                .Fixed(p.latitude, 6)
                .Text(",")
                .Fixed(p.altitude, 6)
                .Text("\r\n");
        }
    }

    for (int i = 0; i < Clamp(store.nTracks, MAX_TRACKS); ++i) {
        const Track& t = store.tracks[i];
        line.Text("\r\nDESCRIPTION=Measurement\r\nNAME=").Name(t.name);
        line.Text("\r\nLINE_WIDTH=5\r\nLINE_COLOR=RGB(255,0,0)\r\nLINE_STYLE=Striped\r\n");
        for (int j = 0; j < Clamp(t.pointCount, MAX_TRACK_POINTS); ++j) {
            const TrackPoint& p = t.points[j];
            // Track points carry no altitude, so 0.0 is written in its place.
            line.Fixed(p.longitude, 6).Text(",").Fixed(p.latitude, 6).Text(",0.0\r\n");
        }
    }
    line.Flush();
    return out;
}

bool ExportTextReport(const std::string& path, std::string& error)
{
    // The whole text is built in memory before the write begins.
    return WriteFileAtomically(path, BuildTextReport(g_localStore), error);
}

bool ExportGlobalMapper(const std::string& path, std::string& error)
{
    return WriteFileAtomically(path, BuildGlobalMapperText(g_localStore), error);
}
