// What the GPX reader and writer must agree on: molvar's extension names, the packed time as a date,
// the import's name rule and the exact text of numbers.
#pragma once

#include "store/records.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace gpx {

inline constexpr std::string_view kGpx10Namespace = "http://www.topografix.com/GPX/1/0";
inline constexpr std::string_view kGpx11Namespace = "http://www.topografix.com/GPX/1/1";

// molvar's extension elements, one per record kind, carrying their fields as attributes.
inline constexpr std::string_view kPointElement = "point"; // a waypoint or a route point
inline constexpr std::string_view kTrackPointElement = "trkpt";
inline constexpr std::string_view kItemElement = "item"; // a route or a track

// The symbols that GPX's <sym> names: those of the Global Mapper table.
inline constexpr int GPX_SYMBOL_COUNT = 36;
// The number a <sym> text names (letter case aside; a name shared by several numbers gives the
// first), or -1.
int32_t SymbolFromGpx(std::string_view name);

struct DateTime {
    int year, month, day, hour, minute, second;
};

// The date a packed time stands for, when it is one (0 is no time, and some values name no date).
bool PackedTimeToDate(PackedTime value, DateTime& out);
// Years 2000..2063 and a real date; 0 otherwise.
PackedTime DateToPackedTime(const DateTime& date);
// "YYYY-MM-DDThh:mm:ss[.fff][Z|+hh:mm|-hh:mm]" in UTC, fractions dropped; false when unreadable.
// A time without an offset is taken as UTC.
bool ParseIsoTime(std::string_view text, DateTime& utc);

struct NameChanges {
    bool shortened = false;
    bool unmapped = false; // a character became '?'
    bool plain = false;    // an accented letter became its plain letter
    bool commas = false;
};
// The import's rule for a name given as UTF-8 text: surrounding blanks dropped, Windows-1251 with
// accented letters as plain ones, ',' as '.'. Not yet cut to the record's 15 bytes.
std::string ImportedName(std::string_view utf8, NameChanges& changes);
// Puts at most 15 bytes of name into a record's field, NUL-filled.
void StoreName(char (&field)[NAME_SIZE], std::string_view name, bool& shortened);

// Shortest texts that read back to the same bits: plain decimal for GPX's own values, and for the
// extensions either the shortest decimal or "0x" and the bits in hex (infinities, NaNs).
char* WritePlainDecimal(char* at, double value);
char* WritePlainDecimal(char* at, float value);
char* WriteExactDouble(char* at, double value);
char* WriteExactFloat(char* at, float value);
constexpr size_t kNumberTextMax = 400;
bool ParseExactDouble(std::string_view text, double& value);
bool ParseExactFloat(std::string_view text, float& value);
// A decimal as GPX writes it: optional blanks and '+', no exponent needed but accepted.
bool ParseDecimal(std::string_view text, double& value);
bool ParseDecimal(std::string_view text, float& value);
// "-37.617635" and the like (a sign, at most 19 digits worth at most 2^53, a point, at most 22 after
// it), read from at without from_chars and to the same value: both parts are exact doubles and one
// division rounds correctly. Where the number stops, or nullptr for any other form.
const char* ReadShortDecimal(const char* at, const char* end, double& value);

std::string_view TrimBlanks(std::string_view text);
// The start of a text a message quotes: at most bytes of it, cut at a UTF-8 character's start, and
// "..." when something was left off.
std::string ShownStart(std::string_view text, size_t bytes = 40);

} // namespace gpx
