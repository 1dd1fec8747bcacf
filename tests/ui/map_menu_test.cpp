// The map's context menu and its ruler, driven through the real window with the mouse and keys.
#include "mapview/map_test_support.h"
#include "res/commands.h"
#include "res/strings.h"
#include "ui/handset_tree.h"
#include "ui/map_ruler.h"
#include "ui/molvar_view.h"
#include "ui/point_edit_dlg.h"
#include "ui_support.h"

#include <GeographicLib/Geodesic.hpp>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QUndoStack>

#include <cmath>
#include <functional>
#include <ostream>

// Failures print texts as text.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Degrees spanned by one pixel at a scale denominator: a pixel is S * 0.5 m, a degree along the
// equator of the WGS 84 sphere 2 pi 6378137 / 360 m.
double DegreesPerPixel(int denominator)
{
    // Worked example: at 1:1000 a pixel is 500 m, and 500 / 111319.49 gives about 0.0044916
    // degrees. At 1:50000 it gives 0.2245788, the figure quoted for scale index 24 below; the
    // tests pair index 15 with 1000 and index 0 with 1.
    return denominator * 0.5 / (2 * M_PI * 6378137.0 / 360.0);
}

// Expected leg lengths come from GeographicLib's WGS 84 ellipsoid inverse solution, which is
// independent of whatever the ruler computes, so the ruler's figures must match a true geodesic.
double Geodesic(double lat1, double lon1, double lat2, double lon2)
{
    // Inverse writes the distance in metres into this out-parameter; the starting zero is returned
    // unchanged only if the call leaves it untouched.
    double metres = 0;
    GeographicLib::Geodesic::WGS84().Inverse(lat1, lon1, lat2, lon2, metres);
    return metres;
}

// The ruler's wording of a distance, worked out here: whole metres, or kilometres with a decimal
// comma and three places.
QString DistanceWords(double metres)
{
    // Rounding happens before the unit is chosen, so 999.6 becomes 1000 and reads "1,000 км". The
    // %03lld keeps the metre part three wide: 1005 reads "1,005 км", and 2500000 reads "2500,000
    // км" with no grouping of the kilometres.
    const long long whole = std::llround(metres);
    if (whole < 1000)
        return QString::asprintf("%lld м", whole);
    return QString::asprintf("%lld,%03lld км", whole / 1000, whole % 1000);
}

// Builds the text expected in the first status pane, the running total first and the latest leg
// second, both worded by DistanceWords.
QString FiguresWords(double total, double leg)
{
    return QStringLiteral("Всего: ") + DistanceWords(total) + QStringLiteral(", отрезок: ") +
           DistanceWords(leg);
}

// A readout ("12.345678S", "70.500000W") as a signed number.
double SignedReadout(const QString& text)
{
    const double magnitude = text.chopped(1).toDouble();
    // Only S and W negate, so "70.500000W" becomes -70.5 while N and E readouts keep their sign.
    return text.endsWith(QLatin1Char('S')) || text.endsWith(QLatin1Char('W')) ? -magnitude : magnitude;
}

// Collects the union of the regions a widget paints.
class PaintRegions : public QObject {
  public:
    // Union of every paint event's region since the filter was installed; the test resets it by
    // assigning an empty region.
    QRegion painted;
    // Counts paint events, so a test can tell that repaints happened at all and not just that the
    // union is small.
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
            ++paints;
        }
        // Returning false lets the widget still handle the paint; the filter only watches.
        return false;
    }
};

// QRegion keeps its rectangles non-overlapping, so summing their areas gives the region's true
// pixel area; long long keeps the products from overflowing int.
long long Area(const QRegion& region)
{
    long long area = 0;
    for (const QRect& r : region)
        area += static_cast<long long>(r.width()) * r.height();
    return area;
}

