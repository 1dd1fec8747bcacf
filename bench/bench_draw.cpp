// Times a full repaint of the map with both stores full, the straightforward pass against the
// fast one, and checks that both give the same pixels. Prints the medians and their ratio.
// Then the same with a basemap beneath (an MBTiles file made here, its tiles decoded in memory): a repaint
// from memory, and the first paint after a pan, which rebuilds the reprojected picture.
//   bench_draw [--runs N] [--fast-only]   (--fast-only skips the slow pass, for profiling)
#include "mapview/basemap.h"
#include "mapview/map_painter.h"
#include "tests/basemap/basemap_fixture.h"
#include "tests/mapview/draw_scene.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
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
Timing Paint(CMapPainter& mapPainter, QImage& image, MapDrawOptions& options, bool fast)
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

// Tiles with some drawing on them, so that they decode like real ones.
QByteArray DrawnTile(int z, int x, int y)
{
    QImage image(TILE_SIZE, TILE_SIZE, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((x * 37 + y * 91 + z * 13) % 360, 40, 235));
    QPainter painter(&image);
    painter.setPen(QPen(QColor(120, 120, 120), 3));
    for (int i = 0; i < 6; ++i)
        painter.drawLine(0, i * 50 + x % 40, TILE_SIZE, i * 45 + y % 40);
    painter.setPen(QPen(QColor(60, 90, 200), 5));
    painter.drawEllipse(QPoint(128 + x % 50, 128 - y % 50), 60, 40);
    painter.end();
    return basemaptest::EncodeTile(image);
}

// Zoom 4 for the whole world, zoom 8 over a box around the centre of the close-up.
QString MakeBenchTiles(const QTemporaryDir& dir, double lat, double lon)
{
    const QString path = dir.filePath(QStringLiteral("bench.mbtiles"));
    basemaptest::MBTilesSpec spec;
    spec.minZoom = 4;
    spec.maxZoom = 8;
    spec.tile = [lat, lon](int z, int x, int y) {
        if (z == 4)
            return DrawnTile(z, x, y);
        if (z != 8 || basemaptest::TileLon(z, x + 1) < lon - 10 || basemaptest::TileLon(z, x) > lon + 10 ||
            basemaptest::TileLat(z, y + 1) > lat + 8 || basemaptest::TileLat(z, y) < lat - 8)
            return QByteArray();
        return DrawnTile(z, x, y);
    };
    std::string error;
    if (!basemaptest::MakeMBTiles(path, spec, &error)) {
        std::fprintf(stderr, "bench_draw: cannot make the MBTiles file: %s\n", error.c_str());
        return QString();
    }
    return path;
}

// Repaints from memory, then first paints after pans (tiles in memory, picture rebuilt), each timed.
bool RunBasemapScene(const char* title, const QString& file, int scaleIndex, double lat, double lon, int runs)
{
    BasemapOpenError error;
    std::unique_ptr<CBasemap> basemap = CBasemap::Open(BasemapSource::MBTilesFile(file), &error);
    if (!basemap) {
        std::fprintf(stderr, "bench_draw: %s\n", error.Text().toUtf8().constData());
        return false;
    }
    MapDrawOptions options;
    options.view = ViewGeometry{scaleIndex, kWidth * 0.5, kHeight * 0.5};
    options.basemap = basemap.get();
    CentreOn(options.view, lat, lon);
    // Both ends of the pan loaded and decoded before anything is timed.
    constexpr int kPanX = 240, kPanY = 130;
    int missing = basemap->WaitForTiles(options.view, 60000);
    PanBy(options.view, kPanX, kPanY);
    missing += basemap->WaitForTiles(options.view, 60000);
    PanBy(options.view, -kPanX, -kPanY);

    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    CMapPainter mapPainter;
    Paint(mapPainter, image, options, true);

    std::vector<Timing> repaint, pan;
    for (int i = 0; i < runs; ++i)
        repaint.push_back(Paint(mapPainter, image, options, true));
    for (int i = 0; i < runs; ++i) {
        const int sign = i % 2 == 0 ? 1 : -1;
        PanBy(options.view, sign * kPanX, sign * kPanY);
        pan.push_back(Paint(mapPainter, image, options, true));
    }
    // The pass without the basemap, for comparison.
    std::vector<Timing> bare;
    MapDrawOptions plain = options;
    plain.basemap = nullptr;
    for (int i = 0; i < runs; ++i)
        bare.push_back(Paint(mapPainter, image, plain, true));

    const Timing r = MediansOf(repaint);
    const Timing p = MediansOf(pan);
    const Timing b = MediansOf(bare);
    const BasemapMemory memory = basemap->MemoryUse();
    std::printf("%-34s repaint from memory %6.2f ms (cpu %6.2f, goal 16)   first paint after a pan %6.2f ms "
                "(cpu %6.2f, goal 50)   without basemap %6.2f ms\n",
                title, r.wall, r.cpu, p.wall, p.cpu, b.wall);
    std::printf("%-34s caches: %d tiles decoded, %.1f MB; picture %.1f MB; tiles missing %d\n", "",
                memory.tiles, memory.tileBytes / 1048576.0, memory.pictureBytes / 1048576.0, missing);
    return missing == 0;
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

    QTemporaryDir dir;
    const QString tiles = MakeBenchTiles(dir, centre.latitude, centre.longitude);
    bool loaded = !tiles.isEmpty();
    // 1:20000 is the smallest scale whose 1080 rows stay within the poles around the equator.
    loaded = loaded && RunBasemapScene("basemap, 1:20000, 97 x 172 degrees", tiles, 22, 0.0, 0.0, runs);
    loaded = loaded && RunBasemapScene("basemap, 1:1000, on one track", tiles, 15, centre.latitude,
                                       centre.longitude, runs);
    return same && loaded ? 0 : 1;
}
