// The item under a pixel: a table of scenes placed on whole pixels, and the draw pass's own pixels.
#include "map_test_support.h"

#include "mapview/hit_test.h"
#include "mapview/map_painter.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

// 1:1000 with the top-left pixel at 10 N 0 E: 4452.779631730811 / (1000 * 0.02) pixels a degree.
constexpr int kScale = 15;
constexpr double kPixelsPerDegree = 4452.779631730811 / 20.0;
constexpr double kOriginLat = 10.0;

ViewGeometry TestView(int width, int height)
{
    ViewGeometry view;
    view.scaleIndex = kScale;
    view.halfWidth = width * 0.5;
    view.halfHeight = height * 0.5;
    view.originLon = 0.0;
    view.originLat = kOriginLat;
    return view;
}

// The position the projection puts on the pixel corner (x, y): a quarter pixel further from the origin,
// since the projection truncates toward zero.
std::pair<double, double> At(int x, int y)
{
    const double dx = x < 0 ? x - 0.25 : x + 0.25;
    const double dy = y < 0 ? y - 0.25 : y + 0.25;
    return {kOriginLat - dy / kPixelsPerDegree, dx / kPixelsPerDegree};
}

template <typename Store> Waypoint& PointAt(Store& store, const char* name, int x, int y, int32_t visible = 1)
{
    const auto [lat, lon] = At(x, y);
    return AddWaypoint(store, name, lat, lon, visible);
}

template <typename Path> Path& Through(Path& path, std::initializer_list<std::pair<int, int>> pixels)
{
    path.pointCount = 0;
    for (auto [x, y] : pixels) {
        const auto [lat, lon] = At(x, y);
        path.points[path.pointCount].latitude = lat;
        path.points[path.pointCount].longitude = lon;
        ++path.pointCount;
    }
    return path;
}

template <typename Store>
Track& TrackThrough(Store& store, const char* name, std::initializer_list<std::pair<int, int>> pixels,
                    int32_t visible = 1)
{
    return Through(AddTrack(store, name, {}, visible), pixels);
}

template <typename Store>
Route& RouteThrough(Store& store, const char* name, std::initializer_list<std::pair<int, int>> pixels,
                    int32_t visible = 1)
{
    return Through(AddRoute(store, name, {}, visible), pixels);
}

std::string Describe(const std::optional<MapItemRef>& ref)
{
    if (!ref)
        return "nothing";
    const char* kinds[] = {"waypoint", "route", "track"};
    return std::string(ref->side == MapSide::Pc ? "pc " : "handset ") + kinds[static_cast<int>(ref->kind)] +
           " " + std::to_string(ref->index) + " point " + std::to_string(ref->point);
}

using HitTestTest = MapTest;