// Fixture over a shown main frame; every test drives the map view through real events and reads
// the results back from the status panes, the clipboard and the stores.
class MapMenuTest : public uitest::ShownFrameTest {
  protected:
    void SetUp() override
    {
        ShownFrameTest::SetUp();
        // Cached after the base SetUp has built the frame; the fixture does not own the view.
        view = frame->View();
        // Clearing first means a copy left by an earlier test cannot satisfy a clipboard check.
        QGuiApplication::clipboard()->clear();
    }

    // Moves the pointer over the view as the window system reports it: the readout follows.
    void MoveMouse(QPoint at)
    {
        // No button is held, so the view treats this as hovering, not dragging. sendEvent is
        // synchronous, so the status panes are updated by the time it returns.
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }

    // The position the status bar reads for a pixel, "lat lon" signed.
    std::pair<double, double> Readout(QPoint at)
    {
        MoveMouse(at);
        // Pane 2 holds the latitude and pane 1 the longitude; the pair is returned latitude first,
        // the reverse of pane order.
        return {SignedReadout(frame->PaneText(2)), SignedReadout(frame->PaneText(1))};
    }

    // Runs open (which pops a menu up and waits for it), chooses the entry of that text there ("" for
    // none: the menu is closed) and returns what the menu offered, separators as "-".
    QStringList ChooseFromMenu(const std::function<void()>& open, const QString& choice)
    {
        // Filled only by the first popup seen; an empty result therefore means no menu appeared
        // within the wait.
        QStringList offered;
        bool seen = false;
        // Polling from a timer is needed because open blocks inside the menu's own event loop, and
        // this timer keeps firing there.
        QTimer watcher;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || seen)
                return;
            // Later ticks must not act again, for example on a popup opened by the chosen entry
            // itself.
            seen = true;
            QAction* wanted = nullptr;
            for (QAction* action : menu->actions()) {
                offered.append(action->isSeparator() ? QStringLiteral("-") : action->text());
                if (!action->isSeparator() && action->text() == choice)
                    wanted = action;
            }
            if (wanted) {
                // Making the action active and pressing Return triggers it as a keyboard user
                // would, which also closes the menu.
                menu->setActiveAction(wanted);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                // An empty or unmatched choice just dismisses the menu, so the caller only
                // inspects what was offered.
                menu->close();
            }
        });
        watcher.start(10);
        open();
        // Lets work queued after the menu closes run before the caller checks results; the watcher
        // stops when it goes out of scope.
        QTest::qWait(20);
        return offered;
    }

    void RightClick(QPoint at) { QTest::mouseClick(view, Qt::RightButton, Qt::NoModifier, at); }

    // The pixel a position is drawn at.
    QPoint PixelOf(double lat, double lon)
    {
        // Uses the view's current geometry, so it is only valid after the view has been centred
        // and scaled.
        ViewGeometry geometry = view->Geometry();
        int x = 0, y = 0;
        GeoToView(geometry, lat, lon, &x, &y);
        return QPoint(x, y);
    }

    CMolvarView* view = nullptr;
};

// The entries offered away from any waypoint, in order, with the separator written "-" as
// ChooseFromMenu reports it.
const QStringList kOwnEntries = {
    QStringLiteral("Создать точку здесь"), QStringLiteral("Копировать координаты"),
    QStringLiteral("Центрировать здесь"), QStringLiteral("-"), QStringLiteral("Измерить расстояние")};

