// Garmin Training Center (TCX) files, read only.
//
// Each Activity, and each Course, becomes one track of its positioned Trackpoints (Time, Position, the
// speed of the ActivityExtension; AltitudeMeters cannot be kept by track points and is counted as such,
// heart rate, cadence, distance and the like as dropped fields). A second <Track> within one Lap is a
// pause: its first point starts a segment. CoursePoints become waypoints (name, time, position, altitude).
// An Activity is named by its Id ("ДД.ММ.ГГ чч:мм" when the Id is a time), a Course by its Name.
#pragma once

#include <string>
#include <string_view>

class ImportContent;

bool LooksLikeTcx(std::string_view head);
bool ReadTcx(std::string_view bytes, const std::string& source, ImportContent& content, std::string& error);
