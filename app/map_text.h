// What the KML and GeoJSON writers share: a record's values as text those formats can always carry.
#pragma once

#include "app/gpx_fields.h"
#include "store/records.h"

#include <string>
#include <string_view>

namespace maptext {

// A record's name as UTF-8, control bytes (which neither XML nor a JSON reader's user wants) as '?'.
std::string NameUtf8(const char (&name)[NAME_SIZE]);
// A position always within the readers' ranges: not a number as 0, latitude held to -90..90,
// longitude brought into -180..180.
double SafeLatitude(double value);
double SafeLongitude(double value);
// The shortest plain decimal that reads back as value; below 1e-15 (in plain decimal up to hundreds of
// digits long) 0.
void AppendNumber(std::string& out, double value);
void AppendNumber(std::string& out, float value);
// "YYYY-MM-DDThh:mm:ssZ"; false (nothing appended) when the time names no date.
bool AppendTime(std::string& out, PackedTime time);
// A time text as the readers take it: 0 when empty; dropped set when there was a text but no date in
// 2000..2063 could be read from it.
PackedTime ParseTime(std::string_view text, bool& dropped);

} // namespace maptext
