// Data file and export timings on a PC store filled to capacity.
// Files go to /dev/shm (page cache only) and, for the save with its fsync, to the real disk too.
// Goals: load under 10 ms, save under 30 ms, each export under 100 ms (medians).
#include "app/datafile.h"
#include "app/exports.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::string g_shmDir;
std::string g_diskDir;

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
        w.time = 0x159EC7AD + static_cast<PackedTime>(i);
        w.index = i;
        w.visible = i % 2;
    }
    s.nRoutes = MAX_ROUTES;
    for (int r = 0; r < MAX_ROUTES; ++r) {
        Route& route = s.routes[r];
        std::snprintf(route.name, sizeof route.name, "Route %d", r);
        route.pointCount = MAX_ROUTE_POINTS;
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
            p.latitude = 55.0 + 0.0001 * j + 0.01 * t;
            p.longitude = 37.0 + 0.0002 * j - 0.01 * t;
            p.speed = 1.0 + (j % 100) * 0.37;
            p.time = 0x159EC7AD + static_cast<PackedTime>(j);
            p.received = 1;
        }
    }
}

void Check(bool ok, const std::string& error, benchmark::State& state)
{
    if (!ok)
        state.SkipWithError(error.c_str());
}

void BM_SaveShm(benchmark::State& state)
{
    FillToCapacity(g_localStore);
    std::string error;
    for (auto _ : state)
        Check(SaveDataFile(g_shmDir + "/full.mrtf", error), error, state);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(DATA_FILE_MAX_SIZE));
}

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

std::string MakeDir(const char* base)
{
    std::string templ = std::string(base) + "/molvar-bench-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) {
        std::perror(templ.c_str());
        std::exit(1);
    }
    return templ;
}

} // namespace

int main(int argc, char** argv)
{
    g_shmDir = MakeDir(std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp");
    const char* disk = std::getenv("MOLVAR_BENCH_DISK_DIR");
    g_diskDir = MakeDir(disk ? disk : "/var/tmp");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(g_shmDir);
    std::filesystem::remove_all(g_diskDir);
    return 0;
}
