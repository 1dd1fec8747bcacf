// libFuzzer target: arbitrary bytes as a KML file, and as a KMZ when they begin like a zip. A refused
// file must leave the store untouched and say why; an accepted one must export to KML that imports
// again, and whose second export is a fixed point of export and import.
// Built and run by scripts/fuzz.sh.
#include "app/import_content.h"
#include "app/kml_format.h"
#include "fuzz/fuzz_stores.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool Import(std::string_view bytes, bool kmz, LocalStore& store, std::string& error)
{
    ImportContent content(store);
    GpxImportReport report;
    const bool read = kmz ? ReadKmzLimited(bytes, "fuzz.kmz", content, error, 1 << 20)
                          : ReadKml(bytes, "fuzz.kml", content, error);
    return read && content.Commit("fuzz", store, report, error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool kmz = bytes.starts_with("PK");
    LocalStore* store = Store(0, true);
    std::string error;
    if (!Import(bytes, kmz, *store, error)) {
        if (error.empty() || std::memcmp(store, &Pattern(), sizeof(LocalStore)) != 0)
            std::abort();
        return 0;
    }
    const std::string first = BuildKml(*store);
    LocalStore* again = Store(1, false);
    if (!Import(first, false, *again, error))
        std::abort();
    const std::string second = BuildKml(*again);
    LocalStore* third = Store(2, false);
    if (!Import(second, false, *third, error) || BuildKml(*third) != second)
        std::abort();
    return 0;
}