TEST_F(HitTestTest, TheItemUnderAPixel)
{
    // A horizontal track along y = 100 (drawn on rows 99 and 100, columns 49..150) with a PC waypoint on
    // it and a hidden one further along, a handset track 5 rows below it, a handset route crossing it
    // and a handset waypoint on top of a PC one.
    TrackThrough(g_localStore, "ALONG", {{50, 100}, {100, 100}, {150, 100}}); // pc track 0
    PointAt(g_localStore, "ON", 80, 100);                                     // pc waypoint 0
    PointAt(g_localStore, "HIDDEN", 130, 100, 0);                             // pc waypoint 1
    PointAt(g_localStore, "TWICE", 300, 50, 2);                               // pc waypoint 2, hidden too
    PointAt(g_localStore, "UNDER", 300, 200);                                 // pc waypoint 3
    PointAt(g_handsetStore, "OVER", 300, 200);                                // handset waypoint 0
    RouteThrough(g_handsetStore, "ACROSS", {{120, 60}, {120, 140}});          // handset route 0
    TrackThrough(g_handsetStore, "FAR", {{50, 105}, {100, 105}});             // handset track 0
    TrackThrough(g_localStore, "GONE", {{200, 250}, {260, 250}}, 0);          // pc track 1, hidden
    TrackThrough(g_localStore, "DOT", {{350, 250}});                          // pc track 2: one point

    MapHitIndex index;
    index.Build(g_localStore, &g_handsetStore, TestView(400, 300), 400, 300);

    struct Case {
        const char* what;
        int x, y;
        std::optional<MapItemRef> expected;
    };
    auto trackAt = [](int point) { return MapItemRef{MapSide::Pc, MapKind::Track, 0, point}; };
    auto farAt = [](int point) { return MapItemRef{MapSide::Handset, MapKind::Track, 0, point}; };
    auto routeAt = [](int point) { return MapItemRef{MapSide::Handset, MapKind::Route, 0, point}; };
    const MapItemRef on{MapSide::Pc, MapKind::Waypoint, 0};
    const Case cases[] = {
        {"a waypoint wins over the track under it", 80, 100, on},
        {"the circle's left column, off its corner", 77, 98, on},
        {"the circle's right column", 82, 99, on},
        {"the circle's top row", 79, 97, on},
        {"the circle's bottom row", 80, 102, on},
        {"the circle's top-left corner is not painted: the track is there", 77, 97, trackAt(1)},
        {"beside the circle the track is there", 83, 100, trackAt(1)},
        {"the drawn row 99", 60, 99, trackAt(0)},
        {"4 rows above the drawn line", 60, 95, trackAt(0)},
        {"5 rows above the drawn line", 60, 94, std::nullopt},
        {"the nearer of two lines", 60, 103, farAt(0)},
        {"the nearer of two lines, the other way", 60, 101, trackAt(0)},
        {"halfway between them, the one drawn later", 60, 102, farAt(0)},
        {"4 rows below the handset track's drawn rows 104 and 105", 60, 109, farAt(0)},
        {"5 rows below them", 60, 110, std::nullopt},
        {"4 columns past the square end of the line", 154, 100, trackAt(2)},
        {"5 columns past it", 155, 100, std::nullopt},
        {"a hidden waypoint is no target: the line under it is", 130, 100, trackAt(2)},
        {"the nearest point of the segment", 140, 101, trackAt(2)},
        {"the nearer end of the segment", 104, 98, trackAt(1)},
        {"a waypoint visible as 2 is hidden", 300, 50, std::nullopt},
        {"the handset waypoint on top of the PC one", 300, 200,
         MapItemRef{MapSide::Handset, MapKind::Waypoint, 0}},
        {"the handset route crossing the track, nearer than it", 121, 90, routeAt(0)},
        {"where they cross, the route drawn later", 120, 100, routeAt(1)},
        {"a hidden track", 230, 250, std::nullopt},
        {"a track of one point draws nothing", 350, 250, std::nullopt},
        {"empty map", 380, 20, std::nullopt},
        {"left of the view", -1, 100, std::nullopt},
        {"below the view", 60, 300, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Describe(index.ItemAt(c.x, c.y)), Describe(c.expected)) << c.what;

    // Without the handset store its items are not there.
    MapHitIndex pcOnly;
    pcOnly.Build(g_localStore, nullptr, TestView(400, 300), 400, 300);
    EXPECT_EQ(Describe(pcOnly.ItemAt(300, 200)), Describe(MapItemRef{MapSide::Pc, MapKind::Waypoint, 3}));
    EXPECT_EQ(Describe(pcOnly.ItemAt(120, 80)), "nothing");
}

TEST_F(HitTestTest, NothingBeforeTheOriginIsSet)
{
    PointAt(g_localStore, "P", 10, 10);
    ViewGeometry view = TestView(400, 300);
    view.ResetOrigin();
    MapHitIndex index;
    index.Build(g_localStore, &g_handsetStore, view, 400, 300);
    EXPECT_TRUE(index.Built());
    EXPECT_FALSE(index.ItemAt(200, 150).has_value());
    EXPECT_FALSE(index.View().OriginIsSet()) << "building must not choose an origin";
}

TEST_F(HitTestTest, LongSegmentsAcrossTheView)
{
    // A diagonal through the whole view and far beyond: within 4 px of its stroke means the pixel's
    // centre lies within 5 px of the line y = x, |dy - dx| / sqrt(2) <= 5, so |dy - dx| <= 7.
    TrackThrough(g_localStore, "DIAG", {{-3000, -3000}, {5000, 5000}});
    MapHitIndex index;
    index.Build(g_localStore, nullptr, TestView(1920, 1080), 1920, 1080);
    for (int x = 0; x < 1080; x += 37) {
        for (int dy = -9; dy <= 9; ++dy) {
            const int y = x + dy;
            if (y < 0 || y >= 1080)
                continue;
            EXPECT_EQ(index.ItemAt(x, y).has_value(), std::abs(dy) <= 7) << x << "," << y;
        }
    }
}

TEST_F(HitTestTest, ManyLongSegmentsStayWithinTheMemoryCap)
{
    // Every segment of 20 tracks zigzags across the whole view: cells of 32 pixels would need more
    // entries than the cap allows, so the cells grow; hits stay right.
    constexpr int kTracks = 20;
    for (int t = 0; t < kTracks; ++t) {
        Track& track = AddTrack(g_localStore, "Z", {});
        for (int j = 0; j < MAX_TRACK_POINTS; ++j) {
            const auto [lat, lon] = At(j % 2 == 0 ? 0 : 1919, j % 2 == 0 ? 0 : 1079);
            track.points[j].latitude = lat;
            track.points[j].longitude = lon;
        }
        track.pointCount = MAX_TRACK_POINTS;
    }
    MapHitIndex index;
    index.Build(g_localStore, nullptr, TestView(1920, 1080), 1920, 1080);
    const MapHitIndex::Figures figures = index.Measure();
    EXPECT_GT(figures.cellSize, 32);
    EXPECT_LE(figures.entries, size_t{2} << 20);
    // The last segment drawn of the last track is the one on top of all the others alike.
    const std::optional<MapItemRef> hit = index.ItemAt(960, 540);
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->index, kTracks - 1);
    EXPECT_FALSE(index.ItemAt(1900, 10).has_value());
}

