#include "draw_scene.h"
#include "map_test_support.h"
#include "mapview/map_painter.h"

#include <QImage>
#include <QPainter>

namespace {

constexpr QRgb kPaleBlue = 0xFFDDDDFF;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kWhite = 0xFFFFFFFF;

class MapPainterTest : public MapTest {
  protected:
    // The view drawn; its origin carries over from one draw to the next, as the window's does.
    ViewGeometry m_view;

    // Both passes into fresh images; they must agree pixel for pixel.
    QImage Draw(int scaleIndex = 15, int width = 400, int height = 300)
    {
        MapDrawOptions plainOptions;
        plainOptions.view = m_view;
        plainOptions.view.scaleIndex = scaleIndex;
        plainOptions.view.halfWidth = width * 0.5;
        plainOptions.view.halfHeight = height * 0.5;
        MapDrawOptions fastOptions = plainOptions;
        QImage plain(width, height, QImage::Format_RGB32);
        plain.fill(Qt::green);
        {
            QPainter painter(&plain);
            CMapPainter().DrawPlain(painter, plainOptions);
        }
        QImage fast(width, height, QImage::Format_RGB32);
        fast.fill(Qt::green);
        {
            QPainter painter(&fast);
            CMapPainter().Draw(painter, fastOptions, fast.rect());
        }
        EXPECT_EQ(fastOptions.view.originLon, plainOptions.view.originLon);
        EXPECT_EQ(fastOptions.view.originLat, plainOptions.view.originLat);
        EXPECT_TRUE(plain == fast) << "the fast pass differs from the straightforward one";
        m_view.originLon = plainOptions.view.originLon;
        m_view.originLat = plainOptions.view.originLat;
        return plain;
    }

    QPoint Project(double lat, double lon, int scaleIndex = 15)
    {
        ViewGeometry view = m_view;
        view.scaleIndex = scaleIndex;
        view.halfWidth = 200;
        view.halfHeight = 150;
        int x = 0, y = 0;
        GeoToView(view, lat, lon, &x, &y);
        m_view.originLon = view.originLon;
        m_view.originLat = view.originLat;
        return QPoint(x, y);
    }

    // Pixels of area that differ from the bare square and grid.
    static int Marked(const QImage& image, QRect area)
    {
        int n = 0;
        area &= image.rect();
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += image.pixel(x, y) != (x % 40 == 0 || y % 40 == 0 ? kBlack : kPaleBlue);
        return n;
    }

