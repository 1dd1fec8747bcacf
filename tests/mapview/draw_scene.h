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
    auto clampPosition = [](double& la, double& lo) {
        la = std::clamp(la, -89.0, 89.0);
        lo = std::clamp(lo, -179.0, 179.0);
    };

    store.nWaypoints = size.waypoints;
    for (int i = 0; i < size.waypoints; ++i) {
        Waypoint& w = store.waypoints[i];
        w = Waypoint{};
        std::snprintf(w.name, NAME_SIZE, "%c%04d", prefix, i);
        w.latitude = lat(random);
        w.longitude = lon(random);
        w.visible = 1;
    }
    store.nRoutes = size.routes;
    for (int i = 0; i < size.routes; ++i) {
        Route& r = store.routes[i];
        std::memset(&r, 0, sizeof r);
        std::snprintf(r.name, NAME_SIZE, "R%c%03d", prefix, i);
        r.pointCount = size.routePoints;
        r.visible = 1;
        double la = lat(random), lo = lon(random);
        for (int j = 0; j < size.routePoints; ++j) {
            r.points[j].latitude = la;
            r.points[j].longitude = lo;
            la += routeStep(random);
            lo += routeStep(random);
            clampPosition(la, lo);
        }
    }
    store.nTracks = size.tracks;
    for (int i = 0; i < size.tracks; ++i) {
        Track& t = store.tracks[i];
        std::memset(&t, 0, sizeof t);
        std::snprintf(t.name, NAME_SIZE, "T%c%03d", prefix, i);
        t.pointCount = size.trackPoints;
        t.visible = 1;
        double la = lat(random), lo = lon(random);
        for (int j = 0; j < size.trackPoints; ++j) {
            t.points[j].latitude = la;
            t.points[j].longitude = lo;
            la += trackStep(random);
            lo += trackStep(random);
            clampPosition(la, lo);
        }
    }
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
