// The map as a workspace, through the real window: hover tooltips, clicks that select in the panes,
// the mark of a pane's selection, double clicks, and dragging PC waypoints.
#include "gui_support/paint_counter.h"
#include "gui_support/pdf_page.h"
#include "mapview/map_painter.h"
#include "ui/handset_tree.h"
#include "ui/molvar_view.h"
#include "ui/point_info_dlg.h"
#include "ui/track_info_dlg.h"
#include "ui_support.h"

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QTimer>
#include <QToolTip>
#include <QUndoStack>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// 1:1000 with the top-left pixel at 10 N 0 E: 4452.779631730811 / (1000 * 0.02) pixels a degree.
constexpr int kScale = 15;
constexpr double kPixelsPerDegree = 4452.779631730811 / 20.0;
constexpr double kOriginLat = 10.0;

// The position drawn on the pixel corner (x, y), a quarter pixel in since the projection truncates.
std::pair<double, double> At(int x, int y)
{
    return {kOriginLat - (y + 0.25) / kPixelsPerDegree, (x + 0.25) / kPixelsPerDegree};
}

template <typename Store> Waypoint& PointAt(Store& store, const char* name, QPoint p)
{
    Waypoint& w = store.waypoints[store.nWaypoints++];
    w = Waypoint{};
    std::strncpy(w.name, name, NAME_SIZE);
    std::tie(w.latitude, w.longitude) = At(p.x(), p.y());
    w.visible = 1;
    return w;
}

template <typename Path> Path& PathThrough(Path& path, const char* name, std::initializer_list<QPoint> pixels)
{
    std::memset(&path, 0, sizeof path);
    std::strncpy(path.name, name, NAME_SIZE);
    for (QPoint p : pixels) {
        std::tie(path.points[path.pointCount].latitude, path.points[path.pointCount].longitude) =
            At(p.x(), p.y());
        ++path.pointCount;
    }
    path.visible = 1;
    return path;
}

// Length in metres along a meridian between two latitudes on WGS 84: the meridian's radius of curvature
// at the middle latitude times the angle, which for a degree or so is exact to well under a metre.
double MeridianArc(double lat1, double lat2)
{
    const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    const double phi = (lat1 + lat2) / 2 * M_PI / 180;
    const double s = std::sin(phi);
    const double m = a * (1 - e2) / std::pow(1 - e2 * s * s, 1.5);
    return m * std::fabs(lat2 - lat1) * M_PI / 180;
}

class MapItemsTest : public uitest::ShownFrameTest {
  protected:
    void SetUp() override
    {
        ShownFrameTest::SetUp();
        view = frame->View();
        ASSERT_GE(view->width(), 420);
        ASSERT_GE(view->height(), 320);
        ViewGeometry g = view->Geometry();
        g.scaleIndex = kScale;
        g.originLon = 0.0;
        g.originLat = kOriginLat;
        view->SetGeometry(g);
    }

    // The scene: a PC track down the meridian x = 100 with a PC waypoint on it, a handset track across,
    // a PC waypoint apart and a handset waypoint.
    void FillScene()
    {
        PathThrough(g_localStore.tracks[g_localStore.nTracks++], "RIVER",
                    {{100, 60}, {100, 160}, {100, 260}});
        PointAt(g_localStore, "SPRING", kSpring);
        PointAt(g_localStore, "CAMP", kCamp).time = 0x12345678;
        PathThrough(g_handsetStore.tracks[g_handsetStore.nTracks++], "ROAD", {{150, 300}, {400, 300}});
        PathThrough(g_handsetStore.routes[g_handsetStore.nRoutes++], "WAY",
                    {{150, 80}, {250, 80}, {250, 120}});
        PointAt(g_handsetStore, "HUT", kHut);
        RefreshLocalPane(0);
        RefreshHandsetPane(0);
        Settle();
    }

