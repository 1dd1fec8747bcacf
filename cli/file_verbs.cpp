/*
 * Implements the command-line verbs that work on data files: print a summary, dump the whole store
 * as JSON, export it through a chosen writer, list the known formats, or import files into an
 * emptied store and save the result. All of them share the global PC store, g_localStore. Verbs
 * that read FILE clear every store first with LoadInto and then read from g_localStore. The import
 * verbs clear only the local waypoints, routes and tracks before filling the store. Every verb
 * checks its arguments first and returns Usage or CliFail on a bad call, or 0 when it succeeds.
 */
#include "cli/verbs.h"

#include "app/datafile.h"
#include "app/exports.h"
#include "app/file_formats.h"
#include "app/gpx.h"
#include "store/cp1251.h"
#include "store/stores.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

// Names end at their NUL or after their 16 bytes, whichever comes first.
std::string NameUtf8(const char (&name)[NAME_SIZE])
{
    return Cp1251FieldToUtf8(name, NAME_SIZE);
}

// The shortest decimal that reads back as the same float: 12.3 rather than 12.300000190734863.
double FloatForJson(float value)
{
    char text[32];
    // The end is one byte short of the buffer so that the terminator written next always fits.
    // to_chars gives the shortest text that reads back as the same float, so 12.3f becomes "12.3",
    // and strtod turns that into the double 12.3 rather than the widened float.
    auto result = std::to_chars(text, text + sizeof text - 1, value);
    *result.ptr = 0;
    return std::strtod(text, nullptr);
}

Json WaypointJson(const Waypoint& w)
{
    return Json{{"name", NameUtf8(w.name)}, {"latitude", w.latitude},
                {"longitude", w.longitude}, {"altitude", FloatForJson(w.altitude)},
                {"symbol", w.symbol},       {"time", w.time},
                {"index", w.index},         {"visible", w.visible},
                {"treeItem", w.treeItem}};
}

Json RouteJson(const Route& r)
{
    Json points = Json::array();
    // The loop clamps the count to 0..MAX_ROUTE_POINTS so that a negative or oversized pointCount
    // never reads outside the array; the "pointCount" field below still shows the raw stored
    // value.
    for (int j = 0; j < std::clamp(r.pointCount, 0, MAX_ROUTE_POINTS); ++j)
        points.push_back(WaypointJson(r.points[j]));
    return Json{{"name", NameUtf8(r.name)}, {"pointCount", r.pointCount}, {"index", r.index},
                {"treeItem", r.treeItem},   {"visible", r.visible},       {"points", std::move(points)}};
}

Json TrackJson(const Track& t)
{
    Json points = Json::array();
    // The same clamp as for routes, using MAX_TRACK_POINTS, so that a damaged count cannot index
    // past the points array.
    for (int j = 0; j < std::clamp(t.pointCount, 0, MAX_TRACK_POINTS); ++j) {
        const TrackPoint& p = t.points[j];
        points.push_back(Json{{"latitude", p.latitude},
                              {"longitude", p.longitude},
                              {"speed", p.speed},
                              {"time", p.time},
                              {"received", p.received}});
    }
    return Json{{"name", NameUtf8(t.name)},   {"startTime", t.startTime}, {"endTime", t.endTime},
                {"distance", t.distance},     {"maxSpeed", t.maxSpeed},   {"pointCount", t.pointCount},
                {"index", t.index},           {"visible", t.visible},     {"treeItem", t.treeItem},
                {"points", std::move(points)}};
}

// Every verb starts from an empty PC store and loads FILE into it.
bool LoadInto(const char* path, std::string& error)
{
    // The store is emptied before loading, so the result holds only what FILE contains and nothing
    // left from earlier work.
    ClearAllStores();
    return LoadDataFile(path, error);
}

std::string Plural(int n, const char* noun)
{
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

int Usage(const char* usage)
{
    return CliFail(std::string("usage: molvar-cli ") + usage);
}

// argv[0] is the data file and argv[1] the output path. Because of the short-circuit, write runs
// only if loading succeeded, and error holds the message of whichever step failed first.
int RunExport(int argc, char** argv, const char* usage, bool (*write)(const std::string&, std::string&))
{
    if (argc != 2)
        return Usage(usage);
    std::string error;
    if (!LoadInto(argv[0], error) || !write(argv[1], error))
        return CliFail(error);
    return 0;
}

} // namespace

