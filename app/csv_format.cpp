/*
 * Reads and writes point tables as separated text with a header line naming the columns. Reading
 * passes the bytes through CsvScanner, which cuts one record at a time into fields that point into
 * the input. CsvReader then maps the header names to column kinds and turns each row into a
 * waypoint, route point or track point for ImportContent. It opens and closes routes and tracks as
 * the kind, item or name of consecutive rows changes. Writing walks a LocalStore's waypoints,
 * routes and tracks in that order and appends one fixed-column row per point, guarding
 * formula-like names so the reader restores them.
 */
#include "app/csv_format.h"

#include "app/exports.h"
#include "app/file_formats.h"
#include "app/gpx_fields.h"
#include "app/import_content.h"
#include "store/cp1251.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace gpx;

namespace {

// A header naming more columns than this is no table of points.
constexpr size_t kMaxColumns = 256;
// Longer values are no number, time or symbol; a longer name is cut here (the record keeps 15 bytes).
constexpr size_t kMaxValueBytes = 4096;

// Kinds of column a header may name; each value indexes CsvReader's table of first column
// positions, with Count as that table's size. Other marks a column whose non-empty values are
// counted as fields not kept; Ignored marks one skipped silently.
enum class Column : uint8_t {
    Other,
    Ignored,
    Type,
    Name,
    Lat,
    Lon,
    Ele,
    Time,
    Date,
    Symbol,
    Speed,
    Route,
    Track,
    Item,
    Segment,
    Count
};

// ASCII letters only; any other byte, such as part of UTF-8 or Windows-1251 text, passes
// unchanged.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A column name without letter case, blanks, '_' and '-'.
std::string Folded(std::string_view name)
{
    // Only the first 64 bytes count. For example "Route Name" folds to "routename" and "LAT_" to
    // "lat".
    std::string folded;
    for (char c : name.substr(0, 64))
        if (c != ' ' && c != '_' && c != '-' && c != '\t')
            folded += Lower(c);
    return folded;
}

// Compares the trimmed, folded text with each known name in turn; a name matching none is Other.
Column ColumnOf(std::string_view header)
{
    static const struct {
        const char* name;
        Column column;
    } kNames[] = {
        {"type", Column::Type},       {"kind", Column::Type},     {"name", Column::Name},
        {"lat", Column::Lat},         {"latitude", Column::Lat},  {"lon", Column::Lon},
        {"long", Column::Lon},        {"longitude", Column::Lon}, {"lng", Column::Lon},
        {"ele", Column::Ele},         {"alt", Column::Ele},       {"altitude", Column::Ele},
        {"elevation", Column::Ele},   {"time", Column::Time},     {"datetime", Column::Time},
        {"timestamp", Column::Time},  {"date", Column::Date},     {"symbol", Column::Symbol},
        {"sym", Column::Symbol},      {"speed", Column::Speed},   {"route", Column::Route},
        {"routename", Column::Route}, {"rte", Column::Route},     {"track", Column::Track},
        {"trackname", Column::Track}, {"trk", Column::Track},     {"item", Column::Item},
        {"segment", Column::Segment}, {"seg", Column::Segment},   {"no", Column::Ignored},
        {"index", Column::Ignored},   {"#", Column::Ignored},
    };
    const std::string folded = Folded(TrimBlanks(header));
    for (const auto& n : kNames)
        if (folded == n.name)
            return n.column;
    return Column::Other;
}

// A view into the file's bytes, valid only while those bytes live.
struct Field {
    std::string_view raw; // between the quotes, "" not yet undone
    bool escapes = false; // holds ""
};

// Cuts bytes into records of fields, one call per record. Memory stays at one record's field list,
// the fields pointing into the bytes.
class CsvScanner {
  public:
    CsvScanner(std::string_view bytes, char separator) : m_bytes(bytes), m_separator(separator) {}

    bool AtEnd() const { return m_at >= m_bytes.size(); }
    // The line the next record starts on, counting the line breaks inside quoted fields too.
    size_t Line() const { return m_line; }

