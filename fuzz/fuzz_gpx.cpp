// libFuzzer target: arbitrary bytes as a GPX file. A refused file must leave the store untouched and
// say why; an accepted one must export, and that export must import again and export to the same text.
// Built and run by scripts/fuzz.sh.
#include "app/gpx.h"
#include "fuzz/fuzz_stores.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LocalStore* store = Store(0, true);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    GpxImportReport report;
    std::string error;
    if (!ImportGpxText(bytes, "fuzz.gpx", *store, report, error)) {
        if (error.empty() || std::memcmp(store, &Pattern(), sizeof(LocalStore)) != 0)
            std::abort();
        return 0;
    }
    const std::string first = BuildGpx(*store);
    LocalStore* again = Store(1, false);
    if (!ImportGpxText(first, "export.gpx", *again, report, error) || report.AnyChange())
        std::abort();
    if (BuildGpx(*again) != first)
        std::abort();
    return 0;
}
