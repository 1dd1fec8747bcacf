#include "link/handset_check.h"

#include "link/device_commands.h"
#include "store/stores.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

// Each read is tried this often: a lost reply must not block a change that is sound.
constexpr int CHECK_ATTEMPTS = 3;
// Never the session of an open link.
constexpr uint64_t NO_SESSION = std::numeric_limits<uint64_t>::max();

// The session the mirror was synchronised on. Written by the synchronisation's worker before the dialog
// that waits for it closes, read on the user-interface thread.
std::atomic<uint64_t> g_mirrorSession{0};

int HeldCount(SerialLink& link, ItemKind kind, int& held)
{
    int (*counts)(SerialLink&, int&, int&) = kind == ITEM_WAYPOINT ? GetWaypointCounts
                                             : kind == ITEM_ROUTE  ? GetRouteCounts
                                                                   : GetTrackCounts;
    int second = 0;
    int result = ERR_NO_DATA;
    for (int attempt = 0; attempt < CHECK_ATTEMPTS && result < 0; ++attempt)
        result = counts(link, held, second);
    return result;
}

// No command reads one waypoint: the stream of them all is read to its end. It has no end marker and the
// handset sends all of it whatever the request, so stopping at `number` would leave the rest on the line
// to be waited out before the change could be sent; with the count known the read ends on the last one.
int ReadWaypoint(SerialLink& link, int number, int held, Waypoint& out)
{
    if (held > MAX_WAYPOINTS)
        return ERR_BAD_FRAME;
    auto list = std::make_unique<Waypoint[]>(static_cast<size_t>(held));
    int result = ERR_NO_DATA;
    for (int attempt = 0; attempt < CHECK_ATTEMPTS; ++attempt) {
        result = DownloadWaypoints(link, list.get(), 1, held, held);
        if (list[number - 1].name[0] != 0) {
            out = list[number - 1];
            return 0;
        }
    }
    return result < 0 ? result : ERR_NO_DATA;
}

template <typename T, typename F> int ReadHeader(F read, SerialLink& link, int number, T& out)
{
    int result = ERR_NO_DATA;
    for (int attempt = 0; attempt < CHECK_ATTEMPTS && result < 0; ++attempt)
        result = read(link, number, out);
    return result;
}

// Reads item number of a kind into the record of its kind (a header only for routes and tracks).
int ReadItem(SerialLink& link, ItemKind kind, int number, HandsetItemSeen& seen, Waypoint& w, Route& r,
             Track& t)
{
    seen = HandsetItemSeen{};
    if (number < 1)
        return 0;
    int held = 0;
    int result = HeldCount(link, kind, held);
    if (result < 0)
        return result;
    if (number > held)
        return 0;
    const char* name = nullptr;
    if (kind == ITEM_WAYPOINT) {
        result = ReadWaypoint(link, number, held, w);
        name = w.name;
    } else if (kind == ITEM_ROUTE) {
        result = ReadHeader(GetRouteHeader, link, number, r);
        name = r.name;
    } else {
        result = ReadHeader(GetTrackHeader, link, number, t);
        name = t.name;
    }
    if (result < 0)
        return result;
    seen.held = true;
    std::memcpy(seen.name, name, NAME_SIZE);
    seen.name[NAME_SIZE - 1] = 0;
    return 1;
}

bool SameName(const char* a, const char* b)
{
    return std::strncmp(a, b, NAME_SIZE) == 0;
}

bool SamePlace(double a, double b)
{
    return std::fabs(a - b) <= HANDSET_POSITION_TOLERANCE;
}

} // namespace

bool HandsetMirrorCurrent(const SerialLink& link)
{
    return g_mirrorSession.load() == link.Session();
}

void SetHandsetMirrorCurrent(const SerialLink& link, bool current)
{
    g_mirrorSession.store(current ? link.Session() : NO_SESSION);
}

int ReadHandsetItemName(SerialLink& link, ItemKind kind, int number, HandsetItemSeen& seen)
{
    Waypoint w{};
    Route r{};
    auto t = std::make_unique<Track>();
    return ReadItem(link, kind, number, seen, w, r, *t);
}

int CheckHandsetItem(SerialLink& link, ItemKind kind, int slot, HandsetItemSeen* seen)
{
    const HandsetStore& mirror = g_handsetStore;
    const int count = kind == ITEM_WAYPOINT ? mirror.nWaypoints
                      : kind == ITEM_ROUTE  ? mirror.nRoutes
                                            : mirror.nTracks;
    if (slot < 0 || slot >= count)
        return 0;
    HandsetItemSeen found;
    Waypoint w{};
    Route r{};
    auto t = std::make_unique<Track>();
    const int result = ReadItem(link, kind, slot + 1, found, w, r, *t);
    if (seen)
        *seen = found;
    if (result <= 0)
        return result;
    bool same = false;
    if (kind == ITEM_WAYPOINT) {
        const Waypoint& shown = mirror.waypoints[slot];
        same = SameName(shown.name, w.name) && SamePlace(shown.latitude, w.latitude) &&
               SamePlace(shown.longitude, w.longitude);
    } else if (kind == ITEM_ROUTE) {
        const Route& shown = mirror.routes[slot];
        same = SameName(shown.name, r.name) && shown.pointCount == r.pointCount;
    } else {
        const Track& shown = mirror.tracks[slot];
        same = SameName(shown.name, t->name) && shown.pointCount == t->pointCount &&
               shown.startTime == t->startTime && shown.endTime == t->endTime;
    }
    return same ? 1 : 0;
}
