// What lies under a pixel of the map: which store, which kind of item, and where in the store.
#pragma once

#include <cstdint>

enum class MapSide : uint8_t { Pc, Handset };
enum class MapKind : uint8_t { Waypoint, Route, Track };

struct MapItemRef {
    MapSide side;
    MapKind kind;
    int index;      // store index
    int point = -1; // nearest point of a route/track, -1 for a waypoint
};