    void Settle()
    {
        QApplication::processEvents();
        QApplication::processEvents();
    }

    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        QMouseEvent event(type, at, view->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    }
    void Move(QPoint at, Qt::MouseButtons buttons = Qt::NoButton)
    {
        Mouse(QEvent::MouseMove, at, Qt::NoButton, buttons);
    }
    void Press(QPoint at) { Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void Release(QPoint at) { Mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
    void Drag(QPoint from, QPoint to)
    {
        Press(from);
        Move((from + to) / 2, Qt::LeftButton);
        Move(to, Qt::LeftButton);
        Release(to);
    }

    // The tooltip shown with the pointer at a place ("" for none).
    QString Tip(QPoint at)
    {
        Move(at);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    // Whether no tooltip shows with the pointer at a place: one that goes fades out on a timer of its own.
    bool NoTip(QPoint at)
    {
        Move(at);
        return QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000);
    }

    QImage Grab() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The draw pass alone, as the view would paint it with nothing of its own over it.
    QImage DrawPass()
    {
        QImage image(view->size(), QImage::Format_RGB32);
        image.fill(view->palette().color(QPalette::Window));
        QPainter painter(&image);
        MapDrawOptions options;
        options.view = view->Geometry();
        CMapPainter().Draw(painter, options, image.rect());
        return image;
    }

    // The mark's orange, alone or over the pale map; none of the map's own colours (pale blue, black,
    // red, white, blue) nor their blends on paper come near it.
    static bool Orange(QRgb pixel)
    {
        return qRed(pixel) > 200 && qGreen(pixel) > 90 && qGreen(pixel) < 200 &&
               qGreen(pixel) - qBlue(pixel) > 30;
    }
    static int OrangePixels(const QImage& image, QRect area)
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += Orange(image.pixel(x, y));
        return n;
    }

    static constexpr QPoint kSpring{100, 160}; // on the track's middle point
    static constexpr QPoint kCamp{300, 200};
    static constexpr QPoint kHut{330, 150};
    CMolvarView* view = nullptr;
};

TEST_F(MapItemsTest, HoverNamesTheItemUnderThePointerWithoutRepainting)
{
    FillScene();
    const double riverKm = MeridianArc(At(100, 60).first, At(100, 260).first) / 1000.0;
    // Along the parallel, a degree of longitude spans N cos(lat) on WGS 84 (N the prime vertical radius);
    // over a degree the geodesic is shorter than the parallel by centimetres.
    const double lat = At(150, 300).first * M_PI / 180;
    const double e2 = (1 / 298.257223563) * (2 - 1 / 298.257223563);
    const double roadKm = 6378137.0 / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat)) * std::cos(lat) *
                          (At(400, 300).second - At(150, 300).second) * M_PI / 180 / 1000.0;
    PaintCounter paints;
    view->installEventFilter(&paints);
    struct Case {
        const char* what;
        QPoint at;
        QString tip; // for a line, up to the length
        double km;   // the length the tip ends with, "NN.NN км"
    };
    const QString river = QStringLiteral("Трек (ПК): RIVER\nТочек: 3, длина ");
    const Case cases[] = {
        {"the waypoint lying on the track", kSpring, QStringLiteral("Точка (ПК): SPRING"), 0},
        {"its circle's edge", kSpring + QPoint(2, -2), QStringLiteral("Точка (ПК): SPRING"), 0},
        {"the track just off the circle", kSpring + QPoint(0, 4), river, riverKm},
        {"4 pixels beside the track's stroke", QPoint(104, 200), river, riverKm},
        {"5 pixels beside it", QPoint(105, 200), QString(), 0},
        {"a handset waypoint", kHut, QStringLiteral("Точка (GPS): HUT"), 0},
        {"a handset track", QPoint(300, 301), QStringLiteral("Трек (GPS): ROAD\nТочек: 2, длина "), roadKm},
        {"nothing", QPoint(380, 230), QString(), 0},
    };
    for (const Case& c : cases) {
        if (c.tip.isEmpty()) {
            EXPECT_TRUE(NoTip(c.at)) << c.what;
            continue;
        }
        const QString tip = Tip(c.at);
        if (c.km == 0) {
            EXPECT_EQ(tip.toStdString(), c.tip.toStdString()) << c.what;
            continue;
        }
        ASSERT_TRUE(tip.startsWith(c.tip) && tip.endsWith(QStringLiteral(" км")))
            << c.what << ": " << tip.toStdString();
        const QString figure = tip.mid(c.tip.size()).chopped(3);
        EXPECT_EQ(figure.indexOf('.'), figure.size() - 3) << "two decimals: " << figure.toStdString();
        EXPECT_NEAR(figure.toDouble(), c.km, 0.0051) << c.what;
    }
    Settle();
    EXPECT_EQ(paints.paints, 0) << "hovering repainted the map";
    view->removeEventFilter(&paints);

    // With nothing marked, the picture is the draw pass's, tooltip or not.
    Move(kSpring);
    EXPECT_TRUE(Grab() == DrawPass());
}

