/*
 * Answers height queries from a folder of elevation tiles, one per whole degree of latitude and
 * longitude. Height turns a place into the south-west corner of its tile, gets the tile through
 * m_last or Find, and interpolates four samples. Find keeps loaded tiles in a most-recently-used
 * list within a byte budget and calls Load for a corner not tried before. Load maps a plain .hgt
 * file or unpacks one entry of a .hgt.zip, and records each refusal as a line in m_refused. Height
 * and the counters take m_mutex; Find and Load take no lock and are reached only from Height.
 */
#include "app/elevation_tiles.h"

#include "app/input_file.h"

#include <zip.h>

#include <algorithm>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kBytes1 = ElevationTiles::kTileBytes1;
constexpr size_t kBytes3 = ElevationTiles::kTileBytes3;

// Side length from the byte count alone: 25,934,402 bytes give 3601, 2,884,802 give 1201, and
// anything else 0, which callers treat as a refusal.
int SideOf(uint64_t bytes)
{
    return bytes == kBytes1 ? 3601 : bytes == kBytes3 ? 1201 : 0;
}

std::string SizeProblem(uint64_t bytes)
{
    return "holds " + std::to_string(bytes) + " bytes, not a 1201x1201 or 3601x3601 tile";
}

bool IsReadableFolder(const std::string& path)
{
    struct stat st {};
    // Search permission (X_OK) is needed as well as read permission to open the tiles inside.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(path.c_str(), R_OK | X_OK) == 0;
}

} // namespace

// samples points into either the mapping or unpacked; side is 3601 or 1201 once Load succeeds.
struct ElevationTiles::Tile {
    int latitude = 0, longitude = 0;
    int side = 0;
    const unsigned char* samples = nullptr;
    void* mapping = nullptr;
    size_t mappedBytes = 0;
    std::vector<unsigned char> unpacked;

    // The bytes this tile holds, which Find counts against the budget.
    size_t Bytes() const { return mapping ? mappedBytes : unpacked.size(); }

    // Only mapped tiles need releasing; unpacked bytes go with the vector.
    ~Tile()
    {
        if (mapping)
            ::munmap(mapping, mappedBytes);
    }

    int Sample(int row, int column) const
    {
        // Two bytes per sample, row by row from the north edge; row and column must lie in
        // 0..side-1.
        const unsigned char* p = samples + (static_cast<size_t>(row) * side + column) * 2;
        // Big-endian: bytes 0xFF 0x38 give -200, and 0x80 0x00 give kVoid.
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1]));
    }
};

ElevationTiles::ElevationTiles(std::string folder, size_t budgetBytes)
    : m_folder(std::move(folder)), m_budget(budgetBytes)
{
}

ElevationTiles::~ElevationTiles() = default;

bool ElevationTiles::Check(std::string& error) const
{
    // The folder is stat'ed again only to tell why it was refused; strerror reads errno from this
    // second stat.
    if (IsReadableFolder(m_folder))
        return true;
    struct stat st {};
    if (::stat(m_folder.c_str(), &st) != 0)
        error = m_folder + ": " + std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        error = m_folder + ": not a folder";
    else
        error = m_folder + ": cannot read the folder";
    return false;
}

std::string ElevationTiles::TileName(int latitude, int longitude)
{
    char name[32];
    // The arguments are the tile's south-west corner in degrees; example (-1, -1) gives "S01W001"
    // and (55, 37) gives "N55E037".
    std::snprintf(name, sizeof name, "%c%02d%c%03d", latitude < 0 ? 'S' : 'N', std::abs(latitude) % 100,
                  longitude < 0 ? 'W' : 'E', std::abs(longitude) % 1000);
    return name;
}

