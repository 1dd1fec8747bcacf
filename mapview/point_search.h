// Finding waypoints, routes and tracks of either store by name. No Qt.
#pragma once

#include "store/records.h"

#include <string_view>
#include <vector>

// One search hit: the kind and the record inside its store.
struct FoundItem {
    ItemKind kind = ITEM_NONE;
    bool handset = false;
    void* record = nullptr;
};

// More than every record both stores can hold together, so a search never runs out.
constexpr int MAX_FOUND_ITEMS = 10400;

// Which collections to search; the "saved" ones are the PC store's.
struct SearchCollections {
    bool point = true;
    bool route = true;
    bool track = true;
    bool savedPoint = true;
    bool savedRoute = true;
    bool savedTrack = true;
};

// A record's name (up to its NUL) holds wanted anywhere in it, letters of either case alike: Latin
// and Cyrillic. Both are Windows-1251 bytes; an empty wanted is in every name.
bool NameContains(const char (&name)[NAME_SIZE], std::string_view wanted);

// The hits in the order handset points, routes, tracks, then PC points, routes, tracks, each
// collection in store order; at most MAX_FOUND_ITEMS.
std::vector<FoundItem> FindItems(const SearchCollections& where, std::string_view wantedCp1251);

// The record's name and the position it is centred on (a route's or track's first point slot).
const char* FoundItemName(const FoundItem& item);
void FoundItemPosition(const FoundItem& item, double* lat, double* lon);
// Ticks the record so that the next paint draws it.
void MakeFoundItemVisible(const FoundItem& item);
