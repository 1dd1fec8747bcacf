/*
 * Turns store records' names, positions, numbers and times into text the KML and GeoJSON writers
 * can always emit, and reads time texts back into packed times.
 */
#include "app/map_text.h"

#include "store/cp1251.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace maptext {

std::string NameUtf8(const char (&name)[NAME_SIZE])
{
    // strnlen stops at NAME_SIZE, so a name that fills the whole array without a terminator is
    // still read within bounds.
    std::string text = Cp1251ToUtf8(std::string_view(name, strnlen(name, NAME_SIZE)));
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}

double SafeLatitude(double value)
{
    if (!std::isfinite(value))
        return 0;
    return value < -90 ? -90 : value > 90 ? 90 : value;
}

double SafeLongitude(double value)
{
    if (!std::isfinite(value))
        return 0;
    if (value < -180 || value > 180)
        value = std::remainder(value, 360.0);
    return value;
}

void AppendNumber(std::string& out, double value)
{
    // Far below any position's precision, and in plain decimal hundreds of digits long.
    if (std::fabs(value) < 1e-15)
        value = 0;
    char text[gpx::kNumberTextMax];
    out.append(text, gpx::WritePlainDecimal(text, value));
}

void AppendNumber(std::string& out, float value)
{
    if (std::fabs(value) < 1e-15f)
        value = 0;
    char text[gpx::kNumberTextMax];
    out.append(text, gpx::WritePlainDecimal(text, value));
}

bool AppendTime(std::string& out, PackedTime time)
{
    gpx::DateTime d;
    // A packed time of 0 is treated as having no date, so nothing is written for it.
    if (time == 0 || !gpx::PackedTimeToDate(time, d))
        return false;
    char text[32];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", d.year, d.month, d.day,
                                d.hour, d.minute, d.second);
    out.append(text, static_cast<size_t>(n));
    return true;
}

PackedTime ParseTime(std::string_view text, bool& dropped)
{
    text = gpx::TrimBlanks(text);
    dropped = false;
    if (text.empty())
        return 0;
    gpx::DateTime date;
    const PackedTime time = gpx::ParseIsoTime(text, date) ? gpx::DateToPackedTime(date) : 0;
    // dropped is set only for a non-empty text that gave 0, whether it failed to parse or failed
    // to pack.
    dropped = time == 0;
    return time;
}

} // namespace maptext
