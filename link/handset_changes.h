// Changes on the handset, mirrored in g_handsetStore only once the handset has accepted them.
// User-interface thread; each call blocks for its exchanges with the handset over the link it is given.
#pragma once

#include "link/handset_check.h"
#include "link/serial_link.h"
#include "store/records.h"

#include <cstdint>

// Returned by a change to one item when the handset holds something else under its number
// (CheckHandsetItem): nothing was sent, and the mirror no longer counts as current.
constexpr int32_t ITEM_NOT_AS_SHOWN = -1;

// 1 created / written / deleted, 0 not (not found, mirror full, refused by the handset, or the handset
// could not be read for the check). A rewrite or a deletion of one item first checks it: then
// ITEM_NOT_AS_SHOWN, and seen, when given, says what the handset holds under the number.
int32_t CreateHandsetWaypoint(SerialLink& link, Waypoint& w);
int32_t UpdateHandsetWaypoint(SerialLink& link, Waypoint& w, HandsetItemSeen* seen = nullptr);
int32_t DeleteHandsetWaypoint(SerialLink& link, uint32_t key, HandsetItemSeen* seen = nullptr);
// 1 done, 0 refused, ERR_ABORTED when the handset deleted but the waypoints it kept could not be re-read.
int32_t DeleteAllHandsetWaypoints(SerialLink& link);
int32_t DeleteHandsetRoute(SerialLink& link, uint32_t key, HandsetItemSeen* seen = nullptr);
int32_t DeleteAllHandsetRoutes(SerialLink& link);
int32_t DeleteHandsetTrack(SerialLink& link, uint32_t key, HandsetItemSeen* seen = nullptr);
int32_t DeleteAllHandsetTracks(SerialLink& link);
// Sends a PC waypoint as a new handset waypoint: the handset's positive reply number, or 0.
int32_t UploadWaypoint(SerialLink& link, uint32_t key);
