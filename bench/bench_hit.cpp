// Times what a mouse move over the map costs with both stores full (5000 waypoints, 100 routes of 100
// points and 50 tracks of 2000 points each side) at 1920x1080. Goal: at most 1 ms per move, median.
// - the hit index alone: building it (once per change of the stores or the geometry) and one look-up;
// - a whole mouse move through the real view: the readout, the look-up and the tooltip.
// Each move goes once along a path over the items and once to random places; medians, the 99th
// percentile and the worst are printed, and the goal is checked on the medians.
//   bench_hit [--quick]   (--quick: fewer moves, for the test script; figures only, no goal checked)
#include "mapview/hit_test.h"
#include "tests/mapview/draw_scene.h"
#include "ui/molvar_doc.h"
#include "ui/molvar_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QToolTip>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr double kGoalMs = 1.0;

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The machine is shared: the thread's own CPU time shows what the work costs with a core to itself.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Figures {
    double median, p99, worst;
};

Figures Summarise(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return Figures{times[n / 2], times[std::min(n - 1, n * 99 / 100)], times.back()};
}

// Pointer positions: along the first PC track as projected, a pixel or so off it, then random places.
std::vector<QPoint> Moves(const ViewGeometry& geometry, int count)
{
    std::vector<QPoint> moves;
    ViewGeometry view = geometry;
    const Track& track = g_localStore.tracks[0];
    std::mt19937 random(7);
    std::uniform_int_distribution<int> jitter(-2, 2);
    for (int j = 0; j < track.pointCount && static_cast<int>(moves.size()) < count / 2; ++j) {
        int x = 0, y = 0;
        GeoToView(view, track.points[j].latitude, track.points[j].longitude, &x, &y);
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight)
            moves.emplace_back(x + jitter(random), y + jitter(random));
    }
    std::uniform_int_distribution<int> xs(0, kWidth - 1), ys(0, kHeight - 1);
    while (static_cast<int>(moves.size()) < count)
        moves.emplace_back(xs(random), ys(random));
    return moves;
}

bool RunScene(const char* title, int scaleIndex, double lat, double lon, int moveCount, bool quick)
{
    ViewGeometry geometry{scaleIndex, kWidth * 0.5, kHeight * 0.5};
    CentreOn(geometry, lat, lon);
    const std::vector<QPoint> moves = Moves(geometry, moveCount);

    // The index alone.
    MapHitIndex index;
    std::vector<double> builds, buildCpu;
    for (int i = 0; i < (quick ? 2 : 10); ++i) {
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuMs();
        index.Build(g_localStore, &g_handsetStore, geometry, kWidth, kHeight);
        buildCpu.push_back(ThreadCpuMs() - cpuStart);
        builds.push_back(Ms(start, Clock::now()));
    }
    std::vector<double> lookups;
    int hits = 0;
    for (QPoint at : moves) {
        const auto start = Clock::now();
        const auto item = index.ItemAt(at.x(), at.y());
        lookups.push_back(Ms(start, Clock::now()));
        hits += item.has_value();
    }

    // Whole mouse moves through the view.
    CMolvarDoc doc;
    CMolvarView view(doc);
    view.resize(kWidth, kHeight);
    view.show();
    QApplication::processEvents();
    view.SetGeometry(geometry);
    view.grab(); // a paint of the whole view, as after any change
    std::vector<double> viewMoves, viewCpu;
    auto move = [&view](QPoint at, double* wall, double* cpu) {
        QMouseEvent event(QEvent::MouseMove, at, view.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        const auto start = Clock::now();
        const double cpuStart = ThreadCpuMs();
        QApplication::sendEvent(&view, &event);
        *cpu = ThreadCpuMs() - cpuStart;
        *wall = Ms(start, Clock::now());
    };
    for (QPoint at : moves) {
        double wall = 0, cpu = 0;
        move(at, &wall, &cpu);
        viewMoves.push_back(wall);
        viewCpu.push_back(cpu);
    }
    QToolTip::hideText();
    // The first move after a change builds the index.
    view.grab();
    double firstMove = 0, firstCpu = 0;
    move(moves[0], &firstMove, &firstCpu);
    QToolTip::hideText();

    const Figures b = Summarise(builds), bc = Summarise(buildCpu), l = Summarise(lookups);
    const Figures v = Summarise(viewMoves), vc = Summarise(viewCpu);
    const MapHitIndex::Figures f = index.Measure();
    std::printf("%s\n", title);
    std::printf("  index: %zu segments, %zu waypoints in view, %zu cell entries, cells of %d px\n",
                f.segments, f.waypoints, f.entries, f.cellSize);
    std::printf("  build:      median %.2f ms (cpu %.2f), worst %.2f ms\n", b.median, bc.median, b.worst);
    std::printf("  look-up:    median %.4f ms  p99 %.4f ms  worst %.4f ms  (%zu moves, %d on an item)\n",
                l.median, l.p99, l.worst, moves.size(), hits);
    std::printf(
        "  mouse move: median %.4f ms (cpu %.4f)  p99 %.4f ms (cpu %.4f)  worst %.4f ms  (goal %.1f ms "
        "median)\n",
        v.median, vc.median, v.p99, vc.p99, v.worst, kGoalMs);
    std::printf("  the first mouse move after a change of the stores or the view: %.2f ms (cpu %.2f)\n",
                firstMove, firstCpu);
    return quick || v.median <= kGoalMs;
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char name[] = "bench_hit";
    char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);

    FillDrawScene(DrawSceneSize{}, 20261216);
    std::printf("scene: per store %d waypoints, %d routes of %d points, %d tracks of %d points; view %dx%d\n",
                MAX_WAYPOINTS, MAX_ROUTES, MAX_ROUTE_POINTS, MAX_TRACKS, MAX_TRACK_POINTS, kWidth, kHeight);
    const int moves = quick ? 200 : 4000;
    bool met = RunScene("1:50000, the whole scene in view", 24, 0.0, 0.0, moves, quick);
    const TrackPoint& centre = g_localStore.tracks[0].points[MAX_TRACK_POINTS / 2];
    met =
        RunScene("1:1000, centred on one track", 15, centre.latitude, centre.longitude, moves, quick) && met;
    met =
        RunScene("1:5000, centred on one track", 19, centre.latitude, centre.longitude, moves, quick) && met;
    if (!met)
        std::printf("GOAL MISSED: a mouse move takes more than %.1f ms (median)\n", kGoalMs);
    return met ? 0 : 1;
}
