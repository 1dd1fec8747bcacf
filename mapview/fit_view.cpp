/*
 * Finds the view that shows every ticked item. Positions are gathered from both stores, the
 * handset store under a shared lock on its mutex, and ExtentOf reduces them to a latitude band and
 * the shortest longitude arc. FitView then starts at the first scale index whose pixels hold that
 * extent and moves to later indexes while waypoint labels spill past the margin, or while the pole
 * holds the top edge and the southern items fall outside. Pixel sizes at each index come from
 * PixelsFor, with FIT_MARGIN kept on every side.
 */
#include "mapview/fit_view.h"

#include "store/stores.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace {

template <typename Store> void CollectTicked(const Store& store, std::vector<std::pair<double, double>>& out)
{
    for (int i = 0; i < store.nWaypoints && i < MAX_WAYPOINTS; ++i)
        if (store.waypoints[i].visible == 1)
            out.emplace_back(store.waypoints[i].latitude, store.waypoints[i].longitude);
    // Shared by tracks and routes. Both the record count and each pointCount are clamped to the
    // array capacities, so an out-of-range count reads no further than the arrays.
    auto paths = [&out](const auto* records, int count, int capacity, int maxPoints) {
        for (int i = 0; i < count && i < capacity; ++i) {
            const auto& r = records[i];
            const int n = std::clamp<int>(r.pointCount, 0, maxPoints);
            if (r.visible != 1 || n < 2)
                continue;
            for (int j = 0; j < n; ++j)
                out.emplace_back(r.points[j].latitude, r.points[j].longitude);
        }
    };
    paths(store.tracks, store.nTracks, MAX_TRACKS, MAX_TRACK_POINTS);
    paths(store.routes, store.nRoutes, MAX_ROUTES, MAX_ROUTE_POINTS);
}

double PixelsFor(double degrees, int scaleIndex)
{
    // Linear in degrees, so PixelsFor(1.0, i) is the pixels per degree at index i.
    return degrees * projection_detail::kPixelsPerDegreeNumerator / (ScaleDenominator(scaleIndex) * 0.02);
}

template <typename Store>
void CollectLabels(const Store& store, const std::function<LabelBox(const char*)>& boxOf,
                   std::vector<FitLabel>& out)
{
    for (int i = 0; i < store.nWaypoints && i < MAX_WAYPOINTS; ++i) {
        const Waypoint& w = store.waypoints[i];
        if (w.visible != 1)
            continue;
        const LabelBox box = boxOf(w.name);
        // A box with no width or height is kept out, as LabelBox defines it as no label.
        if (box.right > box.left && box.bottom > box.top)
            out.push_back({w.latitude, w.longitude, box});
    }
}

// Degrees east of the extent's west end, within its arc.
double EastOfWest(const GeoExtent& extent, double lon)
{
    // fmod keeps the sign of lon - west, hence the +360. For example, with west 170 and lon -175,
    // fmod(-345, 360) is -345, and adding 360 gives 15 degrees east.
    double east = std::fmod(lon - extent.west, 360.0);
    if (east < 0)
        east += 360.0;
    return std::min(east, extent.lonSpan);
}

// Whether the positions and labels fit the view at a scale, and where its centre then lies: the middle
// of what they cover together, in pixels from the extent's north-west corner.
bool FitsWithLabels(const ViewGeometry& view, const GeoExtent& extent, const std::vector<FitLabel>& labels,
                    int scaleIndex, double* lat, double* lon)
{
    const double perDegree = PixelsFor(1.0, scaleIndex);
    // The box starts as the extent's own rectangle at this scale, in pixels from its north-west
    // corner. Each label box, placed at its point, may push left or top below zero.
    double left = 0, top = 0;
    double right = extent.lonSpan * perDegree, bottom = (extent.north - extent.south) * perDegree;
    for (const FitLabel& label : labels) {
        const double x = EastOfWest(extent, label.longitude) * perDegree;
        const double y = (extent.north - label.latitude) * perDegree;
        left = std::min(left, x + label.box.left);
        right = std::max(right, x + label.box.right);
        top = std::min(top, y + label.box.top);
        bottom = std::max(bottom, y + label.box.bottom);
    }
    *lon = extent.west + (left + right) / 2.0 / perDegree;
    // A centre past the 180th meridian wraps back: west 170 plus 15 degrees is 185, which becomes
    // -175.
    if (*lon >= 180.0)
        *lon -= 360.0;
    *lat = extent.north - (top + bottom) / 2.0 / perDegree;
    const double width = std::max(0.0, 2.0 * view.halfWidth - 2.0 * FIT_MARGIN);
    const double height = std::max(0.0, 2.0 * view.halfHeight - 2.0 * FIT_MARGIN);
    // The room excludes the margin on both sides and is floored at zero, so a tiny view never
    // gives a negative size.
    return right - left <= width && bottom - top <= height;
}

} // namespace

