/*
 * Keeps the table of formats and routes every import and export through it. An import maps each
 * file read-only and picks its row, either the one the caller forced or the one DetectFormat finds
 * (content first, then extension). It hands the bytes to that row's reader, and all files fill one
 * shared ImportContent. Only after every file has been read does Commit touch the store, so a
 * failure in any file leaves the store as it was. An export runs the row's writer into memory and
 * then replaces the target file whole.
 */
#include "app/file_formats.h"

#include "app/csv_format.h"
#include "app/fit_format.h"
#include "app/geojson_format.h"
#include "app/import_content.h"
#include "app/input_file.h"
#include "app/kml_format.h"
#include "app/safe_file.h"
#include "app/tcx_format.h"
#include "res/strings.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Any "<gpx" in the sniffed head counts, wherever it falls, so an XML prolog or comments before
// the root element do not hide it.
bool LooksLikeGpx(std::string_view head)
{
    return head.find("<gpx") != std::string_view::npos;
}

// Adapts BuildGpx to the table's writer signature; building the text cannot fail here, so the
// error is left untouched.
bool WriteGpx(const LocalStore& store, std::string& bytes, std::string&)
{
    bytes = BuildGpx(store);
    return true;
}

// The formats, in the order the window's filters and `molvar-cli formats` list them.
const FileFormat kFormats[] = {
    {"gpx", "GPX 1.0/1.1", ".gpx", IDS_FORMAT_GPX, FORMAT_WAYPOINTS | FORMAT_ROUTES | FORMAT_TRACKS,
     FORMAT_WAYPOINTS | FORMAT_ROUTES | FORMAT_TRACKS, LooksLikeGpx, ReadGpx, WriteGpx},
    {"kml", "KML 2.2 (Google Earth)", ".kml", IDS_FILES_KML, FORMAT_WAYPOINTS | FORMAT_ROUTES | FORMAT_TRACKS,
     FORMAT_WAYPOINTS | FORMAT_ROUTES | FORMAT_TRACKS, LooksLikeKml, ReadKml, WriteKml},
    {"kmz", "KMZ (zipped KML)", ".kmz", IDS_FILES_KMZ, FORMAT_WAYPOINTS | FORMAT_ROUTES | FORMAT_TRACKS,
     FORMAT_WAYPOINTS | FORMAT_ROUTES | FORMAT_TRACKS, LooksLikeKmz, ReadKmz, WriteKmz},
    {"geojson", "GeoJSON (RFC 7946)", ".geojson .json", IDS_FILES_GEOJSON,
     FORMAT_WAYPOINTS | FORMAT_ROUTES | FORMAT_TRACKS, FORMAT_WAYPOINTS | FORMAT_ROUTES | FORMAT_TRACKS,
     LooksLikeGeoJson, ReadGeoJson, WriteGeoJson},
    {"tcx", "Garmin Training Center (TCX)", ".tcx", IDS_FORMAT_TCX, FORMAT_WAYPOINTS | FORMAT_TRACKS, 0,
     LooksLikeTcx, ReadTcx, nullptr},
    {"fit", "Garmin FIT", ".fit", IDS_FORMAT_FIT, FORMAT_WAYPOINTS | FORMAT_TRACKS, 0, LooksLikeFit, ReadFit,
     nullptr},
    // Last: its look at the content (a header naming latitude and longitude) is the loosest.
    {"csv", "CSV with a header line naming the columns", ".csv", IDS_FORMAT_CSV,
     FORMAT_WAYPOINTS | FORMAT_ROUTES | FORMAT_TRACKS, FORMAT_WAYPOINTS | FORMAT_ROUTES | FORMAT_TRACKS,
     LooksLikeCsv, ReadCsv, WriteCsv},
};

// ASCII only: bytes outside 'A'..'Z', including those of UTF-8 sequences, compare as they are.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Sizes must match first, so "GPX" equals "gpx" but ".json" never equals ".geojson".
bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string SystemReason(int err)
{
    return std::generic_category().message(err);
}

