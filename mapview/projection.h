// Plain latitude/longitude projection with a fixed table of scales. No Qt.
// A degree of longitude and a degree of latitude take the same number of pixels everywhere.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

constexpr int SCALE_COUNT = 25;
// Scale denominators S: one screen pixel spans S * 0.5 metres.
extern const int32_t g_nScaleTable[SCALE_COUNT];

// An origin out of range means "not set yet".
constexpr double ORIGIN_NOT_SET = -300.0;
// The top edge of a view stops here: an origin at the pole or past it would count as not set. The
// double next below 90 (doubles from 64 to 128 lie 2^-46 apart).
constexpr double TOP_EDGE_LIMIT = 90.0 - 0x1p-46;

// Everything a conversion needs of a view: the scale in force, half the client size in pixels, the
// position of its top-left pixel and the units it draws in. The view owns one; a draw pass is given
// a copy and hands back the origin its first position chose.
struct ViewGeometry {
    int scaleIndex = 0;
    double halfWidth = 0.0;
    double halfHeight = 0.0;
    // Geographic position of the view's top-left pixel.
    double originLon = ORIGIN_NOT_SET;
    double originLat = ORIGIN_NOT_SET;
    // Logical units per screen pixel: 1 on screen, 20 on paper (twips, y up).
    int32_t unitsPerPixel = 1;
    // While the top edge is held at TOP_EDGE_LIMIT, the latitude the view is meant to centre on, so
    // that zooming in again comes back to it; NaN otherwise.
    double heldCentreLat = std::numeric_limits<double>::quiet_NaN();

    bool OriginIsSet() const
    {
        return (originLon < 0 ? -originLon : originLon) < 180.0 &&
               (originLat < 0 ? -originLat : originLat) < 90.0;
    }
    // Back to "not set", as at start-up.
    void ResetOrigin()
    {
        originLon = ORIGIN_NOT_SET;
        originLat = ORIGIN_NOT_SET;
        heldCentreLat = std::numeric_limits<double>::quiet_NaN();
    }
    // Whether the top edge stopped at the pole short of where the view is meant to centre.
    bool TopEdgeHeld() const { return originLat == TOP_EDGE_LIMIT && !std::isnan(heldCentreLat); }
};

// The table entry of an index; indexes outside the table use its nearest end.
inline int32_t ScaleDenominator(int scaleIndex)
{
    return g_nScaleTable[scaleIndex < 0 ? 0 : scaleIndex >= SCALE_COUNT ? SCALE_COUNT - 1 : scaleIndex];
}

// Degrees spanned by a number of pixels, capped at 90 (no lower limit).
double PixelsToDegrees(double pixels, int scaleIndex);
// The same without the cap: beyond about 400 pixels at 1:50000 the capped value stops growing,
// which would give a whole stretch of the view one longitude.
double PixelsToDegreesUncapped(double pixels, int scaleIndex);

// View coordinates of a position in units of view.unitsPerPixel; sets the origin when it is not
// set, so that the first position projected lands at the centre of the view (or below the top edge,
// held at the pole).
// Inline: a paint projects every vertex of both stores.
inline void GeoToView(ViewGeometry& view, double lat, double lon, int* x, int* y);
// The origin chosen by the first position projected. The half sizes go through the capped
// conversion, so at the largest scales the position lands short of the centre. A top edge past the
// pole stops at TOP_EDGE_LIMIT and a longitude past +-180 is wrapped, so that the origin it leaves
// is set for any position on the globe: the rest of a pass is placed relative to it.
void AnchorOriginOn(ViewGeometry& view, double lat, double lon);
// Longitude and latitude of a client pixel, exact at every scale; neither wrapped nor limited.
void ViewToGeo(const ViewGeometry& view, int x, int y, double* lon, double* lat);
// Moves the origin so that the position lies at the centre of the view, at every scale; where the
// top edge would pass the pole it stops there (the position then lies lower), and the longitude is
// wrapped into range.
void CentreOn(ViewGeometry& view, double lat, double lon);
// One step along the scale table (delta -1 zooms in, +1 out), keeping the centre at every scale;
// clamps at the ends. A top edge held at the pole keeps the centre it was meant to have, so zooming
// out and back in returns to it. An origin that is not set stays not set.
// Stores the new index in view.scaleIndex and returns it.
int ZoomBy(ViewGeometry& view, int delta);
// One step along the scale table about a client pixel (delta as for ZoomBy): the position under
// (x, y) stays under it, as exactly as ViewToGeo reads it. At the ends of the table nothing moves. A
// top edge that would pass the pole stops there, holding the centre the view is meant to have. An
// origin that is not set stays not set. Stores the new index in view.scaleIndex and returns it.
int ZoomAbout(ViewGeometry& view, int delta, int x, int y);
// Moves the origin by a completed drag of (dx, dy) pixels: the map follows the mouse, but its top
// edge stops at the pole. Longitude is not wrapped: past +-180 the next projection re-anchors.
void PanBy(ViewGeometry& view, int dx, int dy);

