// The view that shows every ticked item of both stores: the largest scale of the table at which they
// all fit, centred on them. No Qt.
#pragma once

#include "mapview/projection.h"

#include <functional>
#include <utility>
#include <vector>

// Pixels kept between the outermost positions and the edges of the view, so that their circles
// (radius 3) show whole.
constexpr int FIT_MARGIN = 4;

// Where a set of positions lies. Longitudes as the shortest arc that holds them all, so items on
// both sides of the 180th meridian are one group.
struct GeoExtent {
    bool empty = true;
    double south = 0.0;
    double north = 0.0;
    double west = 0.0;    // where the arc starts, in -180 .. 180
    double lonSpan = 0.0; // degrees east of west
};

// positions: (latitude, longitude) pairs.
GeoExtent ExtentOf(std::vector<std::pair<double, double>> positions);
// The positions the map draws for ticked records (visible exactly 1) of both stores: waypoints, and
// every vertex of routes and tracks of two points or more (fewer draw nothing).
GeoExtent TickedItemsExtent();

// What a waypoint's label covers beside its point, in pixels from the point (x to the right, y down;
// right and bottom just past the last pixel). An empty box (right <= left) is no label.
struct LabelBox {
    int left = 0, top = 0, right = 0, bottom = 0;
};
struct FitLabel {
    double latitude = 0.0;
    double longitude = 0.0;
    LabelBox box;
};
// The labels of the ticked waypoints of both stores; boxOf tells the box of a name (Windows-1251) as
// the map draws it, which the map's font decides.
std::vector<FitLabel> TickedLabels(const std::function<LabelBox(const char* name)>& boxOf);

// The smallest scale index whose view holds spans of latSpan and lonSpan degrees within the margin;
// the last index when none does.
int FitScaleIndex(const ViewGeometry& view, double latSpan, double lonSpan);
// Takes the fitting scale into view.scaleIndex and centres the view on the extent; returns the index.
// The labels, if given, must show whole too: the view is made to hold them within the margin, and
// is centred on what the positions and labels cover together. An empty extent changes nothing.
int FitView(ViewGeometry& view, const GeoExtent& extent, const std::vector<FitLabel>& labels = {});
