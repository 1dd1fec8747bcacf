// The two process-wide stores: the PC's own collection and the mirror of the handset.
#pragma once

#include "store/records.h"

#include <shared_mutex>

constexpr int MAX_WAYPOINTS = 5000;
constexpr int MAX_ROUTES = 100;
constexpr int MAX_TRACKS = 50;
constexpr int FIRMWARE_VERSION_SIZE = 40;

struct LocalStore {
    Waypoint waypoints[MAX_WAYPOINTS];
    int32_t nWaypoints;
    Route routes[MAX_ROUTES];
    int32_t nRoutes;
    Track tracks[MAX_TRACKS];
    int32_t nTracks;
};

struct HandsetStore {
    Waypoint waypoints[MAX_WAYPOINTS];
    int32_t nWaypoints;
    Route routes[MAX_ROUTES];
    int32_t nRoutes;
    Track tracks[MAX_TRACKS];
    int32_t nTracks;
    char firmwareVersion[FIRMWARE_VERSION_SIZE];
    int32_t nWaypointCapacity;
    int32_t nRouteCapacity;
    int32_t nTrackCapacity;
};

extern LocalStore g_localStore;
extern HandsetStore g_handsetStore;

// A worker thread (synchronisation, track upload) publishes into g_handsetStore under this lock
// while the user-interface thread may be painting from it; readers off the worker take it shared.
extern std::shared_mutex g_handsetStoreMutex;

// Both stores
void ClearAllStores();
void ResetHandsetStore();

// PC store. Keys are treeItem values.
int32_t AddLocalWaypoint(Waypoint& w);
int32_t GetLocalWaypoint(uint32_t key, Waypoint& out);
int32_t UpdateLocalWaypoint(Waypoint& w);
int32_t DeleteLocalWaypoint(uint32_t key);
int32_t ClearLocalWaypoints();
Route* FindLocalRoute(uint32_t key);
int32_t DeleteLocalRoute(uint32_t key);
int32_t ClearLocalRoutes();
Track* FindLocalTrack(uint32_t key);
int32_t DeleteLocalTrack(uint32_t key);
int32_t ClearLocalTracks();
void SetLocalVisible(uint32_t key, int32_t visible);

// Handset store look-ups
int32_t GetHandsetWaypoint(uint32_t key, Waypoint& out);
Route* FindHandsetRoute(uint32_t key);
Track* FindHandsetTrack(uint32_t key);
void SetHandsetVisible(uint32_t key, int32_t visible);

// Copies from the handset store into the PC store
int32_t SaveWaypointToLocal(uint32_t key);
int32_t SaveRouteToLocal(uint32_t key);
int32_t SaveTrackToLocal(uint32_t key);
int32_t SaveAllWaypointsToLocal();
int32_t SaveAllRoutesToLocal();
int32_t SaveAllTracksToLocal();
