// Changes on the handset, mirrored in g_handsetStore only once the handset has accepted them.
// User-interface thread; each call blocks for its exchanges with the handset.
#pragma once

#include "store/records.h"

#include <cstdint>

// 1 created / written / deleted, 0 not (not found, mirror full, or refused by the handset).
int32_t CreateHandsetWaypoint(Waypoint& w);
int32_t UpdateHandsetWaypoint(Waypoint& w);
int32_t DeleteHandsetWaypoint(uint32_t key);
// 1 done, 0 refused, ERR_ABORTED when the handset deleted but the waypoints it kept could not be re-read.
int32_t DeleteAllHandsetWaypoints();
int32_t DeleteHandsetRoute(uint32_t key);
int32_t DeleteAllHandsetRoutes();
int32_t DeleteHandsetTrack(uint32_t key);
int32_t DeleteAllHandsetTracks();
// Sends a PC waypoint as a new handset waypoint: the handset's positive reply number, or 0.
int32_t UploadWaypoint(uint32_t key);
