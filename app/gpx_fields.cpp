/*
 * Converts between record fields and GPX text: packed times to and from calendar dates and ISO
 * 8601 UTC times, symbol names to numbers, UTF-8 names to a record's Windows-1251 name field, and
 * numbers to and from text that reads back to the same bits. A time's offset is applied by going
 * through days since 1970, so an offset can move it across a day, month or year boundary. The
 * exact writers fall back to "0x" and the hex bits for infinities and NaNs, and the exact parsers
 * try that form before decimal. ParseDecimal reads short decimals on a quick exact path and hands
 * anything else to from_chars.
 */
#include "app/gpx_fields.h"

#include "app/exports.h"
#include "store/cp1251.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

namespace gpx {

namespace {

bool IsLeap(int year)
{
    // Gregorian rule: 2000 and 2024 are leap years, 1900 is not.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must already be 1..12, or kDays is indexed out of range.
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool IsDate(const DateTime& d)
{
    // The month range is tested before DaysInMonth is reached, so the table is never indexed out
    // of range. Seconds stop at 59, so a leap second such as 23:59:60 is refused.
    return d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= DaysInMonth(d.year, d.month) &&
           d.hour >= 0 && d.hour <= 23 && d.minute >= 0 && d.minute <= 59 && d.second >= 0 && d.second <= 59;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's civil algorithms).
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // Years are counted from March so that February's leap day falls at the end of a year. Example
    // 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
    y -= m <= 2;
    // Floors the division for negative years, which C++ division would round toward zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d)
{
    // Shifts the count to start at 0000-03-01, the start of the era the arithmetic below works in.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // Months counted from March (0..11) go back to 1..12, and January and February move to the
    // next year.
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

// Exactly n digits at text[at..]; the value, or -1.
int Digits(std::string_view text, size_t at, size_t n)
{
    // A text too short gives -1 like a non-digit, so callers need not check the length first.
    if (at + n > text.size())
        return -1;
    int value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

char* WriteHexBits(char* at, uint64_t bits, int digits)
{
    static const char kHex[] = "0123456789abcdef";
    *at++ = '0';
    *at++ = 'x';
    // Always writes exactly digits hex digits, leading zeros included: 16 for a double, 8 for a
    // float.
    for (int i = digits - 1; i >= 0; --i)
        *at++ = kHex[(bits >> (4 * i)) & 0xF];
    return at;
}

bool ParseHexBits(std::string_view text, uint64_t& bits, size_t digits)
{
    // from_chars in base 16 does not take a "0x" prefix, so the prefix is checked here and
    // skipped. The fixed length keeps short decimals like "12" from being read as hex.
    if (text.size() != digits + 2 || text[0] != '0' || text[1] != 'x')
        return false;
    auto r = std::from_chars(text.data() + 2, text.data() + text.size(), bits, 16);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

template <typename T> bool ParseDecimalAs(std::string_view text, T& value)
{
    text = TrimBlanks(text);
    // One leading '+' is dropped because from_chars refuses it. A second one, as in "++1", is
    // refused.
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    if (text.empty() || text[0] == '+')
        return false;
    // Only digits, a point, a sign and an exponent: no "nan", "inf" or hexadecimal.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

} // namespace

int32_t SymbolFromGpx(std::string_view name)
{
    // ASCII-only case folding. Bytes outside A..Z compare as they are.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (int i = 0; i < GPX_SYMBOL_COUNT; ++i) {
        const std::string_view known = GlobalMapperSymbolName(i);
        if (known.size() == name.size() && std::equal(name.begin(), name.end(), known.begin(),
                                                      [&](char a, char b) { return lower(a) == lower(b); }))
            return i;
    }
    return -1;
}

bool PackedTimeToDate(PackedTime value, DateTime& out)
{
    // 0 is no time, so it gives false before any decoding.
    if (value == 0)
        return false;
    DecodePackedTime(value, out.year, out.month, out.day, out.hour, out.minute, out.second);
    return IsDate(out);
}

PackedTime DateToPackedTime(const DateTime& d)
{
    // The year offset 0..63 takes the top six bits, then month 4, day 5, hour 5, minute 6 and
    // second 6 bits.
    if (d.year < 2000 || d.year > 2063 || !IsDate(d))
        return 0;
    PackedTime value = static_cast<PackedTime>(d.year - 2000);
    value = (value << 4) | static_cast<PackedTime>(d.month);
    value = (value << 5) | static_cast<PackedTime>(d.day);
    value = (value << 5) | static_cast<PackedTime>(d.hour);
    value = (value << 6) | static_cast<PackedTime>(d.minute);
    value = (value << 6) | static_cast<PackedTime>(d.second);
    return value;
}

bool ParseIsoTime(std::string_view text, DateTime& utc)
{
    text = TrimBlanks(text);
    DateTime d;
    d.year = Digits(text, 0, 4);
    d.month = Digits(text, 5, 2);
    d.day = Digits(text, 8, 2);
    d.hour = Digits(text, 11, 2);
    d.minute = Digits(text, 14, 2);
    d.second = Digits(text, 17, 2);
    // Each Digits call fails on a short text and the test stops at the first failure, so text[4]
    // through text[16] are only read once the text is at least 19 bytes long.
    if (d.year < 0 || d.month < 0 || d.day < 0 || d.hour < 0 || d.minute < 0 || d.second < 0 ||
        text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':' || !IsDate(d))
        return false;
    size_t at = 19;
    // Fraction digits are skipped and dropped. A '.' or ',' with no digit after it is refused.
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        ++at;
        const size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == first)
            return false;
    }
    int offsetMinutes = 0;
    if (at < text.size()) {
        const char sign = text[at];
        // 'Z' must be the last character; anything after it is refused.
        if ((sign == 'Z' || sign == 'z') && at + 1 == text.size()) {
            // UTC
        } else if ((sign == '+' || sign == '-') && at + 6 == text.size() && text[at + 3] == ':') {
            const int h = Digits(text, at + 1, 2), m = Digits(text, at + 4, 2);
            if (h < 0 || m < 0 || h > 14 || m > 59)
                return false;
            offsetMinutes = (sign == '-' ? -1 : 1) * (h * 60 + m);
        } else {
            return false;
        }
    }
    // Subtracting the offset turns local time into UTC: "2020-01-01T00:30:00+01:00" gives the
    // seconds of 2019-12-31 23:30:00.
    int64_t seconds = DaysFromCivil(d.year, d.month, d.day) * 86400 + d.hour * 3600 + d.minute * 60 +
                      d.second - offsetMinutes * 60;
    // Floors the division for times before 1970: seconds = -1 gives days = -1 and rest = 86399,
    // which is 23:59:59.
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    int64_t rest = seconds - days * 86400;
    int64_t year;
    CivilFromDays(days, year, utc.month, utc.day);
    // The offset can push a year out of four digits, as "0000-01-01T00:30:00+01:00" does, and such
    // a time is refused.
    if (year < 0 || year > 9999)
        return false;
    utc.year = static_cast<int>(year);
    utc.hour = static_cast<int>(rest / 3600);
    utc.minute = static_cast<int>(rest / 60 % 60);
    utc.second = static_cast<int>(rest % 60);
    return true;
}

std::string_view TrimBlanks(std::string_view text)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string ShownStart(std::string_view text, size_t bytes)
{
    if (text.size() <= bytes)
        return std::string(text);
    size_t n = bytes;
    // Backs up over continuation bytes (10xxxxxx) so the cut never splits a UTF-8 character.
    // text[n] is in range because the size is over bytes.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return std::string(text.substr(0, n)) + "...";
}

std::string ImportedName(std::string_view utf8, NameChanges& changes)
{
    std::string name;
    // A false result means some character had no Windows-1251 form and became '?'. Blanks are
    // trimmed before the conversion.
    if (!Utf8ToCp1251Plain(TrimBlanks(utf8), name, changes.plain))
        changes.unmapped = true;
    for (char& c : name)
        if (c == ',') {
            c = '.';
            changes.commas = true;
        }
    return name;
}

void StoreName(char (&field)[NAME_SIZE], std::string_view name, bool& shortened)
{
    // The field is zero-filled and at most NAME_SIZE - 1 bytes are copied in, so it always ends in
    // a NUL.
    std::memset(field, 0, NAME_SIZE);
    // A NUL inside would end the name early: the field keeps what comes before it.
    name = name.substr(0, name.find('\0'));
    // shortened is only ever set, never cleared, so one flag can gather the result of several
    // names.
    if (name.size() > NAME_SIZE - 1) {
        name = name.substr(0, NAME_SIZE - 1);
        shortened = true;
    }
    std::memcpy(field, name.data(), name.size());
}

char* WritePlainDecimal(char* at, double value)
{
    // Fixed notation never uses an exponent, so a large or tiny value can take hundreds of
    // characters. at must have room for kNumberTextMax.
    return std::to_chars(at, at + kNumberTextMax, value, std::chars_format::fixed).ptr;
}

char* WritePlainDecimal(char* at, float value)
{
    return std::to_chars(at, at + kNumberTextMax, value, std::chars_format::fixed).ptr;
}

char* WriteExactDouble(char* at, double value)
{
    // value - value is 0 for every finite value and NaN for an infinity or a NaN, and NaN != 0
    // holds.
    if (value - value != 0) // infinity or NaN
        return WriteHexBits(at, std::bit_cast<uint64_t>(value), 16);
    return std::to_chars(at, at + kNumberTextMax, value).ptr;
}

char* WriteExactFloat(char* at, float value)
{
    if (value - value != 0)
        return WriteHexBits(at, std::bit_cast<uint32_t>(value), 8);
    return std::to_chars(at, at + kNumberTextMax, value).ptr;
}

bool ParseExactDouble(std::string_view text, double& value)
{
    uint64_t bits;
    // The hex form is tried first. The decimal check refuses 'x', so the two forms cannot overlap.
    if (ParseHexBits(text, bits, 16)) {
        value = std::bit_cast<double>(bits);
        return true;
    }
    return ParseDecimalAs(text, value);
}

bool ParseExactFloat(std::string_view text, float& value)
{
    uint64_t bits;
    if (ParseHexBits(text, bits, 8)) {
        value = std::bit_cast<float>(static_cast<uint32_t>(bits));
        return true;
    }
    return ParseDecimalAs(text, value);
}

const char* ReadShortDecimal(const char* at, const char* end, double& value)
{
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Any 19 digits are at most 9999999999999999999, which is below 2^64, so digits cannot
    // overflow before the count check refuses longer numbers.
    constexpr int kMaxDigits = 19; // any 19 digits fit in 64 bits
    const bool negative = at < end && *at == '-';
    at += negative;
    uint64_t digits = 0;
    int count = 0, fraction = 0;
    for (; at < end && *at >= '0' && *at <= '9'; ++at, ++count)
        digits = digits * 10 + static_cast<uint64_t>(*at - '0');
    if (at < end && *at == '.')
        for (++at; at < end && *at >= '0' && *at <= '9'; ++at, ++count, ++fraction)
            digits = digits * 10 + static_cast<uint64_t>(*at - '0');
    if (count == 0 || count > kMaxDigits || digits > (uint64_t(1) << 53) || fraction > 22)
        return nullptr;
    // Example "-37.617635": digits = 37617635 and fraction = 6, so the value is 37617635 / 1e6,
    // negated.
    const double magnitude = static_cast<double>(digits) / kPowersOfTen[fraction];
    value = negative ? -magnitude : magnitude;
    return at;
}

bool ParseDecimal(std::string_view text, double& value)
{
    // Most numbers in a file are short decimals: read them without the general conversion.
    const std::string_view trimmed = TrimBlanks(text);
    const char* const end = trimmed.data() + trimmed.size();
    const char* const start = trimmed.data() + (!trimmed.empty() && trimmed[0] == '+');
    double quick = 0;
    // The quick path must consume the whole trimmed text. "1e5" stops at 'e', so it goes to the
    // general conversion, which trims again.
    if (ReadShortDecimal(start, end, quick) == end) {
        value = quick;
        return true;
    }
    return ParseDecimalAs(text, value);
}

bool ParseDecimal(std::string_view text, float& value)
{
    // float has no quick path: every text goes through from_chars.
    return ParseDecimalAs(text, value);
}

} // namespace gpx
