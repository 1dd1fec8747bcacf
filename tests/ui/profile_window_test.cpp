// The "Профиль" pane in the real window: hidden at start and toggled from "Вид", the selected track's
// speed drawn where its fastest interval lies, the values under the mouse, the mark on the map and the
// click that centres it, heights from elevation tiles made here, routes, and the handset's side.
//
// The fixture lies on the equator, where a geodesic is the equator itself: a thousandth of a degree is
// 6378137 m · 0.001 · π / 180 = 111.3195 m, so every distance and speed below is worked out by hand.
#include "app/elevation_tiles.h"
#include "res/commands.h"
#include "store/stores.h"
#include "ui/cool_bar.h"
#include "ui/dem_setting.h"
#include "ui/handset_tree.h"
#include "ui/height_worker.h"
#include "ui/molvar_view.h"
#include "ui/profile_pane.h"
#include "ui_support.h"

#include "gui_support/pdf_page.h"

#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>

using uitest::ShownFrameTest;

namespace {

constexpr double kStep = 6378137.0 * 0.001 * 3.14159265358979323846 / 180; // m per 0.001° of longitude

const QColor kSpeedLine(0, 70, 200);
const QColor kHeightLine(0, 120, 0);
const QColor kMarker(255, 0, 255);

PackedTime At(int second)
{
    // 2024/05/01 10:00:00 plus seconds, below a minute.
    return (24u << 26) | (5u << 22) | (1u << 17) | (10u << 12) | static_cast<unsigned>(second);
}

// Longitudes in thousandths of a degree and times: intervals of 1, 2, 1, 1 steps in 10, 10, 20, 19 s,
// so 40.08, 80.15, 20.04 and 21.09 km/h; the last point has no time.
struct Fix {
    double milliDegrees;
    PackedTime time;
};
const Fix kFixes[] = {{0, At(0)}, {1, At(10)}, {3, At(20)}, {4, At(40)}, {5, At(59)}, {6, 0}};
constexpr int kFastest = 2; // the interval ending at point 2

void FillTrack(Track& track, const char* name)
{
    track = Track();
    std::snprintf(track.name, sizeof track.name, "%s", name);
    track.pointCount = static_cast<int32_t>(std::size(kFixes));
    for (size_t i = 0; i < std::size(kFixes); ++i) {
        track.points[i].latitude = 0;
        track.points[i].longitude = kFixes[i].milliDegrees / 1000;
        track.points[i].time = kFixes[i].time;
    }
    track.visible = 1;
}

void FillRoute(Route& route, const char* name)
{
    route = Route();
    std::snprintf(route.name, sizeof route.name, "%s", name);
    route.pointCount = 3;
    const double lons[3] = {0.001, 0.002, 0.006};
    const char* names[3] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        std::snprintf(route.points[i].name, sizeof route.points[i].name, "%s", names[i]);
        route.points[i].longitude = lons[i];
    }
}

