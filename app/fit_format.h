// Garmin FIT activity and course files, read only.
//
// The file header, its CRC when it has one, and the CRC of every file (FIT files may be chained) are
// checked before anything is read; a wrong one refuses the file, naming the byte offset. Definition and
// data messages are read by their own definitions, so unknown messages and fields are skipped; compressed
// timestamp headers are followed. What becomes of the messages:
// - record: a track point (position in semicircles, timestamp, enhanced speed or speed); altitudes cannot
//   be kept by track points and are counted as such, other fields (heart rate, cadence, ...) as dropped.
// - session: the records from its start time on form one track (a file without sessions is one track);
//   a timer stop event makes the next point start a segment.
// - course: names the track; course_point: a waypoint.
// A track is named by the course, else by its first time ("ДД.ММ.ГГ чч:мм" in UTC), else by the file.
#pragma once

#include <string>
#include <string_view>

class ImportContent;

bool LooksLikeFit(std::string_view head);
bool ReadFit(std::string_view bytes, const std::string& source, ImportContent& content, std::string& error);

// The CRC-16 FIT puts after the header and after the data (the "ARC" CRC: reflected 0x8005, start 0).
uint16_t FitCrc(std::string_view bytes, uint16_t crc = 0);
