// KML 2.2 (Google Earth) and KMZ, its zipped form: reading into an import and writing the PC store.
//
// Reading: a Placemark's Point is a waypoint; its LineString or gx:Track a track (gx:Track with its
// <when> times); several lines in a MultiGeometry or gx:MultiTrack are one track with segments. Names
// are kept, descriptions and other data are not (counted as dropped fields). A line Placemark named
// "Path" inside a named Folder is that Folder's track, as Google Earth's GPS import lays it out.
//
// Writing follows Google Earth's layout: a Document with a Folder per kind ("Waypoints", "Routes",
// "Tracks"). A track whose every point has a time is a gx:Track (a gx:MultiTrack when it has
// segments), any other a LineString (a MultiGeometry). KML has no route points, so each route is a Folder
// marked by the ExtendedData value molvar:route, holding its path as a LineString and its points as
// Point Placemarks; the reader takes such a Folder back as the route, other programs see a line and
// named points.
#pragma once

#include "store/stores.h"

#include <cstdint>
#include <string>
#include <string_view>

class ImportContent;

inline constexpr std::string_view kKmlNamespace = "http://www.opengis.net/kml/2.2";
inline constexpr std::string_view kKmlExtNamespace = "http://www.google.com/kml/ext/2.2";
// The Data name that marks a Folder as one of molvar's routes.
inline constexpr std::string_view kKmlRouteMark = "molvar:route";
// A KMZ's document is refused once it unpacks to more than this, whatever its zip header says.
inline constexpr uint64_t kMaxKmzDocumentBytes = uint64_t(256) << 20;
// A KMZ whose end record announces more entries is refused before libzip spends ~300 bytes on each.
inline constexpr uint64_t kMaxKmzEntries = 100000;

bool LooksLikeKml(std::string_view head);
bool ReadKml(std::string_view bytes, const std::string& source, ImportContent& content, std::string& error);
std::string BuildKml(const LocalStore& store);
bool WriteKml(const LocalStore& store, std::string& bytes, std::string& error);

// A zip whose first entry is a .kml file.
bool LooksLikeKmz(std::string_view head);
// The document read is doc.kml, else the first entry whose name ends in ".kml"; a zip holding an entry
// whose name leads out of its folder ("../x", "/x") is refused. maxDocumentBytes bounds the document
// unpacked (kMaxKmzDocumentBytes for ReadKmz).
bool ReadKmz(std::string_view bytes, const std::string& source, ImportContent& content, std::string& error);
bool ReadKmzLimited(std::string_view bytes, const std::string& source, ImportContent& content,
                    std::string& error, uint64_t maxDocumentBytes);
// BuildKml as doc.kml inside a zip.
bool WriteKmz(const LocalStore& store, std::string& bytes, std::string& error);
