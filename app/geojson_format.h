// GeoJSON (RFC 7946): reading into an import and writing the PC store.
//
// Reading takes a FeatureCollection, a single Feature or a bare geometry: a Point (or MultiPoint) is a
// waypoint, a LineString a track, a MultiLineString a track whose parts are segments. Coordinates are
// longitude, latitude and an optional altitude. Properties read: "name"; "time" for points (ISO 8601)
// and "ele" when the position has no altitude; for lines "times" or "coordinateProperties"."times" (one
// ISO time or null per position, nested per part for a MultiLineString). Other properties are counted
// as dropped fields; polygons and geometry collections as shapes left out. A byte order mark is skipped.
// A member given twice in one object counts once, with its last value, as JSON readers generally take
// it; only "features" twice is refused (the first's Features are read before the second comes).
//
// molvar writes a FeatureCollection: a Point Feature per waypoint ({"name", "time"}, the altitude as
// the third coordinate), a LineString Feature per route ({"name", "type": "route",
// "coordinateProperties": {"names", "times"}}: its points' names and times in order) and a LineString
// or MultiLineString Feature per track ({"name", "coordinateProperties": {"times"}} when it has times).
// The reader takes a line whose "type" property is "route" back as a route.
//
// The file is checked in one pass before it is parsed: objects and arrays nested at most
// kMaxGeoJsonDepth deep, no string over kMaxGeoJsonString bytes, no number over 400 characters; the parse
// then holds one Feature at a time, so memory stays bounded whatever the file's size.
#pragma once

#include "store/stores.h"

#include <cstddef>
#include <string>
#include <string_view>

class ImportContent;

inline constexpr size_t kMaxGeoJsonDepth = 64;
inline constexpr size_t kMaxGeoJsonString = size_t(1) << 20;

bool LooksLikeGeoJson(std::string_view head);
bool ReadGeoJson(std::string_view bytes, const std::string& source, ImportContent& content,
                 std::string& error);
std::string BuildGeoJson(const LocalStore& store);
bool WriteGeoJson(const LocalStore& store, std::string& bytes, std::string& error);
