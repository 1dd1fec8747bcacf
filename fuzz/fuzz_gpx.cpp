// libFuzzer target: arbitrary bytes as a GPX file. A refused file must leave the store untouched and
// say why; an accepted one must export, and that export must import again and export to the same text.
// Built and run by scripts/fuzz.sh.
#include "app/gpx.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// What the store holds before every input: a refusal must leave exactly this.
const LocalStore& Pattern()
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

LocalStore* FreshStore()
{
    static auto store = std::make_unique<LocalStore>();
    std::memcpy(store.get(), &Pattern(), sizeof(LocalStore));
    return store.get();
}

LocalStore* EmptyStore()
{
    static auto store = std::make_unique<LocalStore>();
    std::memset(store.get(), 0, sizeof(LocalStore));
    return store.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LocalStore* store = FreshStore();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    GpxImportReport report;
    std::string error;
    if (!ImportGpxText(bytes, "fuzz.gpx", *store, report, error)) {
        if (error.empty() || std::memcmp(store, &Pattern(), sizeof(LocalStore)) != 0)
            std::abort();
        return 0;
    }
    const std::string first = BuildGpx(*store);
    LocalStore* again = EmptyStore();
    if (!ImportGpxText(first, "export.gpx", *again, report, error) || report.AnyChange())
        std::abort();
    if (BuildGpx(*again) != first)
        std::abort();
    return 0;
}
