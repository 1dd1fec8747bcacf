// The stores every import fuzz target starts an input from.
#pragma once

#include "store/stores.h"

#include <cstring>
#include <memory>

// What the store holds before every input: nearly full, so that inputs reach its limits; a refusal
// must leave exactly this.
inline const LocalStore& Pattern()
{
    static auto pattern = [] {
        auto p = std::make_unique<LocalStore>();
        std::memset(p.get(), 0, sizeof(LocalStore));
        p->nWaypoints = MAX_WAYPOINTS - 3;
        p->nRoutes = MAX_ROUTES - 2;
        p->nTracks = MAX_TRACKS - 2;
        return p;
    }();
    return *pattern;
}

// Store number which (0..2), set to the pattern or emptied.
inline LocalStore* Store(int which, bool pattern)
{
    static std::unique_ptr<LocalStore> stores[3] = {
        std::make_unique<LocalStore>(), std::make_unique<LocalStore>(), std::make_unique<LocalStore>()};
    LocalStore* s = stores[which].get();
    if (pattern)
        std::memcpy(s, &Pattern(), sizeof(LocalStore));
    else
        std::memset(s, 0, sizeof(LocalStore));
    return s;
}