std::unique_ptr<ElevationTiles::Tile> ElevationTiles::Load(int latitude, int longitude)
{
    const std::string base = m_folder + "/" + TileName(latitude, longitude);
    auto tile = std::make_unique<Tile>();
    tile->latitude = latitude;
    tile->longitude = longitude;

    const std::string plain = base + ".hgt";
    // Opened without blocking: a named pipe among the tiles must not hold up every look-up.
    struct stat st {};
    std::string openError;
    // The plain file is tried first; one that exists but cannot be opened is refused rather than
    // replaced by the zip.
    int fd = OpenInputFile(plain, st, openError);
    if (fd >= 0) {
        std::string problem;
        // The size is checked before mapping, so Sample never reads past the mapped bytes.
        if (!SideOf(static_cast<uint64_t>(st.st_size)))
            problem = SizeProblem(static_cast<uint64_t>(st.st_size));
        if (problem.empty()) {
            const size_t bytes = static_cast<size_t>(st.st_size);
            void* map = ::mmap(nullptr, bytes, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map == MAP_FAILED) {
                problem = std::strerror(errno);
            } else {
                tile->mapping = map;
                tile->mappedBytes = bytes;
                tile->samples = static_cast<const unsigned char*>(map);
                tile->side = SideOf(bytes);
            }
        }
        ::close(fd);
        if (!problem.empty()) {
            m_refused.push_back(plain + ": " + problem);
            return nullptr;
        }
        ++m_loads;
        return tile;
    }
    // Only a plain file that is truly absent (ENOENT) leads on to the zip; any other failure is a
    // refusal with OpenInputFile's message.
    if (::stat(plain.c_str(), &st) == 0 || errno != ENOENT) {
        m_refused.push_back(openError);
        return nullptr;
    }

    const std::string zipped = base + ".hgt.zip";
    fd = OpenInputFile(zipped, st, openError);
    if (fd < 0) {
        // An absent zip adds nothing to m_refused, which is how Find tells a missing tile from a
        // refused one.
        if (::stat(zipped.c_str(), &st) != 0 && errno == ENOENT)
            return nullptr; // missing: the caller counts it
        m_refused.push_back(openError);
        return nullptr;
    }
    // libzip builds its table of every entry the end record announces before anything can be asked.
    uint64_t announced = 0;
    // When ZipAnnouncedEntries cannot tell the count, the archive goes on to libzip.
    if (ZipAnnouncedEntries(fd, static_cast<uint64_t>(st.st_size), announced) && announced > kMaxZipEntries) {
        ::close(fd);
        m_refused.push_back(zipped + ": the archive announces " + std::to_string(announced) +
                            " entries; a tile's zip holds a few at most (" + std::to_string(kMaxZipEntries) +
                            ")");
        return nullptr;
    }
    int zipError = 0;
    zip_t* archive = ::zip_fdopen(fd, ZIP_RDONLY, &zipError); // takes fd on success
    // On failure the descriptor was not taken, so it is closed here.
    if (!archive) {
        ::close(fd);
        zip_error_t e;
        zip_error_init_with_code(&e, zipError);
        m_refused.push_back(zipped + ": " + zip_error_strerror(&e));
        zip_error_fini(&e);
        return nullptr;
    }
    std::string problem;
    // The tile's own entry, or else the only .hgt entry of the archive.
    const std::string entry = TileName(latitude, longitude) + ".hgt";
    // The exact name first, with case and any directory part of the entry's name ignored.
    zip_int64_t index = ::zip_name_locate(archive, entry.c_str(), ZIP_FL_NOCASE | ZIP_FL_NODIR);
    if (index < 0) {
        const zip_int64_t entries = ::zip_get_num_entries(archive, 0);
        // Only the first 64 entries are scanned; a second .hgt entry makes the choice ambiguous,
        // and the archive is then refused as holding no entry.
        for (zip_int64_t i = 0; i < entries && i < 64; ++i) {
            const char* name = ::zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
            const size_t length = name ? std::strlen(name) : 0;
            if (length > 4 && strcasecmp(name + length - 4, ".hgt") == 0) {
                if (index >= 0) {
                    index = -1;
                    break;
                }
                index = i;
            }
        }
    }
    zip_stat_t entryStat;
    if (index < 0) {
        problem = "holds no entry " + entry;
    } else if (::zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &entryStat) != 0 ||
               !(entryStat.valid & ZIP_STAT_SIZE)) {
        problem = ::zip_strerror(archive);
    } else if (!SideOf(entryStat.size)) {
        problem = SizeProblem(entryStat.size);
    } else {
        // The declared size is checked above; reading one byte more catches an entry that lies about it.
        const size_t bytes = static_cast<size_t>(entryStat.size);
        // One byte beyond the declared size, so an entry that unpacks to more fills it and got
        // exceeds bytes.
        tile->unpacked.resize(bytes + 1);
        zip_file_t* file = ::zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
        if (!file) {
            problem = ::zip_strerror(archive);
        } else {
            size_t got = 0;
            while (got < bytes + 1) {
                const zip_int64_t n = ::zip_fread(file, tile->unpacked.data() + got, bytes + 1 - got);
                if (n < 0) {
                    problem = zip_error_strerror(::zip_file_get_error(file));
                    break;
                }
                if (n == 0)
                    break;
                got += static_cast<size_t>(n);
            }
            ::zip_fclose(file);
            // Catches both a short entry and a long one, since got can reach bytes + 1.
            if (problem.empty() && got != bytes)
                problem = "the entry " +
                          std::string(::zip_get_name(archive, static_cast<zip_uint64_t>(index), 0)) +
                          " does not unpack to its declared size";
        }
        // Trimmed to the declared size even on failure; the tile is then dropped along with the
        // refusal.
        tile->unpacked.resize(bytes);
        tile->samples = tile->unpacked.data();
        tile->side = SideOf(bytes);
    }
    ::zip_discard(archive);
    if (!problem.empty()) {
        m_refused.push_back(zipped + ": " + problem);
        return nullptr;
    }
    ++m_loads;
    return tile;
}

