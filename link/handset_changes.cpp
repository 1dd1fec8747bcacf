#include "link/handset_changes.h"

#include "link/device_commands.h"
#include "store/slots.h"
#include "store/stores.h"

#include <cstring>
#include <mutex>

namespace {

constexpr int COUNT_ATTEMPTS = 6;
constexpr int REREAD_ATTEMPTS = 5;

template <typename T> void RemoveHandsetSlot(T* records, int32_t& count, int i)
{
    std::unique_lock lock(g_handsetStoreMutex);
    RemoveSlot(records, count, i);
}

// Whether the handset still holds the mirror's record of slot i under its number: 1, or the result
// of the change that must not go (0 when it could not be read, ITEM_NOT_AS_SHOWN when it is another).
int32_t ItemAsShown(SerialLink& link, ItemKind kind, int i, HandsetItemSeen* seen)
{
    const int result = CheckHandsetItem(link, kind, i, seen);
    if (result == 1)
        return 1;
    if (result < 0)
        return 0;
    SetHandsetMirrorCurrent(link, false);
    return ITEM_NOT_AS_SHOWN;
}

// Deletes handset item number slot + 1 of a kind, then drops it from the mirror.
template <typename T>
int32_t DeleteOnHandset(SerialLink& link, ItemKind kind, T* records, int32_t& count, uint32_t key,
                        HandsetItemSeen* seen)
{
    int i = FindSlot(records, count, key);
    if (i < 0)
        return 0;
    if (const int32_t shown = ItemAsShown(link, kind, i, seen); shown != 1)
        return shown;
    if (DeleteItem(link, kind, i + 1) < 0)
        return 0;
    RemoveHandsetSlot(records, count, i);
    return 1;
}

void AppendHandsetWaypoint(const Waypoint& w)
{
    std::unique_lock lock(g_handsetStoreMutex);
    g_handsetStore.waypoints[g_handsetStore.nWaypoints++] = w;
}

} // namespace

int32_t CreateHandsetWaypoint(SerialLink& link, Waypoint& w)
{
    w.time = 0;
    if (g_handsetStore.nWaypoints >= MAX_WAYPOINTS)
        return 0;
    if (WriteWaypoint(link, w, 0) < 0)
        return 0;
    AppendHandsetWaypoint(w);
    return 1;
}

int32_t UpdateHandsetWaypoint(SerialLink& link, Waypoint& w, HandsetItemSeen* seen)
{
    int i = FindSlot(g_handsetStore.waypoints, g_handsetStore.nWaypoints, w.treeItem);
    if (i < 0) {
        w.time = 0;
        return 0;
    }
    if (const int32_t shown = ItemAsShown(link, ITEM_WAYPOINT, i, seen); shown != 1)
        return shown;
    // As on the PC: the time stays with the point while it stays where it was taken.
    if (!SamePosition(w, g_handsetStore.waypoints[i]))
        w.time = 0;
    if (WriteWaypoint(link, w, i + 1) < 0)
        return 0;
    std::unique_lock lock(g_handsetStoreMutex);
    g_handsetStore.waypoints[i] = w;
    return 1;
}

int32_t DeleteHandsetWaypoint(SerialLink& link, uint32_t key, HandsetItemSeen* seen)
{
    return DeleteOnHandset(link, ITEM_WAYPOINT, g_handsetStore.waypoints, g_handsetStore.nWaypoints, key,
                           seen);
}

int32_t DeleteAllHandsetWaypoints(SerialLink& link)
{
    if (DeleteItem(link, ITEM_WAYPOINT, 0) < 0)
        return 0;

    int remaining = -1, second = 0;
    bool counted = false;
    for (int attempt = 0; attempt < COUNT_ATTEMPTS && !counted; ++attempt)
        counted = GetWaypointCounts(link, remaining, second) >= 0;
    if (!counted || remaining > MAX_WAYPOINTS)
        return ERR_ABORTED;
    if (remaining <= 0) {
        std::unique_lock lock(g_handsetStoreMutex);
        g_handsetStore.nWaypoints = 0;
        return 1;
    }

    // The waypoints the handset kept are read into a cleared list, so that old names cannot pass for
    // received ones and a failed re-read leaves the mirror as it was. The list is allocated once.
    static Waypoint kept[MAX_WAYPOINTS];
    std::memset(kept, 0, sizeof kept);
    for (int attempt = 0; attempt < REREAD_ATTEMPTS; ++attempt) {
        DownloadWaypoints(link, kept, 1, MAX_WAYPOINTS, remaining);
        bool complete = true;
        for (int i = 0; i < remaining && complete; ++i)
            complete = kept[i].name[0] != 0;
        if (complete) {
            std::unique_lock lock(g_handsetStoreMutex);
            std::memcpy(g_handsetStore.waypoints, kept, sizeof(Waypoint) * static_cast<size_t>(remaining));
            g_handsetStore.nWaypoints = remaining;
            return 1;
        }
    }
    return ERR_ABORTED;
}

int32_t DeleteHandsetRoute(SerialLink& link, uint32_t key, HandsetItemSeen* seen)
{
    return DeleteOnHandset(link, ITEM_ROUTE, g_handsetStore.routes, g_handsetStore.nRoutes, key, seen);
}

int32_t DeleteAllHandsetRoutes(SerialLink& link)
{
    if (DeleteItem(link, ITEM_ROUTE, 0) < 0)
        return 0;
    std::unique_lock lock(g_handsetStoreMutex);
    for (Route& r : g_handsetStore.routes) {
        r.name[0] = 0;
        r.treeItem = 0;
    }
    g_handsetStore.nRoutes = 0;
    return 1;
}

int32_t DeleteHandsetTrack(SerialLink& link, uint32_t key, HandsetItemSeen* seen)
{
    return DeleteOnHandset(link, ITEM_TRACK, g_handsetStore.tracks, g_handsetStore.nTracks, key, seen);
}

int32_t DeleteAllHandsetTracks(SerialLink& link)
{
    if (DeleteItem(link, ITEM_TRACK, 0) < 0)
        return 0;
    std::unique_lock lock(g_handsetStoreMutex);
    for (Track& t : g_handsetStore.tracks)
        t.treeItem = 0;
    g_handsetStore.nTracks = 0;
    return 1;
}

int32_t UploadWaypoint(SerialLink& link, uint32_t key)
{
    Waypoint copy;
    if (!GetLocalWaypoint(key, copy))
        return 0;
    // A waypoint the mirror could not hold would put the two out of step; refuse before sending.
    if (g_handsetStore.nWaypoints >= MAX_WAYPOINTS)
        return 0;
    int number = WriteWaypoint(link, copy, 0);
    if (number <= 0)
        return 0;
    copy.visible = 0;
    AppendHandsetWaypoint(copy);
    return number;
}
