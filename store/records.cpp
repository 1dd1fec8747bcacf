/*
 * Unpacks the handset's date-time and compares waypoint positions bit for bit.
 */
#include "store/records.h"

#include <cstring>

void DecodePackedTime(PackedTime value, int& year, int& month, int& day, int& hour, int& minute, int& second)
{
    if (value == 0) {
        year = month = day = hour = minute = second = 0;
        return;
    }
    // A nonzero value with an empty year field gives year 2000; only 0 gives year 0.
    second = value & 0x3F;
    value >>= 6;
    minute = value & 0x3F;
    value >>= 6;
    hour = value & 0x1F;
    value >>= 5;
    day = value & 0x1F;
    value >>= 5;
    month = value & 0xF;
    value >>= 4;
    year = static_cast<int>(value & 0x3F) + 2000;
}

bool SamePosition(const Waypoint& a, const Waypoint& b)
{
    // memcmp, so 0.0 and -0.0 differ.
    return std::memcmp(&a.latitude, &b.latitude, sizeof a.latitude) == 0 &&
           std::memcmp(&a.longitude, &b.longitude, sizeof a.longitude) == 0;
}
