#include "cli/verbs.h"

#include <cstring>

namespace {

struct Verb {
    const char* name;
    int (*run)(int, char**);
    const char* usage;
};

const Verb kVerbs[] = {
    {"info", RunInfo, "info FILE"},
    {"dump", RunDump, "dump FILE"},
    {"export-text", RunExportText, "export-text FILE OUT"},
    {"export-gm", RunExportGm, "export-gm FILE OUT"},
    {"export-gpx", RunExportGpx, "export-gpx FILE OUT"},
    {"import-gpx", RunImportGpx, "import-gpx GPX... --out FILE"},
    {"probe", RunProbe, "probe --port PORT [--baud N]"},
    {"sync", RunSync, "sync --port PORT [--baud N] --out FILE"},
    {"upload", RunUpload, "upload --port PORT [--baud N] FILE|GPX"},
    {"delete", RunDelete, "delete --port PORT [--baud N] waypoint|route|track N|all"},
    {"trace-scrub", RunTraceScrub, "trace-scrub [--offset LAT,LON] IN OUT"},
#ifdef MOLVAR_HAVE_RENDER
    {"render", RunRender, "render FILE OUT [--scale-index I] [--size WxH] [--centre LAT,LON] [--all] [--basemap SOURCE]"},
#endif
};

int Usage()
{
    std::fprintf(stderr, "usage:\n");
    for (const Verb& v : kVerbs)
        std::fprintf(stderr, "  molvar-cli %s\n", v.usage);
    std::fprintf(stderr, "  molvar-cli --trace FILE VERB ...   (records every byte on the port)\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* trace = nullptr;
    if (argc >= 3 && std::strcmp(argv[1], "--trace") == 0) {
        trace = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 2)
        return Usage();
    for (const Verb& v : kVerbs)
        if (std::strcmp(argv[1], v.name) == 0)
            return trace ? RunTraced(trace, argc - 1, argv + 1, v.run) : v.run(argc - 2, argv + 2);
    return Usage();
}