TEST_F(MapMenuTest, CopiedCoordinatesAreTheReadoutsOfThePixelTheMenuOpenedAt)
{
    AddWaypoint(g_localStore, "ORIGIN", 0, 0);
    TheDocument().m_nScaleIndex = 15;
    struct Case {
        const char* what;
        double lat, lon; // the centre
        QPoint at;
    };
    // The third centre lies a hair off both zero lines, so some pixels read tiny negative values;
    // the clipboard text must still agree with the readout.
    const Case cases[] = {
        {"north-east", 55.751244, 37.618423, {40, 30}},
        {"south-west", -33.9, -70.5, {300, 200}},
        {"across the equator and the meridian", 0.0001, -0.0001, {100, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->CentreOn(c.lat, c.lon);
        // The readout is taken at the same pixel the menu is then opened at, so the two must
        // report one position.
        const auto [lat, lon] = Readout(c.at);
        const QStringList offered =
            ChooseFromMenu([&] { RightClick(c.at); }, QStringLiteral("Копировать координаты"));
        EXPECT_EQ(offered, kOwnEntries);
        const QString copied = QGuiApplication::clipboard()->text();
        const QStringList parts = copied.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 2) << copied.toStdString();
        // Copied text is "lat lon" with one space and six decimals, latitude first and signed
        // rather than lettered.
        EXPECT_EQ(parts[0], QString::asprintf("%.6f", lat)) << copied.toStdString();
        EXPECT_EQ(parts[1], QString::asprintf("%.6f", lon)) << copied.toStdString();
        // A coordinate that rounds to zero must not be written with a minus sign.
        EXPECT_FALSE(copied.startsWith(QStringLiteral("-0.000000")));
    }
}

TEST_F(MapMenuTest, MenuKeyAndShiftF10OpenTheMenuAtTheCursorOrTheCentre)
{
    AddWaypoint(g_localStore, "ORIGIN", 10, 20);
    TheDocument().m_nScaleIndex = 15;
    view->CentreOn(10, 20);
    // A click first gives the map keyboard focus, otherwise the keys below would go elsewhere.
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); // the map takes the keys
    ASSERT_TRUE(view->hasFocus());
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool cursorInside;
    };
    const Case cases[] = {
        {"Menu key, cursor on the map", Qt::Key_Menu, Qt::NoModifier, true},
        {"Shift+F10, cursor on the map", Qt::Key_F10, Qt::ShiftModifier, true},
        {"Menu key, cursor elsewhere", Qt::Key_Menu, Qt::NoModifier, false},
        {"Shift+F10, cursor elsewhere", Qt::Key_F10, Qt::ShiftModifier, false},
    };
    const QPoint inside(70, 60);
    const QPoint centre(view->width() / 2, view->height() / 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The outside cases put the cursor 50 pixels above and left of the frame, off the map
        // entirely.
        QCursor::setPos(c.cursorInside ? view->mapToGlobal(inside) : frame->mapToGlobal(QPoint(-50, -50)));
        // With the cursor off the map the menu is expected to use the view's centre pixel instead.
        const auto [lat, lon] = Readout(c.cursorInside ? inside : centre);
        // Cleared per case so that each case's copy is checked on its own.
        QGuiApplication::clipboard()->clear();
        const QStringList offered = ChooseFromMenu([&] { QTest::keyClick(view, c.key, c.modifiers); },
                                                   QStringLiteral("Копировать координаты"));
        EXPECT_EQ(offered, kOwnEntries);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::asprintf("%.6f %.6f", lat, lon));
    }
    // F10 alone is not the menu.
    const QStringList none = ChooseFromMenu([&] { QTest::keyClick(view, Qt::Key_F10); }, QString());
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(MapMenuTest, CreatePointHereFillsTheCreateDialogWithThePosition)
{
    AddWaypoint(g_localStore, "ORIGIN", 0, 0);
    // Rebuilding the local tree lets it show the ORIGIN point before any new point is added.
    frame->LocalTree()->Rebuild(0);
    TheDocument().m_nScaleIndex = 12;
    struct Case {
        const char* what;
        double lat, lon;
        QPoint at;
        const char* northSouth;
        const char* eastWest;
    };
    const Case cases[] = {
        {"north and east", 43.25, 42.5, {60, 50}, "N", "E"},
        {"south and west", -22.9, -43.2, {250, 180}, "S", "W"},
    };
    int created = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view->CentreOn(c.lat, c.lon);
        const auto [lat, lon] = Readout(c.at);
        QString latitudeText, longitudeText, northSouth, eastWest;
        // Queued before the menu opens; it then runs in the nested loops and polls for the modal
        // point dialog, which only appears once the menu entry has run.
        QTimer::singleShot(0, [&] {
            // Heap-allocated so it outlives this lambda; it stops and deletes itself once the
            // dialog is found.
            QTimer* poll = new QTimer;
            QObject::connect(poll, &QTimer::timeout, [&, poll] {
                auto* dlg = qobject_cast<CPointEditDlg*>(QApplication::activeModalWidget());
                if (!dlg)
                    return;
                poll->stop();
                poll->deleteLater();
                latitudeText = dlg->LatitudeEdit()->text();
                longitudeText = dlg->LongitudeEdit()->text();
                northSouth = dlg->NorthSouthBox()->currentText();
                eastWest = dlg->EastWestBox()->currentText();
                dlg->NameEdit()->setText(QStringLiteral("РОДНИК"));
                // Saving closes the modal dialog, which lets the menu entry and then
                // ChooseFromMenu return.
                dlg->SaveButton()->click();
            });
            poll->start(10);
        });
        ChooseFromMenu([&] { RightClick(c.at); }, QStringLiteral("Создать точку здесь"));
        EXPECT_EQ(northSouth, c.northSouth);
        EXPECT_EQ(eastWest, c.eastWest);
        // The dialog shows magnitudes, with the hemisphere in the combo boxes; 0.5e-6 is half a
        // unit in the sixth decimal place.
        EXPECT_NEAR(latitudeText.toDouble(), std::fabs(lat), 0.5e-6) << latitudeText.toStdString();
        EXPECT_NEAR(longitudeText.toDouble(), std::fabs(lon), 0.5e-6) << longitudeText.toStdString();
        ++created;
        // Index 0 is ORIGIN, so the n-th created point sits at index n.
        ASSERT_EQ(g_localStore.nWaypoints, 1 + created);
        const Waypoint& w = g_localStore.waypoints[created];
        EXPECT_NEAR(w.latitude, lat, 0.5e-6);
        EXPECT_NEAR(w.longitude, lon, 0.5e-6);
        EXPECT_EQ(w.visible, 1) << "a point made on the map shows there";
        EXPECT_EQ(frame->UndoStack()->count(), created) << "one step per point";
    }
}