TEST_F(MapItemsTest, HoverFollowsTheStoresAndTheTicks)
{
    FillScene();
    // Unticked from the start, the waypoint is neither drawn nor named.
    g_localStore.waypoints[1].visible = 0;
    RefreshLocalPane(ITEM_WAYPOINT);
    Settle();
    EXPECT_TRUE(NoTip(kCamp));
    // Ticked in its pane, it is there: the tick repainted the map, which had the index built again.
    CDataTree* pane = frame->LocalTree();
    QTreeWidgetItem* row = pane->ItemOfKey(g_localStore.waypoints[1].treeItem);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, pane->CheckBoxRect(row).center());
    ASSERT_EQ(g_localStore.waypoints[1].visible, 1);
    Settle();
    EXPECT_EQ(Tip(kCamp), QStringLiteral("Точка (ПК): CAMP"));
    // Unticked again, it is gone again.
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, pane->CheckBoxRect(row).center());
    ASSERT_EQ(g_localStore.waypoints[1].visible, 0);
    Settle();
    EXPECT_TRUE(NoTip(kCamp));
    // Moved by the zoom, the track lies elsewhere.
    view->OnZoomOut();
    Settle();
    EXPECT_TRUE(NoTip(QPoint(104, 200)));
}

TEST_F(MapItemsTest, AClickSelectsThePaneRowAndThePaneSelectionMarksTheMap)
{
    FillScene();
    const QImage plain = Grab();
    ASSERT_TRUE(plain == DrawPass());

    // A click on the handset track selects its row, its branch opened.
    CHandsetTree* handset = frame->HandsetTree();
    Press(QPoint(200, 300));
    Release(QPoint(200, 300));
    ASSERT_NE(handset->currentItem(), nullptr);
    EXPECT_EQ(handset->currentItem()->parent(), handset->TracksRoot());
    EXPECT_EQ(CDataTree::KeyOf(handset->currentItem()), g_handsetStore.tracks[0].treeItem);
    EXPECT_TRUE(handset->TracksRoot()->isExpanded());

    // That selection marks the track on the map, over its whole length and nowhere else.
    Settle();
    const QImage marked = Grab();
    EXPECT_GT(OrangePixels(marked, QRect(150, 296, 251, 9)), 200);
    EXPECT_EQ(OrangePixels(marked, QRect(0, 0, view->width(), 290)), 0);

    // A click on the PC waypoint selects it in the PC pane; the map marks it, ring around its circle.
    Press(kCamp);
    Release(kCamp);
    CDataTree* local = frame->LocalTree();
    ASSERT_NE(local->currentItem(), nullptr);
    EXPECT_EQ(CDataTree::KeyOf(local->currentItem()), g_localStore.waypoints[1].treeItem);
    EXPECT_TRUE(local->PointsRoot()->isExpanded());
    Settle();
    const QImage ring = Grab();
    EXPECT_GT(OrangePixels(ring, QRect(kCamp - QPoint(9, 9), QSize(19, 19))), 20);
    EXPECT_EQ(OrangePixels(ring, QRect(150, 290, 251, 20)), 0) << "one mark at a time";
    EXPECT_EQ(view->MarkedItem(), (MapItemRef{MapSide::Pc, MapKind::Waypoint, 1}));

    // Choosing a row in the pane with the mouse marks what it shows.
    QTreeWidgetItem* river = local->ItemOfKey(g_localStore.tracks[0].treeItem);
    local->TracksRoot()->setExpanded(true);
    QTest::mouseClick(local->viewport(), Qt::LeftButton, {}, local->visualItemRect(river).center());
    ASSERT_EQ(local->currentItem(), river);
    Settle();
    const QImage track = Grab();
    EXPECT_GT(OrangePixels(track, QRect(96, 60, 9, 200)), 300);
    EXPECT_EQ(OrangePixels(track, QRect(kCamp - QPoint(9, 9), QSize(19, 19))), 0);

    // The mark is the screen's alone: the printed page has none of it.
    if (pdftest::HavePdftoppm()) {
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
        {
            QPdfWriter writer(pdf);
            view->PrintTo(writer);
        }
        QImage page;
        ASSERT_NO_FATAL_FAILURE(pdftest::RasterisePdf(pdf, dir.path(), &page));
        EXPECT_EQ(OrangePixels(page, page.rect()), 0);
    }

    // A root selected: no mark, the pixels of the draw pass again.
    local->setCurrentItem(local->TracksRoot());
    Settle();
    EXPECT_TRUE(Grab() == DrawPass());
}

TEST_F(MapItemsTest, ADoubleClickOpensTheItemsInformationDialog)
{
    FillScene();
    struct Case {
        const char* what;
        QPoint at;
        std::function<bool(QDialog*)> isRight;
    };
    const Case cases[] = {
        {"a PC waypoint", kCamp, [](QDialog* d) { return qobject_cast<CPointInfoDlg*>(d) != nullptr; }},
        {"a handset track", QPoint(200, 300),
         [](QDialog* d) { return qobject_cast<CTrackInfoDlg*>(d) != nullptr; }},
    };
    for (const Case& c : cases) {
        QString opened;
        bool right = false;
        auto* timer = new QTimer();
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            timer->stop();
            timer->deleteLater();
            opened = dialog->windowTitle();
            right = c.isRight(dialog);
            dialog->reject();
        });
        timer->start();
        Press(c.at);
        Release(c.at);
        Mouse(QEvent::MouseButtonDblClick, c.at, Qt::LeftButton, Qt::LeftButton);
        Release(c.at);
        EXPECT_FALSE(opened.isEmpty()) << c.what;
        EXPECT_TRUE(right) << c.what;
    }
}