// A 3" tile N00E000.hgt whose every row climbs 10 m a column up to column 4 and falls after it:
// 140 - 10·|c - 4| m. The fixes' columns are 1200 · longitude: 0, 1.2, 3.6, 4.8, 6, 7.2, so their heights
// are 100, 112, 136, 132, 120, 108 m, the highest at point 2.
void WriteTile(const QString& folder)
{
    QByteArray bytes;
    bytes.reserve(1201 * 1201 * 2);
    for (int row = 0; row < 1201; ++row)
        for (int column = 0; column < 1201; ++column) {
            const auto v = static_cast<uint16_t>(static_cast<int16_t>(140 - 10 * std::abs(column - 4)));
            bytes.append(static_cast<char>(v >> 8));
            bytes.append(static_cast<char>(v & 0xFF));
        }
    QFile file(folder + QStringLiteral("/N00E000.hgt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

bool Near(QRgb pixel, const QColor& colour, int tolerance = 40)
{
    return std::abs(qRed(pixel) - colour.red()) + std::abs(qGreen(pixel) - colour.green()) +
               std::abs(qBlue(pixel) - colour.blue()) <=
           tolerance;
}

// The first row from the top of box holding the colour, and the columns it holds it in.
struct TopOfCurve {
    int row = -1;
    int firstX = -1, lastX = -1;
};
TopOfCurve TopOf(const QImage& image, const QRect& box, const QColor& colour)
{
    TopOfCurve top;
    for (int y = box.top(); y <= box.bottom() && top.row < 0; ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (Near(image.pixel(x, y), colour)) {
                if (top.row < 0)
                    top.row = y, top.firstX = x;
                top.lastX = x;
            }
    return top;
}

class ProfileWindowTest : public ShownFrameTest {
  protected:
    void SetUp() override
    {
        SetDemFolder(QString());
        ShownFrameTest::SetUp();
        pane = frame->ProfilePane();
        view = frame->View();
    }
    void TearDown() override
    {
        ShownFrameTest::TearDown();
        SetDemFolder(QString());
    }

    // One PC track and one PC route, the pane shown, the track selected with the mouse and the map
    // fitted to it.
    void ShowTrack()
    {
        FillTrack(g_localStore.tracks[0], "Morning");
        g_localStore.nTracks = 1;
        FillRoute(g_localStore.routes[0], "Path");
        g_localStore.nRoutes = 1;
        RefreshLocalPane(ITEM_TRACK);
        if (frame->ProfileBar()->isHidden())
            frame->Action(ID_VIEW_PROFILE_PANE)->trigger();
        frame->resize(1000, 760);
        ClickRow(frame->LocalTree(), frame->LocalTree()->TracksRoot()->child(0));
        view->OnZoomAll();
        QApplication::processEvents();
    }

    // Until the worker's heights for the item shown have come.
    bool WaitForHeights()
    {
        pane->Profile();
        for (int waited = 0; pane->HeightsPending(); waited += 10) {
            if (waited > 3000)
                return false;
            QTest::qWait(10);
        }
        return true;
    }

    void ClickRow(CDataTree* tree, QTreeWidgetItem* row)
    {
        tree->scrollToItem(row);
        const QRect r = tree->visualItemRect(row);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          QPoint(tree->CheckBoxRect(row).right() + 12, r.center().y()));
    }

    // The column of the pane where a distance lies, from the box's ends.
    static int XOf(const QRect& box, double metres, double length)
    {
        return box.left() + static_cast<int>(std::lround(metres / length * (box.width() - 1)));
    }

    QPoint PointOver(int fix)
    {
        const QRect box = pane->SpeedPlotRect().isEmpty() ? pane->HeightPlotRect() : pane->SpeedPlotRect();
        return {XOf(box, kFixes[fix].milliDegrees * kStep, 6 * kStep), box.center().y()};
    }

    // The cursor onto a point of the pane. Put where it already is, it would not move at all: it comes
    // from a pixel below.
    void Hover(QPoint at)
    {
        QTest::mouseMove(pane, at + QPoint(0, 1));
        QTest::mouseMove(pane, at);
    }

    CProfilePane* pane = nullptr;
    CMolvarView* view = nullptr;
};

} // namespace

TEST_F(ProfileWindowTest, HiddenAtStartAndToggledFromTheViewMenu)
{
    CCoolBar* bar = frame->ProfileBar();
    QAction* action = frame->Action(ID_VIEW_PROFILE_PANE);
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_TRUE(action->isCheckable());
    EXPECT_FALSE(action->isChecked());
    EXPECT_EQ(bar->windowTitle(), QStringLiteral("Профиль"));
    EXPECT_EQ(frame->dockWidgetArea(bar), Qt::BottomDockWidgetArea);
    EXPECT_EQ(action->statusTip(),
              QStringLiteral("Показать или скрыть профиль выбранного трека или маршрута"));

    // The item as the "Вид" menu offers it, after "GPS".
    QMenu* viewMenu = frame->Menus().value(2);
    ASSERT_NE(viewMenu, nullptr);
    ASSERT_EQ(viewMenu->title(), QStringLiteral("Вид"));
    QAction* item = nullptr;
    for (QAction* a : viewMenu->actions())
        if (a->text() == QStringLiteral("Профиль"))
            item = a;
    ASSERT_EQ(item, action);

    item->trigger();
    EXPECT_FALSE(bar->isHidden());
    EXPECT_TRUE(action->isChecked());
    // Below the map alone: the side panes keep their height.
    EXPECT_GE(bar->geometry().left(), frame->LocalBar()->geometry().right());
    EXPECT_LE(bar->geometry().right(), frame->HandsetBar()->geometry().left());
    EXPECT_GT(bar->geometry().top(), view->geometry().bottom() - 1);

    item->trigger();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(action->isChecked());

    // The close box hides it as it does the other panes; the check follows.
    item->trigger();
    bar->close();
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(action->isChecked());

    // Nothing selected: the pane says what to do.
    item->trigger();
    EXPECT_EQ(pane->Message(),
              QStringLiteral("Выберите трек или маршрут в одной из панелей, и здесь появится его профиль"));
}

TEST_F(ProfileWindowTest, ASelectedTrackIsDrawnToItsSpeedAxisItsFastestIntervalMarkedAtTheTop)
{
    ShowTrack();
    EXPECT_TRUE(pane->Message().isEmpty());
    const QRect box = pane->SpeedPlotRect();
    ASSERT_FALSE(box.isEmpty());
    EXPECT_TRUE(pane->HeightPlotRect().isEmpty()); // no tiles chosen
    const QImage image = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double length = 6 * kStep;
    const auto middleOf = [&](int fix) {
        return (XOf(box, kFixes[fix - 1].milliDegrees * kStep, length) +
                XOf(box, kFixes[fix].milliDegrees * kStep, length)) /
               2;
    };
    const auto curveRow = [&](int x) {
        for (int y = box.top(); y <= box.bottom(); ++y)
            if (Near(image.pixel(x, y), kSpeedLine))
                return y;
        return -1;
    };

    // Four intervals of 40.08, 80.15, 20.04 and 21.09 km/h: whatever robust maximum the statistics give
    // (a median of the four, 21.09, or at least the moving average, 40.75), the 80.15 km/h interval lies
    // more than half as high again above it, beyond the axis.
    const double high = pane->SpeedTicks().high;
    ASSERT_LT(high, 80.15);
    EXPECT_GE(high, 20.04 * 1.5);
    const int fastRow = curveRow(middleOf(kFastest));
    ASSERT_GE(fastRow, 0) << "no speed curve drawn";
    EXPECT_LE(fastRow, box.top() + 1) << "the fastest interval runs along the top edge";
    // One run, whether or not the 40.08 km/h interval before it is beyond the axis too.
    ASSERT_EQ(pane->ClipMarks().size(), 1u);
    const int from = XOf(box, kFixes[kFastest - 1].milliDegrees * kStep, length);
    const int to = XOf(box, kFixes[kFastest].milliDegrees * kStep, length);
    const int mark = pane->ClipMarks().back();
    EXPECT_GE(mark, from);
    EXPECT_LE(mark, to);
    int red = 0;
    for (int y = box.top(); y < box.top() + 8; ++y)
        for (int x = mark - 5; x <= mark + 5; ++x)
            red += Near(image.pixel(x, y), QColor(220, 0, 0)) ? 1 : 0;
    EXPECT_GT(red, 10) << "the mark over the clipped stretch";

    // The slowest stretch (20.04 km/h, points 2 to 3) as high above the bottom as the axis says.
    const int slowRow = curveRow(middleOf(3));
    ASSERT_GE(slowRow, 0);
    EXPECT_NEAR((box.bottom() - slowRow) / double(box.height() - 1), 20.04 / high, 0.03);

    // Past the last timed point there is no interval: no curve over the last stretch.
    const int lastStretch = (XOf(box, 5 * kStep, length) + XOf(box, 6 * kStep, length)) / 2;
    for (int y = box.top() + 1; y < box.bottom(); ++y)
        EXPECT_FALSE(Near(image.pixel(lastStretch, y), kSpeedLine)) << "row " << y;
}

TEST_F(ProfileWindowTest, OneBadFixNeitherFlattensTheWalkNorHidesItself)
{
    // A walk along the equator: 2000 points 0.000125° (13.915 m) and 10 s apart, 5.009 km/h, but for
    // point 1000, which a bad fix put 0.2° further east: 22277.8 m in 10 s there, 8020.0 km/h, and
    // 22250.0 m back, 8010.0 km/h.
    constexpr int kPoints = 2000, kBad = 1000;
    constexpr double kDegree = kStep * 1000; // m
    Track& walk = g_localStore.tracks[0];
    walk = Track();
    std::snprintf(walk.name, sizeof walk.name, "%s", "Walk");
    walk.pointCount = kPoints;
    for (int i = 0; i < kPoints; ++i) {
        walk.points[i].longitude = i * 0.000125 + (i == kBad ? 0.2 : 0.0);
        // 10 s apart from 10:00:00, packed as hour:minute:second.
        const int seconds = 10 * i;
        walk.points[i].time =
            (24u << 26) | (5u << 22) | (1u << 17) | (static_cast<unsigned>(10 + seconds / 3600) << 12) |
            (static_cast<unsigned>(seconds / 60 % 60) << 6) | static_cast<unsigned>(seconds % 60);
    }
    walk.visible = 1;
    g_localStore.nTracks = 1;
    RefreshLocalPane(ITEM_TRACK);
    frame->Action(ID_VIEW_PROFILE_PANE)->trigger();
    frame->resize(1000, 760);
    ClickRow(frame->LocalTree(), frame->LocalTree()->TracksRoot()->child(0));
    QApplication::processEvents();

    // Every five consecutive intervals hold at most the two spoilt ones, so the robust maximum is
    // the walk's 5.009 km/h; were it raised to the moving average, (1997 · 13.915 m + 44527.8 m) over
    // 19990 s, it is 12.98 km/h. Either way the axis stays far below the bad fix.
    const double walking = 0.000125 * kDegree / 10 * 3.6;
    const double high = pane->SpeedTicks().high;
    EXPECT_GE(high, walking);
    EXPECT_LE(high, 1.5 * 12.98 * 1.25);
    const QRect box = pane->SpeedPlotRect();
    ASSERT_FALSE(box.isEmpty());
    const QImage image = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double length = pane->Profile().lengthM;

    // The walk halfway to the bad fix stands well clear of the bottom, where it is drawn.
    const int x = XOf(box, pane->Profile().points[kBad / 2].distanceM, length);
    int row = -1;
    for (int y = box.top(); y <= box.bottom() && row < 0; ++y)
        if (Near(image.pixel(x, y), kSpeedLine))
            row = y;
    ASSERT_GE(row, 0);
    EXPECT_NEAR((box.bottom() - row) / double(box.height() - 1), walking / high, 0.03);
    EXPECT_GT(box.bottom() - row, box.height() / 6);

    // One mark over the two spoilt intervals, red at the top edge there and nowhere else.
    ASSERT_EQ(pane->ClipMarks().size(), 1u);
    const int from = XOf(box, pane->Profile().points[kBad - 1].distanceM, length);
    const int to = XOf(box, pane->Profile().points[kBad + 1].distanceM, length);
    EXPECT_GE(pane->ClipMarks()[0], from);
    EXPECT_LE(pane->ClipMarks()[0], to);
    int redThere = 0, redElsewhere = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int px = box.left(); px <= box.right(); ++px)
            if (Near(image.pixel(px, y), QColor(220, 0, 0)))
                (std::abs(px - pane->ClipMarks()[0]) <= 5 && y < box.top() + 8 ? redThere : redElsewhere)++;
    EXPECT_GT(redThere, 10);
    EXPECT_EQ(redElsewhere, 0);

    // The true speed is still read under the mouse.
    Hover({XOf(box, pane->Profile().points[kBad].distanceM, length), box.center().y()});
    ASSERT_EQ(pane->HoverPoint(), kBad);
    const double bad = (kBad * 0.000125 + 0.2 - (kBad - 1) * 0.000125) * kDegree / 10 * 3.6;
    EXPECT_TRUE(pane->Readout().contains(QStringLiteral("Скорость %1 км/ч").arg(bad, 0, 'f', 1)))
        << pane->Readout().toStdString();
}

TEST_F(ProfileWindowTest, HeightsComeFromTheWorkerWhileTheRestShowsAtOnce)
{
    QTemporaryDir tiles;
    ASSERT_TRUE(tiles.isValid());
    WriteTile(tiles.path());
    SetDemFolder(tiles.path());
    // The worker busy with another look-up, as on a slow disk.
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    RunHeightJob(
        QCoreApplication::instance(), nullptr,
        [gate](const HeightLookup&) {
            gate.wait();
            return 0;
        },
        [](int) {});
    ShowTrack();
    EXPECT_TRUE(pane->HeightsPending());
    EXPECT_TRUE(pane->Message().isEmpty());
    EXPECT_FALSE(pane->SpeedPlotRect().isEmpty()) << "the speed shows at once";
    EXPECT_FALSE(pane->HeightPlotRect().isEmpty()) << "the heights' box waits";
    Hover(PointOver(2));
    EXPECT_TRUE(pane->Readout().contains(QStringLiteral("Высота …"))) << pane->Readout().toStdString();
    const QImage waiting = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_LT(TopOf(waiting, pane->HeightPlotRect(), kHeightLine).row, 0) << "no height drawn yet";

    open.set_value();
    ASSERT_TRUE(WaitForHeights());
    EXPECT_EQ(pane->HoverPoint(), 2) << "the hovered point stays";
    EXPECT_TRUE(pane->Readout().contains(QStringLiteral("Высота 136 м"))) << pane->Readout().toStdString();
    const QImage filled = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_GE(TopOf(filled, pane->HeightPlotRect(), kHeightLine).row, 0);
}

TEST_F(ProfileWindowTest, HoverShowsTheValuesMarksTheMapAndAClickCentresIt)
{
    ShowTrack();
    EXPECT_EQ(pane->Readout(), QStringLiteral("Morning   0.67 км"));
    ASSERT_TRUE(view->Geometry().OriginIsSet());

    struct Case {
        int fix;
        const char* readout;
    } cases[] = {
        // 3 steps = 333.96 m; 2 steps in 10 s = 80.15 km/h.
        {2, "Расстояние 0.33 км   Скорость 80.2 км/ч   Время 2024/05/01 10:00:20"},
        // 111.32 m; 1 step in 10 s = 40.08 km/h.
        {1, "Расстояние 0.11 км   Скорость 40.1 км/ч   Время 2024/05/01 10:00:10"},
        // 5 steps = 556.60 m; 1 step in 19 s = 21.09 km/h.
        {4, "Расстояние 0.56 км   Скорость 21.1 км/ч   Время 2024/05/01 10:00:59"},
        // The start: no interval ends there.
        {0, "Расстояние 0.00 км   Скорость нет   Время 2024/05/01 10:00:00"},
        // No time: no speed either.
        {5, "Расстояние 0.67 км   Скорость нет   Время нет"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fix);
        Hover(PointOver(c.fix));
        EXPECT_EQ(pane->HoverPoint(), c.fix);
        EXPECT_EQ(pane->Readout(), QString::fromUtf8(c.readout));
        ASSERT_TRUE(view->ProfileMarker().has_value());
        EXPECT_DOUBLE_EQ(view->ProfileMarker()->first, 0);
        EXPECT_DOUBLE_EQ(view->ProfileMarker()->second, kFixes[c.fix].milliDegrees / 1000);
    }

    // The mark on the map, where the projection puts the point.
    Hover(PointOver(2));
    ViewGeometry geometry = view->Geometry();
    int x = 0, y = 0;
    GeoToView(geometry, 0.0, 0.003, &x, &y);
    QApplication::processEvents();
    QImage map = view->grab().toImage();
    EXPECT_TRUE(Near(map.pixel(x, y), kMarker)) << x << "," << y;
    EXPECT_TRUE(view->ProfileMarkerRect().contains(x, y));

    // A click centres the map on the point: the mark moves to the middle and the map's position there
    // reads the point.
    QTest::mouseClick(pane, Qt::LeftButton, {}, PointOver(2));
    double lon = 0, lat = 0;
    ViewToGeo(view->Geometry(), view->width() / 2, view->height() / 2, &lon, &lat);
    const double pixelDegrees = PixelsToDegrees(1, view->Geometry().scaleIndex);
    EXPECT_NEAR(lon, 0.003, 1.5 * pixelDegrees);
    EXPECT_NEAR(lat, 0.0, 1.5 * pixelDegrees);
    QApplication::processEvents();
    map = view->grab().toImage();
    EXPECT_TRUE(Near(map.pixel(view->width() / 2, view->height() / 2), kMarker));

    // Leaving the pane takes the mark away.
    QTest::mouseMove(view, QPoint(10, 10));
    QApplication::processEvents();
    EXPECT_EQ(pane->HoverPoint(), -1);
    EXPECT_FALSE(view->ProfileMarker().has_value());
    map = view->grab().toImage();
    EXPECT_FALSE(Near(map.pixel(view->width() / 2, view->height() / 2), kMarker));
    EXPECT_EQ(pane->Readout(), QStringLiteral("Morning   0.67 км"));
}

TEST_F(ProfileWindowTest, ElevationTilesGiveTheHeightCurve)
{
    QTemporaryDir tiles;
    ASSERT_TRUE(tiles.isValid());
    WriteTile(tiles.path());
    SetDemFolder(tiles.path());
    ShowTrack();
    ASSERT_TRUE(WaitForHeights());
    const QRect box = pane->HeightPlotRect();
    ASSERT_FALSE(box.isEmpty());
    EXPECT_FALSE(pane->SpeedPlotRect().isEmpty());
    EXPECT_EQ(pane->Profile().heightMissing, 0);

    const QImage image = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const TopOfCurve top = TopOf(image, box, kHeightLine);
    ASSERT_GE(top.row, 0) << "no height curve drawn";
    const int peak = XOf(box, 3 * kStep, 6 * kStep);
    EXPECT_GE(top.firstX, peak - 3);
    EXPECT_LE(top.lastX, peak + 3);

    const struct {
        int fix;
        const char* height;
    } heights[] = {{0, "Высота 100 м"}, {1, "Высота 112 м"}, {2, "Высота 136 м"},
                   {3, "Высота 132 м"}, {4, "Высота 120 м"}, {5, "Высота 108 м"}};
    for (const auto& h : heights) {
        Hover(PointOver(h.fix));
        EXPECT_TRUE(pane->Readout().contains(QString::fromUtf8(h.height))) << pane->Readout().toStdString();
    }

    // The tiles turned off: the next paint draws speed alone.
    SetDemFolder(QString());
    pane->repaint();
    EXPECT_TRUE(pane->HeightPlotRect().isEmpty());
    EXPECT_FALSE(pane->SpeedPlotRect().isEmpty());
}

TEST_F(ProfileWindowTest, RoutesShowHeightsOrSayWhyNot)
{
    ShowTrack();
    CLocalTree* tree = frame->LocalTree();
    tree->RoutesRoot()->setExpanded(true);
    ClickRow(tree, tree->RoutesRoot()->child(0));
    EXPECT_EQ(pane->Shown().kind, CProfilePane::Kind::Route);
    EXPECT_EQ(pane->Message(),
              QStringLiteral("У маршрута нет времени, а высоты точек маршрута «Path» не известны: профиль не "
                             "построить. Высоты дают тайлы SRTM (Вид → Высоты (SRTM)...)"));
    EXPECT_TRUE(pane->SpeedPlotRect().isEmpty());
    EXPECT_TRUE(pane->HeightPlotRect().isEmpty());

    QTemporaryDir tiles;
    ASSERT_TRUE(tiles.isValid());
    WriteTile(tiles.path());
    SetDemFolder(tiles.path());
    // A point row of the route stands for its route.
    ClickRow(tree, tree->RoutesRoot()->child(0)->child(2));
    ASSERT_TRUE(WaitForHeights());
    EXPECT_TRUE(pane->Message().isEmpty());
    EXPECT_TRUE(pane->SpeedPlotRect().isEmpty());
    ASSERT_FALSE(pane->HeightPlotRect().isEmpty());
    // Route points at 0.001, 0.002, 0.006: 0, 111.32, 556.60 m; columns 1.2, 2.4, 7.2: 112, 124, 108 m.
    Hover(QPoint(pane->HeightPlotRect().left() + pane->HeightPlotRect().width() / 4,
                 pane->HeightPlotRect().center().y()));
    EXPECT_EQ(pane->Readout(), QStringLiteral("Расстояние 0.11 км   Высота 124 м"));

    // A root chosen instead: no profile.
    ClickRow(tree, tree->TracksRoot());
    EXPECT_FALSE(pane->Message().isEmpty());
}

TEST_F(ProfileWindowTest, HandsetTracksAndRebuildsThatTakeTheItemAway)
{
    ShowTrack();
    FillTrack(g_handsetStore.tracks[0], "Handheld");
    g_handsetStore.tracks[0].pointCount = 1;
    g_handsetStore.nTracks = 1;
    RefreshHandsetPane(ITEM_TRACK);
    CHandsetTree* handset = frame->HandsetTree();
    ClickRow(handset, handset->TracksRoot()->child(0));
    EXPECT_TRUE(pane->Shown().handset);
    EXPECT_EQ(pane->Message(), QStringLiteral("В «Handheld» меньше двух точек: профиль не построить"));

    // Back to the PC track, which is still the current row there.
    ClickRow(frame->LocalTree(), frame->LocalTree()->TracksRoot()->child(0));
    EXPECT_FALSE(pane->Shown().handset);
    EXPECT_TRUE(pane->Message().isEmpty());

    // The handset pane rebuilt: the PC track stays. The PC pane rebuilt: its track is looked up again
    // and stays while the store holds it; gone from the store, the pane clears.
    RefreshHandsetPane(0);
    EXPECT_EQ(pane->Shown().kind, CProfilePane::Kind::Track);
    Hover(PointOver(2));
    ASSERT_TRUE(view->ProfileMarker().has_value());
    RefreshLocalPane(0);
    EXPECT_EQ(pane->Shown().kind, CProfilePane::Kind::Track);
    EXPECT_TRUE(pane->Message().isEmpty());
    EXPECT_FALSE(view->ProfileMarker().has_value()) << "the mark goes with the change";
    g_localStore.nTracks = 0;
    RefreshLocalPane(0);
    EXPECT_EQ(pane->Shown().kind, CProfilePane::Kind::None);
    EXPECT_FALSE(pane->Message().isEmpty());

    // The handset track shown, the handset pane rebuilt: its records have new keys, so it clears.
    ClickRow(handset, handset->TracksRoot()->child(0));
    EXPECT_TRUE(pane->Shown().handset);
    RefreshHandsetPane(0);
    EXPECT_EQ(pane->Shown().kind, CProfilePane::Kind::None);
}

TEST_F(ProfileWindowTest, TheMarkIsOnTheScreenAndNeverOnPaper)
{
    ShowTrack();
    Hover(PointOver(2));
    ASSERT_TRUE(view->ProfileMarker().has_value());
    const auto marked = [](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += Near(image.pixel(x, y), kMarker, 10) ? 1 : 0;
        return count;
    };
    EXPECT_GT(marked(view->grab().toImage().convertToFormat(QImage::Format_RGB32)), 20);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("map.pdf"));
    {
        QPdfWriter writer(pdf);
        view->PrintTo(writer);
    }
    if (!pdftest::HavePdftoppm())
        GTEST_SKIP() << "pdftoppm is not installed";
    QImage page;
    ASSERT_NO_FATAL_FAILURE(pdftest::RasterisePdf(pdf, dir.path(), &page));
    EXPECT_EQ(marked(page), 0);
}