TEST_F(MapMenuTest, CentreHerePutsThePositionAtTheCentre)
{
    AddWaypoint(g_localStore, "ORIGIN", 50, 10);
    TheDocument().m_nScaleIndex = 15;
    view->CentreOn(50, 10);
    const QPoint at(30, 220);
    const auto [lat, lon] = Readout(at);
    ChooseFromMenu([&] { RightClick(at); }, QStringLiteral("Центрировать здесь"));
    // Scale index 15 is taken as 1:1000 here.
    const double step = DegreesPerPixel(1000);
    const ViewGeometry g = view->Geometry();
    // The origin is the top-left corner. Its longitude lies halfWidth pixels west of the new
    // centre, and its latitude halfHeight pixels north, because latitude falls as y grows.
    EXPECT_NEAR(g.originLon, lon - g.halfWidth * step, 1e-6);
    EXPECT_NEAR(g.originLat, lat + g.halfHeight * step, 1e-6);
    // Centring must leave the scale alone.
    EXPECT_EQ(TheDocument().m_nScaleIndex, 15);
}

TEST_F(MapMenuTest, OffTheGlobeThePositionEntriesAreGrey)
{
    AddWaypoint(g_localStore, "EDGE", 40, 175);
    // At this step, 100 pixels span about 22.46 degrees.
    TheDocument().m_nScaleIndex = 24; // 0.2245788 degrees a pixel
    ViewGeometry g = view->Geometry();
    g.originLon = 170.0;
    g.originLat = 40.0;
    view->SetGeometry(g);
    QList<bool> enabled;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    enabled.append(action->isEnabled());
            menu->close();
        }
    });
    watcher.start(10);
    // 170 + 100 × 0.2245788 ≈ 192.5, past 180, so the pixel is off the globe.
    RightClick(QPoint(100, 50)); // 192.5 degrees east
    watcher.stop();
    // Separators are skipped, so this lists create, copy, centre and measure; only measuring
    // remains available off the globe.
    EXPECT_EQ(enabled, (QList<bool>{false, false, false, true}));
}

