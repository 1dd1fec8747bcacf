/*
 * Picks a verb by the first argument and runs it with the arguments after the verb name, or prints
 * usage and returns 1. An optional leading "--trace FILE" is stripped first and routes the chosen
 * verb through RunTraced. A traced verb is handed its own name as the first argument. An untraced
 * verb is not. When render support is built in, "render" is matched before the table and never
 * traced, because it replaces this process with a sibling program.
 */
#include "cli/verbs.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One row of the verb table: the name typed on the command line, the function that receives the
// arguments after that name, and the usage line Usage prints.
struct Verb {
    const char* name;
    int (*run)(int, char**);
    const char* usage;
};

// Main searches this table in order and Usage prints it in the same order; a verb missing from it
// cannot be reached from the command line.
const Verb kVerbs[] = {
    {"info", RunInfo, "info FILE"},
    {"dump", RunDump, "dump FILE"},
    {"export-text", RunExportText, "export-text FILE OUT"},
    {"export-gm", RunExportGm, "export-gm FILE OUT"},
    {"export-gpx", RunExportGpx, "export-gpx FILE OUT"},
    {"import-gpx", RunImportGpx, "import-gpx [--simplify] GPX... --out FILE"},
    {"import", RunImport, "import FILE... --out OUT [--format ID] [--simplify]"},
    {"export", RunExportFormat, "export FILE OUT [--format ID]"},
    {"formats", RunFormats, "formats"},
    {"probe", RunProbe, "probe --port PORT [--baud N]"},
    {"sync", RunSync, "sync --port PORT [--baud N] --out FILE"},
    {"upload", RunUpload, "upload --port PORT [--baud N] [--simplify] FILE|GPX"},
    {"delete", RunDelete, "delete --port PORT [--baud N] waypoint|route|track N [--expect NAME] | all"},
    {"trace-scrub", RunTraceScrub, "trace-scrub [--offset LAT,LON] IN OUT"},
    {"stats", RunStats, "stats FILE [--dem DIR] [--json]"},
    {"simplify", RunSimplify, "simplify FILE --track N (--points K | --error METRES) --out OUT"},
};

#ifdef MOLVAR_HAVE_RENDER
constexpr const char* kRenderUsage =
    "render FILE OUT [--scale-index I] [--size WxH] [--centre LAT,LON] [--all] [--basemap SOURCE]";

// render is the program molvar-cli-render beside this one: it takes the place of this process.
int RunRenderProgram(int argc, char** argv)
{
    char self[PATH_MAX];
    // readlink does not null-terminate, so the length n builds the string below; one byte of the
    // buffer is left unused.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return CliFail(std::string("render: cannot find this program's folder: ") + std::strerror(errno));
    std::string path(self, static_cast<size_t>(n));
    // Replaces the last path component, so "/opt/m/bin/molvar-cli" becomes
    // "/opt/m/bin/molvar-cli-render".
    path = path.substr(0, path.rfind('/') + 1) + "molvar-cli-render";
    std::vector<char*> args;
    args.push_back(path.data());
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    // Buffered stdio output would be lost when execv replaces the process image, so it is flushed
    // first.
    std::fflush(nullptr);
    execv(path.c_str(), args.data());
    // Reached only when execv failed; on success nothing after it runs.
    return CliFail("render: cannot run " + path + ": " + std::strerror(errno));
}
#endif

int Usage()
{
    std::fprintf(stderr, "usage:\n");
    for (const Verb& v : kVerbs)
        std::fprintf(stderr, "  molvar-cli %s\n", v.usage);
#ifdef MOLVAR_HAVE_RENDER
    std::fprintf(stderr, "  molvar-cli %s\n", kRenderUsage);
#endif
    std::fprintf(stderr, "  molvar-cli --trace FILE VERB ...   (records every byte on the port)\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* trace = nullptr;
    // "--trace" counts only as the very first argument and only with a file after it; "molvar-cli
    // --trace" alone falls through to the table lookup and ends in usage.
    if (argc >= 3 && std::strcmp(argv[1], "--trace") == 0) {
        trace = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc < 2)
        return Usage();
#ifdef MOLVAR_HAVE_RENDER
    // Drawing touches no port: there is nothing for a trace to record.
    if (std::strcmp(argv[1], "render") == 0)
        return RunRenderProgram(argc - 2, argv + 2);
#endif
    for (const Verb& v : kVerbs)
        if (std::strcmp(argv[1], v.name) == 0)
            return trace ? RunTraced(trace, argc - 1, argv + 1, v.run) : v.run(argc - 2, argv + 2);
    return Usage();
}
