#include "mapview/projection.h"

#include <algorithm>
#include <cmath>

const int32_t g_nScaleTable[SCALE_COUNT] = {1,    2,    5,     10,    20,    25,    50,   100,  150,
                                            200,  250,  300,   400,   500,   750,   1000, 1500, 2000,
                                            2500, 5000, 10000, 15000, 20000, 25000, 50000};

namespace {

// One over the 111319.49 metres of a degree along the equator of the WGS 84 sphere.
constexpr double kDegreesPerMetre = 8.98315284119548e-06;

// An origin latitude at or past the pole counts as not set: the top edge stops just below it instead,
// and the view remembers the latitude it was meant to centre on.
void HoldTopEdge(ViewGeometry& view, double centreLat)
{
    if (view.originLat >= 90.0) {
        view.originLat = TOP_EDGE_LIMIT;
        view.heldCentreLat = centreLat;
    } else {
        view.heldCentreLat = std::numeric_limits<double>::quiet_NaN();
    }
}

// The map wraps longitudes, but an origin beyond +-180 counts as not set: the same meridian within range.
void WrapOriginLon(ViewGeometry& view)
{
    double& lon = view.originLon;
    if (!std::isfinite(lon) || std::fabs(lon) < 180.0)
        return;
    if (lon < -180.0)
        lon += 360.0;
    else if (lon >= 180.0)
        lon -= 360.0;
    if (!(std::fabs(lon) < 180.0))
        lon = std::remainder(lon, 360.0);
    // -180 and 180 are the one meridian that counts as not set on either side.
    if (!(std::fabs(lon) < 180.0))
        lon = std::nextafter(-180.0, 0.0);
}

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
    WrapOriginLon(view);
    HoldTopEdge(view, lat);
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
    WrapOriginLon(view);
    HoldTopEdge(view, lat);
}

int ZoomBy(ViewGeometry& view, int delta)
{
    const bool wasSet = view.OriginIsSet();
    // The capped conversion would leave the centre behind wherever half the view spans over 90 degrees.
    double centreLon = view.originLon + PixelsToDegreesUncapped(view.halfWidth, view.scaleIndex);
    double centreLat = view.originLat - PixelsToDegreesUncapped(view.halfHeight, view.scaleIndex);
    if (wasSet && view.TopEdgeHeld())
        centreLat = view.heldCentreLat;
    view.scaleIndex = std::clamp(view.scaleIndex + delta, 0, SCALE_COUNT - 1);
    view.originLon = centreLon - PixelsToDegreesUncapped(view.halfWidth, view.scaleIndex);
    view.originLat = centreLat + PixelsToDegreesUncapped(view.halfHeight, view.scaleIndex);
    // Not set stays not set, far out of range.
    if (wasSet) {
        WrapOriginLon(view);
        HoldTopEdge(view, centreLat);
    }
    return view.scaleIndex;
}

int ZoomAbout(ViewGeometry& view, int delta, int x, int y)
{
    const int from = view.scaleIndex;
    const int to = std::clamp(from + delta, 0, SCALE_COUNT - 1);
    if (to == from)
        return from;
    view.scaleIndex = to;
    if (!view.OriginIsSet())
        return to;
    // The position under the pixel, by the arithmetic ViewToGeo reads it back with.
    const double lon = view.originLon + PixelsToDegreesUncapped(x, from);
    const double lat = view.originLat - PixelsToDegreesUncapped(y, from);
    view.originLon = lon - PixelsToDegreesUncapped(x, to);
    view.originLat = lat + PixelsToDegreesUncapped(y, to);
    WrapOriginLon(view);
    HoldTopEdge(view, view.originLat - PixelsToDegreesUncapped(view.halfHeight, to));
    return to;
}

void PanBy(ViewGeometry& view, int dx, int dy)
{
    const bool wasSet = view.OriginIsSet();
    view.originLon -= PixelsToDegrees(dx, view.scaleIndex);
    view.originLat += PixelsToDegrees(dy, view.scaleIndex);
    if (dy == 0 && view.TopEdgeHeld())
        return;
    // A drag that moves the map up or down gives up the centre held; one that pulls it down past the
    // pole leaves the top edge at the pole.
    view.heldCentreLat = std::numeric_limits<double>::quiet_NaN();
    if (wasSet && view.originLat >= 90.0)
        view.originLat = TOP_EDGE_LIMIT;
}