TEST_F(MapMenuTest, OverAWaypointTheMenuOffersItsPanesEntries)
{
    AddWaypoint(g_localStore, "OTHER", 45.05, 7.05);
    AddWaypoint(g_localStore, "SPRING", 45.0, 7.0);
    AddWaypoint(g_handsetStore, "PASS", 45.0, 7.02);
    frame->LocalTree()->Rebuild(0);
    frame->HandsetTree()->Rebuild(0);
    TheDocument().m_nScaleIndex = 12;
    view->CentreOn(45.0, 7.01);
    // Over a local waypoint, a separator and the local pane's four entries follow the map's own.
    const QStringList pcEntries =
        kOwnEntries + QStringList{QStringLiteral("-"), QStringLiteral("Удалить"), QStringLiteral("Загрузить"),
                                  QStringLiteral("Создать"), QStringLiteral("Редактировать")};
    // The handset pane offers "Сохранить" where the local pane offers "Загрузить".
    const QStringList handsetEntries =
        kOwnEntries + QStringList{QStringLiteral("-"), QStringLiteral("Удалить"), QStringLiteral("Сохранить"),
                                  QStringLiteral("Создать"), QStringLiteral("Редактировать")};

    // On the pixels the circle paints (six across, from 3 left of its point to 2 right) the pane's entries
    // follow; just beyond them they do not.
    const QPoint spring = PixelOf(45.0, 7.0);
    struct Offset {
        QPoint by;
        bool onCircle;
    };
    // Reading each offset against the hit span of -3 to +2: (0,-3) and (-3,0) are inside it, while
    // (0,3), (3,1) and (4,0) each have a coordinate beyond it.
    const Offset offsets[] = {{{0, 0}, true},   {{2, -2}, true}, {{0, -3}, true},
                              {{-3, 0}, true},  {{0, 3}, false}, {{3, 1}, false},
                              {{-2, 3}, false}, {{0, 5}, false}, {{4, 0}, false}};
    for (const Offset& o : offsets) {
        // The choice is empty, so each menu is only inspected and closed.
        EXPECT_EQ(ChooseFromMenu([&] { RightClick(spring + o.by); }, QString()),
                  o.onCircle ? pcEntries : kOwnEntries)
            << o.by.x() << "," << o.by.y();
    }

    // The menu selects the waypoint's row, opening its branch.
    CLocalTree* pc = frame->LocalTree();
    // Collapsing the branch and selecting another row first lets the checks below show that the
    // menu itself moved the selection.
    pc->PointsRoot()->setExpanded(false);
    pc->setCurrentItem(pc->RoutesRoot());
    ChooseFromMenu([&] { RightClick(spring + QPoint(2, -2)); }, QString());
    ASSERT_NE(pc->currentItem(), nullptr);
    // waypoints[1] is SPRING, the second point added.
    EXPECT_EQ(pc->currentItem(), pc->ItemOfKey(g_localStore.waypoints[1].treeItem));
    EXPECT_TRUE(pc->currentItem()->isSelected());
    EXPECT_TRUE(pc->PointsRoot()->isExpanded());

    // A chosen entry runs in the pane on that row.
    ChooseFromMenu([&] { RightClick(spring); }, QStringLiteral("Удалить"));
    ASSERT_EQ(g_localStore.nWaypoints, 1);
    EXPECT_STREQ(g_localStore.waypoints[0].name, "OTHER");
    EXPECT_EQ(frame->UndoStack()->count(), 1);

    // The handset's waypoint gets the handset pane's entries, and "Сохранить" copies it to the PC.
    const QPoint pass = PixelOf(45.0, 7.02);
    // Choosing "Сохранить" copies PASS into the local store, which then holds OTHER and PASS.
    EXPECT_EQ(ChooseFromMenu([&] { RightClick(pass); }, QStringLiteral("Сохранить")), handsetEntries);
    CHandsetTree* handset = frame->HandsetTree();
    EXPECT_EQ(handset->currentItem(), handset->ItemOfKey(g_handsetStore.waypoints[0].treeItem));
    ASSERT_EQ(g_localStore.nWaypoints, 2);
    EXPECT_STREQ(g_localStore.waypoints[1].name, "PASS");
}

