// Times a full repaint of the map with both stores full, the straightforward pass against the
// fast one, and checks that both give the same pixels. Prints the medians and their ratio.
//   bench_draw [--runs N] [--fast-only]   (--fast-only skips the slow pass, for profiling)
#include "mapview/map_painter.h"
#include "tests/mapview/draw_scene.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double MedianMs(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Timing {
    double wall;
    double cpu;
};

Timing MediansOf(const std::vector<Timing>& timings)
{
    std::vector<double> wall, cpu;
    for (const auto& t : timings) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    return Timing{MedianMs(wall), MedianMs(cpu)};
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// One repaint into image. The machine is shared, so the thread's own CPU time is kept beside the
// wall time: it shows what the pass costs when it has a core to itself.
Timing Paint(CMapPainter& mapPainter, QImage& image, const MapDrawOptions& options, bool fast)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuMs();
    {
        QPainter painter(&image);
        if (fast)
            mapPainter.Draw(painter, options, image.rect());
        else
            mapPainter.DrawPlain(painter, options);
    }
    return Timing{std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                  ThreadCpuMs() - cpuStart};
}

bool g_fastOnly = false;

bool RunScene(const char* title, int scaleIndex, double lat, double lon, int runs)
{
    MapDrawOptions options;
    options.view = ViewGeometry{scaleIndex, kWidth * 0.5, kHeight * 0.5};
    CentreOn(options.view, lat, lon);

    QImage plain(kWidth, kHeight, QImage::Format_RGB32);
    QImage fast(kWidth, kHeight, QImage::Format_RGB32);
    plain.fill(Qt::white);
    fast.fill(Qt::white);
    CMapPainter mapPainter;
    Paint(mapPainter, fast, options, true); // renders the labels once, as the view's first paint does

    std::vector<Timing> plainTimes, fastTimes;
    for (int i = 0; i < (g_fastOnly ? 1 : std::max(3, runs / 10)); ++i)
        plainTimes.push_back(Paint(mapPainter, plain, options, false));
    for (int i = 0; i < runs; ++i)
        fastTimes.push_back(Paint(mapPainter, fast, options, true));

    const bool same = plain == fast;
    const Timing p = MediansOf(plainTimes);
    const Timing f = MediansOf(fastTimes);
    std::printf(
        "%-34s straightforward %7.1f ms (cpu %6.1f)   fast %6.2f ms (cpu %6.2f)   ratio %5.1fx   pixels %s\n",
        title, p.wall, p.cpu, f.wall, f.cpu, p.wall / f.wall, same ? "identical" : "DIFFERENT");
    return same;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 30;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--fast-only") == 0)
            g_fastOnly = true;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char name[] = "bench_draw";
    char* qtArgv[] = {name, nullptr};
    QGuiApplication app(qtArgc, qtArgv);

    FillDrawScene(DrawSceneSize{}, 20261216);
    std::printf("scene: per store %d waypoints, %d routes of %d points, %d tracks of %d points; view %dx%d\n",
                MAX_WAYPOINTS, MAX_ROUTES, MAX_ROUTE_POINTS, MAX_TRACKS, MAX_TRACK_POINTS, kWidth, kHeight);
    bool same = RunScene("1:50000, the whole scene in view", 24, 0.0, 0.0, runs);
    const TrackPoint& centre = g_localStore.tracks[0].points[MAX_TRACK_POINTS / 2];
    same = RunScene("1:1000, centred on one track", 15, centre.latitude, centre.longitude, runs) && same;
    return same ? 0 : 1;
}
