// "Показать всё": the largest scale of the table at which every ticked item fits, centred on them.
#include "map_test_support.h"
#include "mapview/fit_view.h"

#include <cmath>

namespace {

using FitViewTest = MapTest;

// A view of 400 x 300 pixels: 392 x 292 of them hold positions once the margin is kept.
// On screen a degree takes 222638.98 / S pixels at scale 1:S.
TEST_F(FitViewTest, PicksTheLargestScaleAtWhichTheSpreadFits)
{
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> positions;
        int index;
        bool centred = true;
    };
    const Case cases[] = {
        {"one point: 1:1", {{50.0, 10.0}}, 0},
        {"0.001 degrees across: 223 px at 1:1", {{50.0, 10.0}, {50.0, 10.001}}, 0},
        {"0.002 degrees down: 445 px at 1:1, 223 at 1:2", {{50.0, 10.0}, {50.002, 10.0}}, 1},
        {"0.01 degrees across: 445 px at 1:5, 223 at 1:10", {{0.0, 0.0}, {0.0, 0.01}}, 3},
        {"1 degree across: 297 px at 1:750", {{10.0, 20.0}, {10.0, 21.0}}, 14},
        {"1 degree down needs 1:1000 (223 px), 1:750 gives 297", {{10.0, 20.0}, {11.0, 20.0}}, 15},
        {"the wider axis decides", {{10.0, 20.0}, {10.5, 30.0}}, 20},
        {"across the 180th meridian: 1 degree, not 359", {{-5.0, 179.5}, {-5.0, -179.5}}, 14},
        {"three around the meridian, 0.3 degrees: 334 px at 1:200",
         {{0.0, 179.8}, {0.0, -179.9}, {0.0, 179.9}},
         9},
        {"wider than 1:50000 shows: the last scale", {{0.0, -60.0}, {0.0, 60.0}}, 24},
        {"far north and wide: the view's top stops at the pole, below it they show",
         {{85.0, 0.0}, {85.0, 40.0}},
         23,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewGeometry view{7, 200.0, 150.0};
        const GeoExtent extent = ExtentOf(c.positions);
        ASSERT_FALSE(extent.empty);
        EXPECT_EQ(FitView(view, extent), c.index);
        EXPECT_EQ(view.scaleIndex, c.index);
        // An origin the map takes for not set would be chosen afresh by the first item drawn.
        ASSERT_TRUE(view.OriginIsSet());
        if (c.index == SCALE_COUNT - 1)
            continue;
        // Every position lies inside the view, clear of its edges by the margin.
        int minX = 1 << 30, maxX = -(1 << 30), minY = 1 << 30, maxY = -(1 << 30);
        for (const auto& [lat, lon] : c.positions) {
            int x = 0, y = 0;
            GeoToView(view, lat, lon, &x, &y);
            EXPECT_GE(x, FIT_MARGIN - 1);
            EXPECT_LE(x, 400 - FIT_MARGIN);
            EXPECT_GE(y, FIT_MARGIN - 1);
            EXPECT_LE(y, 300 - FIT_MARGIN);
            minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y),
            maxY = std::max(maxY, y);
        }
        // Centred on them: the middle of their box is the middle of the view.
        EXPECT_NEAR((minX + maxX) / 2.0, 200.0, 1.0);
        if (c.centred) {
            EXPECT_NEAR((minY + maxY) / 2.0, 150.0, 1.0);
        }
    }
}

TEST_F(FitViewTest, OnlyWhatTheMapDrawsCounts)
{
    // Ticked: a waypoint and a two-point track of the PC, a handset route; everything else hidden.
    AddWaypoint(g_localStore, "A", 10.0, 20.0);
    AddWaypoint(g_localStore, "HIDDEN", 80.0, 100.0, 0);
    AddWaypoint(g_handsetStore, "TWO", -80.0, -100.0, 2); // only visible == 1 is drawn
    AddTrack(g_localStore, "T", {{10.5, 20.0}, {10.0, 20.5}});
    AddTrack(g_localStore, "ONE", {{-70.0, 0.0}}); // a single point draws nothing
    AddRoute(g_handsetStore, "R", {{9.5, 19.5}, {9.75, 19.75}});
    AddRoute(g_handsetStore, "OFF", {{60.0, 60.0}, {61.0, 61.0}}, 0);
    const GeoExtent extent = TickedItemsExtent();
    ASSERT_FALSE(extent.empty);
    EXPECT_DOUBLE_EQ(extent.south, 9.5);
    EXPECT_DOUBLE_EQ(extent.north, 10.5);
    EXPECT_DOUBLE_EQ(extent.west, 19.5);
    EXPECT_DOUBLE_EQ(extent.lonSpan, 1.0);

    ClearAllStores();
    AddWaypoint(g_localStore, "HIDDEN", 80.0, 100.0, 0);
    EXPECT_TRUE(TickedItemsExtent().empty);
    // Nothing to show: the view stays as it was.
    ViewGeometry view{5, 200.0, 150.0};
    CentreOn(view, 1.0, 2.0);
    const double lon = view.originLon, lat = view.originLat;
    EXPECT_EQ(FitView(view, TickedItemsExtent()), 5);
    EXPECT_EQ(view.originLon, lon);
    EXPECT_EQ(view.originLat, lat);
}

} // namespace