    // The next record's fields, at most keep of them (the rest are scanned, not kept); false with
    // error on a broken quote. fieldCount tells how many the record had.
    bool Next(std::vector<Field>& fields, size_t keep, size_t& fieldCount, std::string& error)
    {
        fields.clear();
        fieldCount = 0;
        // Kept so that messages about this record name its first line even after quoted fields
        // have spanned several lines.
        m_recordLine = m_line;
        const size_t n = m_bytes.size();
        for (;;) {
            Field f;
            // A quoted field: scan to the closing quote, which may lie lines later, stepping over
            // each "" pair.
            if (m_at < n && m_bytes[m_at] == '"') {
                const size_t start = ++m_at;
                for (;;) {
                    // memchr jumps to the next quote; the newlines passed on the way are added to
                    // the line count.
                    const void* q = std::memchr(m_bytes.data() + m_at, '"', n - m_at);
                    if (!q) {
                        error = "line " + std::to_string(m_recordLine) + ": a quoted field is not closed";
                        return false;
                    }
                    const size_t at = static_cast<size_t>(static_cast<const char*>(q) - m_bytes.data());
                    m_line +=
                        static_cast<size_t>(std::count(m_bytes.begin() + static_cast<ptrdiff_t>(m_at),
                                                       m_bytes.begin() + static_cast<ptrdiff_t>(at), '\n'));
                    // A doubled quote is text, not the end: the field is marked so Value undoes it
                    // later, and the search goes on after the pair.
                    if (at + 1 < n && m_bytes[at + 1] == '"') {
                        f.escapes = true;
                        m_at = at + 2;
                        continue;
                    }
                    // raw spans from after the opening quote to before the closing one, still
                    // holding any "" pairs; the field "a""b" keeps a""b.
                    f.raw = m_bytes.substr(start, at - start);
                    m_at = at + 1;
                    break;
                }
                // Blanks after the closing quote are allowed, but a tab is not skipped when tab is
                // the separator, so it still ends the field.
                while (m_at < n && (m_bytes[m_at] == ' ' || m_bytes[m_at] == '\t') &&
                       m_bytes[m_at] != m_separator)
                    ++m_at;
                // Anything else before the separator or the line end, as in "ab"c, makes the whole
                // read fail.
                if (m_at < n && m_bytes[m_at] != m_separator && m_bytes[m_at] != '\n' &&
                    m_bytes[m_at] != '\r') {
                    error = "line " + std::to_string(m_line) + ": text after the closing quote of field " +
                            std::to_string(fieldCount + 1);
                    return false;
                }
            } else {
                // An unquoted field runs to the separator or a line end; quotes inside it stay
                // literal text.
                const size_t start = m_at;
                while (m_at < n && m_bytes[m_at] != m_separator && m_bytes[m_at] != '\n' &&
                       m_bytes[m_at] != '\r')
                    ++m_at;
                f.raw = m_bytes.substr(start, m_at - start);
            }
            // Every field is counted, but only the first keep are stored, so a row with many extra
            // columns costs no memory.
            if (fieldCount++ < keep)
                fields.push_back(f);
            // A separator always means another field follows, even an empty one at the line's end:
            // "a,b," has three fields.
            if (m_at < n && m_bytes[m_at] == m_separator) {
                ++m_at;
                continue;
            }
            // The record's end: "\n", "\r\n", a lone "\r", or the end of the bytes.
            if (m_at < n && m_bytes[m_at] == '\r')
                ++m_at;
            if (m_at < n && m_bytes[m_at] == '\n')
                ++m_at;
            // One line per record end; a file whose last line ends in a line break reaches AtEnd
            // here, with no empty record after it.
            ++m_line;
            return true;
        }
    }

    size_t RecordLine() const { return m_recordLine; }

  private:
    std::string_view m_bytes;
    char m_separator;
    size_t m_at = 0;
    size_t m_line = 1, m_recordLine = 1;
};

// A field's text with "" undone, at most kMaxValueBytes of it; cut tells whether more was there.
std::string_view Value(const Field& f, std::string& buffer, bool* cut = nullptr)
{
    if (cut)
        *cut = false;
    // Without escapes the field comes back as a view into the input, cut to kMaxValueBytes, and
    // buffer is untouched.
    if (!f.escapes) {
        if (f.raw.size() > kMaxValueBytes && cut)
            *cut = true;
        return f.raw.substr(0, kMaxValueBytes);
    }
    // With escapes the text is copied into buffer, keeping the first quote of each pair and
    // skipping the second, so a""b becomes a"b; the result views buffer and lasts only until
    // buffer changes.
    buffer.clear();
    for (size_t i = 0; i < f.raw.size(); ++i) {
        // The limit counts output bytes, after the pairs are undone.
        if (buffer.size() == kMaxValueBytes) {
            if (cut)
                *cut = true;
            break;
        }
        buffer += f.raw[i];
        if (f.raw[i] == '"' && i + 1 < f.raw.size() && f.raw[i + 1] == '"')
            ++i;
    }
    return buffer;
}

std::string_view SkipBom(std::string_view bytes)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    return bytes;
}

