// GPX 1.1 export of the PC store and GPX 1.0/1.1 import into it.
//
// The export writes what GPX has elements for in GPX's own terms, and everything else a record holds
// (symbol number, track header figures, point speeds, times that are no valid date, name bytes XML
// cannot carry, values outside GPX's ranges) in <extensions> under GPX_MOLVAR_NAMESPACE, so that
// importing an export gives back every one of those fields exactly.
//
// The import is all or nothing: the files are read and checked completely, and only when every one
// of them is acceptable and the PC store has room for all their items are the items appended.
#pragma once

#include "store/stores.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* GPX_MOLVAR_NAMESPACE = "urn:tarnwick:molvar:gpx:1";

// The GPX 1.1 text of store. Names are converted from Windows-1251 to UTF-8.
std::string BuildGpx(const LocalStore& store);
// BuildGpx of g_localStore written to path exactly as named, replacing any file there as app/safe_file.h
// says.
bool ExportGpx(const std::string& path, std::string& error);

// Changes the import made so that items fit the records; each is counted once per item touched.
enum GpxChange : int {
    GPX_NAMES_SHORTENED,    // names longer than 15 bytes cut
    GPX_NAMES_UNMAPPED,     // names with characters Windows-1251 lacks, which became '?'
    GPX_NAMES_COMMAS,       // names whose ',' became '.'
    GPX_TRACK_ELEVATIONS,   // tracks whose points had elevations, which track points cannot keep
    GPX_TRACKS_SPLIT,       // tracks of more than 2000 points, continued in further tracks
    GPX_ROUTES_SPLIT,       // routes of more than 100 points, continued in further routes
    GPX_SYMBOLS_UNKNOWN,    // points whose <sym> names no symbol of the table: symbol 0
    GPX_TIMES_DROPPED,      // times unreadable or outside 2000..2063: no time
    GPX_VALUES_NOT_NUMBERS, // <ele> or speed values that are not numbers: left out
    GPX_FIELDS_DROPPED,     // points, routes and tracks with fields no record keeps (<desc>, <cmt>, <link>,
                            // other programs' extensions, ...)
    GPX_NAMES_PLAIN,        // names whose accented letters became plain ones ("Café" as "Cafe")
    GPX_NAMES_UNIQUE,       // cut or converted names that would equal another of their collection: "~N" added
    GPX_SEGMENTS_JOINED,    // tracks of several <trkseg>, kept as one track (gaps left out of the distance)
    GPX_TEXT_CP1251,        // files whose text was not UTF-8, read as Windows-1251
    GPX_SHAPES_DROPPED,     // polygons and other shapes no record keeps, left out
    GPX_POINTS_UNPLACED,    // points without a position (a pause, heart rate only), left out
    GPX_CHANGE_KINDS
};

struct GpxImportReport {
    std::array<int, GPX_CHANGE_KINDS> changes{};
    // Items appended to the store, after splitting.
    int waypoints = 0;
    int routes = 0;
    int tracks = 0;
    // Tracks and routes that the splits made in addition to the file's own.
    int extraTracks = 0;
    int extraRoutes = 0;
    // Tracks simplified to fit one record: the store index, the point counts and the largest distance in
    // metres of a dropped point from the simplified line.
    struct Simplified {
        int track;
        int pointsBefore, pointsAfter;
        double maxDeviationM;
    };
    std::vector<Simplified> simplified;

    bool AnyChange() const
    {
        for (int n : changes)
            if (n > 0)
                return true;
        return false;
    }
};

// One English line per kind of change that happened (for the command line).
std::vector<std::string> GpxChangeLines(const GpxImportReport& report);

// Reads GPX text; sourceName is what messages call it (the path). On success the items are appended
// to store (ticked) and report says what changed; on refusal store is untouched and error names the
// source and the line.
bool ImportGpxText(std::string_view bytes, const std::string& sourceName, LocalStore& store,
                   GpxImportReport& report, std::string& error);
// The same for files, all or nothing across them. With simplifyTracks, a track of more than
// MAX_TRACK_POINTS points is simplified to that many (app/track_simplify.h) instead of being continued in
// further tracks.
bool ImportGpxFiles(const std::vector<std::string>& paths, LocalStore& store, GpxImportReport& report,
                    std::string& error, bool simplifyTracks = false);

class ImportContent;
// Reads GPX text into an import's content (app/import_content.h); error names the source and the line.
bool ReadGpx(std::string_view bytes, const std::string& sourceName, ImportContent& content, std::string& error);

// Whether a path names a GPX file by its extension (case-insensitive ".gpx").
bool IsGpxFileName(std::string_view path);
// Whether a file is to be read as GPX rather than as a data file: a ".gpx" name, or a file that
// begins like XML (a byte order mark or '<' after blanks) where a data file begins with "MRTF".
bool IsGpxFile(const std::string& path);
