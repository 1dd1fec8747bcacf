/*
 * Holds the PC store and the handset mirror as fixed arrays with a used count each, and offers
 * lookups, edits and copies between them, every record keyed by its treeItem. Lookups scan from
 * slot 0 with FindSlot, and deletions close the gap with RemoveSlot. A record's slot, and the
 * index field that several lookups write back into it, therefore holds only until the next
 * deletion. The Save functions copy handset records into the PC store with visible set to 0,
 * keeping their keys. No function here takes g_handsetStoreMutex.
 */
#include "store/stores.h"

#include "store/slots.h"

#include <cstring>

LocalStore g_localStore;
HandsetStore g_handsetStore;
std::shared_mutex g_handsetStoreMutex;

namespace {

// Removes the first record with the key and returns 1, or returns 0 and changes nothing when no
// record has it. Every later record moves down one slot: deleting slot 1 of 4 puts the old slots 2
// and 3 in slots 1 and 2 and leaves the count at 3.
template <typename T> int32_t DeleteByKey(T* records, int32_t& count, uint32_t key)
{
    int i = FindSlot(records, count, key);
    if (i < 0)
        return 0;
    RemoveSlot(records, count, i);
    return 1;
}

// Walks the whole capacity, used or not, and blanks only the name's first byte, the tick and the
// key; every other field keeps its bytes.
template <typename T> void ClearSlots(T* records, int capacity)
{
    for (int i = 0; i < capacity; ++i) {
        records[i].name[0] = 0;
        records[i].visible = 0;
        records[i].treeItem = 0;
    }
}

// Appends a copy, unticked, when the collection has room.
template <typename T> int32_t AppendUnticked(T* records, int32_t& count, int capacity, const T& record)
{
    // A full collection refuses the record and stays as it was.
    if (count >= capacity)
        return 0;
    records[count] = record;
    // Only the stored copy is unticked; the source record keeps its visible value.
    records[count].visible = 0;
    ++count;
    return 1;
}

template <typename T>
int32_t AppendAllUnticked(T* to, int32_t& toCount, int capacity, const T* from, int32_t fromCount)
{
    // Checks the whole batch before copying any record, so the batch goes in entire or not at all,
    // and the AppendUnticked calls below cannot run out of room. For example, 4990 held plus 20
    // offered exceeds 5000, so the call returns 0 with nothing added.
    if (fromCount + toCount > capacity)
        return 0;
    for (int i = 0; i < fromCount; ++i)
        AppendUnticked(to, toCount, capacity, from[i]);
    return 1;
}

} // namespace

void ClearAllStores()
{
    // The handset store is reset first, then the PC store's counts and every slot of its three
    // collections.
    ResetHandsetStore();
    LocalStore& s = g_localStore;
    s.nWaypoints = 0;
    s.nRoutes = 0;
    s.nTracks = 0;
    ClearSlots(s.waypoints, MAX_WAYPOINTS);
    ClearSlots(s.routes, MAX_ROUTES);
    ClearSlots(s.tracks, MAX_TRACKS);
}

void ResetHandsetStore()
{
    HandsetStore& s = g_handsetStore;
    s.firmwareVersion[0] = 0;
    s.nWaypointCapacity = -1;
    s.nRouteCapacity = -1;
    s.nTrackCapacity = -1;
    s.nWaypoints = 0;
    s.nRoutes = 0;
    s.nTracks = 0;
    ClearSlots(s.waypoints, MAX_WAYPOINTS);
    ClearSlots(s.routes, MAX_ROUTES);
    ClearSlots(s.tracks, MAX_TRACKS);
    // Clears received on every point of every track slot, including slots past nTracks.
    for (Track& t : s.tracks)
        for (TrackPoint& p : t.points)
            p.received = 0;
}

int32_t AddLocalWaypoint(Waypoint& w)
{
    LocalStore& s = g_localStore;
    if (s.nWaypoints >= MAX_WAYPOINTS)
        return 0;
    // w is the caller's record, so its time is cleared for the caller too.
    w.time = 0;
    s.waypoints[s.nWaypoints] = w;
    // The stored copy gets its slot number as index; the caller's w keeps its own.
    s.waypoints[s.nWaypoints].index = s.nWaypoints;
    ++s.nWaypoints;
    return 1;
}

int32_t GetLocalWaypoint(uint32_t key, Waypoint& out)
{
    LocalStore& s = g_localStore;
    int i = FindSlot(s.waypoints, s.nWaypoints, key);
    if (i < 0)
        return 0;
    // index is refreshed before the copy, so out.index names the current slot and can be passed
    // back to UpdateLocalWaypoint until a deletion shifts slots.
    s.waypoints[i].index = i;
    out = s.waypoints[i];
    return 1;
}

int32_t UpdateLocalWaypoint(Waypoint& w)
{
    LocalStore& s = g_localStore;
    // The record is chosen by its index, not its key; the stored treeItem and visible are replaced
    // by w's along with the rest.
    if (w.index < 0 || w.index >= s.nWaypoints)
        return 0;
    // The time says when the point was taken there: it goes only when the point moves.
    if (!SamePosition(w, s.waypoints[w.index]))
        w.time = 0;
    s.waypoints[w.index] = w;
    return 1;
}

int32_t DeleteLocalWaypoint(uint32_t key)
{
    return DeleteByKey(g_localStore.waypoints, g_localStore.nWaypoints, key);
}

