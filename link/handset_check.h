// Whether the handset mirror still shows the handset on the line. A change to one handset item goes by
// its number, so a mirror of another handset, or of this one before it changed on its own, would send
// the number of something else: every such change first reads what the handset holds under that number,
// with the commands the synchronisation uses, and compares it with the record the mirror shows there.
#pragma once

#include "link/serial_link.h"
#include "store/records.h"

#include <cstdint>

// Whether g_handsetStore mirrors the handset on the link's present connection: true before the first
// connection and from a complete synchronisation over it until the port is opened again or a check
// finds an item other than the one shown.
bool HandsetMirrorCurrent(const SerialLink& link);
void SetHandsetMirrorCurrent(const SerialLink& link, bool current);

// What the handset holds under one number, as far as a check reads it.
struct HandsetItemSeen {
    bool held = false;         // false: the handset holds fewer items of that kind
    char name[NAME_SIZE] = {}; // the item's name, Windows-1251, when held
};

// Reads the name of the handset's item number (1-based) of a kind: 1 held, 0 not held, a negative link
// error when the handset could not be read.
int ReadHandsetItemName(SerialLink& link, ItemKind kind, int number, HandsetItemSeen& seen);

// 1 when the handset's item number slot + 1 of a kind is the record in that slot of the mirror: the same
// name and position (within HANDSET_POSITION_TOLERANCE) for a waypoint; the same name and point count for
// a route; the same name, point count, start and end for a track. 0 when it is another item or none; a
// negative link error when it could not be read. Reads only; seen, when given, says what was found.
int CheckHandsetItem(SerialLink& link, ItemKind kind, int slot, HandsetItemSeen* seen = nullptr);

// Degrees: the handset reports positions with six decimals and may keep them coarser than it was sent
// them; about a metre.
constexpr double HANDSET_POSITION_TOLERANCE = 1e-5;
