// libFuzzer target: arbitrary bytes as a file of one format of the table (FUZZ_FORMAT, e.g. "fit").
// A refused file must leave the store untouched and say why; an accepted one must leave a store whose
// counts fit its capacity and whose GPX export imports again to the same text. Built and run by
// scripts/fuzz.sh, once per format; with FUZZ_READER_ONLY the accepted file is not taken round GPX.
#include "app/file_formats.h"
#include "app/gpx.h"
#include "app/import_content.h"
#include "fuzz/fuzz_stores.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#ifndef FUZZ_FORMAT
#error "FUZZ_FORMAT names the format to fuzz"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const FileFormat* format = FindFormat(FUZZ_FORMAT);
    if (!format)
        std::abort();
#ifdef FUZZ_READER_ONLY
    {
        // The reader alone: fitting to the store and a round trip through GPX took most of each run.
        ImportContent content(Pattern());
        std::string error;
        if (!format->read(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz", content,
                          error) &&
            error.empty())
            std::abort();
        return 0;
    }
#endif
    LocalStore* store = Store(0, true);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    GpxImportReport report;
    std::string error;
    if (!ImportBytes(bytes, "fuzz", *format, *store, report, error)) {
        if (error.empty() || std::memcmp(store, &Pattern(), sizeof(LocalStore)) != 0)
            std::abort();
        return 0;
    }
    if (store->nWaypoints > MAX_WAYPOINTS || store->nRoutes > MAX_ROUTES || store->nTracks > MAX_TRACKS)
        std::abort();
    for (int t = 0; t < store->nTracks; ++t)
        if (store->tracks[t].pointCount < 0 || store->tracks[t].pointCount > MAX_TRACK_POINTS)
            std::abort();
    // What was imported survives a GPX round trip unchanged.
    const std::string first = BuildGpx(*store);
    LocalStore* again = Store(1, false);
    if (!ImportGpxText(first, "export.gpx", *again, report, error) || BuildGpx(*again) != first)
        std::abort();
    return 0;
}
