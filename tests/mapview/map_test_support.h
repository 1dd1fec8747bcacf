// Helpers shared by the map view tests: a clean slate of stores and projection, and small records.
#pragma once

#include "mapview/projection.h"
#include "store/stores.h"

#include <gtest/gtest.h>

#include <cstring>

// Every map test starts with empty stores, no origin and screen units.
class MapTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ClearAllStores();
        ResetOrigin();
        g_nUnitsPerPixel = 1;
    }
    void TearDown() override
    {
        ClearAllStores();
        ResetOrigin();
        g_nUnitsPerPixel = 1;
    }
};

template <typename Store>
inline Waypoint& AddWaypoint(Store& store, const char* name, double lat, double lon, int32_t visible = 1)
{
    Waypoint& w = store.waypoints[store.nWaypoints++];
    w = Waypoint{};
    std::strncpy(w.name, name, NAME_SIZE);
    w.latitude = lat;
    w.longitude = lon;
    w.visible = visible;
    return w;
}

template <typename Store>
inline Track& AddTrack(Store& store, const char* name,
                       std::initializer_list<std::pair<double, double>> points, int32_t visible = 1)
{
    Track& t = store.tracks[store.nTracks++];
    std::memset(&t, 0, sizeof t);
    std::strncpy(t.name, name, NAME_SIZE);
    for (auto [lat, lon] : points) {
        t.points[t.pointCount].latitude = lat;
        t.points[t.pointCount].longitude = lon;
        ++t.pointCount;
    }
    t.visible = visible;
    return t;
}

template <typename Store>
inline Route& AddRoute(Store& store, const char* name,
                       std::initializer_list<std::pair<double, double>> points, int32_t visible = 1)
{
    Route& r = store.routes[store.nRoutes++];
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.name, name, NAME_SIZE);
    for (auto [lat, lon] : points) {
        r.points[r.pointCount].latitude = lat;
        r.points[r.pointCount].longitude = lon;
        ++r.pointCount;
    }
    r.visible = visible;
    return r;
}