// The separator the header uses most, outside quotes: ',' when it names none. Its first 64 KiB tell
// (no header of 256 columns is longer).
char DetectSeparator(std::string_view bytes)
{
    // Only the header line is counted: the scan stops at the first line break outside quotes.
    bytes = bytes.substr(0, 64 << 10);
    size_t counts[3] = {};
    const char kSeparators[3] = {',', ';', '\t'};
    bool quoted = false;
    for (char c : bytes) {
        // Each quote flips the state, so a "" pair inside a quoted name leaves it quoted.
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (!quoted)
            for (int i = 0; i < 3; ++i)
                counts[i] += c == kSeparators[i];
    }
    // max_element takes the first of equal counts, so ties go to ',' then ';' then tab;
    // "lat;lon;a,b" counts two ';' to one ',' and picks ';'.
    const int best = static_cast<int>(std::max_element(counts, counts + 3) - counts);
    return counts[best] == 0 ? ',' : kSeparators[best];
}

// A number as a table writes it; with ';' between fields a decimal comma is one too.
template <typename T> bool ParseNumber(std::string_view text, char separator, T& value)
{
    // With ';' or tab as separator every ',' is read as a decimal point, so "55,75" gives 55.75;
    // text of 64 bytes or more is passed on with its commas.
    if (separator != ',' && text.find(',') != std::string_view::npos && text.size() < 64) {
        char copy[64];
        std::replace_copy(text.begin(), text.end(), copy, ',', '.');
        return ParseDecimal(std::string_view(copy, text.size()), value);
    }
    return ParseDecimal(text, value);
}

// "YYYY/MM/DD" as "YYYY-MM-DD", so the ISO reader takes both; false when the text is too long to be one.
bool DashedDate(std::string_view text, std::string& out)
{
    text = TrimBlanks(text);
    if (text.size() > 48)
        return false;
    out.assign(text);
    // Only slashes at index 4 and 7 are replaced: "2021/05/03 10:00" becomes "2021-05-03 10:00";
    // any other text passes unchanged.
    if (out.size() >= 8 && out[4] == '/' && out[7] == '/')
        out[4] = out[7] = '-';
    return true;
}

// The packed time of a row, 0 when it has none; dropped when a time was there but unreadable or
// outside 2000..2063.
PackedTime RowTime(std::string_view timeText, std::string_view dateText, bool& dropped)
{
    dropped = false;
    timeText = TrimBlanks(timeText);
    dateText = TrimBlanks(dateText);
    if (timeText.empty() && dateText.empty())
        return 0;
    std::string text;
    DateTime date{};
    bool read = false;
    // The time column is first read alone, as a full date and time.
    if (!timeText.empty() && DashedDate(timeText, text))
        read = ParseIsoTime(text, date);
    // Failing that, a date column and a time-of-day column are joined with 'T': date "2021/05/03"
    // and time "10:00:00" give "2021-05-03T10:00:00". A date with an empty time cell reads nothing
    // and counts as dropped.
    if (!read && !timeText.empty() && !dateText.empty() && timeText.size() <= 32 &&
        DashedDate(dateText, text))
        read = ParseIsoTime(text + "T" + std::string(timeText), date);
    const PackedTime packed = read ? DateToPackedTime(date) : 0;
    // A time that parsed but packs to 0 counts as dropped, just like one that did not parse.
    dropped = packed == 0;
    return packed;
}

enum class RowKind { Waypoint, Route, Track };

bool KindOf(std::string_view text, RowKind& kind)
{
    // Once a row: folded on the stack, no allocation.
    char buffer[16];
    size_t length = 0;
    for (char c : TrimBlanks(text).substr(0, 64))
        if (c != ' ' && c != '_' && c != '-' && c != '\t') {
            // A folded type longer than the 16-byte buffer can be none of the names, the longest
            // of which has 10 letters.
            if (length == sizeof buffer)
                return false;
            buffer[length++] = Lower(c);
        }
    const std::string_view folded(buffer, length);
    static const struct {
        std::string_view name;
        RowKind kind;
    } kKinds[] = {
        {"waypoint", RowKind::Waypoint}, {"wpt", RowKind::Waypoint},     {"w", RowKind::Waypoint},
        {"routepoint", RowKind::Route},  {"rtept", RowKind::Route},      {"route", RowKind::Route},
        {"r", RowKind::Route},           {"trackpoint", RowKind::Track}, {"trkpt", RowKind::Track},
        {"track", RowKind::Track},       {"t", RowKind::Track},
    };
    for (const auto& k : kKinds)
        if (folded == k.name) {
            kind = k.kind;
            return true;
        }
    return false;
}

