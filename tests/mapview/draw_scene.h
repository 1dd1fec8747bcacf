// Scenes for the draw pass: both stores filled with random walks, shared by the pixel tests and
// the draw benchmark.
#pragma once

#include "store/stores.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

struct DrawSceneSize {
    int waypoints = MAX_WAYPOINTS;
    int routes = MAX_ROUTES;
    int routePoints = MAX_ROUTE_POINTS;
    int tracks = MAX_TRACKS;
    int trackPoints = MAX_TRACK_POINTS;
    // Where the walks start and the waypoints lie: a box around (0, 0) of these half sizes.
    double latSpan = 80.0;
    double lonSpan = 170.0;
};

namespace drawscene {

template <typename Store>
void Fill(Store& store, const DrawSceneSize& size, std::mt19937& random, char prefix)
{
    std::uniform_real_distribution<double> lat(-size.latSpan, size.latSpan);
    std::uniform_real_distribution<double> lon(-size.lonSpan, size.lonSpan);
    std::uniform_real_distribution<double> trackStep(-0.01, 0.01);
    std::uniform_real_distribution<double> routeStep(-0.1, 0.1);

    store.nWaypoints = size.waypoints;
    for (int i = 0; i < size.waypoints; ++i) {
        Waypoint& w = store.waypoints[i];
        w = Waypoint{};
        std::snprintf(w.name, NAME_SIZE, "%c%04d", prefix, i);
        w.latitude = lat(random);
        w.longitude = lon(random);
        w.visible = 1;
    }
    // Routes and tracks are walks from a random start; tracks take smaller steps.
    auto fillPaths = [&](auto* paths, int count, int pointsEach, char letter, auto& step) {
        for (int i = 0; i < count; ++i) {
            auto& p = paths[i];
            std::memset(&p, 0, sizeof p);
            std::snprintf(p.name, NAME_SIZE, "%c%c%03d", letter, prefix, i);
            p.pointCount = pointsEach;
            p.visible = 1;
            double la = lat(random), lo = lon(random);
            for (int j = 0; j < pointsEach; ++j) {
                p.points[j].latitude = la;
                p.points[j].longitude = lo;
                la = std::clamp(la + step(random), -89.0, 89.0);
                lo = std::clamp(lo + step(random), -179.0, 179.0);
            }
        }
    };
    store.nRoutes = size.routes;
    fillPaths(store.routes, size.routes, size.routePoints, 'R', routeStep);
    store.nTracks = size.tracks;
    fillPaths(store.tracks, size.tracks, size.trackPoints, 'T', trackStep);
}

} // namespace drawscene

// Clears both stores and fills them; every record visible.
inline void FillDrawScene(const DrawSceneSize& size, unsigned seed)
{
    ClearAllStores();
    std::mt19937 random(seed);
    drawscene::Fill(g_localStore, size, random, 'L');
    drawscene::Fill(g_handsetStore, size, random, 'H');
}
