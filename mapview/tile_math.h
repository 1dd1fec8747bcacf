// Web mercator tile arithmetic for the basemap: which tile and which of its pixels hold a position.
// Plain C++, no Qt.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// Tiles are squares of this many pixels.
constexpr int TILE_SIZE = 256;
// The mercator square ends here; beyond it there are no tiles.
constexpr double MERCATOR_MAX_LAT = 85.05112877980659;
// The deepest zoom used: the mercator square is then 2^30 pixels a side, which an int still holds.
constexpr int MAX_TILE_ZOOM = 22;

struct TileKey {
    int z = 0;
    int x = 0;
    int y = 0; // from the top (XYZ), as tile servers number rows

    uint64_t Packed() const
    {
        return (static_cast<uint64_t>(z) << 58) | (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 29) |
               static_cast<uint32_t>(y);
    }
    bool operator==(const TileKey&) const = default;
};

// MBTiles stores rows from the bottom (TMS).
inline int TmsRow(int z, int y)
{
    return (1 << z) - 1 - y;
}

// Position from the top of the mercator square, 0 at MERCATOR_MAX_LAT to 1 at -MERCATOR_MAX_LAT.
inline double MercatorFraction(double lat)
{
    constexpr double kPi = 3.14159265358979323846;
    const double phi = lat * kPi / 180.0;
    return 0.5 - std::log(std::tan(kPi / 4 + phi / 2)) / (2 * kPi);
}

// Position from the left, 0 at -180 to 1 at 180; longitudes are wrapped first.
inline double LongitudeFraction(double lon)
{
    double f = (lon + 180.0) / 360.0;
    f -= std::floor(f);
    return f;
}

// The zoom whose pixels are nearest in size (on a log scale) to degreesPerPixel of longitude, within
// [minZoom, maxZoom].
inline int NearestZoom(double degreesPerPixel, int minZoom, int maxZoom)
{
    if (!(degreesPerPixel > 0))
        return maxZoom;
    const double z = std::log2(360.0 / (TILE_SIZE * degreesPerPixel));
    const double rounded = std::round(std::clamp(z, -1.0, double(MAX_TILE_ZOOM) + 1));
    return std::clamp(static_cast<int>(rounded), minZoom, maxZoom);
}

// The tile at zoom z holding a position, and the pixel of that tile; false above MERCATOR_MAX_LAT.
inline bool TileAt(int z, double lat, double lon, TileKey* key, int* px = nullptr, int* py = nullptr)
{
    if (!(std::fabs(lat) < MERCATOR_MAX_LAT))
        return false;
    const double side = std::ldexp(double(TILE_SIZE), z);
    const int last = static_cast<int>(side) - 1;
    const int gx = std::clamp(static_cast<int>(LongitudeFraction(lon) * side), 0, last);
    const int gy = std::clamp(static_cast<int>(MercatorFraction(lat) * side), 0, last);
    *key = TileKey{z, gx / TILE_SIZE, gy / TILE_SIZE};
    if (px)
        *px = gx % TILE_SIZE;
    if (py)
        *py = gy % TILE_SIZE;
    return true;
}
