// libFuzzer target: arbitrary bytes as a data file. A refused file must leave the store untouched; an
// accepted one must save back to the same bytes and export without reading past any record.
// Built and run by scripts/fuzz.sh.
#include "app/datafile.h"
#include "app/exports.h"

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
        std::memset(p.get(), 0x5A, sizeof(LocalStore));
        p->nWaypoints = 3;
        p->nRoutes = 1;
        p->nTracks = 0;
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LocalStore* store = FreshStore();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (!ParseDataFile(bytes, *store, error)) {
        if (error.empty() || std::memcmp(store, &Pattern(), sizeof(LocalStore)) != 0)
            std::abort();
        return 0;
    }
    std::string saved;
    if (!SerializeDataFile(*store, saved, error) || saved != bytes)
        std::abort();
    volatile size_t sink = BuildTextReport(*store).size() + BuildGlobalMapperText(*store).size();
    (void)sink;
    return 0;
}