namespace projection_detail {

// Pixels per degree are kPixelsPerDegreeNumerator / (S * 0.02) at scale denominator S: 4452.78 is the
// 111319.49 metres of a degree along the equator of the WGS 84 sphere (2 pi 6378137 / 360) divided by
// 25, and 25 * S * 0.02 = S * 0.5 metres per pixel, which is what the scale table means. The factors
// are kept apart as the map has always multiplied them, so that every pixel lands where it did.
constexpr double kPixelsPerDegreeNumerator = 4452.779631730811;
// Far beyond any drawing surface, yet small enough that adding a radius or a label offset cannot overflow.
constexpr double kCoordinateLimit = 1 << 30;

inline int TruncateToInt(double value)
{
    if (!(value == value))
        return 0;
    return static_cast<int>(value < -kCoordinateLimit  ? -kCoordinateLimit
                            : value > kCoordinateLimit ? kCoordinateLimit
                                                       : value);
}

} // namespace projection_detail

inline void GeoToView(ViewGeometry& view, double lat, double lon, int* x, int* y)
{
    using namespace projection_detail;
    if (!view.OriginIsSet())
        AnchorOriginOn(view, lat, lon);
    const double k = view.unitsPerPixel * kPixelsPerDegreeNumerator;
    double dLon = lon - view.originLon;
    if (dLon < -180.0)
        dLon += 360.0;
    if (dLon > 180.0)
        dLon -= 360.0;
    double dLat = view.originLat - lat;
    if (view.unitsPerPixel > 1)
        dLat = -dLat;
    const double unit = ScaleDenominator(view.scaleIndex) * 0.02;
    *y = TruncateToInt(dLat * k / unit);
    *x = TruncateToInt(dLon * k / unit);
}

// GeoToView over positions 0 .. n - 1 of an array of records with latitude and longitude, handing
// each result to out(index, x, y). The same arithmetic, with what stays fixed worked out once.
template <typename Record, typename Out>
void GeoToViewEach(ViewGeometry& view, const Record* records, int n, Out&& out)
{
    using namespace projection_detail;
    int j = 0;
    // Until a position has set the origin, each one may set it.
    for (; j < n && (j == 0 || !view.OriginIsSet()); ++j) {
        int x = 0, y = 0;
        GeoToView(view, records[j].latitude, records[j].longitude, &x, &y);
        out(j, x, y);
    }
    const double k = view.unitsPerPixel * kPixelsPerDegreeNumerator;
    const double unit = ScaleDenominator(view.scaleIndex) * 0.02;
    const double originLon = view.originLon;
    const double originLat = view.originLat;
    const bool yUp = view.unitsPerPixel > 1;
    for (; j < n; ++j) {
        double dLon = records[j].longitude - originLon;
        if (dLon < -180.0)
            dLon += 360.0;
        if (dLon > 180.0)
            dLon -= 360.0;
        double dLat = originLat - records[j].latitude;
        if (yUp)
            dLat = -dLat;
        out(j, TruncateToInt(dLon * k / unit), TruncateToInt(dLat * k / unit));
    }
}