TEST(RulerWords, DistancesReadInMetresThenKilometres)
{
    struct Case {
        double metres;
        const char* text;
    };
    const Case cases[] = {
        {0, "0 м"},
        {12.4, "12 м"},
        {999.4, "999 м"},
        {999.6, "1,000 км"},
        {1000, "1,000 км"},
        {1234.5, "1,235 км"}, // rounds half away from zero
        {12345.4, "12,345 км"},
        {2500000.2, "2500,000 км"},
    };
    // The ruler's own wording function must match the rules DistanceWords follows, case by case.
    for (const Case& c : cases)
        EXPECT_EQ(RulerDistanceText(c.metres).toStdString(), c.text) << c.metres;
}

// Adds helpers that work positions out from the given centre and scale alone, never through the
// view's own conversion.
class RulerTest : public MapMenuTest {
  protected:
    // The position of a pixel worked out from the centre the view was given.
    std::pair<double, double> PositionOf(QPoint at, double lat0, double lon0, int denominator)
    {
        const ViewGeometry g = view->Geometry();
        const double step = DegreesPerPixel(denominator);
        // The centre pixel maps to (lat0, lon0); for example, at 1:1000 a pixel 100 right of
        // centre lies 0.449 degrees east.
        return {lat0 - (at.y() - g.halfHeight) * step, lon0 + (at.x() - g.halfWidth) * step};
    }
    void Click(QPoint at) { QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at); }
    // Converting to one format lets two grabs be compared pixel for pixel with ==.
    QImage Picture() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

