// Data file and export timings on a PC store filled to capacity.
// Files go to /dev/shm (page cache only) and, for the save with its fsync, to the real disk too.
// Goals: load under 10 ms, save under 30 ms, each export under 100 ms (medians).
// GPX: import and export of the full store in process, then molvar-cli import-gpx against
// GPSBabel reading the same file and writing GPX, process to process (goal: at least 10 times faster),
// with the import's memory peak. FIT and TCX (made by GPSBabel from that GPX): import speed in MB/s
// (goal: each at least the GPX import's), and molvar-cli import of the FIT against GPSBabel reading it
// (goal: at least 10 times faster). CSV, KML, KMZ and GeoJSON: import of the full store's export, in MB/s
// like the GPX import (goal: at least as fast per megabyte).
#include "app/datafile.h"
#include "app/exports.h"
#include "app/file_formats.h"
#include "app/gpx.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

std::string g_shmDir;
std::string g_diskDir;

// Puts every list of the store at its maximum count. The memset first zeroes the whole struct, so
// any field not set below, and the unused tail of each name buffer, is zero. Latitudes run from
// -89 upwards in equal steps, so the waypoint at MAX_WAYPOINTS / 2 lands on 0.0, 0.0.
void FillToCapacity(LocalStore& s)
{
    std::memset(&s, 0, sizeof s);
    s.nWaypoints = MAX_WAYPOINTS;
    for (int i = 0; i < MAX_WAYPOINTS; ++i) {
        Waypoint& w = s.waypoints[i];
        std::snprintf(w.name, sizeof w.name, "WP%04d", i);
        w.latitude = -89.0 + 178.0 * i / MAX_WAYPOINTS;
        w.longitude = -179.0 + 358.0 * i / MAX_WAYPOINTS;
        w.altitude = static_cast<float>(i % 3000) + 0.25f;
        w.symbol = i % 40;
        // Each waypoint is one time unit after the previous one, so no two times are equal.
        w.time = 0x159EC7AD + static_cast<PackedTime>(i);
        w.index = i;
        // Alternates between hidden and visible.
        w.visible = i % 2;
    }
    s.nRoutes = MAX_ROUTES;
    for (int r = 0; r < MAX_ROUTES; ++r) {
        Route& route = s.routes[r];
        std::snprintf(route.name, sizeof route.name, "Route %d", r);
        route.pointCount = MAX_ROUTE_POINTS;
        // Route points are copies of waypoints taken in a wrapping run. For example, route 1
        // begins with waypoint MAX_ROUTE_POINTS, and the index wraps past MAX_WAYPOINTS back to 0.
        for (int j = 0; j < MAX_ROUTE_POINTS; ++j)
            route.points[j] = s.waypoints[(r * MAX_ROUTE_POINTS + j) % MAX_WAYPOINTS];
    }
    s.nTracks = MAX_TRACKS;
    for (int t = 0; t < MAX_TRACKS; ++t) {
        Track& track = s.tracks[t];
        std::snprintf(track.name, sizeof track.name, "Track %d", t);
        track.startTime = 0x159EC7AD;
        track.endTime = 0x159EC7AD + MAX_TRACK_POINTS;
        track.distance = 12345.678 * (t + 1);
        track.maxSpeed = 12.5;
        track.pointCount = MAX_TRACK_POINTS;
        for (int j = 0; j < MAX_TRACK_POINTS; ++j) {
            TrackPoint& p = track.points[j];
            // Each track is offset by 0.01 degrees from the one before, so tracks don't overlap.
            // For example, track 2, point 100 sits at latitude 55.03 and longitude 36.98.
            p.latitude = 55.0 + 0.0001 * j + 0.01 * t;
            p.longitude = 37.0 + 0.0002 * j - 0.01 * t;
            // Speeds cycle through 100 values, from 1.0 up to 1.0 + 99 * 0.37 = 37.63.
            p.speed = 1.0 + (j % 100) * 0.37;
            p.time = 0x159EC7AD + static_cast<PackedTime>(j);
            p.received = 1;
        }
    }
}

// Positions and speeds as the handset reports them, decimal text with a few places; the arithmetic of
// FillToCapacity leaves 17-digit values no receiver produces, which would make a GPX twice its size.
double AsHandsetText(double value, int places)
{
    char text[64];
    // Printing with a fixed number of places and parsing back rounds the value. For example,
    // 12.3456789 with 6 places becomes 12.345679.
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return std::strtod(text, nullptr);
}