// A spreadsheet takes a cell that begins with one of these for a formula (or drops the blank).
bool StartsFormula(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// Whether a text cell is written with a leading "'" so that a spreadsheet shows it as text: a formula
// start behind any number of "'" (none included). The reader takes one "'" off such a cell, so every
// text, one that itself begins "'=" too, comes back as it was.
bool NeedsGuard(std::string_view text)
{
    // "'=x" and "-5" need a guard, while "'abc" and an empty text do not: only a formula start
    // after the leading quotes counts.
    const size_t at = text.find_first_not_of('\'');
    return at != std::string_view::npos && StartsFormula(text[at]);
}

std::string_view Unguarded(std::string_view text)
{
    // One quote is taken off only when the rest would still need a guard: "''=x" reads back as
    // "'=x", while "'abc" stays as it is, mirroring AddQuoted.
    return text.starts_with('\'') && NeedsGuard(text) ? text.substr(1) : text;
}

// Whether bytes are UTF-8 throughout: no stray continuation, no cut or overlong sequence, no
// surrogate, nothing past U+10FFFF.
bool IsUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        size_t length = 0;
        // For some lead bytes the second byte's range narrows: after 0xE0 it rules out overlong
        // three-byte forms, after 0xED surrogates, after 0xF0 overlong four-byte forms, after 0xF4
        // values past U+10FFFF.
        unsigned char low = 0x80, high = 0xBF; // the second byte's range
        if (*p >= 0xC2 && *p <= 0xDF) {
            length = 2;
        } else if (*p >= 0xE0 && *p <= 0xEF) {
            length = 3;
            low = *p == 0xE0 ? 0xA0 : 0x80;
            high = *p == 0xED ? 0x9F : 0xBF;
        } else if (*p >= 0xF0 && *p <= 0xF4) {
            length = 4;
            low = *p == 0xF0 ? 0x90 : 0x80;
            high = *p == 0xF4 ? 0x8F : 0xBF;
        } else {
            // Continuation bytes as leads, 0xC0 and 0xC1 (overlong two-byte forms), and 0xF5 and
            // up are rejected.
            return false;
        }
        // A sequence cut off by the end of the bytes fails too.
        if (static_cast<size_t>(end - p) < length || p[1] < low || p[1] > high)
            return false;
        // Bytes after the second only need to be continuation bytes.
        for (size_t i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80)
                return false;
        p += length;
    }
    return true;
}

// Reads a whole file into ImportContent in one Read call, keeping the column map from the header
// and the route or track open across rows.
class CsvReader {
  public:
    // Members are initialized in declaration order, so m_bytes loses its byte order mark before
    // the separator is detected from it and before the scanner is built on both; reordering the
    // member declarations would break this.
    CsvReader(std::string_view bytes, const std::string& source, ImportContent& content)
        : m_bytes(SkipBom(bytes)), m_source(source), m_content(content),
          m_separator(DetectSeparator(m_bytes)), m_scanner(m_bytes, m_separator)
    {
        // -1 marks a column kind the header does not name.
        m_columns.fill(-1);
    }

    // The start of a value a message quotes, as UTF-8.
    std::string Shown(std::string_view text) const
    {
        // ShownStart cuts UTF-8 text; Windows-1251 text is cut at 40 bytes, one byte per
        // character, converted, and marked with "..." when longer.
        if (!m_cp1251)
            return ShownStart(text, 40);
        return Cp1251ToUtf8(text.substr(0, 40)) + (text.size() > 40 ? "..." : "");
    }

    // A name's text as UTF-8 (converted when the file is Windows-1251), without the "'" a writer put
    // in front of a formula.
    std::string_view TextCell(std::string_view text, std::string& buffer) const
    {
        // The converted text lives in buffer, so the returned view is valid only while buffer is
        // unchanged.
        if (m_cp1251) {
            buffer = Cp1251ToUtf8(text);
            text = buffer;
        }
        return Unguarded(text);
    }

    bool Read(std::string& error)
    {
        // Input that is empty, or was only a byte order mark, is refused before any scanning.
        if (m_bytes.empty())
            return Fail("the file is empty: no header line names the columns", error, false);
        if (m_bytes.starts_with("\xFF\xFE") || m_bytes.starts_with("\xFE\xFF"))
            return Fail("the text is UTF-16; molvar reads CSV files in UTF-8", error, false);
        // What a Russian spreadsheet writes by default: every byte is a character of the code page.
        m_cp1251 = !IsUtf8(m_bytes);
        m_content.Report().changes[GPX_TEXT_CP1251] += m_cp1251;
        if (!ReadHeader(error))
            return false;
        std::vector<Field> fields;
        size_t count = 0;
        std::string reason;
        while (!m_scanner.AtEnd()) {
            if (!m_scanner.Next(fields, m_header.size(), count, reason))
                return Fail(reason, error, false);
            // A line holding one empty field is skipped, but a line of separators only, like ",,",
            // is a row and fails for want of a latitude.
            if (count == 1 && TrimBlanks(fields[0].raw).empty())
                continue; // a blank line
            // Short rows are padded with empty fields so every header position can be indexed.
            fields.resize(m_header.size());
            // Row errors carry the record's first line; scanner errors already name theirs.
            if (!ReadRow(fields, reason))
                return Fail(reason, error, true);
        }
        // Closes the route or track the last rows were building.
        EndItem();
        return true;
    }

