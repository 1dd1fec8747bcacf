// libFuzzer target: arbitrary bytes as a GeoJSON file. A refused
// file must leave the store untouched and say why; an accepted one must export to GeoJSON that imports
// again, and whose second export is a fixed point of export and import.
// Built and run by scripts/fuzz.sh.
#include "app/geojson_format.h"
#include "app/import_content.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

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

LocalStore* Store(int which, bool pattern)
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

bool Import(std::string_view bytes, LocalStore& store, std::string& error)
{
    ImportContent content(store);
    GpxImportReport report;
    return ReadGeoJson(bytes, "fuzz.geojson", content, error) && content.Commit("fuzz", store, report, error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    LocalStore* store = Store(0, true);
    std::string error;
    if (!Import(bytes, *store, error)) {
        if (error.empty() || std::memcmp(store, &Pattern(), sizeof(LocalStore)) != 0)
            std::abort();
        return 0;
    }
    const std::string first = BuildGeoJson(*store);
    LocalStore* again = Store(1, false);
    if (!Import(first, *again, error))
        std::abort();
    const std::string second = BuildGeoJson(*again);
    LocalStore* third = Store(2, false);
    if (!Import(second, *third, error) || BuildGeoJson(*third) != second)
        std::abort();
    return 0;
}
