// libFuzzer target: arbitrary bytes as a CSV file. A refused file must leave the store untouched and
// say why; an accepted one must export, and that export must import again with as many items.
// Built and run by scripts/fuzz.sh.
#include "app/csv_format.h"
#include "app/file_formats.h"
#include "fuzz/fuzz_stores.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FileFormat& csv = *FindFormat("csv");
    LocalStore* store = Store(0, true);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    GpxImportReport report;
    std::string error;
    if (!ImportBytes(bytes, "fuzz.csv", csv, *store, report, error)) {
        if (error.empty() || std::memcmp(store, &Pattern(), sizeof(LocalStore)) != 0)
            std::abort();
        return 0;
    }
    // Only what this input added goes round again.
    LocalStore* added = Store(1, false);
    const LocalStore& before = Pattern();
    added->nWaypoints = store->nWaypoints - before.nWaypoints;
    std::memcpy(added->waypoints, store->waypoints + before.nWaypoints, sizeof(Waypoint) * added->nWaypoints);
    added->nRoutes = store->nRoutes - before.nRoutes;
    std::memcpy(added->routes, store->routes + before.nRoutes, sizeof(Route) * added->nRoutes);
    added->nTracks = store->nTracks - before.nTracks;
    std::memcpy(added->tracks, store->tracks + before.nTracks, sizeof(Track) * added->nTracks);
    std::string written;
    if (!WriteCsv(*added, written, error))
        std::abort();
    LocalStore* again = Store(2, false);
    if (!ImportBytes(written, "export.csv", csv, *again, report, error))
        std::abort();
    if (again->nWaypoints != added->nWaypoints || again->nRoutes != added->nRoutes ||
        again->nTracks != added->nTracks)
        std::abort();
    return 0;
}
