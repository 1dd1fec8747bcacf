/*
 * Checks AppendFixed, AppendInt and AppendZeroPadded against snprintf called with the same value,
 * precision or width, so each expected string is whatever the C library prints. Fixed-point output
 * is tried at precisions 0, 2 and 6 on a fixed list of awkward doubles and on 5000 rounds of
 * seeded random draws. Printf and Fixed wrap the two sides so that both compare as std::string.
 */
#include "app/text_format.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

namespace {

std::string Printf(const char* format, double value, int precision)
{
    // At precision 6, -1e308 needs a sign, 309 integer digits, a point and six decimals: 317
    // characters, well within 512.
    char text[512];
    std::snprintf(text, sizeof text, format, precision, value);
    return text;
}

std::string Fixed(double value, int precision)
{
    std::string out = "x"; // appends, never replaces
    AppendFixed(out, value, precision);
    // Dropping the seeded character leaves only what AppendFixed added. Had AppendFixed
    // overwritten the string, the first printed character would be lost and the comparison would
    // fail.
    return out.substr(1);
}

// The exports promise printf's text; printf itself (in the "C" locale) is the reference.
TEST(TextFormat, FixedMatchesPrintfOnHardValues)
{
    // The list mixes exact binary ties (0.125, 2.5, 0.0078125), decimals that sit just off a tie
    // in binary (1.005, 2.675), the smallest normal and subnormal doubles, the largest double,
    // infinities and NaNs of both signs, and floats widened to double.
    const double hard[] = {0.0,
                           -0.0,
                           0.5,
                           1.5,
                           2.5,
                           -2.5,
                           0.125,
                           0.375,
                           1.005,
                           2.675,
                           0.0000005,
                           0.0000015,
                           0.0000025,
                           1e-7,
                           -1e-7,
                           55.75,
                           37.6,
                           -33.9,
                           18.4,
                           150.0,
                           12.5,
                           1234.5,
                           -7.25,
                           179.9999995,
                           89.9999994999,
                           1e15,
                           1e22,
                           1e300,
                           -1e308,
                           DBL_MAX,
                           DBL_MIN,
                           5e-324,
                           9007199254740993.0,
                           4503599627370496.5,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN(),
                           -std::numeric_limits<double>::quiet_NaN(),
                           static_cast<double>(3.4028235e38f),
                           static_cast<double>(0.1f),
                           static_cast<double>(123.456f),
                           0.0078125,
                           1.0078125,
                           -0.0234375};
    for (double v : hard)
        for (int precision : {0, 2, 6})
            EXPECT_EQ(Fixed(v, precision), Printf("%.*f", v, precision)) << v << " precision " << precision;
}

TEST(TextFormat, FixedMatchesPrintfOnRandomValues)
{
    // A fixed seed makes every run draw the same values, so a failure repeats.
    std::mt19937_64 random(20240601);
    std::uniform_real_distribution<double> degrees(-180.0, 180.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 5000; ++i) {
        double coordinate = degrees(random);
        // ldexp scales by two to the drawn power, which spreads magnitudes from about 2^-30 up to
        // 180·2^30.
        double scaled = std::ldexp(degrees(random), exponent(random));
        uint64_t bits = random();
        double any;
        // Raw random bits reach NaNs, infinities, subnormals and huge exponents alike.
        std::memcpy(&any, &bits, sizeof any);
        // Values with few binary digits often sit exactly on a rounding tie.
        double tie = std::round(degrees(random) * 1024.0) / 1024.0;
        // Rounding to float and widening back gives doubles with at most 24 significant bits.
        float single = static_cast<float>(degrees(random) * 10.0);
        for (double v : {coordinate, scaled, any, tie, static_cast<double>(single)})
            for (int precision : {0, 2, 6})
                ASSERT_EQ(Fixed(v, precision), Printf("%.*f", v, precision))
                    << v << " precision " << precision;
    }
}

TEST(TextFormat, IntegersMatchPrintf)
{
    // INT32_MIN has no positive counterpart in int32_t, so it tests sign handling at the very end
    // of the range.
    for (int32_t v : {0, 1, -1, 9, 10, 42, -42, 999, 2005, 2063, 12345, INT32_MAX, INT32_MIN}) {
        std::string out;
        AppendInt(out, v);
        char expected[32];
        std::snprintf(expected, sizeof expected, "%d", v);
        EXPECT_EQ(out, expected);
        for (int width : {2, 4}) {
            out.clear();
            // %0*d puts the sign before the zeros and never cuts the number: -1 at width 4 is
            // "-001", and 12345 at width 2 stays "12345".
            AppendZeroPadded(out, v, width);
            std::snprintf(expected, sizeof expected, "%0*d", width, v);
            EXPECT_EQ(out, expected) << v << " width " << width;
        }
    }
}

} // namespace