// Clears the keys of the used slots only, unlike ClearLocalRoutes and ClearLocalTracks, which
// clear the keys of every slot.
int32_t ClearLocalWaypoints()
{
    LocalStore& s = g_localStore;
    for (int i = 0; i < s.nWaypoints; ++i)
        s.waypoints[i].treeItem = 0;
    s.nWaypoints = 0;
    return 1;
}

Route* FindLocalRoute(uint32_t key)
{
    LocalStore& s = g_localStore;
    int i = FindSlot(s.routes, s.nRoutes, key);
    if (i < 0)
        return nullptr;
    // The pointer aims into the store, and after a deletion shifts the slots it points at another
    // record.
    s.routes[i].index = i;
    return &s.routes[i];
}

int32_t DeleteLocalRoute(uint32_t key)
{
    return DeleteByKey(g_localStore.routes, g_localStore.nRoutes, key);
}

int32_t ClearLocalRoutes()
{
    for (Route& r : g_localStore.routes)
        r.treeItem = 0;
    g_localStore.nRoutes = 0;
    return 1;
}

Track* FindLocalTrack(uint32_t key)
{
    LocalStore& s = g_localStore;
    int i = FindSlot(s.tracks, s.nTracks, key);
    if (i < 0)
        return nullptr;
    s.tracks[i].index = i;
    return &s.tracks[i];
}

int32_t DeleteLocalTrack(uint32_t key)
{
    return DeleteByKey(g_localStore.tracks, g_localStore.nTracks, key);
}

int32_t ClearLocalTracks()
{
    for (Track& t : g_localStore.tracks)
        t.treeItem = 0;
    g_localStore.nTracks = 0;
    return 1;
}

// Collections are searched in the order waypoints, routes, tracks, and only the first match
// changes; a key found in none changes nothing.
void SetLocalVisible(uint32_t key, int32_t visible)
{
    LocalStore& s = g_localStore;
    int i = FindSlot(s.waypoints, s.nWaypoints, key);
    if (i >= 0) {
        s.waypoints[i].visible = visible;
    } else if (Route* r = FindLocalRoute(key)) {
        r->visible = visible;
    } else if (Track* t = FindLocalTrack(key)) {
        t->visible = visible;
    }
}

int32_t GetHandsetWaypoint(uint32_t key, Waypoint& out)
{
    HandsetStore& s = g_handsetStore;
    int i = FindSlot(s.waypoints, s.nWaypoints, key);
    if (i < 0)
        return 0;
    out = s.waypoints[i];
    return 1;
}

Route* FindHandsetRoute(uint32_t key)
{
    HandsetStore& s = g_handsetStore;
    int i = FindSlot(s.routes, s.nRoutes, key);
    // Unlike FindHandsetTrack, this leaves the record's index field as stored.
    return i < 0 ? nullptr : &s.routes[i];
}

Track* FindHandsetTrack(uint32_t key)
{
    HandsetStore& s = g_handsetStore;
    int i = FindSlot(s.tracks, s.nTracks, key);
    if (i < 0)
        return nullptr;
    s.tracks[i].index = i;
    return &s.tracks[i];
}

void SetHandsetVisible(uint32_t key, int32_t visible)
{
    HandsetStore& s = g_handsetStore;
    int i = FindSlot(s.waypoints, s.nWaypoints, key);
    if (i >= 0) {
        s.waypoints[i].visible = visible;
    } else if (Route* r = FindHandsetRoute(key)) {
        r->visible = visible;
    } else if (Track* t = FindHandsetTrack(key)) {
        t->visible = visible;
    }
}

// The copy keeps the handset record's treeItem, so both stores then hold the key. Returns 0 when
// the key is unknown or the PC waypoints are full.
int32_t SaveWaypointToLocal(uint32_t key)
{
    Waypoint w;
    if (!GetHandsetWaypoint(key, w))
        return 0;
    return AppendUnticked(g_localStore.waypoints, g_localStore.nWaypoints, MAX_WAYPOINTS, w);
}

int32_t SaveRouteToLocal(uint32_t key)
{
    const Route* r = FindHandsetRoute(key);
    if (!r)
        return 0;
    return AppendUnticked(g_localStore.routes, g_localStore.nRoutes, MAX_ROUTES, *r);
}

int32_t SaveTrackToLocal(uint32_t key)
{
    const Track* t = FindHandsetTrack(key);
    if (!t)
        return 0;
    return AppendUnticked(g_localStore.tracks, g_localStore.nTracks, MAX_TRACKS, *t);
}

// Adds every handset waypoint after the PC ones, or none when they would not all fit.
int32_t SaveAllWaypointsToLocal()
{
    return AppendAllUnticked(g_localStore.waypoints, g_localStore.nWaypoints, MAX_WAYPOINTS,
                             g_handsetStore.waypoints, g_handsetStore.nWaypoints);
}

int32_t SaveAllRoutesToLocal()
{
    return AppendAllUnticked(g_localStore.routes, g_localStore.nRoutes, MAX_ROUTES, g_handsetStore.routes,
                             g_handsetStore.nRoutes);
}

int32_t SaveAllTracksToLocal()
{
    return AppendAllUnticked(g_localStore.tracks, g_localStore.nTracks, MAX_TRACKS, g_handsetStore.tracks,
                             g_handsetStore.nTracks);
}
