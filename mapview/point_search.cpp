/*
 * Finds waypoints, routes and tracks whose names contain a search text, ignoring letter case in
 * Windows-1251, then reads or changes the records found. FindItems collects pointers into the live
 * records, handset store first under a shared lock, then the local store, up to MAX_FOUND_ITEMS in
 * all. FoundItemPosition and MakeFoundItemVisible lock the same mutex, shared or exclusive, only
 * for handset items.
 */
#include "mapview/point_search.h"

#include "store/stores.h"

#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace {

// Windows-1251 bytes to their capital letter: Latin a-z, Russian а-я, ё, and the other Cyrillic
// letters of the code page, whose pairs lie apart.
unsigned char FoldLetter(unsigned char c)
{
    // Both the name and the search text pass through here, so 'q' (0x71) and 'Q' compare equal:
    // 0x71 - 'a' + 'A' = 0x51.
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 'a' + 'A');
    // Every byte from 0xE0 up is a lowercase а-я, which sits exactly 0x20 above its capital.
    if (c >= 0xE0)
        return static_cast<unsigned char>(c - 0x20);
    // Any byte not listed comes back unchanged, capitals and punctuation included.
    switch (c) {
    case 0x90:
        return 0x80; // ђ Ђ
    case 0x83:
        return 0x81; // ѓ Ѓ
    case 0x9A:
        return 0x8A; // љ Љ
    case 0x9C:
        return 0x8C; // њ Њ
    case 0x9D:
        return 0x8D; // ќ Ќ
    case 0x9E:
        return 0x8E; // ћ Ћ
    case 0x9F:
        return 0x8F; // џ Џ
    case 0xA2:
        return 0xA1; // ў Ў
    case 0xBC:
        return 0xA3; // ј Ј
    case 0xB4:
        return 0xA5; // ґ Ґ
    case 0xB8:
        return 0xA8; // ё Ё
    case 0xBA:
        return 0xAA; // є Є
    case 0xBF:
        return 0xAF; // ї Ї
    case 0xB3:
        return 0xB2; // і І
    case 0xBE:
        return 0xBD; // ѕ Ѕ
    default:
        return c;
    }
}

template <typename Record>
void Collect(Record* records, int32_t count, int capacity, ItemKind kind, bool handset,
             std::string_view wanted, std::vector<FoundItem>& found)
{
    // The limit counts results from every collection, so once it is reached, the collections
    // searched later add nothing.
    for (int i = 0; i < count && i < capacity && found.size() < MAX_FOUND_ITEMS; ++i)
        if (NameContains(records[i].name, wanted))
            found.push_back(FoundItem{kind, handset, &records[i]});
}

template <typename Store>
void CollectStore(Store& store, bool handset, bool points, bool routes, bool tracks, std::string_view wanted,
                  std::vector<FoundItem>& found)
{
    // Each store is searched in the order waypoints, routes, tracks.
    if (points)
        Collect(store.waypoints, store.nWaypoints, MAX_WAYPOINTS, ITEM_WAYPOINT, handset, wanted, found);
    if (routes)
        Collect(store.routes, store.nRoutes, MAX_ROUTES, ITEM_ROUTE, handset, wanted, found);
    if (tracks)
        Collect(store.tracks, store.nTracks, MAX_TRACKS, ITEM_TRACK, handset, wanted, found);
}

} // namespace

bool NameContains(const char (&name)[NAME_SIZE], std::string_view wanted)
{
    const size_t length = strnlen(name, NAME_SIZE);
    // An empty search text matches every name: the first start succeeds with i == 0. For "KIEV"
    // and "ie", start 0 fails at K, and start 1 matches.
    if (wanted.size() > length)
        return false;
    // Names are at most 16 bytes: trying every start is cheap.
    for (size_t start = 0; start + wanted.size() <= length; ++start) {
        size_t i = 0;
        while (i < wanted.size() && FoldLetter(static_cast<unsigned char>(name[start + i])) ==
                                        FoldLetter(static_cast<unsigned char>(wanted[i])))
            ++i;
        if (i == wanted.size())
            return true;
    }
    return false;
}

std::vector<FoundItem> FindItems(const SearchCollections& where, std::string_view wanted)
{
    std::vector<FoundItem> found;
    {
        // Only the handset store is read under the lock; the local store is searched without it.
        std::shared_lock lock(g_handsetStoreMutex);
        CollectStore(g_handsetStore, true, where.point, where.route, where.track, wanted, found);
    }
    // Handset results therefore come before local ones.
    CollectStore(g_localStore, false, where.savedPoint, where.savedRoute, where.savedTrack, wanted, found);
    return found;
}

const char* FoundItemName(const FoundItem& item)
{
    // A kind outside the three yields an empty name.
    switch (item.kind) {
    case ITEM_WAYPOINT:
        return static_cast<Waypoint*>(item.record)->name;
    case ITEM_ROUTE:
        return static_cast<Route*>(item.record)->name;
    case ITEM_TRACK:
        return static_cast<Track*>(item.record)->name;
    default:
        return "";
    }
}

void FoundItemPosition(const FoundItem& item, double* lat, double* lon)
{
    // Deferred so that local items are read without taking the lock.
    std::shared_lock lock(g_handsetStoreMutex, std::defer_lock);
    if (item.handset)
        lock.lock();
    switch (item.kind) {
    case ITEM_WAYPOINT: {
        const Waypoint& w = *static_cast<Waypoint*>(item.record);
        *lat = w.latitude;
        *lon = w.longitude;
        break;
    }
    case ITEM_ROUTE: {
        // A route is placed at its first point, and a track likewise.
        const Waypoint& w = static_cast<Route*>(item.record)->points[0];
        *lat = w.latitude;
        *lon = w.longitude;
        break;
    }
    case ITEM_TRACK: {
        const TrackPoint& p = static_cast<Track*>(item.record)->points[0];
        *lat = p.latitude;
        *lon = p.longitude;
        break;
    }
    default:
        break;
    }
}

void MakeFoundItemVisible(const FoundItem& item)
{
    // Exclusive, because this writes to the record while draws and searches read under the shared
    // lock.
    std::unique_lock lock(g_handsetStoreMutex, std::defer_lock);
    if (item.handset)
        lock.lock();
    switch (item.kind) {
    case ITEM_WAYPOINT:
        // Draw passes show a record only when visible is exactly 1.
        static_cast<Waypoint*>(item.record)->visible = 1;
        break;
    case ITEM_ROUTE:
        static_cast<Route*>(item.record)->visible = 1;
        break;
    case ITEM_TRACK:
        static_cast<Track*>(item.record)->visible = 1;
        break;
    default:
        break;
    }
}