  private:
    bool Fail(const std::string& reason, std::string& error, bool withLine)
    {
        error = m_source + ": " + (withLine ? "line " + std::to_string(m_scanner.RecordLine()) + ": " : "") +
                reason;
        return false;
    }

    bool ReadHeader(std::string& error)
    {
        std::vector<Field> fields;
        size_t count = 0;
        std::string reason;
        // Leading blank lines are skipped; a file of blank lines only keeps the last empty record
        // as header and fails for want of a latitude column.
        do {
            if (!m_scanner.Next(fields, kMaxColumns, count, reason))
                return Fail(reason, error, false);
        } while (count == 1 && TrimBlanks(fields[0].raw).empty() && !m_scanner.AtEnd());
        // Next counts every field, so a header wider than the 256 kept is caught here.
        if (count > kMaxColumns)
            return Fail("the header names " + std::to_string(count) + " columns, more than the " +
                            std::to_string(kMaxColumns) + " a table of points can have",
                        error, true);
        std::string buffer;
        for (size_t i = 0; i < fields.size(); ++i) {
            const Column c = ColumnOf(Value(fields[i], buffer));
            m_header.push_back(c);
            // m_columns keeps the first position of each kind; Other and Ignored get entries too
            // but are never read through them.
            int& first = m_columns[static_cast<size_t>(c)];
            if (first < 0)
                first = static_cast<int>(i);
            else if (c != Column::Other && c != Column::Ignored)
                m_header.back() = Column::Other; // a second column of a kind: not kept
        }
        if (m_columns[static_cast<size_t>(Column::Lat)] < 0)
            return Fail("the header line names no latitude column (lat or latitude)", error, true);
        if (m_columns[static_cast<size_t>(Column::Lon)] < 0)
            return Fail("the header line names no longitude column (lon, long or longitude)", error, true);
        return true;
    }

    // The value of one column kind in this row, or an empty view when the header has no such
    // column.
    std::string_view Text(const std::vector<Field>& fields, Column c, std::string& buffer,
                          bool* cut = nullptr)
    {
        const int at = m_columns[static_cast<size_t>(c)];
        if (cut)
            *cut = false;
        return at < 0 ? std::string_view() : Value(fields[static_cast<size_t>(at)], buffer, cut);
    }

    bool Coordinate(const std::vector<Field>& fields, Column c, const char* what, double limit, double& value,
                    std::string& reason)
    {
        std::string buffer;
        const std::string_view text = TrimBlanks(Text(fields, c, buffer));
        if (text.empty()) {
            reason = std::string("no ") + what;
            return false;
        }
        if (!ParseNumber(text, m_separator, value)) {
            reason = std::string(what) + " \"" + Shown(text) + "\" is not a number";
            return false;
        }
        // Written as a negated range test so that a NaN, which compares false both ways, is
        // refused too.
        if (!(value >= -limit && value <= limit)) {
            reason = std::string(what) + " " + Shown(text) + " lies outside " + std::to_string(int(-limit)) +
                     ".." + std::to_string(int(limit));
            return false;
        }
        return true;
    }

    // The content's add and begin calls return an empty text on success and a refusal otherwise;
    // this turns that into the row's result and reason.
    bool Room(const std::string& refusal, std::string& reason)
    {
        reason = refusal;
        return refusal.empty();
    }

    // Hands the open route or track to the content under its name, as the content's Name shapes
    // it, and marks none open; with none open it does nothing.
    void EndItem()
    {
        if (m_itemKind == RowKind::Waypoint)
            return;
        bool changed = false;
        std::string name = m_content.Name(m_itemName, changed);
        if (m_itemKind == RowKind::Route)
            m_content.EndRoute(std::move(name), changed);
        else
            m_content.EndTrack(std::move(name), changed, m_itemAnyElevation);
        m_itemKind = RowKind::Waypoint;
    }

