// Track simplification. Goal: an 80,000-point track to 2000 points, the search and the exact deviation
// included, in at most 50 ms. The track is a seeded random walk of about 8 m steps near 55° N.
#include "app/track_simplify.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<TrackPoint> Walk(int count)
{
    std::mt19937 random(7);
    std::normal_distribution<double> turn(0.0, 0.08);
    std::vector<TrackPoint> points(static_cast<size_t>(count));
    double lat = 55.0, lon = 37.0, heading = 0.3;
    for (TrackPoint& p : points) {
        heading += turn(random);
        lat += std::cos(heading) * 0.00007;
        lon += std::sin(heading) * 0.00012;
        p.latitude = lat;
        p.longitude = lon;
    }
    return points;
}

void BM_Simplify80000To2000(benchmark::State& state)
{
    const std::vector<TrackPoint> points = Walk(80000);
    double deviation = 0;
    for (auto _ : state) {
        const Simplification r = SimplifyToCount(points.data(), static_cast<int>(points.size()), 2000);
        deviation = r.maxDeviationM;
        benchmark::DoNotOptimize(r.kept.data());
    }
    state.counters["max_deviation_m"] = deviation;
}
BENCHMARK(BM_Simplify80000To2000)->Unit(benchmark::kMillisecond);

void BM_Simplify80000Within5M(benchmark::State& state)
{
    const std::vector<TrackPoint> points = Walk(80000);
    for (auto _ : state) {
        const Simplification r = SimplifyToError(points.data(), static_cast<int>(points.size()), 5.0);
        state.counters["points"] = static_cast<double>(r.kept.size());
        benchmark::DoNotOptimize(r.kept.data());
    }
}
BENCHMARK(BM_Simplify80000Within5M)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
