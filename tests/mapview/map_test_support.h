// Helpers shared by the map view tests: a clean slate of stores and projection, and small records.
#pragma once

#include "mapview/projection.h"
#include "store/stores.h"

#include <gtest/gtest.h>

#include <cstring>

// Every map test starts with empty stores.
class MapTest : public ::testing::Test {
  protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

  private:
    static void Reset()
    {
        ClearAllStores();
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

// Routes and tracks are filled alike: a name, points given as (latitude, longitude) pairs.
template <typename Path>
inline Path& FillPath(Path& path, const char* name, std::initializer_list<std::pair<double, double>> points,
                      int32_t visible)
{
    std::memset(&path, 0, sizeof path);
    std::strncpy(path.name, name, NAME_SIZE);
    for (auto [lat, lon] : points) {
        path.points[path.pointCount].latitude = lat;
        path.points[path.pointCount].longitude = lon;
        ++path.pointCount;
    }
    path.visible = visible;
    return path;
}

template <typename Store>
inline Track& AddTrack(Store& store, const char* name,
                       std::initializer_list<std::pair<double, double>> points, int32_t visible = 1)
{
    return FillPath(store.tracks[store.nTracks++], name, points, visible);
}

template <typename Store>
inline Route& AddRoute(Store& store, const char* name,
                       std::initializer_list<std::pair<double, double>> points, int32_t visible = 1)
{
    return FillPath(store.routes[store.nRoutes++], name, points, visible);
}
