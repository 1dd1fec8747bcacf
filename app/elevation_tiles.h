// Heights from a folder of SRTM tiles: "N55E037.hgt" (or "N55E037.hgt.zip") covers latitudes 55..56 and
// longitudes 37..38, named by its south-west corner; 3601×3601 (1") or 1201×1201 (3") big-endian
// 16-bit samples in metres, row 0 at the north edge, the edges shared with the neighbours.
//
// A height is the bilinear interpolation of the four samples around the place. Where one of them that
// counts is a void (−32768), or the tile is missing or refused, the height is unknown (NaN) and counted
// as such, never taken as 0 m. .hgt files are memory-mapped; zipped ones are unpacked, their entry
// bounded to a tile's size. The tiles held stay within a budget of bytes, the least recently used going
// first; the one just asked for is always kept.
//
// Safe to call from several threads: one mutex guards it all, held while a tile loads (a second thread
// asking meanwhile waits rather than unpacking the same tile again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ElevationTiles {
  public:
    // Nine 1" tiles (25.9 MB each: a track across a corner of four degrees and then some), or some 90
    // 3" tiles (2.9 MB each).
    static constexpr size_t kDefaultBudgetBytes = size_t(256) << 20;
    static constexpr size_t kTileBytes1 = 3601u * 3601u * 2u;
    static constexpr size_t kTileBytes3 = 1201u * 1201u * 2u;
    static constexpr int16_t kVoid = -32768;
    // A tile's zip announcing more entries is refused before libzip reads its directory.
    static constexpr uint64_t kMaxZipEntries = 64;

    explicit ElevationTiles(std::string folder, size_t budgetBytes = kDefaultBudgetBytes);
    ~ElevationTiles();
    ElevationTiles(const ElevationTiles&) = delete;
    ElevationTiles& operator=(const ElevationTiles&) = delete;

    // Whether the folder exists and can be read; error names it.
    bool Check(std::string& error) const;

    // Metres above the geoid, NaN when unknown.
    double Height(double latitude, double longitude);

    // Look-ups that met a void, a missing tile, a refused tile.
    uint64_t VoidCount() const;
    uint64_t MissingCount() const;
    uint64_t RefusedCount() const;
    // Base names ("N55E037") of the tiles asked for and not found, in order (copies: another thread
    // may be adding to them).
    std::set<std::string> MissingTiles() const;
    // One line per refused file: its name and why.
    std::vector<std::string> Refused() const;

    // Tiles held now, their bytes, whether the one with this south-west corner is among them, and how
    // many times a tile was read from disk (mapped or unpacked).
    size_t OpenCount() const;
    size_t HeldBytes() const;
    bool IsOpen(int latitude, int longitude) const;
    uint64_t LoadCount() const;

    // "N55E037" for the tile holding the corner at (lat, lon) in whole degrees.
    static std::string TileName(int latitude, int longitude);

  private:
    struct Tile;
    Tile* Find(int latitude, int longitude);
    std::unique_ptr<Tile> Load(int latitude, int longitude);

    mutable std::mutex m_mutex;
    std::string m_folder;
    size_t m_budget;
    size_t m_heldBytes = 0;
    uint64_t m_loads = 0;
    std::list<std::unique_ptr<Tile>> m_open; // most recently used first
    Tile* m_last = nullptr;
    std::set<std::pair<int, int>> m_absent; // missing or refused: not looked for again
    std::set<std::pair<int, int>> m_refusedKeys;
    std::set<std::string> m_missingTiles;
    std::vector<std::string> m_refused;
    uint64_t m_voids = 0, m_missing = 0, m_refusedLookups = 0;
};