    // The kind comes from the type cell when it has text, else from a non-empty track name, then a
    // non-empty route name, else it is a waypoint; a row with both names and no type is a track
    // point.
    bool ReadRow(const std::vector<Field>& fields, std::string& reason)
    {
        auto& changes = m_content.Report().changes;
        std::string b1, b2, b3;
        RowKind kind = RowKind::Waypoint;
        const std::string_view typeText = TrimBlanks(Text(fields, Column::Type, b1));
        const std::string_view trackName = TextCell(Text(fields, Column::Track, b2), b2);
        const std::string_view routeName = TextCell(Text(fields, Column::Route, b3), b3);
        if (!typeText.empty()) {
            if (!KindOf(typeText, kind)) {
                reason = "type \"" + Shown(typeText) + "\" is none of waypoint, routepoint and trackpoint";
                return false;
            }
        } else if (!TrimBlanks(trackName).empty()) {
            kind = RowKind::Track;
        } else if (!TrimBlanks(routeName).empty()) {
            kind = RowKind::Route;
        }
        double lat = 0, lon = 0;
        // A missing or unreadable coordinate fails the whole import, not just the row.
        if (!Coordinate(fields, Column::Lat, "latitude", 90, lat, reason) ||
            !Coordinate(fields, Column::Lon, "longitude", 180, lon, reason))
            return false;

        std::string b4, b5;
        bool timeDropped = false;
        const PackedTime time =
            RowTime(Text(fields, Column::Time, b4), Text(fields, Column::Date, b5), timeDropped);
        // An unreadable time leaves the point without one and is only counted.
        changes[GPX_TIMES_DROPPED] += timeDropped;

        // Everything a record of this kind has no field for.
        bool dropped = false;
        // Any non-empty cell of an Other column marks the row once in the dropped-fields count,
        // however many such cells it has.
        for (size_t i = 0; i < fields.size() && !dropped; ++i)
            dropped = m_header[i] == Column::Other && !TrimBlanks(fields[i].raw).empty();
        std::string b6;
        const std::string_view eleText = TrimBlanks(Text(fields, Column::Ele, b6));
        std::string b7;
        const std::string_view speedText = TrimBlanks(Text(fields, Column::Speed, b7));
        std::string b8;
        const std::string_view symbolText = TrimBlanks(Text(fields, Column::Symbol, b8));
        std::string b9;
        const std::string_view nameText = Text(fields, Column::Name, b9);

        if (kind == RowKind::Track) {
            // Track points keep no name or symbol, so those cells count as dropped.
            dropped |= !symbolText.empty() || !TrimBlanks(nameText).empty();
            changes[GPX_FIELDS_DROPPED] += dropped;
            if (!StartItem(kind, trackName, fields, reason))
                return false;
            // Only whether any row of the track had an elevation is kept, for EndTrack.
            m_itemAnyElevation |= !eleText.empty();
            TrackPoint p{};
            p.latitude = lat;
            p.longitude = lon;
            p.time = time;
            // An unreadable speed becomes 0 and is counted, without failing the row.
            if (!speedText.empty() && !ParseNumber(speedText, m_separator, p.speed)) {
                p.speed = 0;
                ++changes[GPX_VALUES_NOT_NUMBERS];
            }
            std::string b10;
            const std::string_view segment = TrimBlanks(Text(fields, Column::Segment, b10));
            // A segment cell different from the previous row's starts a new segment; m_segment is
            // cleared per track, so the first row starts one only when its segment cell has text.
            const bool startsSegment = segment != m_segment;
            m_segment.assign(segment);
            return Room(m_content.AddTrackPoint(p, startsSegment), reason);
        }

        // Waypoints and route points have no speed field.
        dropped |= !speedText.empty();
        changes[GPX_FIELDS_DROPPED] += dropped;
        Waypoint w{};
        std::string b11;
        const std::string_view fullName = TextCell(Text(fields, Column::Name, b11), b11);
        bool nameChanged = false, unused = false;
        // Name shapes the full name for the record and reports whether it changed; StoreName then
        // writes it into the record's name field.
        const std::string name = m_content.Name(fullName, nameChanged);
        StoreName(w.name, name, unused);
        w.latitude = lat;
        w.longitude = lon;
        w.time = time;
        if (!eleText.empty() && !ParseNumber(eleText, m_separator, w.altitude)) {
            w.altitude = 0;
            ++changes[GPX_VALUES_NOT_NUMBERS];
        }
        if (!symbolText.empty()) {
            // A number is the record's own; a name is one of the GPX table's.
            int32_t number = 0;
            const auto r = std::from_chars(symbolText.data(), symbolText.data() + symbolText.size(), number);
            if (r.ec != std::errc() || r.ptr != symbolText.data() + symbolText.size()) {
                number = SymbolFromGpx(symbolText);
                changes[GPX_SYMBOLS_UNKNOWN] += number < 0;
                number = std::max(number, 0);
            }
            w.symbol = number;
        }
        // Route points share the waypoint fields but belong to the open route.
        if (kind == RowKind::Waypoint)
            return Room(m_content.AddWaypoint(w, nameChanged), reason);
        if (!StartItem(kind, routeName, fields, reason))
            return false;
        return Room(m_content.AddRoutePoint(w), reason);
    }

