// CSV with a header line naming the columns (the "universal CSV" of spreadsheets and GPSBabel's unicsv).
//
// Reading: the first line names the columns in any order, separated by ',' or ';' (or a tab; the one
// the header uses most). Fields may be quoted, with "" for a quote inside. UTF-8, a byte order mark
// tolerated; a file that is not UTF-8 is read as Windows-1251 (a Russian spreadsheet's default) and the
// report says so. Letter case, blanks, '_' and '-' in column names do not matter. The columns read:
//   lat | latitude, lon | long | longitude | lng       degrees, required; with ';' a decimal comma too
//   name                                               a waypoint's or route point's name
//   ele | alt | altitude | elevation                   metres
//   time | datetime | timestamp, date                  ISO 8601 or "YYYY/MM/DD hh:mm:ss" in UTC, or a
//                                                      date column and a time-of-day column
//   symbol | sym                                       a symbol name of the GPX table or its number
//   speed                                              a track point's speed, as the record keeps it
//   type | kind                                        waypoint (wpt), routepoint (rtept, route),
//                                                      trackpoint (trkpt, track)
//   route | routename, track | trackname | trk         the route's or track's name
//   item                                               which route or track of the file (a number)
//   segment | seg                                      a track's segment (a number)
//   no | index | #                                     a row number, ignored
// Without a type column, a row with a track name is a track point, one with a route name a route
// point, any other a waypoint. Consecutive route or track rows with the same item and name are one
// route or track; a change of segment within a track starts a new segment. Other non-empty columns
// are counted as fields not kept.
//
// Writing: the header `type,name,lat,lon,ele,time,symbol,speed,route,track,item,segment`, one row per
// waypoint, route point and track point, in that order. Routes and tracks without points have no rows.
// A position outside -90..90, -180..180 (or not a number) refuses the export. A name that a spreadsheet
// would run as a formula (one beginning with '=', '+', '-', '@', a tab or CR, behind any number of "'")
// is written with a "'" in front; reading takes one "'" off such a name, so names come back as they were.
#pragma once

#include "store/stores.h"

#include <string>
#include <string_view>

class ImportContent;

// Whether the first line names a latitude and a longitude column.
bool LooksLikeCsv(std::string_view head);
bool ReadCsv(std::string_view bytes, const std::string& source, ImportContent& content, std::string& error);
bool WriteCsv(const LocalStore& store, std::string& bytes, std::string& error);