GeoExtent ExtentOf(std::vector<std::pair<double, double>> positions)
{
    GeoExtent extent;
    // No positions leave the default extent, with empty still true.
    if (positions.empty())
        return extent;
    extent.empty = false;
    extent.south = extent.north = positions[0].first;
    std::vector<double> lons;
    lons.reserve(positions.size());
    for (const auto& [lat, lon] : positions) {
        extent.south = std::min(extent.south, lat);
        extent.north = std::max(extent.north, lat);
        // Into -180 .. 180, as the map wraps them.
        lons.push_back(lon < -180.0 ? lon + 360.0 : lon > 180.0 ? lon - 360.0 : lon);
    }
    std::sort(lons.begin(), lons.end());
    // The arc leaves out the widest gap between neighbours; the gap across the 180th meridian is
    // preferred on a tie, so that ordinary groups run from their west to their east end.
    double widest = lons.front() + 360.0 - lons.back();
    extent.west = lons.front();
    for (size_t i = 1; i < lons.size(); ++i) {
        // The strict comparison keeps the gap across the meridian on a tie.
        if (lons[i] - lons[i - 1] > widest) {
            widest = lons[i] - lons[i - 1];
            extent.west = lons[i];
        }
    }
    extent.lonSpan = 360.0 - widest;
    return extent;
}

std::vector<FitLabel> TickedLabels(const std::function<LabelBox(const char* name)>& boxOf)
{
    std::vector<FitLabel> labels;
    CollectLabels(g_localStore, boxOf, labels);
    // Only the handset store is read under its shared lock; the local store is read without one.
    std::shared_lock lock(g_handsetStoreMutex);
    CollectLabels(g_handsetStore, boxOf, labels);
    return labels;
}

GeoExtent TickedItemsExtent()
{
    std::vector<std::pair<double, double>> positions;
    CollectTicked(g_localStore, positions);
    {
        // The lock covers only the collection, so ExtentOf runs unlocked.
        std::shared_lock lock(g_handsetStoreMutex);
        CollectTicked(g_handsetStore, positions);
    }
    return ExtentOf(std::move(positions));
}

int FitScaleIndex(const ViewGeometry& view, double latSpan, double lonSpan)
{
    const double width = std::max(0.0, 2.0 * view.halfWidth - 2.0 * FIT_MARGIN);
    const double height = std::max(0.0, 2.0 * view.halfHeight - 2.0 * FIT_MARGIN);
    for (int i = 0; i < SCALE_COUNT; ++i)
        if (PixelsFor(lonSpan, i) <= width && PixelsFor(latSpan, i) <= height)
            return i;
    return SCALE_COUNT - 1;
}

int FitView(ViewGeometry& view, const GeoExtent& extent, const std::vector<FitLabel>& labels)
{
    if (extent.empty)
        return view.scaleIndex;
    // The loop ends only by break. At the last index the continue cannot apply and both later
    // tests break, so it stops there at the latest.
    for (int i = FitScaleIndex(view, extent.north - extent.south, extent.lonSpan);; ++i) {
        double lat = 0, lon = 0;
        // Labels reach beyond the positions: a smaller scale until they fit too.
        if (!FitsWithLabels(view, extent, labels, i, &lat, &lon) && i < SCALE_COUNT - 1)
            continue;
        view.scaleIndex = i;
        CentreOn(view, lat, lon);
        if (!view.TopEdgeHeld())
            break;
        // The top of the view stopped at the pole: a smaller scale is taken if the southernmost items
        // then drop out.
        const double bottom =
            view.originLat - PixelsToDegreesUncapped(2.0 * view.halfHeight - FIT_MARGIN, view.scaleIndex);
        // bottom is the latitude FIT_MARGIN pixels above the view's lower edge, counted down from
        // originLat. Once it reaches the extent's south, this scale stands.
        if (bottom <= extent.south || i == SCALE_COUNT - 1)
            break;
    }
    return view.scaleIndex;
}