int RunInfo(int argc, char** argv)
{
    if (argc != 1)
        return Usage("info FILE");
    std::string error;
    if (!LoadInto(argv[0], error))
        return CliFail(error);
    const LocalStore& s = g_localStore;
    std::printf("%s: %s, %s, %s\n", argv[0], Plural(s.nWaypoints, "waypoint").c_str(),
                Plural(s.nRoutes, "route").c_str(), Plural(s.nTracks, "track").c_str());
    if (s.nWaypoints > 0)
        std::printf("Waypoints:\n");
    for (int i = 0; i < s.nWaypoints; ++i)
        std::printf("  %4d  %s\n", i + 1, NameUtf8(s.waypoints[i].name).c_str());
    if (s.nRoutes > 0)
        std::printf("Routes:\n");
    for (int i = 0; i < s.nRoutes; ++i)
        std::printf("  %4d  %s (%d points)\n", i + 1, NameUtf8(s.routes[i].name).c_str(),
                    s.routes[i].pointCount);
    if (s.nTracks > 0)
        std::printf("Tracks:\n");
    for (int i = 0; i < s.nTracks; ++i)
        std::printf("  %4d  %s (%d points)\n", i + 1, NameUtf8(s.tracks[i].name).c_str(),
                    s.tracks[i].pointCount);
    return 0;
}

int RunDump(int argc, char** argv)
{
    if (argc != 1)
        return Usage("dump FILE");
    std::string error;
    if (!LoadInto(argv[0], error))
        return CliFail(error);
    const LocalStore& s = g_localStore;
    Json doc{{"waypoints", Json::array()}, {"routes", Json::array()}, {"tracks", Json::array()}};
    for (int i = 0; i < s.nWaypoints; ++i)
        doc["waypoints"].push_back(WaypointJson(s.waypoints[i]));
    for (int i = 0; i < s.nRoutes; ++i)
        doc["routes"].push_back(RouteJson(s.routes[i]));
    for (int i = 0; i < s.nTracks; ++i)
        doc["tracks"].push_back(TrackJson(s.tracks[i]));
    // The JSON is indented by 2 spaces and non-ASCII text is left as UTF-8. The replace handler
    // substitutes invalid UTF-8 in names instead of throwing.
    std::cout << doc.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    std::cout.flush();
    // The stream is checked after the flush, so a closed or full standard output is reported as a
    // failure rather than exiting 0.
    if (!std::cout)
        return CliFail("cannot write the JSON to standard output");
    return 0;
}

int RunExportText(int argc, char** argv)
{
    return RunExport(argc, argv, "export-text FILE OUT", ExportTextReport);
}

int RunExportGm(int argc, char** argv)
{
    return RunExport(argc, argv, "export-gm FILE OUT", ExportGlobalMapper);
}

int RunExportGpx(int argc, char** argv)
{
    return RunExport(argc, argv, "export-gpx FILE OUT", ExportGpx);
}

namespace {

// The store a verb fills, emptied: a fresh process's store is empty already, and clearing only what is
// in use spares touching 8 MB.
void EmptyLocalStore()
{
    ClearLocalWaypoints();
    ClearLocalRoutes();
    ClearLocalTracks();
}

// What an import changed, on stderr.
void PrintChanges(const GpxImportReport& report)
{
    // Each line from GpxChangeLines is printed with a "warning: " prefix, so the notes stay on
    // stderr and apart from the counts on stdout.
    for (const std::string& line : GpxChangeLines(report))
        std::fprintf(stderr, "warning: %s\n", line.c_str());
    // t.track is a zero-based slot in the store and is printed one-based. The name is read from
    // the store after the import.
    for (const GpxImportReport::Simplified& t : report.simplified)
        std::fprintf(stderr, "simplified track %d \"%s\": points: %d -> %d, max deviation: %.1f m\n",
                     t.track + 1, NameUtf8(g_localStore.tracks[t.track].name).c_str(), t.pointsBefore,
                     t.pointsAfter, t.maxDeviationM);
}

void PrintCounts(const std::string& out)
{
    const LocalStore& s = g_localStore;
    std::printf("%s: %s, %s, %s\n", out.c_str(), Plural(s.nWaypoints, "waypoint").c_str(),
                Plural(s.nRoutes, "route").c_str(), Plural(s.nTracks, "track").c_str());
}

const FileFormat* KnownFormat(const char* verb, const std::string& id, std::string& error)
{
    const FileFormat* format = FindFormat(id);
    if (!format)
        error = std::string(verb) + ": unknown format \"" + id + "\" (molvar-cli formats lists them)";
    return format;
}

std::string Kinds(unsigned items)
{
    std::string kinds;
    // Bits are joined in this order, so FORMAT_WAYPOINTS|FORMAT_TRACKS gives "waypoints,tracks",
    // and a mask with none of these bits gives "-".
    const std::pair<unsigned, const char*> kNames[] = {
        {FORMAT_WAYPOINTS, "waypoints"}, {FORMAT_ROUTES, "routes"}, {FORMAT_TRACKS, "tracks"}};
    for (const auto& [bit, name] : kNames)
        if (items & bit)
            kinds += (kinds.empty() ? "" : ",") + std::string(name);
    return kinds.empty() ? "-" : kinds;
}

} // namespace