void FillForGpx(LocalStore& s)
{
    FillToCapacity(s);
    for (Waypoint& w : s.waypoints) {
        w.latitude = AsHandsetText(w.latitude, 6);
        w.longitude = AsHandsetText(w.longitude, 6);
    }
    // Route points were copied from the waypoints before the rounding above, so they have to be
    // rounded on their own.
    for (Route& r : s.routes)
        for (Waypoint& w : r.points) {
            w.latitude = AsHandsetText(w.latitude, 6);
            w.longitude = AsHandsetText(w.longitude, 6);
        }
    for (Track& t : s.tracks)
        for (TrackPoint& p : t.points) {
            p.latitude = AsHandsetText(p.latitude, 6);
            p.longitude = AsHandsetText(p.longitude, 6);
            p.speed = AsHandsetText(p.speed, 2);
        }
}

void Check(bool ok, const std::string& error, benchmark::State& state)
{
    // After SkipWithError, the benchmark loop stops at its next check and the run is reported as
    // an error, not as a timing.
    if (!ok)
        state.SkipWithError(error.c_str());
}

void BM_SaveShm(benchmark::State& state)
{
    FillToCapacity(g_localStore);
    std::string error;
    for (auto _ : state)
        Check(SaveDataFile(g_shmDir + "/full.mrtf", error), error, state);
    // Counts DATA_FILE_MAX_SIZE bytes per iteration, so the report also shows a throughput figure.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DATA_FILE_MAX_SIZE));
}

// Same as BM_SaveShm, but the directory is on the real disk, so the save's fsync has to reach the
// device.
void BM_SaveDiskWithFsync(benchmark::State& state)
{
    FillToCapacity(g_localStore);
    std::string error;
    for (auto _ : state)
        Check(SaveDataFile(g_diskDir + "/full.mrtf", error), error, state);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DATA_FILE_MAX_SIZE));
}

void BM_LoadShm(benchmark::State& state)
{
    FillToCapacity(g_localStore);
    std::string error;
    // The file is written once, outside the timed loop, so only the loads are measured. Each load
    // replaces the contents of g_localStore.
    if (!SaveDataFile(g_shmDir + "/load.mrtf", error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    for (auto _ : state)
        Check(LoadDataFile(g_shmDir + "/load.mrtf", error), error, state);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DATA_FILE_MAX_SIZE));
}

void BM_ExportTextShm(benchmark::State& state)
{
    FillToCapacity(g_localStore);
    std::string error;
    for (auto _ : state)
        Check(ExportTextReport(g_shmDir + "/report.txt", error), error, state);
}

void BM_ExportGlobalMapperShm(benchmark::State& state)
{
    FillToCapacity(g_localStore);
    std::string error;
    for (auto _ : state)
        Check(ExportGlobalMapper(g_shmDir + "/map.xyz", error), error, state);
}

void BM_ExportGpxShm(benchmark::State& state)
{
    FillForGpx(g_localStore);
    std::string error;
    for (auto _ : state)
        Check(ExportGpx(g_shmDir + "/full.gpx", error), error, state);
}

