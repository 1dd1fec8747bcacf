// The undo history of the PC store: what 100 steps hold. Goal: 100 deletes of full 2000-point tracks
// and 100 waypoint edits in under 10 MB together (the store itself is about 4 MB). Each step is taken
// the way the window takes it: the store before, the action, the difference.
// Figures: history_MB (what the kept changes hold), heap_MB (the heap they took, from mallinfo2;
// meaningless under a sanitizer); the time is that of the 200 steps, each with its 4 MB snapshot.
#include "store/local_change.h"
#include "store/stores.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

void PutFullTrack(int number)
{
    LocalStore& s = g_localStore;
    Track& t = s.tracks[s.nTracks];
    std::memset(&t, 0, sizeof t);
    std::snprintf(t.name, sizeof t.name, "T%d", number);
    t.pointCount = MAX_TRACK_POINTS;
    for (int k = 0; k < MAX_TRACK_POINTS; ++k)
        t.points[k] = {50.0 + k * 1e-4, 30.0 + number * 1e-3, 1.0 + k, 0x159EC7ADu + k, 1};
    t.treeItem = 1000u + static_cast<uint32_t>(number);
    t.index = s.nTracks;
    ++s.nTracks;
}

void FillStore()
{
    ClearAllStores();
    for (int i = 0; i < MAX_TRACKS; ++i)
        PutFullTrack(i);
    LocalStore& s = g_localStore;
    for (int i = 0; i < MAX_WAYPOINTS; ++i) {
        Waypoint& w = s.waypoints[i];
        std::snprintf(w.name, sizeof w.name, "W%d", i);
        w.latitude = 55 + i * 1e-3;
        w.longitude = 37 - i * 1e-3;
        w.index = i;
        w.treeItem = 100000u + static_cast<uint32_t>(i);
    }
    s.nWaypoints = MAX_WAYPOINTS;
}

void BM_HundredTrackDeletesAndHundredEdits(benchmark::State& state)
{
    double historyBytes = 0;
    double heapBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FillStore();
        std::vector<LocalChange> history;
        history.reserve(200);
        const size_t heapBefore = mallinfo2().uordblks;
        auto before = std::make_unique<LocalStore>();
        state.ResumeTiming();
        for (int step = 0; step < 100; ++step) {
            if (g_localStore.nTracks == 0) {
                state.PauseTiming();
                for (int i = 0; i < MAX_TRACKS; ++i)
                    PutFullTrack(100 + step + i);
                state.ResumeTiming();
            }
            *before = g_localStore;
            // A track from the middle, so that the rest of the collection moves down.
            const int slot = g_localStore.nTracks / 2;
            DeleteLocalTrack(g_localStore.tracks[slot].treeItem);
            history.push_back(LocalChange::Between(*before, g_localStore));
        }
        for (int step = 0; step < 100; ++step) {
            *before = g_localStore;
            Waypoint w;
            GetLocalWaypoint(100000u + static_cast<uint32_t>(step * 37), w);
            std::snprintf(w.name, sizeof w.name, "E%d", step);
            w.altitude = static_cast<float>(step);
            UpdateLocalWaypoint(w);
            history.push_back(LocalChange::Between(*before, g_localStore));
        }
        state.PauseTiming();
        before.reset();
        historyBytes = 0;
        for (const LocalChange& change : history)
            historyBytes += static_cast<double>(change.ByteSize());
        historyBytes += static_cast<double>(history.capacity() * sizeof(LocalChange));
        heapBytes = static_cast<double>(mallinfo2().uordblks - heapBefore);
        benchmark::DoNotOptimize(history.data());
        state.ResumeTiming();
    }
    state.counters["history_MB"] = historyBytes / (1024.0 * 1024.0);
    state.counters["heap_MB"] = heapBytes / (1024.0 * 1024.0);
}

} // namespace

BENCHMARK(BM_HundredTrackDeletesAndHundredEdits)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