TEST_F(RulerTest, FiguresAreGeodesicsBetweenTheClickedPoints)
{
    struct Case {
        const char* what;
        int index;
        int denominator;
        double lat0, lon0;
        std::vector<QPoint> clicks;
    };
    const Case cases[] = {
        {"metres at 1:1", 0, 1, 55.75, 37.62, {{100, 100}, {180, 100}, {180, 40}}},
        {"kilometres at 1:1000", 15, 1000, -33.9, 18.4, {{50, 60}, {300, 90}, {120, 250}}},
        {"continents at 1:50000", 24, 50000, 0.0, 10.0, {{60, 50}, {350, 260}, {420, 40}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from empty stores, so only its own centre point is present.
        ClearAllStores();
        AddWaypoint(g_localStore, "C", c.lat0, c.lon0);
        TheDocument().m_nScaleIndex = c.index;
        view->CentreOn(c.lat0, c.lon0);
        // The command toggles measuring; the second call at the end of the case turns it off
        // again.
        frame->OnCommand(ID_MEASURE);
        ASSERT_TRUE(view->IsMeasuring());
        double total = 0;
        std::pair<double, double> last{};
        for (size_t i = 0; i < c.clicks.size(); ++i) {
            ASSERT_TRUE(view->rect().contains(c.clicks[i]));
            const std::pair<double, double> here = PositionOf(c.clicks[i], c.lat0, c.lon0, c.denominator);
            // The first click has no leg, so the pane reads "Всего: 0 м, отрезок: 0 м".
            const double leg = i == 0 ? 0 : Geodesic(last.first, last.second, here.first, here.second);
            total += leg;
            Click(c.clicks[i]);
            EXPECT_EQ(frame->PaneText(0), FiguresWords(total, leg)) << "after click " << i + 1;
            last = here;
        }
        EXPECT_EQ(view->Ruler().Points().size(), c.clicks.size());
        frame->OnCommand(ID_MEASURE);
        EXPECT_FALSE(view->IsMeasuring());
    }
}

TEST_F(RulerTest, EscRightClickOrTheCommandEndTheRulerAndLeaveTheMapAsItWas)
{
    AddWaypoint(g_localStore, "C", 10, 20);
    TheDocument().m_nScaleIndex = 15;
    view->CentreOn(10, 20);
    QAction* command = frame->Action(ID_MEASURE);
    ASSERT_NE(command, nullptr);
    QToolBar* toolbar = frame->ToolBar();
    // The same action must sit on the toolbar and in the third menu.
    ASSERT_TRUE(toolbar->actions().contains(command));
    ASSERT_TRUE(frame->Menus().value(2)->actions().contains(command)) << "in \"Вид\"";
    // The pointer is parked at the same pixel before both grabs, so anything drawn under the
    // pointer cannot differ between them.
    MoveMouse(QPoint(5, 5));
    const QImage before = Picture();

    struct Case {
        const char* what;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"Esc", [&] { QTest::keyClick(view, Qt::Key_Escape); }},
        {"right click", [&] { RightClick(QPoint(200, 200)); }},
        {"the toolbar button again",
         [&] { QTest::mouseClick(toolbar->widgetForAction(command), Qt::LeftButton); }},
        {"the map menu's entry", [&] { /* opened by the Menu key below */ }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts measuring from the toolbar button, which must then show as checked.
        QTest::mouseClick(toolbar->widgetForAction(command), Qt::LeftButton);
        ASSERT_TRUE(view->IsMeasuring());
        EXPECT_TRUE(command->isChecked());
        Click(QPoint(60, 60));
        Click(QPoint(160, 110));
        ASSERT_EQ(view->Ruler().Points().size(), 2u);
        EXPECT_FALSE(Picture() == before) << "the line and the figures show";
        QStringList offered;
        if (std::string(c.what) == "the map menu's entry") {
            // The cursor is on the map, so the Menu key opens the menu at the cursor.
            QCursor::setPos(view->mapToGlobal(QPoint(250, 150)));
            offered = ChooseFromMenu([&] { QTest::keyClick(view, Qt::Key_Menu); },
                                     QStringLiteral("Измерить расстояние"));
            EXPECT_FALSE(offered.isEmpty());
        } else {
            offered = ChooseFromMenu(c.end, QString());
            // Notably, the right click that ends measuring must not also pop the menu up.
            EXPECT_TRUE(offered.isEmpty()) << "ending opens no menu";
        }
        EXPECT_FALSE(view->IsMeasuring());
        EXPECT_FALSE(command->isChecked());
        EXPECT_TRUE(view->Ruler().Points().empty());
        // Ending measuring resets the figures pane to a single space.
        EXPECT_EQ(frame->PaneText(0), " ");
        MoveMouse(QPoint(5, 5));
        QTest::qWait(20);
        EXPECT_TRUE(Picture() == before) << "the map is as it was";
    }
    // A click after the end pans nothing and adds nothing.
    Click(QPoint(60, 60));
    EXPECT_TRUE(view->Ruler().Points().empty());
}

TEST_F(RulerTest, TheMapMenuStartsTheRulerWhereItOpened)
{
    AddWaypoint(g_localStore, "C", 10, 20);
    TheDocument().m_nScaleIndex = 15;
    view->CentreOn(10, 20);
    const QPoint at(120, 80);
    const auto [lat, lon] = Readout(at);
    ChooseFromMenu([&] { RightClick(at); }, QStringLiteral("Измерить расстояние"));
    ASSERT_TRUE(view->IsMeasuring());
    EXPECT_TRUE(frame->Action(ID_MEASURE)->isChecked());
    ASSERT_EQ(view->Ruler().Points().size(), 1u);
    EXPECT_NEAR(view->Ruler().Points()[0].lat, lat, 0.5e-6);
    EXPECT_NEAR(view->Ruler().Points()[0].lon, lon, 0.5e-6);
    // The first point is placed at the menu's pixel, so the total and the leg both read zero.
    EXPECT_EQ(frame->PaneText(0), FiguresWords(0, 0));
}

TEST_F(RulerTest, DraggingStillPansAndAddsNoPoint)
{
    AddWaypoint(g_localStore, "C", 10, 20);
    TheDocument().m_nScaleIndex = 15;
    view->CentreOn(10, 20);
    frame->OnCommand(ID_MEASURE);
    Click(QPoint(100, 100));
    const ViewGeometry before = view->Geometry();
    // Press at x 150 and release at x 190 make a 40-pixel drag east with no change in y; the
    // release position, not the intermediate move, sets the pan.
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 120));
    QTest::mouseMove(view, QPoint(170, 120));
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, QPoint(190, 120));
    EXPECT_EQ(view->Ruler().Points().size(), 1u);
    // Dragging the map east moves the origin 40 pixels' worth of degrees west, about 0.18 at
    // 1:1000.
    EXPECT_NEAR(view->Geometry().originLon, before.originLon - 40 * DegreesPerPixel(1000), 1e-9);
    EXPECT_EQ(view->Geometry().originLat, before.originLat);
    EXPECT_TRUE(view->IsMeasuring());
}

