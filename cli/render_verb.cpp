// render: draws the PC store of a data file with the map's draw pass into a PNG or a one-page PDF.
#include "cli/verbs.h"

#include "app/datafile.h"
#include "app/safe_file.h"
#include "mapview/basemap.h"
#include "mapview/map_painter.h"
#include "store/stores.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

constexpr const char* kUsage = "usage: molvar-cli render FILE OUT [--scale-index I] [--size WxH] "
                               "[--centre LAT,LON] [--all] [--basemap SOURCE]";
// Keeps the picture's memory within reason (a 10000 x 10000 image is 400 MB).
constexpr int kMaxSide = 10000;
constexpr int kPdfResolution = 1200;
// How long the tiles of a picture are waited for, in all; MOLVAR_BASEMAP_WAIT_MS shortens it for tests.
constexpr int kBasemapWaitMs = 20000;

template <typename Number> bool ParseWhole(std::string_view text, Number& value)
{
    if (text.empty())
        return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

bool EndsWithPdf(std::string_view path)
{
    if (path.size() < 4)
        return false;
    std::string_view tail = path.substr(path.size() - 4);
    return tail[0] == '.' && (tail[1] | 0x20) == 'p' && (tail[2] | 0x20) == 'd' && (tail[3] | 0x20) == 'f';
}

struct RenderArgs {
    const char* file = nullptr;
    const char* out = nullptr;
    int scaleIndex = 0;
    int width = 800;
    int height = 600;
    bool centred = false;
    double lat = 0.0;
    double lon = 0.0;
    bool all = false;
    const char* basemap = nullptr;
};

// Empty on success, otherwise what is wrong.
std::string ParseArgs(int argc, char** argv, RenderArgs& args)
{
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--all") {
            args.all = true;
        } else if (arg == "--scale-index") {
            if (!hasValue || !ParseWhole(std::string_view(argv[++i]), args.scaleIndex) ||
                args.scaleIndex < 0 || args.scaleIndex >= SCALE_COUNT)
                return "--scale-index needs a whole number from 0 to " + std::to_string(SCALE_COUNT - 1);
        } else if (arg == "--size") {
            std::string_view value = hasValue ? std::string_view(argv[++i]) : std::string_view();
            const size_t x = value.find('x');
            if (x == std::string_view::npos || !ParseWhole(value.substr(0, x), args.width) ||
                !ParseWhole(value.substr(x + 1), args.height) || args.width < 1 || args.height < 1 ||
                args.width > kMaxSide || args.height > kMaxSide)
                return "--size needs WIDTHxHEIGHT in pixels, each from 1 to " + std::to_string(kMaxSide);
        } else if (arg == "--centre") {
            std::string_view value = hasValue ? std::string_view(argv[++i]) : std::string_view();
            const size_t comma = value.find(',');
            if (comma == std::string_view::npos || !ParseWhole(value.substr(0, comma), args.lat) ||
                !ParseWhole(value.substr(comma + 1), args.lon) || !(std::fabs(args.lat) < 90.0) ||
                !(std::fabs(args.lon) < 180.0))
                return "--centre needs LAT,LON in degrees, latitude within (-90, 90) and longitude within "
                       "(-180, 180)";
            args.centred = true;
        } else if (arg == "--basemap") {
            if (!hasValue || argv[i + 1][0] == 0)
                return "--basemap needs an MBTiles file, osm, or a URL template with {z}, {x} and {y}";
            args.basemap = argv[++i];
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option " + std::string(arg);
        } else if (!args.file) {
            args.file = argv[i];
        } else if (!args.out) {
            args.out = argv[i];
        } else {
            return "unexpected argument " + std::string(arg);
        }
    }
    if (!args.out)
        return kUsage;
    return {};
}

} // namespace

int RunRender(int argc, char** argv)
{
    RenderArgs args;
    std::string error = ParseArgs(argc, argv, args);
    if (!error.empty())
        return CliFail(error);
    ClearAllStores();
    if (!LoadDataFile(args.file, error))
        return CliFail(error);

    // Fonts need a GUI application, which needs no display with the offscreen platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's own notices (a missing runtime directory and the like) would blur the one-line error contract.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    int qtArgc = 1;
    char qtName[] = "molvar-cli";
    char* qtArgv[] = {qtName, nullptr};
    QGuiApplication app(qtArgc, qtArgv);

    MapDrawOptions options;
    options.view = ViewGeometry{args.scaleIndex, args.width * 0.5, args.height * 0.5};
    options.everyRecord = args.all;
    options.includeHandset = false;
    // Anchored as the window's first draw anchors, so that pictures stay as they were; at the
    // largest scales a wide picture puts the position short of its centre, and a top edge past the
    // pole stops there.
    if (args.centred)
        AnchorOriginOn(options.view, args.lat, args.lon);

    std::unique_ptr<CBasemap> basemap;
    if (args.basemap) {
        const BasemapSource source = BasemapSource::FromArgument(QString::fromLocal8Bit(args.basemap));
        if (source.kind == BasemapKind::TileServer && !CheckTileTemplate(source.location))
            return CliFail(std::string(args.basemap) +
                           ": a tile server template needs http:// or https:// and {z}, {x} and {y}");
        BasemapOpenError openError;
        basemap = CBasemap::Open(source, &openError);
        if (source.kind != BasemapKind::None && !basemap)
            return CliFail(openError.file.toStdString() +
                           ": cannot read the MBTiles file: " + openError.reason.toStdString());
        options.basemap = basemap.get();
        CMapPainter::SettleOrigin(options);
        int waitMs = kBasemapWaitMs;
        if (!ParseWhole(std::string_view(qgetenv("MOLVAR_BASEMAP_WAIT_MS").constData()), waitMs) ||
            waitMs < 0)
            waitMs = kBasemapWaitMs;
        QElapsedTimer waited;
        waited.start();
        const int missing = basemap ? basemap->WaitForTiles(options.view, waitMs) : 0;
        if (missing > 0)
            std::fprintf(stderr, "molvar-cli: %d basemap tile%s missing after %.1f s, drawn without %s\n",
                         missing, missing == 1 ? "" : "s", waited.elapsed() / 1000.0,
                         missing == 1 ? "it" : "them");
    }

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    CMapPainter mapPainter;
    if (EndsWithPdf(args.out)) {
        // One pixel of the window is one point on paper: the page is the picture.
        QPdfWriter writer(&buffer);
        writer.setResolution(kPdfResolution);
        writer.setPageLayout(QPageLayout(
            QPageSize(QSizeF(args.width, args.height), QPageSize::Point, QString(), QPageSize::ExactMatch),
            QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        options.target = MapTarget::Paper;
        QPainter painter(&writer);
        if (!painter.isActive())
            return CliFail(std::string(args.out) + ": cannot draw the PDF");
        mapPainter.DrawPlain(painter, options);
    } else {
        QImage image(args.width, args.height, QImage::Format_RGB32);
        if (image.isNull())
            return CliFail("not enough memory for a picture of " + std::to_string(args.width) + "x" +
                           std::to_string(args.height));
        // Beyond the map square a picture is white: it has no window whose background would show there.
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            mapPainter.Draw(painter, options, image.rect());
        }
        if (!image.save(&buffer, "PNG"))
            return CliFail(std::string(args.out) + ": cannot encode the PNG");
    }
    buffer.close();
    const QByteArray& bytes = buffer.data();
    if (!WriteFileAtomically(args.out, std::string_view(bytes.constData(), bytes.size()), error))
        return CliFail(error);
    return 0;
}