void BM_ImportGpxShm(benchmark::State& state)
{
    FillForGpx(g_localStore);
    std::string error;
    // Exports the GPX once before timing, so the loop measures only the import.
    if (!ExportGpx(g_shmDir + "/import.gpx", error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    GpxImportReport report;
    for (auto _ : state) {
        // Emptying the three local lists puts every iteration in the same starting state. The
        // clearing sits inside the loop, so its cost is part of the timing.
        ClearLocalWaypoints();
        ClearLocalRoutes();
        ClearLocalTracks();
        Check(ImportGpxFiles({g_shmDir + "/import.gpx"}, g_localStore, report, error), error, state);
    }
    // Throughput is measured per byte of the GPX file, which is the figure the other importers are
    // compared against.
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(std::filesystem::file_size(g_shmDir + "/import.gpx")));
}

// The full store written in a format from the table and imported again, per megabyte of the file.
void ImportFormat(benchmark::State& state, const char* id)
{
    FillForGpx(g_localStore);
    // Dereferenced without a check, so id must name a format in the table.
    const FileFormat& format = *FindFormat(id);
    const std::string path = g_shmDir + "/import." + id;
    std::string error;
    // ExportFile is used instead of ExportGpx, so the file is in the format under test, named
    // import.<id>.
    if (!ExportFile(path, format, g_localStore, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    GpxImportReport report;
    for (auto _ : state) {
        ClearLocalWaypoints();
        ClearLocalRoutes();
        ClearLocalTracks();
        // Unlike ImportForeign, this passes the format explicitly.
        Check(ImportFiles({path}, &format, g_localStore, report, error), error, state);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_ExportCsvShm(benchmark::State& state)
{
    FillForGpx(g_localStore);
    std::string error;
    for (auto _ : state)
        Check(ExportFile(g_shmDir + "/full.csv", *FindFormat("csv"), g_localStore, error), error, state);
}

void BM_ImportCsvShm(benchmark::State& state)
{
    ImportFormat(state, "csv");
}

void BM_ImportKmlShm(benchmark::State& state)
{
    ImportFormat(state, "kml");
}

void BM_ImportKmzShm(benchmark::State& state)
{
    ImportFormat(state, "kmz");
}

void BM_ImportGeoJsonShm(benchmark::State& state)
{
    ImportFormat(state, "geojson");
}

// Each benchmark runs 15 times. Only the aggregates, median among them, are reported, and the
// median is what the goals refer to.
constexpr int kRepetitions = 15;

BENCHMARK(BM_LoadShm)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_SaveShm)->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
BENCHMARK(BM_SaveDiskWithFsync)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportTextShm)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportGlobalMapperShm)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportGpxShm)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportGpxShm)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportCsvShm)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportCsvShm)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportKmlShm)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportKmzShm)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportGeoJsonShm)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// Result of one child run. seconds stays -1 unless the child was spawned and exited with status 0,
// and callers check for that.
struct ProcessRun {
    double seconds = -1;
    double cpuSeconds = 0; // user and system: less at the mercy of other load on the machine
    long peakKiB = 0;
};