TEST_F(RulerTest, RulerUpdatesRepaintOnlyTheFiguresAndTheNewLeg)
{
    AddWaypoint(g_localStore, "C", 10, 20);
    TheDocument().m_nScaleIndex = 15;
    view->CentreOn(10, 20);
    frame->OnCommand(ID_MEASURE);
    Click(QPoint(100, 100));
    Click(QPoint(140, 120));
    // Lets pending paints finish before the filter starts counting.
    QTest::qWait(30);
    PaintRegions regions;
    view->installEventFilter(&regions);
    const QRegion whole(view->rect());

    // The figures follow the pointer: their old and new boxes are repainted, nothing else.
    QRegion allowed = view->RulerLabelRect();
    for (const QPoint at :
         {QPoint(150, 130), QPoint(180, 150), QPoint(260, 90), QPoint(view->width() - 5, 40)}) {
        MoveMouse(at);
        allowed += view->RulerLabelRect();
        EXPECT_FALSE(view->RulerLabelRect().isEmpty());
    }
    QTest::qWait(30);
    EXPECT_GT(regions.paints, 0);
    EXPECT_TRUE((regions.painted - allowed).isEmpty());
    // The repainted area must stay under a quarter of the view.
    EXPECT_LT(Area(regions.painted), Area(whole) / 4);

    // A click adds a leg: the band along it and the figures, far less than the map.
    regions.painted = QRegion();
    const QRect labelBefore = view->RulerLabelRect();
    // The new leg runs from (140,120) to (300,60), about 171 pixels, with its midpoint at
    // (220,90), which the 3×3 probe below surrounds.
    Click(QPoint(300, 60));
    QTest::qWait(30);
    const QRect labelAfter = view->RulerLabelRect();
    EXPECT_TRUE(regions.painted.intersects(QRect(299, 59, 3, 3))) << "the new point";
    EXPECT_TRUE(regions.painted.intersects(QRect(219, 89, 3, 3))) << "the middle of the new leg";
    EXPECT_FALSE(regions.painted.intersects(QRect(100, 200, 10, 10))) << "far from the leg";
    // Without the two figure boxes, the repaint must fit within a band about 12 pixels wide along
    // a 200-pixel length.
    EXPECT_LT(Area(regions.painted - QRegion(labelBefore) - QRegion(labelAfter)), 200 * 12)
        << "a band along a 170-pixel leg";
    // Removed before the local filter object goes out of scope.
    view->removeEventFilter(&regions);
}

} // namespace
