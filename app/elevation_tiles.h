// Heights from a folder of SRTM tiles: "N55E037.hgt" (or "N55E037.hgt.zip") covers latitudes 55..56 and
// longitudes 37..38, named by its south-west corner; 3601×3601 (1") or 1201×1201 (3") big-endian
// 16-bit samples in metres, row 0 at the north edge, the edges shared with the neighbours.
//
// A height is the bilinear interpolation of the four samples around the place. Where one of them that
// counts is a void (−32768), or the tile is missing or refused, the height is unknown (NaN) and counted
// as such, never taken as 0 m. .hgt files are memory-mapped; zipped ones are unpacked, their entry
// bounded to a tile's size. At most a few tiles stay open, the least recently used going first.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class ElevationTiles {
  public:
    static constexpr int kDefaultOpenTiles = 8;
    static constexpr int16_t kVoid = -32768;

    explicit ElevationTiles(std::string folder, int maxOpenTiles = kDefaultOpenTiles);
    ~ElevationTiles();
    ElevationTiles(const ElevationTiles&) = delete;
    ElevationTiles& operator=(const ElevationTiles&) = delete;

    // Whether the folder exists and can be read; error names it.
    bool Check(std::string& error) const;

    // Metres above the geoid, NaN when unknown.
    double Height(double latitude, double longitude);

    // Look-ups that met a void, a missing tile, a refused tile.
    uint64_t VoidCount() const { return m_voids; }
    uint64_t MissingCount() const { return m_missing; }
    uint64_t RefusedCount() const { return m_refusedLookups; }
    // Base names ("N55E037") of the tiles asked for and not found, in order.
    const std::set<std::string>& MissingTiles() const { return m_missingTiles; }
    // One line per refused file: its name and why.
    const std::vector<std::string>& Refused() const { return m_refused; }

    // Tiles held now, and whether the one with this south-west corner is among them.
    size_t OpenCount() const { return m_open.size(); }
    bool IsOpen(int latitude, int longitude) const;

    // "N55E037" for the tile holding the corner at (lat, lon) in whole degrees.
    static std::string TileName(int latitude, int longitude);

  private:
    struct Tile;
    Tile* Find(int latitude, int longitude);
    std::unique_ptr<Tile> Load(int latitude, int longitude);

    std::string m_folder;
    size_t m_maxOpen;
    std::list<std::unique_ptr<Tile>> m_open; // most recently used first
    Tile* m_last = nullptr;
    std::set<std::pair<int, int>> m_absent; // missing or refused: not looked for again
    std::set<std::pair<int, int>> m_refusedKeys;
    std::set<std::string> m_missingTiles;
    std::vector<std::string> m_refused;
    uint64_t m_voids = 0, m_missing = 0, m_refusedLookups = 0;
};
