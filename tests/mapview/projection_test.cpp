/*
 * Checks the map projection: turning pixels into degrees at each scale index, placing latitude and
 * longitude on the view with GeoToView, and the inverse ViewToGeo. It also covers CentreOn,
 * ZoomBy, ZoomAbout and PanBy, which move a ViewGeometry's origin. ViewGeometry{index, halfWidth,
 * halfHeight} starts with its origin unset. The first GeoToView on it chooses the origin, and
 * later calls place positions against that origin. Several tests walk a whole sequence (project,
 * pan, zoom, project again) because each step reads the origin the previous one left.
 */
#include "map_test_support.h"

#include <cmath>
#include <iterator>
#include <utility>
#include <vector>

namespace {

using ProjectionTest = MapTest;

// One pixel spans half the scale denominator in metres. At index 15 (1:1000), 100 pixels are 100 *
// 500 / 111319.49 = 0.449 degrees. At index 24 (1:50000), 401 pixels would be 90.06 degrees, so
// the result is capped to exactly 90. Negative inputs are not capped.
TEST_F(ProjectionTest, PixelsToDegrees)
{
    struct Case {
        const char* what;
        double pixels;
        int index;
        double expected;
    };
    const Case cases[] = {
        {"100 pixels at 1:1000 are just under 0.45 degrees", 100, 15, 0.449157642059774},
        {"one pixel at 1:1 is half a metre", 1, 0, 0.5 * 8.98315284119548e-06},
        {"just below the cap at 1:50000", 400, 24, 89.8315284119548},
        {"just above the cap at 1:50000 gives exactly 90", 401, 24, 90.0},
        {"1000 pixels at 1:50000 are capped", 1000, 24, 90.0},
        {"negative values have no lower limit", -1000, 24, -224.578821029887},
        {"zero pixels", 0, 7, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(PixelsToDegrees(c.pixels, c.index), c.expected, 1e-12) << c.what;
    // The cap is tested with exact equality: the capped result must be 90.0 itself, not merely
    // close to it.
    EXPECT_EQ(PixelsToDegrees(401, 24), 90.0);
    // At 1:1 a billion pixels are 5e8 metres, far past the cap, and still give exactly 90.
    EXPECT_EQ(PixelsToDegrees(1e9, 0), 90.0);
}

TEST_F(ProjectionTest, PixelsToDegreesUncappedKeepsGrowing)
{
    struct Case {
        const char* what;
        double pixels;
        int index;
        double expected;
    };
    const Case cases[] = {
        {"below the cap it is the capped value", 400, 24, 89.8315284119548},
        {"401 pixels at 1:50000 go past 90", 401, 24, 90.0561072329847},
        {"1000 pixels at 1:50000", 1000, 24, 224.578821029887},
        {"1000 pixels at 1:25000, half as many degrees", 1000, 23, 112.289410514944},
        {"negative values as before", -1000, 24, -224.578821029887},
    };
    // Wherever the true value is within 90, both functions must return the identical double, so
    // the capped form adds no rounding of its own.
    for (const Case& c : cases) {
        EXPECT_NEAR(PixelsToDegreesUncapped(c.pixels, c.index), c.expected, 1e-9) << c.what;
        if (c.expected <= 90.0) {
            EXPECT_EQ(PixelsToDegreesUncapped(c.pixels, c.index), PixelsToDegrees(c.pixels, c.index))
                << c.what;
        }
    }
}

TEST_F(ProjectionTest, GeoToViewFromASetOrigin)
{
    struct Case {
        const char* what;
        int units;
        double dLat;
        double dLon;
        int x;
        int y;
    };
    // Origin at 50N 10E, scale 1:1000 (index 15): 222.6 pixels per degree on screen.
    const Case cases[] = {
        {"1 degree east, half a degree south, on screen", 1, -0.5, 1.0, 222, 111},
        {"the same when printing: twips with y up", 20, -0.5, 1.0, 4452, -2226},
        {"west and north give negative screen values", 1, 0.5, -1.0, -222, -111},
        {"an offset of +0.7 pixels truncates to 0", 1, -0.7 / 222.6389815865, 0.7 / 222.6389815865, 0, 0},
        {"an offset of -0.7 pixels truncates to 0", 1, 0.7 / 222.6389815865, -0.7 / 222.6389815865, 0, 0},
    };
    ViewGeometry view{15, 400, 300};
    for (const Case& c : cases) {
        // The origin is set again before every case, so each case projects against 50 N 10 E
        // whatever the previous one did.
        view.originLat = 50.0;
        view.originLon = 10.0;
        view.unitsPerPixel = c.units;
        int x = 0, y = 0;
        GeoToView(view, 50.0 + c.dLat, 10.0 + c.dLon, &x, &y);
        EXPECT_EQ(x, c.x) << c.what;
        EXPECT_EQ(y, c.y) << c.what;
        // A projection against a set origin must never move it.
        EXPECT_EQ(view.originLat, 50.0) << c.what << ": a set origin stays";
    }
}

TEST_F(ProjectionTest, PrintingScalesScreenValuesByTwentyAndTurnsYUp)
{
    ViewGeometry view{12, 400, 300};
    for (double d : {0.01, 0.3, 1.7, -2.2}) {
        view.originLat = 10.0;
        view.originLon = 20.0;
        int sx = 0, sy = 0, px = 0, py = 0;
        view.unitsPerPixel = 1;
        GeoToView(view, 10.0 - d, 20.0 + d, &sx, &sy);
        view.unitsPerPixel = 20;
        GeoToView(view, 10.0 - d, 20.0 + d, &px, &py);
        // The tolerance is 20 because the screen value is truncated to whole pixels before it is
        // multiplied by 20, while the printing value is truncated only after scaling.
        EXPECT_NEAR(px, sx * 20, 20) << d;
        EXPECT_NEAR(py, -sy * 20, 20) << d;
    }
}

// Index 24 is 1:50000, about 4.453 pixels per degree. A longitude difference above 180 degrees has
// 360 taken off once. From origin -100, longitude 90 is 190 degrees east, so it is drawn at -170,
// left of the origin.
TEST_F(ProjectionTest, LongitudeDifferenceWrapsOnce)
{
    ViewGeometry view{24, 400, 300};
    auto xOf = [&](double originLon, double lon) {
        view.originLat = 0.0;
        view.originLon = originLon;
        int x = 0, y = 0;
        GeoToView(view, 0.0, lon, &x, &y);
        return x;
    };
    // 190 degrees east is drawn 170 degrees west, and the other way round.
    EXPECT_EQ(xOf(-100.0, 90.0), xOf(0.0, -170.0));
    EXPECT_EQ(xOf(100.0, -90.0), xOf(0.0, 170.0));
    EXPECT_LT(xOf(-100.0, 90.0), 0);
    // Exactly 180 degrees apart is left as it is, on either side.
    EXPECT_GT(xOf(-90.0, 90.0), 0);
    EXPECT_LT(xOf(90.0, -90.0), 0);
    EXPECT_EQ(xOf(-90.0, 90.0), -xOf(90.0, -90.0));
    // A difference of 600 degrees wraps only once, to 240.
    EXPECT_GT(xOf(0.0, 600.0), xOf(0.0, 179.0));
    EXPECT_EQ(xOf(0.0, 500.0), xOf(0.0, 140.0));
}

TEST_F(ProjectionTest, FirstProjectionChoosesTheOriginAtTheCentre)
{
    ViewGeometry view{15, 400, 300};
    ASSERT_FALSE(view.OriginIsSet());
    // An unset origin holds -300 on both axes.
    EXPECT_EQ(view.originLon, -300.0);
    EXPECT_EQ(view.originLat, -300.0);
    int x = 0, y = 0;
    GeoToView(view, 50.0, 10.0, &x, &y);
    EXPECT_TRUE(view.OriginIsSet());
    // The first position chosen lands at the half sizes, the centre of an 800x600 view.
    EXPECT_NEAR(x, 400, 1);
    EXPECT_NEAR(y, 300, 1);
    // Later positions are placed relative to it.
    GeoToView(view, 49.5, 11.0, &x, &y);
    EXPECT_NEAR(x, 400 + 222, 1);
    EXPECT_NEAR(y, 300 + 111, 1);

    // An origin pushed out of range is chosen again by the next position.
    view.originLon = 185.0;
    GeoToView(view, -20.0, -40.0, &x, &y);
    EXPECT_NEAR(x, 400, 1);
    EXPECT_NEAR(y, 300, 1);
    view.originLat = -90.0;
    GeoToView(view, 5.0, 5.0, &x, &y);
    // The origin latitude lies PixelsToDegrees(300, 15) = 1.347 degrees above the chosen position.
    // A latitude of -90 is treated as unset, just as 185 for longitude.
    EXPECT_NEAR(view.originLat, 5.0 + PixelsToDegrees(300, 15), 1e-9);
}

TEST_F(ProjectionTest, AnchoringKeepsTheCapWhereCentringDoesNot)
{
    // 1:50000 with half sizes of 600 x 450 pixels: both are beyond the 90 degree cap.
    ViewGeometry view{24, 600, 450};
    int x = 0, y = 0;
    GeoToView(view, -40.0, 30.0, &x, &y);
    EXPECT_EQ(view.originLon, 30.0 - 90.0);
    EXPECT_EQ(view.originLat, -40.0 + 90.0);
    EXPECT_EQ(x, 400) << "90 degrees are just over 400 pixels at this scale";
    EXPECT_EQ(y, 400);

    // CentreOn does not cap, so the same position lands at the true centre.
    CentreOn(view, -40.0, 30.0);
    GeoToView(view, -40.0, 30.0, &x, &y);
    EXPECT_NEAR(x, 600, 1);
    EXPECT_NEAR(y, 450, 1);
}

TEST_F(ProjectionTest, ViewToGeoAndCentreOn)
{
    ViewGeometry view{20, 300, 200};
    CentreOn(view, 40.0, -3.0);
    double lon = 0, lat = 0;
    ViewToGeo(view, 300, 200, &lon, &lat);
    EXPECT_NEAR(lon, -3.0, 1e-9);
    EXPECT_NEAR(lat, 40.0, 1e-9);
    ViewToGeo(view, 0, 0, &lon, &lat);
    // Pixel (0, 0) is the origin itself, with no arithmetic error.
    EXPECT_EQ(lon, view.originLon);
    EXPECT_EQ(lat, view.originLat);
    // No wrap of the result: that is the caller's business.
    view.originLon = 179.0;
    ViewToGeo(view, 100, 0, &lon, &lat);
    EXPECT_GT(lon, 180.0);

    // At 1:50000 every pixel counts, however far from the origin.
    ViewGeometry widest{24, 600, 450};
    widest.originLon = -170.0;
    widest.originLat = 60.0;
    for (int x : {300, 500, 900}) {
        ViewToGeo(widest, x, x, &lon, &lat);
        // At index 24 one pixel is 0.2246 degrees. Even 900 pixels (202 degrees) are converted
        // without the 90 degree cap.
        EXPECT_NEAR(lon, -170.0 + x * 0.224578821029887, 1e-9) << x;
        EXPECT_NEAR(lat, 60.0 - x * 0.224578821029887, 1e-9) << x;
    }
}

TEST_F(ProjectionTest, ZoomKeepsTheCentreAndClampsAtBothEnds)
{
    struct Case {
        const char* what;
        int from;
        int delta;
        int to;
    };
    // Index 0 (1:1) and index 24 (1:50000) are the ends. ZoomBy clamps the new index to them and
    // returns it.
    const Case cases[] = {
        {"zoom in towards 1:1", 15, -1, 14}, {"zoom out towards 1:50000", 15, +1, 16},
        {"zoom in at 1:1 stays", 0, -1, 0},  {"zoom out at 1:50000 stays", 24, +1, 24},
        {"zoom out from 1:1", 0, +1, 1},     {"zoom in from 1:50000", 24, -1, 23},
    };
    for (const Case& c : cases) {
        ViewGeometry view{c.from, 400, 300};
        CentreOn(view, 12.5, 45.25);
        const double lon0 = view.originLon, lat0 = view.originLat;
        EXPECT_EQ(ZoomBy(view, c.delta), c.to) << c.what;
        EXPECT_EQ(view.scaleIndex, c.to) << c.what;
        double lon = 0, lat = 0;
        ViewToGeo(view, 400, 300, &lon, &lat);
        EXPECT_NEAR(lon, 45.25, 1e-9) << c.what;
        EXPECT_NEAR(lat, 12.5, 1e-9) << c.what;
        // When the index is clamped, the origin must not move at all, not even by rounding.
        if (c.from == c.to) {
            EXPECT_NEAR(view.originLon, lon0, 1e-9) << c.what;
            EXPECT_NEAR(view.originLat, lat0, 1e-9) << c.what;
        }
    }
}

TEST_F(ProjectionTest, ZoomWithoutAnOriginKeepsItUnset)
{
    ViewGeometry view{5, 400, 300};
    // A view with no origin has no centre to keep, so zooming must leave it unset.
    ZoomBy(view, +1);
    ZoomBy(view, -1);
    EXPECT_FALSE(view.OriginIsSet());
}

TEST_F(ProjectionTest, PanMovesTheMapWithTheMouse)
{
    ViewGeometry view{15, 400, 300};
    CentreOn(view, 10.0, 10.0);
    const double lon0 = view.originLon, lat0 = view.originLat;
    int x0 = 0, y0 = 0;
    GeoToView(view, 10.2, 10.3, &x0, &y0);
    PanBy(view, 100, 0);
    // Dragging 100 pixels right moves the origin west by PixelsToDegrees(100, 15) = 0.449 degrees,
    // so the map follows the mouse.
    EXPECT_NEAR(lon0 - view.originLon, PixelsToDegrees(100, 15), 1e-12);
    EXPECT_LT(lon0 - view.originLon, 0.45);
    EXPECT_EQ(view.originLat, lat0);
    int x = 0, y = 0;
    GeoToView(view, 10.2, 10.3, &x, &y);
    EXPECT_NEAR(x, x0 + 100, 1);
    EXPECT_EQ(y, y0);
    PanBy(view, -30, 40);
    GeoToView(view, 10.2, 10.3, &x, &y);
    EXPECT_NEAR(x, x0 + 70, 1);
    EXPECT_NEAR(y, y0 + 40, 1);
}

// CentreOn at 170 E with a 400 pixel half width puts the origin at 170 - 89.8 = 80.2. Panning
// -1000 pixels adds 224.6 degrees to that, about 305, which counts as unset.
TEST_F(ProjectionTest, DraggingPastTheDateLineReanchorsOnTheNextProjection)
{
    ViewGeometry view{24, 400, 300};
    CentreOn(view, 0.0, 170.0);
    PanBy(view, -1000, 0); // over 224 degrees further east: the origin leaves the valid range
    EXPECT_FALSE(view.OriginIsSet());
    int x = 0, y = 0;
    GeoToView(view, 1.0, 2.0, &x, &y);
    EXPECT_TRUE(view.OriginIsSet());
    EXPECT_NEAR(x, 400, 1);
}

TEST_F(ProjectionTest, WildCoordinatesStayWithinIntRange)
{
    // At 1:1 there are about 222639 pixels per degree. A coordinate of 1e300 must come out as a
    // large positive value rather than overflowing to a negative int.
    ViewGeometry view{0, 400, 300};
    view.originLat = 0.0;
    view.originLon = 0.0;
    int x = 0, y = 0;
    GeoToView(view, -1e300, 1e300, &x, &y);
    EXPECT_GT(x, 1 << 29);
    EXPECT_GT(y, 1 << 29);
    // A NaN latitude yields a y of 0.
    GeoToView(view, std::nan(""), 0.0, &x, &y);
    EXPECT_EQ(y, 0);
}

} // namespace

namespace {

struct LatLon {
    double latitude;
    double longitude;
};

// GeoToViewEach must give each index the same pixels as projecting the run one by one, and must
// leave the same origin. The run holds NaN, a longitude past 180, a point near the pole and wild
// values. Starting at 0 or 1 lets either the NaN entry or an ordinary point choose the origin.
TEST_F(ProjectionTest, ProjectingARunGivesWhatProjectingEachGives)
{
    const LatLon run[] = {{std::nan(""), 5.0}, {10.0, 20.0},       {10.5, 200.5},   {-10.0, -175.0},
                          {89.0, 179.9},       {10.0, 20.0000001}, {-1e300, 1e300}, {0.0, 0.0}};
    for (int units : {1, 20})
        for (int index : {0, 15, 24})
            for (int first : {0, 1}) {
                ViewGeometry view{index, 640, 480};
                // n counts the entries after the skipped first one.
                const int n = static_cast<int>(std::size(run)) - first;
                view.unitsPerPixel = units;
                std::vector<std::pair<int, int>> each, together(n);
                view.ResetOrigin();
                for (int j = 0; j < n; ++j) {
                    int x = 0, y = 0;
                    GeoToView(view, run[first + j].latitude, run[first + j].longitude, &x, &y);
                    each.emplace_back(x, y);
                }
                const double lon = view.originLon, lat = view.originLat;
                view.ResetOrigin();
                GeoToViewEach(view, run + first, n, [&](int j, int x, int y) { together[j] = {x, y}; });
                EXPECT_EQ(each, together) << units << " " << index << " " << first;
                EXPECT_EQ(view.originLon, lon);
                EXPECT_EQ(view.originLat, lat);
            }
}

} // namespace

namespace {

// Doubles that agree but for rounding of the conversions.
constexpr double kRounding = 1e-9;

// A longitude difference as the map sees it: the same meridian differs by 0.
double LonDifference(double a, double b)
{
    // std::remainder brings the difference into [-180, 180], so 359.9 and -0.1 differ by 0.2.
    return std::remainder(a - b, 360.0);
}

// When the first position would put the top edge past 90, the origin latitude stops just below the
// pole. At 1:25000 there are 8.906 pixels per degree, and 400 pixels above 66.5 N would reach 111
// degrees. That first point is then drawn at y = (90 - 66.5) * 8.906 = 209.
TEST_F(ProjectionTest, AnchoringPastThePoleOrTheDateLineLeavesAnOriginForTheWholePass)
{
    struct Case {
        const char* what;
        int index;
        double halfWidth;
        double halfHeight;
        double lat;
        double lon;
    };
    const Case cases[] = {
        {"1:25000 in 1000x800, first item at 66.5 N", 23, 500, 400, 66.5, 25.0},
        {"1:50000 in 800x600, first item in central Europe", 24, 400, 300, 46.0, 20.0},
        {"1:50000 in 1280x1000, first item far west: longitude wraps", 24, 640, 500, 10.0, -170.0},
        {"1:15000 in 1280x800, northern Russia", 21, 640, 400, 68.0, 60.0},
    };
    for (const Case& c : cases) {
        ViewGeometry view{c.index, c.halfWidth, c.halfHeight};
        int x = 0, y = 0;
        GeoToView(view, c.lat, c.lon, &x, &y);
        ASSERT_TRUE(view.OriginIsSet()) << c.what;
        EXPECT_LT(view.originLat, 90.0) << c.what;
        EXPECT_GT(view.originLat, 90.0 - 1e-12) << c.what << ": the top edge stops just below the pole";
        const double lon0 = view.originLon, lat0 = view.originLat;
        // Every later position is placed against that origin, never re-anchored on.
        int x2 = 0, y2 = 0;
        GeoToView(view, c.lat - 10.0, c.lon + 5.0, &x2, &y2);
        EXPECT_EQ(view.originLon, lon0) << c.what;
        EXPECT_EQ(view.originLat, lat0) << c.what;
        // Pixels per degree are worked out here from the scale denominator, independently of the
        // code under test.
        const double perDegree = 111319.490793273573 / (ScaleDenominator(c.index) * 0.5);
        EXPECT_NEAR(x2 - x, 5.0 * perDegree, 1.0) << c.what;
        EXPECT_NEAR(y2 - y, 10.0 * perDegree, 1.0) << c.what;
        EXPECT_NEAR(y, (90.0 - c.lat) * perDegree, 1.0) << c.what;
    }
}

TEST_F(ProjectionTest, ZoomingOutToTheEndAndBackReturnsTheCentreAtEveryWindowSize)
{
    const std::pair<double, double> halves[] = {{200, 150}, {400, 300}, {500, 400}, {640, 500}, {960, 600}};
    const std::pair<double, double> centres[] = {{46.0, 20.0}, {66.5, 25.0},   {-40.0, -170.0},
                                                 {0.0, 179.5}, {80.0, -100.0}, {-85.0, 5.0}};
    for (auto [halfWidth, halfHeight] : halves)
        for (auto [lat, lon] : centres)
            for (int start : {15, 19, 21, 23}) {
                SCOPED_TRACE(testing::Message() << halfWidth * 2 << "x" << halfHeight * 2 << " centred on "
                                                << lat << "," << lon << " from index " << start);
                ViewGeometry view{start, halfWidth, halfHeight};
                CentreOn(view, lat, lon);
                const double lon0 = view.originLon, lat0 = view.originLat;
                // Zooms out one step at a time until the last index.
                for (int i = start; i < SCALE_COUNT - 1; ++i) {
                    ZoomBy(view, +1);
                    ASSERT_TRUE(view.OriginIsSet());
                    // The centre stays put unless the top edge had to stop at the pole.
                    double cLon = 0, cLat = 0;
                    ViewToGeo(view, int(halfWidth), int(halfHeight), &cLon, &cLat);
                    // This is where the top edge would be if nothing capped it. At or beyond 90
                    // degrees the centre latitude shifts and the origin latitude is pinned at the
                    // pole instead.
                    const double wantedTop =
                        lat + halfHeight * ScaleDenominator(view.scaleIndex) * 0.5 / 111319.490793273573;
                    if (wantedTop < 90.0) {
                        EXPECT_NEAR(cLat, lat, kRounding);
                    } else {
                        EXPECT_NEAR(view.originLat, 90.0, 1e-12);
                    }
                    // The longitude of the centre must hold at every step, modulo 360, whatever
                    // the latitude does.
                    EXPECT_NEAR(
                        LonDifference(view.originLon + PixelsToDegreesUncapped(halfWidth, view.scaleIndex),
                                      lon),
                        0.0, kRounding);
                }
                while (view.scaleIndex > start)
                    ZoomBy(view, -1);
                // Zooming back in to the starting index must restore the first origin within
                // rounding.
                EXPECT_NEAR(LonDifference(view.originLon, lon0), 0.0, kRounding);
                EXPECT_NEAR(view.originLat, lat0, kRounding);
            }
}

TEST_F(ProjectionTest, ZoomAboutAPixelKeepsTheOriginValid)
{
    ViewGeometry unset{5, 400, 300};
    // Zooming about a pixel with no origin must leave the origin unset.
    ZoomAbout(unset, +1, 10, 10);
    ZoomAbout(unset, -1, 790, 590);
    EXPECT_FALSE(unset.OriginIsSet());
    EXPECT_EQ(unset.scaleIndex, 5);

    // Zoomed out about the bottom edge near the pole: the top edge would pass it and stops there.
    ViewGeometry pole{21, 400, 300};
    CentreOn(pole, 80.0, 10.0);
    // The bottom-edge pixel stays fixed while the scale grows. The top edge would therefore pass
    // the pole, and the origin latitude becomes exactly TOP_EDGE_LIMIT.
    EXPECT_EQ(ZoomAbout(pole, +1, 400, 599), 22);
    ASSERT_TRUE(pole.OriginIsSet());
    EXPECT_EQ(pole.originLat, TOP_EDGE_LIMIT);

    // Across the date line the origin wraps and the position under the pixel stays.
    ViewGeometry east{21, 400, 300};
    CentreOn(east, 0.0, -170.0);
    double lon0 = 0, lat0 = 0;
    ViewToGeo(east, 700, 300, &lon0, &lat0);
    // Pixel 700 lies right of the centre at 170 W. Zooming out pushes the origin west past -180,
    // yet the longitude under that pixel must match modulo 360.
    ZoomAbout(east, +1, 700, 300);
    ASSERT_TRUE(east.OriginIsSet());
    double lon = 0, lat = 0;
    ViewToGeo(east, 700, 300, &lon, &lat);
    EXPECT_NEAR(LonDifference(lon, lon0), 0.0, kRounding);
    EXPECT_NEAR(lat, lat0, kRounding);
}

TEST_F(ProjectionTest, DraggingTheMapDownPastThePoleStopsItsTopEdgeThere)
{
    ViewGeometry view{21, 500, 400};
    CentreOn(view, 60.0, 30.0);
    ASSERT_LT(view.originLat, 90.0);
    // At index 21 the 400 pixel drag down would put the top edge 24 degrees past the pole. The
    // origin latitude stops at 90 instead.
    PanBy(view, 20, 400); // the top edge would go 24 degrees past the pole
    ASSERT_TRUE(view.OriginIsSet());
    EXPECT_NEAR(view.originLat, 90.0, 1e-12);
    // The extra 20 pixels right add to the 500 pixel half width, so the origin lies
    // PixelsToDegreesUncapped(520, 21) west of 30 E.
    EXPECT_NEAR(view.originLon, 30.0 - PixelsToDegreesUncapped(520, 21), kRounding);
    // Zooming from there keeps the centre the drag left, not the one before it.
    double cLon = 0, cLat = 0;
    ViewToGeo(view, 500, 400, &cLon, &cLat);
    // Zooming in and back out must keep the centre left by the clamped drag, not the earlier
    // centre at 60 N.
    ZoomBy(view, -1);
    ZoomBy(view, +1);
    double lon = 0, lat = 0;
    ViewToGeo(view, 500, 400, &lon, &lat);
    EXPECT_NEAR(lon, cLon, kRounding);
    EXPECT_NEAR(lat, cLat, kRounding);
}

} // namespace
