// The file formats molvar imports and exports, one row each.
//
// The window's "Импорт..." and "Экспорт...", drag and drop, `molvar FILE` at start-up and molvar-cli's
// import, export and formats verbs all read this table; a new format is one reader/writer file in app/
// and one row in file_formats.cpp. (The data file and the text and Global Mapper exports keep their own
// commands.)
//
// Every reader fills an ImportContent (app/import_content.h), so all share the GPX import's behaviour:
// all or nothing, items fitted to the records, every change counted in one report.
#pragma once

#include "app/gpx.h"
#include "store/stores.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

class ImportContent;

// What a format can carry.
enum FormatItems : unsigned {
    FORMAT_WAYPOINTS = 1,
    FORMAT_ROUTES = 2,
    FORMAT_TRACKS = 4,
};

struct FileFormat {
    const char* id;         // the command line's name: "gpx", "kml", ...
    const char* title;      // English, for `molvar-cli formats`: "GPX 1.0/1.1"
    const char* extensions; // lower case with dots, blank-separated; the first is the one written: ".kml"
    int caption;            // string table number of the window's file-dialog caption ("Файлы GPX")
    unsigned reads, writes; // FormatItems; 0: cannot
    // Whether a file's first bytes (up to kFormatSniffBytes, maybe fewer) are this format's; nullptr
    // when only the extension tells.
    bool (*looksLike)(std::string_view head);
    // Reads a whole file's bytes; source names it in errors ("PATH: line 3: ...").
    bool (*read)(std::string_view bytes, const std::string& source, ImportContent& content,
                 std::string& error);
    // The bytes of a file holding store.
    bool (*write)(const LocalStore& store, std::string& bytes, std::string& error);
};

inline constexpr size_t kFormatSniffBytes = 512;
// Files larger than this are refused before reading (no format here has files anywhere near it).
inline constexpr uint64_t kMaxImportFileBytes = uint64_t(1) << 30;

std::span<const FileFormat> FileFormats();
// By id, letter case aside; nullptr when none.
const FileFormat* FindFormat(std::string_view id);
// By the path's extension, letter case aside; nullptr when none.
const FileFormat* FormatOfExtension(std::string_view path);
// The format of a file: the first whose looksLike accepts its head, else by extension; nullptr when
// neither tells.
const FileFormat* DetectFormat(std::string_view path, std::string_view head);

// Imports files into store, all or nothing across them: each in forced, or else in the format
// DetectFormat finds. With simplifyTracks a track of more than MAX_TRACK_POINTS points becomes one
// simplified record instead of several. On refusal store is untouched and error names the file.
bool ImportFiles(const std::vector<std::string>& paths, const FileFormat* forced, LocalStore& store,
                 GpxImportReport& report, std::string& error, bool simplifyTracks = false);
// The same for bytes already in memory (tests, fuzzing).
bool ImportBytes(std::string_view bytes, const std::string& source, const FileFormat& format,
                 LocalStore& store, GpxImportReport& report, std::string& error, bool simplifyTracks = false);

// Writes store to path in format, replacing any file there whole (app/safe_file.h).
bool ExportFile(const std::string& path, const FileFormat& format, const LocalStore& store,
                std::string& error);