// Every pixel the draw pass paints for an item names that item; of a lone waypoint, exactly those.
TEST_F(HitTestTest, TheDrawPassesPixelsAreTheTargets)
{
    const QSize size(120, 90);
    PointAt(g_localStore, "", 40, 30);
    TrackThrough(g_handsetStore, "T", {{20, 70}, {70, 55}, {100, 85}});

    QImage image(size, QImage::Format_RGB32);
    MapDrawOptions options;
    options.view = TestView(size.width(), size.height());
    {
        QPainter painter(&image);
        CMapPainter().DrawPlain(painter, options);
    }
    MapHitIndex index;
    index.Build(g_localStore, &g_handsetStore, TestView(size.width(), size.height()), size.width(),
                size.height());

    const QRgb red = qRgb(255, 0, 0), white = qRgb(255, 255, 255), blue = qRgb(0, 0, 255);
    int circlePixels = 0, linePixels = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const std::optional<MapItemRef> hit = index.ItemAt(x, y);
            const bool nearWaypoint = std::abs(x - 40) <= 6 && std::abs(y - 30) <= 6;
            if (nearWaypoint) {
                const bool painted = pixel == red || pixel == white;
                circlePixels += painted;
                EXPECT_EQ(hit.has_value(), painted) << x << "," << y;
                if (hit) {
                    EXPECT_EQ(hit->kind, MapKind::Waypoint) << x << "," << y;
                }
            } else if (pixel == blue || pixel == red || pixel == white) {
                ++linePixels;
                ASSERT_TRUE(hit.has_value()) << x << "," << y;
                EXPECT_EQ(hit->kind, MapKind::Track) << x << "," << y;
                EXPECT_EQ(hit->side, MapSide::Handset) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(circlePixels, 32) << "a 6 x 6 box without its corners";
    EXPECT_GT(linePixels, 100);
}

} // namespace