    // Begins a route or track unless the row continues the one before (same kind, item and name).
    bool StartItem(RowKind kind, std::string_view name, const std::vector<Field>& fields, std::string& reason)
    {
        std::string buffer;
        const std::string_view item = TrimBlanks(Text(fields, Column::Item, buffer));
        // Rows with item cells 1, 1, 2 and one name give two items. Waypoint rows between track
        // rows never call here and so leave the track open.
        if (kind == m_itemKind && item == m_item && name == m_itemName)
            return true;
        EndItem();
        if (!Room(kind == RowKind::Route ? m_content.BeginRoute() : m_content.BeginTrack(), reason))
            return false;
        m_itemKind = kind;
        m_item.assign(item);
        m_itemName.assign(name);
        m_itemAnyElevation = false;
        m_segment.clear();
        return true;
    }

    std::string_view m_bytes;
    const std::string& m_source;
    ImportContent& m_content;
    char m_separator;
    CsvScanner m_scanner;
    std::vector<Column> m_header;
    std::array<int, static_cast<size_t>(Column::Count)> m_columns{};
    // The route or track being read (Waypoint: none).
    RowKind m_itemKind = RowKind::Waypoint;
    // The open item's item and name cells, and the previous track row's segment cell, each
    // compared against the next row.
    std::string m_item, m_itemName, m_segment;
    bool m_itemAnyElevation = false;
    bool m_cp1251 = false; // the file is not UTF-8: its texts are Windows-1251
};

// A text cell, quoted, and guarded so that no spreadsheet runs it as a formula.
void AddQuoted(std::string& out, std::string_view text)
{
    // Every text cell is quoted and each quote doubled; a guard goes inside the quotes, so =1+1 is
    // written as the field "'=1+1".
    out += '"';
    if (NeedsGuard(text))
        out += '\'';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

template <typename T> void AddNumber(std::string& out, T value)
{
    char text[kNumberTextMax];
    // WritePlainDecimal returns the length it wrote into the buffer of kNumberTextMax bytes.
    out.append(text, WritePlainDecimal(text, value));
}

void AddTime(std::string& out, PackedTime time)
{
    DateTime d;
    if (!PackedTimeToDate(time, d))
        return;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    out += text;
}

bool CheckPosition(double lat, double lon, const std::string& what, std::string& error)
{
    // NaN fails these comparisons and so refuses the export like any out-of-range position.
    if (lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)
        return true;
    char text[120];
    std::snprintf(text, sizeof text, ": its position (%g, %g) is none a CSV file can hold", lat, lon);
    error = what + text;
    return false;
}

std::string ItemName(const char* kind, int index, const char (&name)[NAME_SIZE])
{
    // Numbers from 1 for the message: index 0 of the waypoints is waypoint 1.
    return std::string(kind) + " " + std::to_string(index + 1) + " \"" + Cp1251FieldToUtf8(name, NAME_SIZE) +
           "\"";
}

// type,name,lat,lon,ele,time,symbol: the columns a waypoint and a route point share.
void AddPoint(std::string& out, const char* type, const Waypoint& w)
{
    // The row is left open after the symbol cell; callers append speed, route, track, item and
    // segment.
    out += type;
    out += ',';
    AddQuoted(out, Cp1251FieldToUtf8(w.name, NAME_SIZE));
    out += ',';
    AddNumber(out, w.latitude);
    out += ',';
    AddNumber(out, w.longitude);
    out += ',';
    if (std::isfinite(w.altitude))
        AddNumber(out, w.altitude);
    out += ',';
    AddTime(out, w.time);
    out += ',';
    // A symbol is written by name only when that name reads back to the same number, so the reader
    // restores it; otherwise its number is written, and 0 leaves the cell empty.
    const bool named = w.symbol > 0 && w.symbol < GPX_SYMBOL_COUNT &&
                       SymbolFromGpx(GlobalMapperSymbolName(w.symbol)) == w.symbol;
    if (named)
        out += GlobalMapperSymbolName(w.symbol);
    else if (w.symbol != 0)
        out += std::to_string(w.symbol);
}

} // namespace

