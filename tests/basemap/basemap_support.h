// What the basemap tests share: drawing a view with a basemap under it, and the colour a pixel should
// have, worked out apart from the engine.
#pragma once

#include "basemap_fixture.h"
#include "mapview/basemap.h"
#include "mapview/map_painter.h"
#include "mapview/map_test_support.h"

#include <QImage>
#include <QPainter>

#include <cmath>

namespace basemaptest {

constexpr QRgb kPale = 0xFFDDDDFF;
constexpr QRgb kBlack = 0xFF000000;

// The view as the window would paint it: the fast pass, the basemap beneath.
inline QImage Render(CBasemap* basemap, ViewGeometry& view)
{
    QImage image(int(2 * view.halfWidth), int(2 * view.halfHeight), QImage::Format_RGB32);
    image.fill(Qt::green);
    MapDrawOptions options;
    options.view = view;
    options.basemap = basemap;
    QPainter painter(&image);
    CMapPainter().Draw(painter, options, image.rect());
    // The origin the first position chose stays, as it does in the window.
    view.originLon = options.view.originLon;
    view.originLat = options.view.originLat;
    return image;
}

// Pixels the grid of the square covers.
inline bool OnGrid(int x, int y)
{
    return x < MAP_GRID_SIZE && y < MAP_GRID_SIZE &&
           (x % 40 == 0 || y % 40 == 0 || x == MAP_GRID_SIZE - 1 || y == MAP_GRID_SIZE - 1);
}

enum class Expect { Colour, Pale, Unsure };

// The colour of the tile holding pixel (x, y)'s own position at the zoom whose pixels come nearest the
// view's, within [minZoom, maxZoom]; Unsure within a pixel of a tile's edge.
inline Expect ExpectedAt(const ViewGeometry& view, int x, int y, int minZoom, int maxZoom, QRgb* colour)
{
    const double pi = 3.14159265358979323846;
    const double d = PixelsToDegreesUncapped(1.0, view.scaleIndex);
    const double lon = view.originLon + d * (x + 0.5);
    const double lat = view.originLat - d * (y + 0.5);
    const double lat0 = std::atan(std::sinh(pi)) * 180 / pi;
    if (std::fabs(lat) >= lat0 - 1e-9)
        return std::fabs(lat) > lat0 + 0.01 ? Expect::Pale : Expect::Unsure;
    int z = static_cast<int>(std::lround(std::log2(360.0 / 256.0 / d)));
    z = std::max(minZoom, std::min(maxZoom, z));
    const double side = 256.0 * std::pow(2.0, z);
    double fx = (lon + 180.0) / 360.0;
    fx -= std::floor(fx);
    const double gx = fx * side;
    const double gy = (1.0 - std::asinh(std::tan(lat * pi / 180)) / pi) / 2.0 * side;
    const double inX = std::fmod(gx, 256.0);
    const double inY = std::fmod(gy, 256.0);
    // A view pixel may span several tile pixels vertically near the mercator edge.
    const double rowSpan = d / (360.0 / side) / std::cos(lat * pi / 180) + 1.0;
    const double colSpan = d / (360.0 / side) + 1.0;
    if (inX < colSpan || inX > 256.0 - colSpan || inY < rowSpan || inY > 256.0 - rowSpan)
        return Expect::Unsure;
    *colour = TileColour(z, int(gx / 256), int(gy / 256)) | 0xFF000000u;
    return Expect::Colour;
}

} // namespace basemaptest
