// Times the "Профиль" pane on a full track: 2000 points a second apart, heights from an elevation tile
// made here. Prints the time to work out the series once (per selection), the median full repaint of the
// pane, and the median repaint of the strip a mouse move over it redraws. The goal is 16 ms a repaint.
//   bench_profile [--runs N] [--width W] [--height H] [--save PNG]   (--save keeps the last picture, to look
//   at)
#include "app/elevation_tiles.h"
#include "store/stores.h"
#include "ui/dem_setting.h"
#include "ui/profile_pane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr double kGoalMs = 16;

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Timing {
    double wall = 0;
    double cpu = 0;
};

template <typename Work> Timing Time(Work&& work)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpu = ThreadCpuMs();
    work();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
            ThreadCpuMs() - cpu};
}

Timing Median(std::vector<Timing> timings)
{
    std::vector<double> wall, cpu;
    for (const Timing& t : timings) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// A 1" tile of rolling hills, 3601 × 3601 big-endian samples.
bool WriteTile(const QString& path)
{
    QByteArray bytes;
    bytes.reserve(3601 * 3601 * 2);
    for (int row = 0; row < 3601; ++row)
        for (int column = 0; column < 3601; ++column) {
            const double h = 300 + 120 * std::sin(row / 300.0) * std::cos(column / 200.0);
            const auto v = static_cast<uint16_t>(static_cast<int16_t>(std::lround(h)));
            bytes.append(static_cast<char>(v >> 8));
            bytes.append(static_cast<char>(v & 0xFF));
        }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

PackedTime Packed(int seconds)
{
    // 2024/05/01 from 08:00:00.
    const int hour = 8 + seconds / 3600, minute = seconds / 60 % 60, second = seconds % 60;
    return (24u << 26) | (5u << 22) | (1u << 17) | (static_cast<unsigned>(hour) << 12) |
           (static_cast<unsigned>(minute) << 6) | static_cast<unsigned>(second);
}

// 2000 points a second apart, winding east at 5 to 45 km/h, with a stop in the middle.
void FillTrack(Track& track)
{
    track = Track();
    std::snprintf(track.name, sizeof track.name, "Bench");
    track.pointCount = MAX_TRACK_POINTS;
    double lat = 55.30, lon = 37.20;
    for (int i = 0; i < MAX_TRACK_POINTS; ++i) {
        const bool stopped = i >= 900 && i < 960;
        const double speed = stopped ? 0 : (25 + 20 * std::sin(i / 90.0)) / 3.6; // m/s
        lon += speed * std::cos(i / 150.0) / 63000;
        lat += speed * std::sin(i / 150.0) / 111000;
        track.points[i].latitude = lat;
        track.points[i].longitude = lon;
        track.points[i].time = Packed(i);
    }
    track.visible = 1;
    track.treeItem = 1;
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 30, width = 1280, height = 250;
    const char* save = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--width") == 0)
            width = std::max(100, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--height") == 0)
            height = std::max(80, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--save") == 0)
            save = argv[++i];
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The tile folder goes into settings of our own, never the user's.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    QApplication app(argc, argv);

    QTemporaryDir tiles;
    if (!tiles.isValid() || !WriteTile(tiles.filePath(QStringLiteral("N55E037.hgt")))) {
        std::fprintf(stderr, "bench_profile: cannot write the elevation tile\n");
        return 1;
    }
    SetDemFolder(tiles.path());
    FillTrack(g_localStore.tracks[0]);
    g_localStore.nTracks = 1;

    CProfilePane pane;
    pane.resize(width, height);
    QImage image(pane.size(), QImage::Format_RGB32);

    // The series: once per selection, with its height look-ups from the tile (mapped on first use).
    pane.ShowItem({CProfilePane::Kind::Track, false, 1});
    // The heights are read on the window's worker and arrive by a queued call: the series is ready when
    // they have come (30 s at the most, so a broken worker ends the run instead of hanging it).
    bool heightsCame = true;
    const Timing series = Time([&] {
        pane.Profile();
        QElapsedTimer waited;
        waited.start();
        while (pane.HeightsPending() && (heightsCame = waited.elapsed() < 30000)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(1);
        }
    });
    const TrackProfile& profile = pane.Profile();
    if (!heightsCame) {
        std::fprintf(stderr, "bench_profile: the heights never came from the worker\n");
        return 1;
    }
    if (!profile.HasSpeed() || !profile.HasHeight() || profile.heightMissing != 0) {
        std::fprintf(stderr, "bench_profile: the track has no speed or no heights\n");
        return 1;
    }

    std::vector<Timing> full, hover;
    for (int i = 0; i < std::max(3, runs / 10); ++i) {
        QPainter painter(&image);
        pane.Draw(painter);
    }
    for (int i = 0; i < runs; ++i)
        full.push_back(Time([&] {
            QPainter painter(&image);
            pane.Draw(painter);
        }));
    // What a mouse move repaints: a narrow strip across the plots and the line of values.
    const QRect box = pane.SpeedPlotRect();
    for (int i = 0; i < runs; ++i) {
        const int x = box.left() + (i * 37) % std::max(box.width(), 1);
        hover.push_back(Time([&] {
            QPainter painter(&image);
            painter.setClipRegion(QRegion(x - 6, 0, 14, height) + QRegion(0, 0, width, box.top()));
            pane.Draw(painter);
        }));
    }
    if (save) {
        QPainter painter(&image);
        pane.Draw(painter);
        painter.end();
        image.save(QString::fromLocal8Bit(save));
    }
    const Timing f = Median(full), h = Median(hover);
    std::printf("profile pane, %d points, %dx%d, heights from a 1\" tile\n",
                static_cast<int>(profile.points.size()), width, height);
    std::printf("  series with heights:      %8.2f ms wall %8.2f ms CPU\n", series.wall, series.cpu);
    std::printf("  full repaint, median:     %8.2f ms wall %8.2f ms CPU  (%d runs)\n", f.wall, f.cpu, runs);
    std::printf("  hover repaint, median:    %8.2f ms wall %8.2f ms CPU\n", h.wall, h.cpu);
    std::printf("  goal %.0f ms a repaint: %s\n", kGoalMs, f.cpu <= kGoalMs ? "met" : "NOT met");
    SetDemFolder(QString());
    return 0;
}