TEST_F(MapItemsTest, DraggingAPcWaypointMovesItByTheDraggedDistanceAsOneStep)
{
    FillScene();
    const Waypoint before = g_localStore.waypoints[1];
    QUndoStack* undo = frame->UndoStack();
    const int steps = undo->count();

    // The readout's positions at both ends of the drag.
    auto readout = [&](QPoint at) {
        Move(at);
        const QString lon = frame->PaneText(1), lat = frame->PaneText(2);
        return std::make_pair(lat.chopped(1).toDouble() * (lat.endsWith('S') ? -1 : 1),
                              lon.chopped(1).toDouble() * (lon.endsWith('W') ? -1 : 1));
    };
    const QPoint to = kCamp + QPoint(57, -31);
    const auto [latFrom, lonFrom] = readout(kCamp);
    const auto [latTo, lonTo] = readout(to);

    Press(kCamp);
    Move(kCamp + QPoint(20, -10), Qt::LeftButton);
    EXPECT_NE(g_localStore.waypoints[1].longitude, before.longitude) << "the map shows the point as it goes";
    EXPECT_EQ(view->cursor().shape(), Qt::ClosedHandCursor);
    Move(to, Qt::LeftButton);
    const double originLon = view->Geometry().originLon;
    Release(to);
    EXPECT_EQ(view->Geometry().originLon, originLon) << "the map did not pan";

    const Waypoint& after = g_localStore.waypoints[1];
    EXPECT_NEAR(after.latitude - before.latitude, latTo - latFrom, 2e-6);
    EXPECT_NEAR(after.longitude - before.longitude, lonTo - lonFrom, 2e-6);
    EXPECT_EQ(after.time, 0u) << "the time went with the old place";
    EXPECT_EQ(std::memcmp(after.name, before.name, NAME_SIZE), 0);
    EXPECT_EQ(after.treeItem, before.treeItem);
    EXPECT_EQ(undo->count(), steps + 1);
    EXPECT_EQ(undo->undoText(), QStringLiteral("перемещение точки «CAMP»"));
    EXPECT_TRUE(TheDocument().IsModified());
    Settle();
    EXPECT_EQ(Tip(to), QStringLiteral("Точка (ПК): CAMP")) << "found where it was dropped";
    EXPECT_TRUE(NoTip(kCamp));

    // Undo puts every byte back, the time too; redo moves it again.
    const Waypoint moved = after;
    undo->undo();
    EXPECT_EQ(std::memcmp(&g_localStore.waypoints[1], &before, sizeof before), 0);
    undo->redo();
    EXPECT_EQ(std::memcmp(&g_localStore.waypoints[1], &moved, sizeof moved), 0);
}

TEST_F(MapItemsTest, EscPutsADraggedWaypointBack)
{
    FillScene();
    const Waypoint before = g_localStore.waypoints[1];
    const int steps = frame->UndoStack()->count();
    view->setFocus(Qt::MouseFocusReason);
    Press(kCamp);
    Move(kCamp + QPoint(40, 40), Qt::LeftButton);
    ASSERT_NE(g_localStore.waypoints[1].latitude, before.latitude);
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(std::memcmp(&g_localStore.waypoints[1], &before, sizeof before), 0);
    Move(kCamp + QPoint(60, 40), Qt::LeftButton);
    Release(kCamp + QPoint(60, 40));
    EXPECT_EQ(std::memcmp(&g_localStore.waypoints[1], &before, sizeof before), 0);
    EXPECT_EQ(frame->UndoStack()->count(), steps);
    EXPECT_FALSE(TheDocument().IsModified());
    Settle();
    EXPECT_TRUE(Grab() == DrawPass()) << "the picture is as before the drag";
}

TEST_F(MapItemsTest, HandsetWaypointsDoNotMoveAndTheMapPansInstead)
{
    FillScene();
    const Waypoint before = g_handsetStore.waypoints[0];
    const double originLon = view->Geometry().originLon;
    Drag(kHut, kHut + QPoint(50, 0));
    EXPECT_EQ(std::memcmp(&g_handsetStore.waypoints[0], &before, sizeof before), 0);
    EXPECT_NEAR(originLon - view->Geometry().originLon, PixelsToDegrees(50, kScale), 1e-12);
}

} // namespace