// A file's bytes, mapped read-only: the page cache holds them, not the heap.
class MappedFile {
  public:
    // Refuses a file over kMaxImportFileBytes before mapping it, and does not map an empty file at
    // all, so it reads as an empty view. The descriptor is closed on every path; under POSIX a
    // mapping stays valid after its descriptor is closed.
    bool Open(const std::string& path, std::string& error)
    {
        struct stat st {};
        const int fd = OpenInputFile(path, st, error);
        if (fd < 0)
            return false;
        // kMaxImportFileBytes >> 20 gives the limit in megabytes: 2^30 >> 20 is 1024.
        if (static_cast<uint64_t>(st.st_size) > kMaxImportFileBytes) {
            error = path + ": the file is larger than " + std::to_string(kMaxImportFileBytes >> 20) +
                    " MB, more than any import can hold";
            close(fd);
            return false;
        }
        m_size = static_cast<size_t>(st.st_size);
        if (m_size > 0) {
            void* at = mmap(nullptr, m_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (at == MAP_FAILED) {
                error = "cannot read " + path + ": " + SystemReason(errno);
                close(fd);
                return false;
            }
            m_data = static_cast<const char*>(at);
        }
        close(fd);
        return true;
    }
    ~MappedFile()
    {
        if (m_data)
            munmap(const_cast<char*>(m_data), m_size);
    }
    // With nothing mapped, the view points at a literal "" of size 0 rather than at a null
    // pointer.
    std::string_view Bytes() const { return {m_data ? m_data : "", m_size}; }

  private:
    const char* m_data = nullptr;
    size_t m_size = 0;
};

bool ReadInto(std::string_view bytes, const std::string& source, const FileFormat& format,
              ImportContent& content, std::string& error)
{
    // A row whose reads is 0 is refused even if it has a reader, so the table's flags decide what
    // can be imported.
    if (!format.read || format.reads == 0) {
        error = source + ": molvar cannot read " + format.title + " files";
        return false;
    }
    return format.read(bytes, source, content, error);
}

} // namespace

std::span<const FileFormat> FileFormats()
{
    return kFormats;
}

const FileFormat* FindFormat(std::string_view id)
{
    for (const FileFormat& f : kFormats)
        if (EqualNoCase(f.id, id))
            return &f;
    return nullptr;
}

// Only the last path component is tested, so a dot in a directory name cannot decide. Each
// blank-separated extension of each row is compared with the end of the name, letter case aside,
// and the name must be longer than the extension. For example, "x/run.GeoJSON" finds geojson,
// while a file named just ".gpx" finds nothing.
const FileFormat* FormatOfExtension(std::string_view path)
{
    const size_t slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    for (const FileFormat& f : kFormats) {
        std::string_view exts = f.extensions;
        while (!exts.empty()) {
            const size_t blank = exts.find(' ');
            const std::string_view ext = exts.substr(0, blank);
            if (name.size() > ext.size() && EqualNoCase(name.substr(name.size() - ext.size()), ext))
                return &f;
            exts = blank == std::string_view::npos ? std::string_view() : exts.substr(blank + 1);
        }
    }
    return nullptr;
}

const FileFormat* DetectFormat(std::string_view path, std::string_view head)
{
    // Whatever the caller passed, the looksLike tests see at most kFormatSniffBytes bytes.
    head = head.substr(0, kFormatSniffBytes);
    // A zip shows an entry stored uncompressed as it is, so a text format's look could take the
    // archive for its own text: a zip is the zip format's or what its extension names.
    if (head.starts_with(std::string_view("PK\x03\x04", 4))) {
        for (const FileFormat& f : kFormats)
            if (f.looksLike == LooksLikeKmz && f.looksLike(head))
                return &f;
        return FormatOfExtension(path);
    }
    // Rows are tried in table order and the first acceptance wins, which is why the loose CSV test
    // sits last.
    for (const FileFormat& f : kFormats)
        if (f.looksLike && f.looksLike(head))
            return &f;
    return FormatOfExtension(path);
}

bool ImportFiles(const std::vector<std::string>& paths, const FileFormat* forced, LocalStore& store,
                 GpxImportReport& report, std::string& error, bool simplifyTracks)
{
    // Clearing error first means a true result never carries stale text. On the first failing file
    // the function returns before Commit, so nothing from the earlier files reaches the store.
    // sources joins the paths with ", " for the report.
    error.clear();
    ImportContent content(store, simplifyTracks);
    std::string sources;
    for (const std::string& path : paths) {
        MappedFile file;
        if (!file.Open(path, error))
            return false;
        // A forced format skips detection for every file, even one whose content or extension
        // names another format.
        const FileFormat* format = forced ? forced : DetectFormat(path, file.Bytes());
        if (!format) {
            error = path + ": neither its content nor its extension names a format molvar reads";
            return false;
        }
        if (!ReadInto(file.Bytes(), path, *format, content, error))
            return false;
        sources += (sources.empty() ? "" : ", ") + path;
    }
    return content.Commit(sources, store, report, error);
}

bool ImportBytes(std::string_view bytes, const std::string& source, const FileFormat& format,
                 LocalStore& store, GpxImportReport& report, std::string& error, bool simplifyTracks)
{
    error.clear();
    ImportContent content(store, simplifyTracks);
    if (!ReadInto(bytes, source, format, content, error))
        return false;
    return content.Commit(source, store, report, error);
}

// The file's bytes are built whole in memory first. A writer's failure returns before the target
// path is touched, and only complete bytes reach WriteFileAtomically.
bool ExportFile(const std::string& path, const FileFormat& format, const LocalStore& store,
                std::string& error)
{
    if (!format.write || format.writes == 0) {
        error = std::string("molvar cannot write ") + format.title + " files";
        return false;
    }
    std::string bytes;
    if (!format.write(store, bytes, error))
        return false;
    return WriteFileAtomically(path, bytes, error);
}
