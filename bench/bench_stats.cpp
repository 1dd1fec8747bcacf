// Track statistics with heights. Goals: the statistics of a full PC store (50 tracks of 2000 points)
// with heights from cached tiles in at most 50 ms, and at least 5 million height look-ups a second from
// cached tiles. The tiles are four 3601×3601 ones around 56° N 38° E, written to a temporary folder
// first and read once before timing; the tracks cross their edges.
#include "app/elevation_tiles.h"
#include "app/track_stats.h"
#include "store/stores.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 3601;

class TileFolder {
  public:
    TileFolder()
    {
        char pattern[] = "/tmp/molvar-bench-dem-XXXXXX";
        m_path = mkdtemp(pattern);
        std::vector<char> bytes(static_cast<size_t>(kSide) * kSide * 2);
        for (int lat = 55; lat <= 56; ++lat) {
            for (int lon = 37; lon <= 38; ++lon) {
                for (int r = 0; r < kSide; ++r) {
                    for (int c = 0; c < kSide; ++c) {
                        const int h = 150 + (r * 7 + c * 13 + lat * 11 + lon) % 300;
                        const size_t at = (static_cast<size_t>(r) * kSide + c) * 2;
                        bytes[at] = static_cast<char>(h >> 8);
                        bytes[at + 1] = static_cast<char>(h & 0xFF);
                    }
                }
                std::ofstream(m_path + "/" + ElevationTiles::TileName(lat, lon) + ".hgt", std::ios::binary)
                    .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            }
        }
    }
    ~TileFolder() { std::filesystem::remove_all(m_path); }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

TileFolder& Tiles()
{
    static TileFolder folder;
    return folder;
}

PackedTime At(int seconds)
{
    const int s = 6 * 3600 + seconds;
    return static_cast<PackedTime>(s % 60) | static_cast<PackedTime>(s / 60 % 60) << 6 |
           static_cast<PackedTime>(s / 3600) << 12 | 1u << 17 | 5u << 22 | 24u << 26;
}

void FillStore()
{
    ClearAllStores();
    LocalStore& s = g_localStore;
    for (int i = 0; i < MAX_TRACKS; ++i) {
        Track& t = s.tracks[i];
        std::snprintf(t.name, sizeof t.name, "T%d", i);
        t.pointCount = MAX_TRACK_POINTS;
        for (int k = 0; k < MAX_TRACK_POINTS; ++k) {
            // About 10 m a step, with a wiggle, across the corner where the four tiles meet.
            t.points[k].latitude = 55.9 + i * 0.002 + k * 1e-4 + 2e-5 * std::sin(k * 0.1);
            t.points[k].longitude = 37.9 + k * 1e-4;
            t.points[k].time = At(k * 3 + (k > 1000 ? 120 : 0));
        }
    }
    s.nTracks = MAX_TRACKS;
}

void BM_StatisticsOfFullStoreWithHeights(benchmark::State& state)
{
    FillStore();
    ElevationTiles tiles(Tiles().path());
    const HeightLookup heights = [&tiles](double lat, double lon) { return tiles.Height(lat, lon); };
    for (int i = 0; i < g_localStore.nTracks; ++i)
        ComputeTrackStats(g_localStore.tracks[i], heights); // maps the tiles and touches their pages
    double ascent = 0;
    for (auto _ : state) {
        for (int i = 0; i < g_localStore.nTracks; ++i)
            ascent += ComputeTrackStats(g_localStore.tracks[i], heights).ascentM.value_or(0);
        benchmark::DoNotOptimize(ascent);
    }
    state.counters["points"] = MAX_TRACKS * MAX_TRACK_POINTS;
    state.counters["missing"] = static_cast<double>(tiles.MissingCount() + tiles.VoidCount());
}
BENCHMARK(BM_StatisticsOfFullStoreWithHeights)->Unit(benchmark::kMillisecond);

void BM_HeightLookupsFromCachedTiles(benchmark::State& state)
{
    ElevationTiles tiles(Tiles().path());
    // Along a track (neighbouring places, the same tile for long runs) or scattered over all four tiles.
    const bool scattered = state.range(0) != 0;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> lat(55.0, 57.0), lon(37.0, 39.0);
    std::vector<std::pair<double, double>> places(1 << 16);
    for (size_t i = 0; i < places.size(); ++i)
        places[i] =
            scattered ? std::pair{lat(random), lon(random)}
                      : std::pair{55.5 + static_cast<double>(i) * 1e-5, 37.5 + static_cast<double>(i) * 1e-5};
    double sum = 0;
    for (const auto& [a, b] : places)
        sum += tiles.Height(a, b);
    for (auto _ : state) {
        for (const auto& [a, b] : places)
            sum += tiles.Height(a, b);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(places.size()));
}
BENCHMARK(BM_HeightLookupsFromCachedTiles)->Arg(0)->Arg(1)->ArgName("scattered");

} // namespace

BENCHMARK_MAIN();
