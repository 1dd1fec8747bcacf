#include "mapview/projection.h"

#include <algorithm>

const int32_t g_nScaleTable[SCALE_COUNT] = {1,    2,    5,     10,    20,    25,    50,   100,  150,
                                            200,  250,  300,   400,   500,   750,   1000, 1500, 2000,
                                            2500, 5000, 10000, 15000, 20000, 25000, 50000};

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

void AnchorOriginOn(ViewGeometry& view, double lat, double lon)
{
    view.originLon = lon - PixelsToDegrees(view.halfWidth, view.scaleIndex);
    view.originLat = lat + PixelsToDegrees(view.halfHeight, view.scaleIndex);
}

void ViewToGeo(const ViewGeometry& view, int x, int y, double* lon, double* lat)
{
    *lon = view.originLon + PixelsToDegreesUncapped(x, view.scaleIndex);
    *lat = view.originLat - PixelsToDegreesUncapped(y, view.scaleIndex);
}

void CentreOn(ViewGeometry& view, double lat, double lon)
{
    view.originLon = lon - PixelsToDegreesUncapped(view.halfWidth, view.scaleIndex);
    view.originLat = lat + PixelsToDegreesUncapped(view.halfHeight, view.scaleIndex);
}

int ZoomBy(ViewGeometry& view, int delta)
{
    view.originLon += PixelsToDegrees(view.halfWidth, view.scaleIndex);
    view.originLat -= PixelsToDegrees(view.halfHeight, view.scaleIndex);
    view.scaleIndex = std::clamp(view.scaleIndex + delta, 0, SCALE_COUNT - 1);
    view.originLon -= PixelsToDegrees(view.halfWidth, view.scaleIndex);
    view.originLat += PixelsToDegrees(view.halfHeight, view.scaleIndex);
    return view.scaleIndex;
}

void PanBy(ViewGeometry& view, int dx, int dy)
{
    view.originLon -= PixelsToDegrees(dx, view.scaleIndex);
    view.originLat += PixelsToDegrees(dy, view.scaleIndex);
}
