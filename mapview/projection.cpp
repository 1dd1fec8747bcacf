#include "mapview/projection.h"

#include <algorithm>

const int32_t g_nScaleTable[SCALE_COUNT] = {1,    2,    5,     10,    20,    25,    50,   100,  150,
                                            200,  250,  300,   400,   500,   750,   1000, 1500, 2000,
                                            2500, 5000, 10000, 15000, 20000, 25000, 50000};

double g_dOriginLon = ORIGIN_NOT_SET;
double g_dOriginLat = ORIGIN_NOT_SET;
int32_t g_nUnitsPerPixel = 1;

namespace {

// One over the 111319.49 metres of a degree along the equator of the WGS 84 sphere.
constexpr double kDegreesPerMetre = 8.98315284119548e-06;

} // namespace

double PixelsToDegreesUncapped(double pixels, int scaleIndex)
{
    // S * 0.02 * 25 = S * 0.5 metres per pixel (see kPixelsPerDegreeNumerator).
    return ScaleDenominator(scaleIndex) * 0.02 * pixels * 25.0 * kDegreesPerMetre;
}

double PixelsToDegrees(double pixels, int scaleIndex)
{
    const double r = PixelsToDegreesUncapped(pixels, scaleIndex);
    return r > 90.0 ? 90.0 : r;
}

void ResetOrigin()
{
    g_dOriginLon = ORIGIN_NOT_SET;
    g_dOriginLat = ORIGIN_NOT_SET;
}

void AnchorOriginOn(const ViewGeometry& view, double lat, double lon)
{
    g_dOriginLon = lon - PixelsToDegrees(view.halfWidth, view.scaleIndex);
    g_dOriginLat = lat + PixelsToDegrees(view.halfHeight, view.scaleIndex);
}

void ViewToGeo(const ViewGeometry& view, int x, int y, double* lon, double* lat)
{
    *lon = g_dOriginLon + PixelsToDegreesUncapped(x, view.scaleIndex);
    *lat = g_dOriginLat - PixelsToDegreesUncapped(y, view.scaleIndex);
}

void CentreOn(const ViewGeometry& view, double lat, double lon)
{
    g_dOriginLon = lon - PixelsToDegreesUncapped(view.halfWidth, view.scaleIndex);
    g_dOriginLat = lat + PixelsToDegreesUncapped(view.halfHeight, view.scaleIndex);
}

int ZoomBy(ViewGeometry& view, int delta)
{
    g_dOriginLon += PixelsToDegrees(view.halfWidth, view.scaleIndex);
    g_dOriginLat -= PixelsToDegrees(view.halfHeight, view.scaleIndex);
    view.scaleIndex = std::clamp(view.scaleIndex + delta, 0, SCALE_COUNT - 1);
    g_dOriginLon -= PixelsToDegrees(view.halfWidth, view.scaleIndex);
    g_dOriginLat += PixelsToDegrees(view.halfHeight, view.scaleIndex);
    return view.scaleIndex;
}

void PanBy(const ViewGeometry& view, int dx, int dy)
{
    g_dOriginLon -= PixelsToDegrees(dx, view.scaleIndex);
    g_dOriginLat += PixelsToDegrees(dy, view.scaleIndex);
}
