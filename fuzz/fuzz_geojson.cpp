// libFuzzer target: arbitrary bytes as a GeoJSON file. A refused
// file must leave the store untouched and say why; an accepted one must export to GeoJSON that imports
// again, and whose second export is a fixed point of export and import.
// Built and run by scripts/fuzz.sh.
#include "app/geojson_format.h"
#include "app/import_content.h"
#include "fuzz/fuzz_stores.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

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