int RunImport(int argc, char** argv)
{
    constexpr const char* kUsage = "import FILE... --out OUT [--format ID] [--simplify]";
    std::vector<std::string> inputs;
    std::string out, formatId;
    bool simplify = false, forced = false;
    // Only the first --out and the first --format take the argument that follows them. A repeated
    // flag, or a flag with nothing after it, falls through to inputs. For example, "a.gpx --out x
    // --out y" leaves "--out" and "y" as input files.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc && out.empty())
            out = argv[++i];
        else if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc && !forced)
            formatId = argv[++i], forced = true;
        else if (std::strcmp(argv[i], "--simplify") == 0 && !simplify)
            simplify = true;
        else
            inputs.push_back(argv[i]);
    }
    if (inputs.empty() || out.empty())
        return Usage(kUsage);
    std::string error;
    // When no --format is given, a null format is passed to ImportFiles. An unknown ID stops the
    // verb before the store is touched.
    const FileFormat* format = forced ? KnownFormat("import", formatId, error) : nullptr;
    if (forced && !format)
        return CliFail(error);
    // The store is emptied before the import so that OUT receives only what the inputs contain.
    EmptyLocalStore();
    GpxImportReport report;
    if (!ImportFiles(inputs, format, g_localStore, report, error, simplify))
        return CliFail("import: " + error);
    PrintChanges(report);
    // The file is saved only after the import succeeds, and the counts are printed only after the
    // save succeeds.
    if (!SaveDataFile(out, error))
        return CliFail("import: " + error);
    PrintCounts(out);
    return 0;
}

int RunExportFormat(int argc, char** argv)
{
    constexpr const char* kUsage = "export FILE OUT [--format ID]";
    std::vector<std::string> files;
    std::string formatId;
    bool forced = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--format") == 0 && i + 1 < argc && !forced)
            formatId = argv[++i], forced = true;
        else
            files.push_back(argv[i]);
    }
    // Exactly two non-flag arguments are required: the data file to read and the file to write.
    if (files.size() != 2)
        return Usage(kUsage);
    std::string error;
    // Without --format, the extension of OUT chooses the format. The error message below therefore
    // depends on which lookup produced the null.
    const FileFormat* format = forced ? KnownFormat("export", formatId, error) : FormatOfExtension(files[1]);
    if (!format)
        return CliFail(forced ? error
                              : "export: the extension of " + files[1] +
                                    " names no format molvar writes; give one with --format ID");
    // writes is a mask of item kinds. Zero means the format is read-only, and this is checked
    // before the data file is loaded.
    if (!format->writes)
        return CliFail(std::string("export: molvar cannot write ") + format->title + " files");
    if (!LoadInto(files[0].c_str(), error) || !ExportFile(files[1], *format, g_localStore, error))
        return CliFail("export: " + error);
    return 0;
}

int RunFormats(int argc, char**)
{
    if (argc != 0)
        return Usage("formats");
    // Prints one row per known format: its ID, its extensions, and the kinds it reads and writes
    // as produced by Kinds.
    for (const FileFormat& f : FileFormats())
        std::printf("%-8s %-12s read: %-24s write: %-24s %s\n", f.id, f.extensions, Kinds(f.reads).c_str(),
                    Kinds(f.writes).c_str(), f.title);
    return 0;
}

int RunImportGpx(int argc, char** argv)
{
    std::vector<std::string> inputs;
    std::string out;
    bool simplify = false;
    // Arguments are parsed with the same rules as in RunImport, without --format: only the first
    // --out takes its value, and anything else becomes an input.
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc && out.empty())
            out = argv[++i];
        else if (std::strcmp(argv[i], "--simplify") == 0 && !simplify)
            simplify = true;
        else
            inputs.push_back(argv[i]);
    }
    if (inputs.empty() || out.empty())
        return Usage("import-gpx [--simplify] GPX... --out FILE");
    // As in RunImport, only the local collections are cleared before the GPX files are imported
    // into the store.
    EmptyLocalStore();
    GpxImportReport report;
    std::string error;
    if (!ImportGpxFiles(inputs, g_localStore, report, error, simplify))
        return CliFail("import-gpx: " + error);
    PrintChanges(report);
    if (!SaveDataFile(out, error))
        return CliFail("import-gpx: " + error);
    PrintCounts(out);
    return 0;
}