ElevationTiles::Tile* ElevationTiles::Find(int latitude, int longitude)
{
    // A linear walk of the held tiles; a hit moves to the front and so becomes the most recent.
    for (auto it = m_open.begin(); it != m_open.end(); ++it) {
        if ((*it)->latitude == latitude && (*it)->longitude == longitude) {
            m_open.splice(m_open.begin(), m_open, it);
            return m_open.front().get();
        }
    }
    const std::pair<int, int> key{latitude, longitude};
    // A corner that failed once is never tried again for this object's life, even if its file
    // appears later.
    if (m_absent.count(key))
        return nullptr;
    // Load reports a refusal only by appending to m_refused, so its growth separates refused from
    // missing.
    const size_t refusedBefore = m_refused.size();
    std::unique_ptr<Tile> tile = Load(latitude, longitude);
    if (!tile) {
        m_absent.insert(key);
        if (m_refused.size() > refusedBefore)
            m_refusedKeys.insert(key);
        else
            m_missingTiles.insert(TileName(latitude, longitude));
        return nullptr;
    }
    m_heldBytes += tile->Bytes();
    m_open.push_front(std::move(tile));
    // The oldest tiles go first but never the new front one, so a single tile larger than the
    // budget is still kept.
    while (m_heldBytes > m_budget && m_open.size() > 1) {
        m_heldBytes -= m_open.back()->Bytes();
        m_open.pop_back();
    }
    // After a load m_last points at the front tile, which eviction never removes.
    m_last = m_open.front().get();
    return m_last;
}

bool ElevationTiles::IsOpen(int latitude, int longitude) const
{
    const std::lock_guard lock(m_mutex);
    for (const auto& tile : m_open)
        if (tile->latitude == latitude && tile->longitude == longitude)
            return true;
    return false;
}

uint64_t ElevationTiles::VoidCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_voids;
}

uint64_t ElevationTiles::MissingCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_missing;
}

uint64_t ElevationTiles::RefusedCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_refusedLookups;
}

std::set<std::string> ElevationTiles::MissingTiles() const
{
    const std::lock_guard lock(m_mutex);
    return m_missingTiles;
}

std::vector<std::string> ElevationTiles::Refused() const
{
    const std::lock_guard lock(m_mutex);
    return m_refused;
}

size_t ElevationTiles::OpenCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_open.size();
}

size_t ElevationTiles::HeldBytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_heldBytes;
}

uint64_t ElevationTiles::LoadCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_loads;
}

double ElevationTiles::Height(double latitude, double longitude)
{
    constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();
    const std::lock_guard lock(m_mutex);
    // Written as a negated range so that NaN, which fails every comparison, is also counted as
    // missing.
    if (!(latitude >= -90 && latitude <= 90 && longitude >= -180 && longitude <= 180)) {
        ++m_missing;
        return kUnknown;
    }
    // 90° N lies on the north edge of the 89° row of tiles; 180° E is 180° W.
    const int south = std::min(static_cast<int>(std::floor(latitude)), 89);
    int west = static_cast<int>(std::floor(longitude));
    double lon = longitude;
    // Example: longitude 180 gives west -180 and lon -180, so x is 0, the first column of the W180
    // tile.
    if (west == 180) {
        west = -180;
        lon -= 360;
    }
    Tile* tile =
        m_last && m_last->latitude == south && m_last->longitude == west ? m_last : Find(south, west);
    if (!tile) {
        // Find returns null for refused and missing corners alike; m_refusedKeys decides which
        // counter grows.
        if (m_refusedKeys.count({south, west}))
            ++m_refusedLookups;
        else
            ++m_missing;
        return kUnknown;
    }
    m_last = tile;

    const int last = tile->side - 1;
    // Rows count south from the north edge and columns east from the west edge, in sample
    // spacings.
    const double y = (south + 1 - latitude) * last;
    const double x = (lon - west) * last;
    // Clamped to last - 1 so that row + 1 and column + 1 exist; at the south or east edge the
    // fraction then becomes 1.
    const int row = std::clamp(static_cast<int>(y), 0, last - 1);
    const int column = std::clamp(static_cast<int>(x), 0, last - 1);
    const double fy = y - row, fx = x - column;
    // Example on a 3" tile (last 1200) at 55.5, 37.25: y is 600 and x 300, fy and fx are 0, so
    // only the first weight is non-zero.
    const double weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
    const int samples[4] = {tile->Sample(row, column), tile->Sample(row, column + 1),
                            tile->Sample(row + 1, column), tile->Sample(row + 1, column + 1)};
    double height = 0;
    for (int i = 0; i < 4; ++i) {
        // A sample with no weight cannot change the height, so a void there does not make the
        // height unknown.
        if (weights[i] == 0)
            continue;
        if (samples[i] == kVoid) {
            ++m_voids;
            return kUnknown;
        }
        height += weights[i] * samples[i];
    }
    return height;
}