    static int Count(const QImage& image, QRect area, QRgb colour)
    {
        int n = 0;
        area &= image.rect();
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += image.pixel(x, y) == colour;
        return n;
    }
};

TEST_F(MapPainterTest, WithNothingVisibleOnlyTheSquareAndGridShow)
{
    AddWaypoint(g_localStore, "HIDDEN", 10, 10, 0);
    const QImage image = Draw(15, 2100, 2050);
    EXPECT_FALSE(m_view.OriginIsSet());
    // Vertical lines at 0, 40, ..., 1960 and none at 2000; the same across.
    for (int x : {0, 40, 1960})
        EXPECT_EQ(image.pixel(x, 5), kBlack) << x;
    for (int y : {0, 40, 1960})
        EXPECT_EQ(image.pixel(5, y), kBlack) << y;
    EXPECT_EQ(image.pixel(20, 20), kPaleBlue);
    EXPECT_EQ(image.pixel(1980, 1980), kPaleBlue);
    EXPECT_EQ(Count(image, QRect(1, 1, 39, 39), kPaleBlue), 39 * 39);
    int columns = 0;
    for (int x = 0; x < 2000; ++x)
        columns += image.pixel(x, 21) == kBlack;
    EXPECT_EQ(columns, 51); // 50 grid lines and the square's right edge
    // The pass paints nothing beyond the square; the window fills that part itself.
    EXPECT_EQ(image.pixel(2010, 100), 0xFF00FF00);
    EXPECT_EQ(image.pixel(100, 2020), 0xFF00FF00);
}

TEST_F(MapPainterTest, TwoPointTrackIsOneSegmentWithACircleAtItsFirstPoint)
{
    AddTrack(g_localStore, "T", {{50.0, 10.0}, {50.0, 10.2}});
    const QImage image = Draw();
    const QPoint a = Project(50.0, 10.0);
    const QPoint b = Project(50.0, 10.2);
    EXPECT_NEAR(a.x(), 200, 1);
    EXPECT_NEAR(a.y(), 150, 1);
    // The circle: radius 3, red outline, white inside.
    EXPECT_GT(Count(image, QRect(a - QPoint(4, 4), QSize(9, 9)), kRed), 12);
    EXPECT_GT(Count(image, QRect(a - QPoint(2, 2), QSize(5, 5)), kWhite), 4);
    EXPECT_EQ(Count(image, QRect(a - QPoint(5, 5), QSize(11, 11)).adjusted(-3, -3, 3, 3), kRed),
              Count(image, QRect(a - QPoint(5, 5), QSize(11, 11)), kRed));
    // No circle at the last point.
    EXPECT_EQ(Count(image, QRect(b - QPoint(6, 6), QSize(13, 13)), kRed), 0);
    // The segment is blue and 2 pixels thick.
    const int midX = (a.x() + b.x()) / 2;
    EXPECT_EQ(Count(image, QRect(midX, a.y() - 5, 1, 11), kBlue), 2);
    EXPECT_EQ(Count(image, QRect(a.x() + 10, 0, 1, 300), kBlue), 2);
}

TEST_F(MapPainterTest, TrackWithFewerThanTwoPointsShowsNothingButMayChooseTheOrigin)
{
    Track& t = AddTrack(g_localStore, "T", {{30.0, 30.0}});
    Draw();
    EXPECT_TRUE(m_view.OriginIsSet());
    const QImage one = Draw();
    EXPECT_EQ(Count(one, one.rect(), kRed) + Count(one, one.rect(), kBlue), 0);
    m_view.ResetOrigin();
    t.pointCount = 0;
    const QImage none = Draw();
    EXPECT_TRUE(m_view.OriginIsSet()) << "vertex 0 is projected even without points";
    EXPECT_EQ(Count(none, none.rect(), kRed) + Count(none, none.rect(), kBlue), 0);
}

TEST_F(MapPainterTest, WaypointIsACircleWithItsNameOnAnOpaqueBackground)
{
    // The label lies across the grid line at x = 240; dots keep the upper rows free of glyphs.
    AddWaypoint(g_localStore, "....", 0.0, 0.0);
    m_view = ViewGeometry{15, 200, 150};
    CentreOn(m_view, 0.0, 0.0);
    PanBy(m_view, 36, 0);
    const QImage image = Draw();
    const QPoint p = Project(0.0, 0.0);
    ASSERT_NEAR(p.x(), 236, 1);
    EXPECT_GT(Count(image, QRect(p - QPoint(4, 4), QSize(9, 9)), kRed), 12);
    // The dots sit right of and below (x + 2, y); nothing is written left of the circle.
    EXPECT_GE(Marked(image, QRect(p.x() + 4, p.y() + 4, 40, 12)), 4);
    EXPECT_EQ(Marked(image, QRect(p.x() - 30, p.y() - 20, 25, 40)), 0);
    // The label's background hides the grid line; above the label the line shows.
    EXPECT_EQ(Count(image, QRect(240, p.y() + 1, 1, 6), kPaleBlue), 6);
    EXPECT_EQ(Count(image, QRect(240, p.y() - 20, 1, 10), kBlack), 10);
}

// The red pixels of one circle: their extent on both axes around its centre.
QRect RedExtent(const QImage& image, QRect around)
{
    QRect box;
    around &= image.rect();
    for (int y = around.top(); y <= around.bottom(); ++y)
        for (int x = around.left(); x <= around.right(); ++x)
            if (qRed(image.pixel(x, y)) > 200 && qGreen(image.pixel(x, y)) < 80)
                box |= QRect(x, y, 1, 1);
    return box;
}

TEST_F(MapPainterTest, CirclesCoverTheirBoundingBoxWithoutItsRightAndBottomEdge)
{
    // Waypoint and track circles, at even and odd positions and near the corners of the image: on
    // both axes from x - 3 to x + 2, as a bounding box (x - 3, y - 3)-(x + 3, y + 3) draws.
    struct Case {
        const char* what;
        bool track;
        QPoint offset; // pixels from the centre of the view
    };
    const Case cases[] = {
        {"waypoint at the centre", false, {0, 0}},
        {"waypoint at odd pixels", false, {37, -21}},
        {"waypoint near the top left", false, {-195, -145}},
        {"waypoint near the bottom right", false, {194, 144}},
        {"track vertex", true, {11, 13}},
        {"track vertex near the left", true, {-196, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearAllStores();
        m_view = ViewGeometry{15, 200, 150};
        CentreOn(m_view, 0.0, 0.0);
        PanBy(m_view, c.offset.x(), c.offset.y());
        if (c.track)
            AddTrack(g_localStore, "", {{0.0, 0.0}, {-1.0, 0.0}}); // the line leaves downwards
        else
            AddWaypoint(g_localStore, "", 0.0, 0.0);
        const QImage image = Draw();
        const QPoint p = Project(0.0, 0.0);
        const QRect red = RedExtent(image, QRect(p - QPoint(8, 8), QSize(17, 17)));
        // The track's line covers the circle's lower part; its top and sides still show the rule.
        EXPECT_EQ(red.left(), p.x() - 3);
        EXPECT_EQ(red.right(), p.x() + 2);
        EXPECT_EQ(red.top(), p.y() - 3);
        if (!c.track) {
            EXPECT_EQ(red.bottom(), p.y() + 2);
        }
    }
}

TEST_F(MapPainterTest, AnEmptyNameDrawsNoText)
{
    AddWaypoint(g_localStore, "", 0.0, 0.0);
    const QImage image = Draw();
    const QPoint p = Project(0.0, 0.0);
    EXPECT_EQ(Marked(image, QRect(p.x() + 5, p.y(), 40, 16)), 0);
    EXPECT_GT(Marked(image, QRect(p.x() - 4, p.y() - 4, 9, 9)), 12);
}

TEST_F(MapPainterTest, CyrillicNamesAreDrawnFromTheirCodePage)
{
    // "Дом" in Windows-1251.
    AddWaypoint(g_localStore, "\xC4\xEE\xEC", 0.0, 0.0);
    const QImage cyrillic = Draw();
    ClearAllStores();
    m_view.ResetOrigin();
    AddWaypoint(g_localStore, "???", 0.0, 0.0);
    const QImage questions = Draw();
    EXPECT_GT(Marked(cyrillic, QRect(205, 150, 40, 15)), 10);
    EXPECT_FALSE(cyrillic == questions);
}

TEST_F(MapPainterTest, OnlyRecordsWhoseVisibleIsExactlyOneAreDrawn)
{
    const QImage empty = Draw();
    for (int32_t visible : {0, 2, -1}) {
        ClearAllStores();
        m_view.ResetOrigin();
        AddTrack(g_localStore, "T", {{1.0, 1.0}, {1.1, 1.1}}, visible);
        AddWaypoint(g_handsetStore, "W", 1.0, 1.0, visible);
        AddRoute(g_handsetStore, "R", {{1.0, 1.0}, {1.1, 1.2}}, visible);
        EXPECT_TRUE(Draw() == empty) << visible;
        EXPECT_FALSE(m_view.OriginIsSet()) << visible;
    }
}

TEST_F(MapPainterTest, TheFirstTrackChoosesTheOriginBeforeAnyWaypoint)
{
    AddWaypoint(g_localStore, "W", 10.0, 10.0);
    AddTrack(g_localStore, "T", {{20.0, 20.0}, {20.1, 20.1}});
    Draw();
    const QPoint track = Project(20.0, 20.0);
    EXPECT_NEAR(track.x(), 200, 1);
    EXPECT_NEAR(track.y(), 150, 1);
}

TEST_F(MapPainterTest, LaterPassesPaintOverEarlierOnes)
{
    // A handset route over a PC waypoint: the route's blue line crosses the PC waypoint's circle.
    AddWaypoint(g_localStore, "", 0.0, 0.0);
    AddRoute(g_handsetStore, "R", {{0.0, -0.1}, {0.0, 0.1}});
    const QImage image = Draw();
    const QPoint p = Project(0.0, 0.0);
    EXPECT_EQ(Count(image, QRect(p.x(), p.y() - 5, 1, 11), kBlue), 2);
}

TEST_F(MapPainterTest, FastPassMatchesTheStraightforwardOneOnBusyScenes)
{
    FillDrawScene({.waypoints = 300,
                   .routes = 10,
                   .routePoints = 60,
                   .tracks = 4,
                   .trackPoints = 800,
                   .latSpan = 0.6,
                   .lonSpan = 1.0},
                  42);
    // A few hidden records and one with the same name in both stores.
    g_localStore.waypoints[3].visible = 0;
    g_handsetStore.tracks[1].visible = 2;
    std::memcpy(g_handsetStore.waypoints[7].name, g_localStore.waypoints[7].name, NAME_SIZE);
    for (int index : {10, 15, 19, 21, 24}) {
        m_view.ResetOrigin();
        Draw(index, 500, 400); // compares both passes
    }
}

TEST_F(MapPainterTest, FastPassWithAPartialClipMatchesInsideTheClip)
{
    FillDrawScene(
        {.waypoints = 200, .routes = 5, .tracks = 3, .trackPoints = 500, .latSpan = 0.5, .lonSpan = 0.8}, 7);
    MapDrawOptions options{MapTarget::Screen, ViewGeometry{17, 250, 200}, false, true};
    CentreOn(options.view, 0.0, 0.0);
    for (const QRect clip : {QRect(0, 0, 120, 400), QRect(200, 150, 90, 60), QRect(450, 0, 50, 50)}) {
        QImage plain(500, 400, QImage::Format_RGB32);
        QImage fast(500, 400, QImage::Format_RGB32);
        plain.fill(Qt::green);
        fast.fill(Qt::green);
        {
            QPainter painter(&plain);
            painter.setClipRect(clip);
            CMapPainter().DrawPlain(painter, options);
        }
        {
            QPainter painter(&fast);
            painter.setClipRect(clip);
            CMapPainter().Draw(painter, options, clip);
        }
        EXPECT_TRUE(plain == fast) << clip.x() << "," << clip.y();
    }
}

TEST_F(MapPainterTest, RepeatedFastPaintsStayIdenticalWhenNamesChange)
{
    AddWaypoint(g_localStore, "FIRST", 0.0, 0.0);
    AddWaypoint(g_localStore, "SECOND", 0.01, 0.05);
    MapDrawOptions options{MapTarget::Screen, ViewGeometry{15, 200, 150}, false, true};
    CMapPainter shared;
    auto paint = [&](CMapPainter& painterObject) {
        QImage image(400, 300, QImage::Format_RGB32);
        QPainter painter(&image);
        painterObject.Draw(painter, options, image.rect());
        painter.end();
        return image;
    };
    paint(shared);
    std::strcpy(g_localStore.waypoints[0].name, "RENAMED");
    CMapPainter fresh;
    EXPECT_TRUE(paint(shared) == paint(fresh)) << "a renamed waypoint shows its new name";
}

} // namespace
