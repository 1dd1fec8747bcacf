// Number formatting for the exports: the same text as printf's "%.Nf", "%d" and "%0Nd" in the
// "C" locale, independent of the process locale and several times faster than printf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Room that WriteFixed may need with a precision of at most 6: sign, 309 integer digits, point,
// decimals. WriteInt and WriteZeroPadded need at most 11 characters (widths up to 11).
constexpr size_t FIXED_TEXT_MAX = 320;
constexpr int FIXED_PRECISION_MAX = 6;

// printf("%.*f", precision, value) with precision 0..6: correctly rounded, ties to even,
// "-0.000000", "inf", "nan". Writes at `at` and returns the end of the text.
char* WriteFixed(char* at, double value, int precision);
// printf("%d", value)
char* WriteInt(char* at, int32_t value);
// printf("%0*d", width, value)
char* WriteZeroPadded(char* at, int32_t value, int width);

void AppendFixed(std::string& out, double value, int precision);
void AppendInt(std::string& out, int32_t value);
void AppendZeroPadded(std::string& out, int32_t value, int width);