// Runs a program to its end with its output thrown away: wall time and memory peak.
ProcessRun RunProcess(std::vector<std::string> args)
{
    // args is taken by value, so data() gives the writable char pointers that argv needs, and they
    // stay valid until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout and stderr go to /dev/null, so their output costs no terminal time and
    // doesn't mix with the report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessRun run;
    pid_t pid;
    const auto start = std::chrono::steady_clock::now();
    // posix_spawnp searches PATH, so a bare name such as "gpsbabel" is enough.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage {};
        // wait4 on this pid collects the resource usage of this child alone.
        wait4(pid, &status, 0, &usage);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // On Linux, ru_maxrss is given in kilobytes.
            run.peakKiB = usage.ru_maxrss;
            // Adds user and system time. For example, 1 s plus 300000 µs of user time and 0 s plus
            // 50000 µs of system time gives 1.35 s.
            run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// A child's memory peak starts from the peak of the process it was spawned from, so the programs
// are spawned by a small process forked before this one grows: it reads NUL-separated arguments
// ended by an empty one and answers with the ProcessRun.
struct Launcher {
    // Write end of the request pipe and read end of the reply pipe, both held by this process.
    // They stay -1 when there is no launcher.
    int toLauncher = -1;
    int fromLauncher = -1;
} g_launcher;

// Loops because a single read may return fewer bytes than asked for. Returns false on end of file
// or on an error.
bool ReadFull(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void StartLauncher()
{
    int request[2], reply[2];
    // If a pipe can't be made, g_launcher keeps -1 and RunThroughLauncher spawns children
    // directly.
    if (pipe(request) != 0 || pipe(reply) != 0)
        return;
    // The child keeps only the read end of the request pipe and the write end of the reply pipe.
    if (fork() == 0) {
        close(request[1]);
        close(reply[0]);
        std::vector<std::string> args;
        std::string arg;
        char c;
        // Reads one byte at a time. A NUL ends an argument, and a NUL straight after another ends
        // the list and starts the run, so no argument may be empty.
        while (ReadFull(request[0], &c, 1)) {
            if (c != '\0') {
                arg += c;
            } else if (!arg.empty()) {
                args.push_back(arg);
                arg.clear();
            } else {
                const ProcessRun run = RunProcess(args);
                // The reply is the raw bytes of ProcessRun. That works because both processes come
                // from the same binary.
                if (write(reply[1], &run, sizeof run) != sizeof run)
                    break;
                args.clear();
            }
        }
        // The loop ends when the parent closes its end of the pipe or exits. _exit skips atexit
        // handlers and stdio flushing, which belong to the parent's state.
        _exit(0);
    }
    close(request[0]);
    close(reply[1]);
    g_launcher = {request[1], reply[0]};
}

ProcessRun RunThroughLauncher(const std::vector<std::string>& args)
{
    if (g_launcher.toLauncher < 0)
        return RunProcess(args);
    std::string message;
    // For example, {"gpsbabel", "-i"} becomes "gpsbabel\0-i\0\0". The trailing extra NUL tells the
    // launcher to run.
    for (const std::string& a : args)
        message.append(a).push_back('\0');
    message.push_back('\0');
    ProcessRun run;
    if (write(g_launcher.toLauncher, message.data(), message.size()) !=
            static_cast<ssize_t>(message.size()) ||
        !ReadFull(g_launcher.fromLauncher, &run, sizeof run))
        run.seconds = -1;
    return run;
}

// Sorts a copy and takes the element at size / 2. With the 7 runs used here, that is the fourth,
// the true middle.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Both programs in turns, so that other load on the machine falls on both alike.
void CompareWithGpsBabel()
{
    FillForGpx(g_localStore);
    const std::string gpx = g_shmDir + "/compare.gpx";
    std::string error;
    if (!ExportGpx(gpx, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return;
    }
    // One run of each program, in alternation, for each of the 7 rounds.
    constexpr int kRuns = 7;
    const std::vector<std::string> ours = {MOLVAR_CLI_PATH, "import-gpx", gpx, "--out",
                                           g_shmDir + "/compare.mrtf"};
    const std::vector<std::string> babel = {
        "gpsbabel", "-i", "gpx", "-f", gpx, "-o", "gpx", "-F", g_shmDir + "/babel.gpx"};
    std::vector<double> wall[2], cpu[2];
    // The memory peak is the maximum over all runs, not a median.
    long peak[2] = {0, 0};
    for (int i = 0; i < kRuns; ++i) {
        for (int which = 0; which < 2; ++which) {
            const ProcessRun run = RunThroughLauncher(which == 0 ? ours : babel);
            // The first failure ends the comparison and prints nothing but the message.
            if (run.seconds < 0) {
                std::printf("\n%s failed (is gpsbabel installed?)\n", which == 0 ? "molvar-cli" : "gpsbabel");
                return;
            }
            wall[which].push_back(run.seconds);
            cpu[which].push_back(run.cpuSeconds);
            peak[which] = std::max(peak[which], run.peakKiB);
        }
    }
    const char* const names[2] = {"molvar-cli import-gpx", "gpsbabel -i gpx -o gpx"};
    std::printf("\nGPX of a full store: %.1f MB; medians of %d runs each\n",
                static_cast<double>(std::filesystem::file_size(gpx)) / 1e6, kRuns);
    for (int which = 0; which < 2; ++which)
        std::printf("%-22s %8.1f ms wall %8.1f ms CPU, memory peak %ld KiB\n", names[which],
                    Median(wall[which]) * 1e3, Median(cpu[which]) * 1e3, peak[which]);
    // The ratio is GPSBabel's median over molvar-cli's, so a value above 1 means molvar-cli was
    // faster.
    std::printf("ratio: molvar-cli is %.1f times faster in wall time, %.1f in CPU time (goal: at least 10)\n",
                Median(wall[1]) / Median(wall[0]), Median(cpu[1]) / Median(cpu[0]));
}

// The full store's GPX converted by GPSBabel into another format; "" when GPSBabel is not there.
std::string ForeignFile(const char* babelFormat, const char* name)
{
    const std::string path = g_shmDir + "/" + name;
    // A file from an earlier call is reused. The benchmark function runs again for each
    // repetition, and this keeps GPSBabel out of those later calls.
    if (std::filesystem::exists(path))
        return path;
    // Overwrites g_localStore with the GPX fill, and the import loop that follows replaces it
    // again.
    FillForGpx(g_localStore);
    const std::string gpx = g_shmDir + "/foreign.gpx";
    std::string error;
    if (!ExportGpx(gpx, error))
        return {};
    if (RunThroughLauncher({"gpsbabel", "-i", "gpx", "-f", gpx, "-o", babelFormat, "-F", path}).seconds < 0)
        return {};
    return path;
}

void ImportForeign(benchmark::State& state, const char* babelFormat, const char* name)
{
    const std::string path = ForeignFile(babelFormat, name);
    if (path.empty()) {
        state.SkipWithError("gpsbabel could not make the file (is it installed?)");
        return;
    }
    GpxImportReport report;
    std::string error;
    int points = 0;
    for (auto _ : state) {
        ClearLocalWaypoints();
        ClearLocalRoutes();
        ClearLocalTracks();
        Check(ImportFiles({path}, nullptr, g_localStore, report, error), error, state);
    }
    // Counts track points after the last import, so the "points" counter shows how much of the
    // file was read.
    for (int t = 0; t < g_localStore.nTracks; ++t)
        points += g_localStore.tracks[t].pointCount;
    state.counters["points"] = points;
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_ImportFitShm(benchmark::State& state)
{
    ImportForeign(state, "garmin_fit", "import.fit");
}

void BM_ImportTcxShm(benchmark::State& state)
{
    ImportForeign(state, "gtrnctr", "import.tcx");
}

BENCHMARK(BM_ImportFitShm)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_ImportTcxShm)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);

// molvar-cli import against GPSBabel reading the same FIT file (and writing GPX), in turns.
void CompareFitWithGpsBabel()
{
    // Uses its own file name, separate from import.fit, though it is produced the same way.
    const std::string fit = ForeignFile("garmin_fit", "compare.fit");
    if (fit.empty()) {
        std::printf("\nFIT comparison skipped: gpsbabel could not make the file\n");
        return;
    }
    constexpr int kRuns = 7;
    const std::vector<std::string> ours = {MOLVAR_CLI_PATH, "import", fit, "--out", g_shmDir + "/fit.mrtf"};
    const std::vector<std::string> babel = {
        "gpsbabel", "-i", "garmin_fit", "-f", fit, "-o", "gpx", "-F", g_shmDir + "/fit-babel.gpx"};
    std::vector<double> wall[2], cpu[2];
    for (int i = 0; i < kRuns; ++i) {
        for (int which = 0; which < 2; ++which) {
            // Removes the output before every run, so each molvar-cli import starts without an
            // existing output file.
            std::filesystem::remove(g_shmDir + "/fit.mrtf");
            const ProcessRun run = RunThroughLauncher(which == 0 ? ours : babel);
            if (run.seconds < 0) {
                std::printf("\n%s failed on the FIT file\n", which == 0 ? "molvar-cli import" : "gpsbabel");
                return;
            }
            wall[which].push_back(run.seconds);
            cpu[which].push_back(run.cpuSeconds);
        }
    }
    std::printf("\nFIT of a full store's tracks: %.1f MB; medians of %d runs each\n",
                static_cast<double>(std::filesystem::file_size(fit)) / 1e6, kRuns);
    // Printed by hand instead of in a loop like CompareWithGpsBabel, and with no memory peak.
    std::printf("%-30s %8.1f ms wall %8.1f ms CPU\n", "molvar-cli import", Median(wall[0]) * 1e3,
                Median(cpu[0]) * 1e3);
    std::printf("%-30s %8.1f ms wall %8.1f ms CPU\n", "gpsbabel -i garmin_fit -o gpx", Median(wall[1]) * 1e3,
                Median(cpu[1]) * 1e3);
    std::printf("ratio: molvar-cli is %.1f times faster in wall time, %.1f in CPU time (goal: at least 10)\n",
                Median(wall[1]) / Median(wall[0]), Median(cpu[1]) / Median(cpu[0]));
}

std::string MakeDir(const char* base)
{
    // mkdtemp replaces the XXXXXX with unique characters and creates the directory, so parallel
    // runs get separate directories.
    std::string templ = std::string(base) + "/molvar-bench-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        std::perror(templ.c_str());
        // There is nowhere to write the files without the directory, so the program stops here.
        std::exit(1);
    }
    return templ;
}

} // namespace

int main(int argc, char** argv)
{
    // Falls back to /tmp on systems that have no /dev/shm.
    g_shmDir = MakeDir(std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
    // MOLVAR_BENCH_DISK_DIR picks the disk for the fsync benchmark. Without it, /var/tmp is used.
    const char* disk = std::getenv("MOLVAR_BENCH_DISK_DIR");
    g_diskDir = MakeDir(disk ? disk : "/var/tmp");
    // Forked before any benchmark fills g_localStore, so the launcher's own memory peak, which its
    // children start from, stays small.
    StartLauncher();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The process comparisons run after the benchmark tables have been printed, and they use the
    // launcher forked earlier.
    CompareWithGpsBabel();
    CompareFitWithGpsBabel();
    // Removes both directories, including the files cached by ForeignFile.
    std::filesystem::remove_all(g_shmDir);
    std::filesystem::remove_all(g_diskDir);
    return 0;
}