bool LooksLikeCsv(std::string_view head)
{
    head = SkipBom(head);
    // Only the first line, at most kFormatSniffBytes of it, is looked at.
    head = head.substr(0, std::min(head.find_first_of("\r\n"), kFormatSniffBytes));
    const char separator = DetectSeparator(head);
    bool lat = false, lon = false;
    while (true) {
        // Cells are split at every separator, quoted or not, and one pair of outer quotes is
        // stripped without undoing "".
        const size_t cut = head.find(separator);
        std::string_view name = TrimBlanks(head.substr(0, cut));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
            name = name.substr(1, name.size() - 2);
        const Column c = ColumnOf(name);
        lat |= c == Column::Lat;
        lon |= c == Column::Lon;
        if (cut == std::string_view::npos)
            break;
        head.remove_prefix(cut + 1);
    }
    return lat && lon;
}

bool ReadCsv(std::string_view bytes, const std::string& source, ImportContent& content, std::string& error)
{
    // The reader lives only for this call; its views into bytes end with it.
    CsvReader reader(bytes, source, content);
    return reader.Read(error);
}

bool WriteCsv(const LocalStore& store, std::string& bytes, std::string& error)
{
    std::string& out = bytes;
    out = "type,name,lat,lon,ele,time,symbol,speed,route,track,item,segment\n";
    // Counts are clamped to the store's limits, so a count outside 0..limit reads no entry past
    // its array.
    for (int i = 0; i < std::clamp(store.nWaypoints, 0, MAX_WAYPOINTS); ++i) {
        const Waypoint& w = store.waypoints[i];
        if (!CheckPosition(w.latitude, w.longitude, ItemName("waypoint", i, w.name), error))
            return false;
        AddPoint(out, "waypoint", w);
        out += ",,,,,\n"; // speed, route, track, item, segment
    }
    // Route items are numbered 1, 2, ... over the routes that have points, so the reader tells
    // consecutive routes of one name apart; tracks restart at 1.
    int item = 0;
    for (int i = 0; i < std::clamp(store.nRoutes, 0, MAX_ROUTES); ++i) {
        const Route& r = store.routes[i];
        const int count = std::clamp(r.pointCount, 0, MAX_ROUTE_POINTS);
        if (count == 0)
            continue;
        // speed, route, track, item, segment
        std::string tail = ",,";
        // The tail cells are the same for all of a route's points, so they are built once: empty
        // speed, the quoted name, empty track, the item and an empty segment.
        AddQuoted(tail, Cp1251FieldToUtf8(r.name, NAME_SIZE));
        tail += ",," + std::to_string(++item) + ",\n";
        for (int j = 0; j < count; ++j) {
            const Waypoint& w = r.points[j];
            if (!CheckPosition(w.latitude, w.longitude,
                               ItemName("route", i, r.name) + " point " + std::to_string(j + 1), error))
                return false;
            AddPoint(out, "routepoint", w);
            out += tail;
        }
    }
    item = 0;
    for (int i = 0; i < std::clamp(store.nTracks, 0, MAX_TRACKS); ++i) {
        const Track& t = store.tracks[i];
        const int count = std::clamp(t.pointCount, 0, MAX_TRACK_POINTS);
        if (count == 0)
            continue;
        std::string trackName;
        AddQuoted(trackName, Cp1251FieldToUtf8(t.name, NAME_SIZE));
        const std::string itemText = std::to_string(++item);
        // Segments are numbered from 1 and counted up at each point after the first that
        // StartsSegment marks; the reader starts a new segment whenever the number changes.
        int segment = 1;
        for (int j = 0; j < count; ++j) {
            const TrackPoint& p = t.points[j];
            if (!CheckPosition(p.latitude, p.longitude,
                               ItemName("track", i, t.name) + " point " + std::to_string(j + 1), error))
                return false;
            segment += j > 0 && StartsSegment(p);
            // Track rows leave name, elevation and symbol empty: the type, an empty name, lat,
            // lon, empty ele, time, empty symbol, then speed.
            out += "trackpoint,,";
            AddNumber(out, p.latitude);
            out += ',';
            AddNumber(out, p.longitude);
            out += ",,";
            AddTime(out, p.time);
            out += ",,";
            // A zero or non-finite speed leaves the cell empty.
            if (std::isfinite(p.speed) && p.speed != 0)
                AddNumber(out, p.speed);
            out += ",,";
            out += trackName;
            out += ',';
            out += itemText;
            out += ',';
            out += std::to_string(segment);
            out += '\n';
        }
    }
    return true;
}
