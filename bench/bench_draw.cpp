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
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double MedianMs(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// One repaint into image; returns milliseconds.
double Paint(CMapPainter& mapPainter, QImage& image, const MapDrawOptions& options, bool fast)
{
    const auto start = std::chrono::steady_clock::now();
    {
        QPainter painter(&image);
        if (fast)
            mapPainter.Draw(painter, options, image.rect());
        else
            mapPainter.DrawPlain(painter, options);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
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

    std::vector<double> plainTimes, fastTimes;
    for (int i = 0; i < (g_fastOnly ? 1 : std::max(3, runs / 10)); ++i)
        plainTimes.push_back(Paint(mapPainter, plain, options, false));
    for (int i = 0; i < runs; ++i)
        fastTimes.push_back(Paint(mapPainter, fast, options, true));

    const bool same = plain == fast;
    if (!same && qEnvironmentVariableIsSet("BENCH_DRAW_DIFF")) {
        int n = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (plain.pixel(x, y) != fast.pixel(x, y) && n++ < 10)
                    std::printf("  (%d,%d) plain %08x fast %08x\n", x, y, plain.pixel(x, y),
                                fast.pixel(x, y));
        std::printf("  %d pixels differ\n", n);
        plain.save(QString("/tmp/bd_plain_%1.png").arg(scaleIndex));
        fast.save(QString("/tmp/bd_fast_%1.png").arg(scaleIndex));
    }
    const double p = MedianMs(plainTimes);
    const double f = MedianMs(fastTimes);
    std::printf("%-34s straightforward %8.2f ms   fast %7.2f ms   ratio %6.1fx   pixels %s\n", title, p, f,
                p / f, same ? "identical" : "DIFFERENT");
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
