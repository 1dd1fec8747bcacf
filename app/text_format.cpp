#include "app/text_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr uint64_t kPowersOf10[FIXED_PRECISION_MAX + 1] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// The common case without a general-purpose conversion: a finite double below 2^53 is
// mantissa * 2^-shift exactly, so value * 10^precision is mantissa * 10^precision / 2^shift,
// an exact 128-bit quotient and remainder, rounded half to even like printf. False for larger values.
bool WriteFixedExactly(char*& at, double value, int precision)
{
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = bits >> 63;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    const uint64_t mantissa = biased == 0 ? fraction : fraction | (uint64_t{1} << 52);
    const int shift = biased == 0 ? 1074 : 1075 - biased;
    if (shift < 0)
        return false;

    const uint64_t scale = kPowersOf10[precision];
    const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * scale; // below 2^73
    unsigned __int128 quotient = 0;
    if (shift == 0) {
        quotient = scaled;
    } else if (shift < 127) {
        quotient = scaled >> shift;
        const unsigned __int128 remainder = scaled - (quotient << shift);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        if (remainder > half || (remainder == half && (quotient & 1)))
            ++quotient;
    } // else: below 2^73 / 2^127, far less than half a unit of the last digit

    // whole is below 2^53; a 128-bit division only when the quotient needs it (values above 1.8e13).
    uint64_t whole, decimals;
    if (quotient >> 64 == 0) {
        whole = static_cast<uint64_t>(quotient) / scale;
        decimals = static_cast<uint64_t>(quotient) - whole * scale;
    } else {
        whole = static_cast<uint64_t>(quotient / scale);
        decimals = static_cast<uint64_t>(quotient - static_cast<unsigned __int128>(whole) * scale);
    }
    if (negative)
        *at++ = '-';
    at = std::to_chars(at, at + 24, whole).ptr;
    if (precision > 0) {
        *at++ = '.';
        for (int i = precision - 1; i >= 0; --i, decimals /= 10)
            at[i] = static_cast<char>('0' + decimals % 10);
        at += precision;
    }
    return true;
}

} // namespace

char* WriteFixed(char* at, double value, int precision)
{
    precision = std::clamp(precision, 0, FIXED_PRECISION_MAX);
    if (std::isnan(value)) {
        // printf shows the sign bit of a NaN.
        const char* text = std::signbit(value) ? "-nan" : "nan";
        size_t length = std::strlen(text);
        std::memcpy(at, text, length);
        return at + length;
    }
    if (std::isfinite(value) && WriteFixedExactly(at, value, precision))
        return at;
    return std::to_chars(at, at + FIXED_TEXT_MAX, value, std::chars_format::fixed, precision).ptr;
}

char* WriteInt(char* at, int32_t value)
{
    return std::to_chars(at, at + 11, value).ptr;
}

char* WriteZeroPadded(char* at, int32_t value, int width)
{
    if (value >= 0 && value < 10000 && width >= 1 && width <= 4) {
        // Every date and time field: small, not negative.
        int length = value < 10 ? 1 : value < 100 ? 2 : value < 1000 ? 3 : 4;
        int digits = std::max(length, width);
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            at[i] = static_cast<char>('0' + value % 10);
        return at + digits;
    }
    int64_t magnitude = value;
    if (magnitude < 0) {
        *at++ = '-';
        magnitude = -magnitude;
        --width; // printf counts the sign in the width
    }
    char digits[12];
    char* end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    int length = static_cast<int>(end - digits);
    for (; length < width; --width)
        *at++ = '0';
    std::memcpy(at, digits, static_cast<size_t>(length));
    return at + length;
}

void AppendFixed(std::string& out, double value, int precision)
{
    char text[FIXED_TEXT_MAX];
    out.append(text, WriteFixed(text, value, precision));
}

void AppendInt(std::string& out, int32_t value)
{
    char text[12];
    out.append(text, WriteInt(text, value));
}

void AppendZeroPadded(std::string& out, int32_t value, int width)
{
    char text[24];
    out.append(text, WriteZeroPadded(text, value, std::min(width, 11)));
}
