// The window from the keyboard alone: the point search and F6 / Shift+F6 between the map and the panes.
#include "mapview/projection.h"
#include "res/commands.h"
#include "ui/cool_bar.h"
#include "ui/find_point_dlg.h"
#include "ui/handset_tree.h"
#include "ui/local_tree.h"
#include "ui/molvar_view.h"
#include "ui_support.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <functional>
#include <memory>

using uitest::ShownFrameTest;

namespace {

// Works on a shown frame, where keys go to whichever widget holds the focus, as real key presses
// would.
class KeyboardTest : public ShownFrameTest {
  protected:
    // A key pressed where the focus is, as the keyboard would deliver it.
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // If nothing has focus, ASSERT_NE ends only this helper; the test is marked failed and
        // goes on.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key, modifiers);
    }
    static void Type(const QString& text)
    {
        for (const QChar c : text) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            // Only a space is sent with its own key code. Every other character carries just its
            // text, with Key_unknown as the key.
            const Qt::Key key = c == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Click, focus, key, QString(c), Qt::NoModifier);
        }
    }

    // Runs "Поиск точки" from its menu item with script acting on the open dialog.
    void RunSearch(std::function<void(CFindPointDlg&)> script)
    {
        bool ran = false;
        // trigger() below runs the dialog's own modal loop and returns only when it closes. The
        // script is therefore queued with a zero timer so it runs inside that loop, and ran shows
        // that it fired at all.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CFindPointDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            // No window manager here: the dialog is made the active window as one would.
            dialog->activateWindow();
            // qWaitFor keeps processing events until the dialog is the active window or its
            // default timeout passes.
            if (QTest::qWaitFor([dialog] { return QApplication::activeWindow() == dialog; }))
                script(*dialog);
            else
                ADD_FAILURE() << "the dialog did not become active";
            // A dialog the script left open is rejected, so trigger() returns and the test can go
            // on.
            if (dialog->isVisible())
                dialog->reject();
        });
        frame->Action(ID_FIND_POINT)->trigger();
        EXPECT_TRUE(ran);
    }

    // Where a position lies on the map, in pixels from the centre.
    QPoint FromCentre(double lat, double lon) const
    {
        // GeoToView counts pixels from the view's top-left corner. Subtracting half the width and
        // height turns that into an offset from the centre, so 0,0 means the position is centred.
        ViewGeometry view = frame->View()->Geometry();
        int x = 0, y = 0;
        GeoToView(view, lat, lon, &x, &y);
        return QPoint(x, y) - QPoint(int(view.halfWidth), int(view.halfHeight));
    }
};

// Takes the next free slot of the PC store and raises the count. The reference lets a test read
// the slot after the window has acted on it; the caller refreshes the pane.
Waypoint& AddLocalWaypoint(const char* name, double lat, double lon)
{
    Waypoint& w = g_localStore.waypoints[g_localStore.nWaypoints++];
    std::strncpy(w.name, name, NAME_SIZE - 1);
    w.latitude = lat;
    w.longitude = lon;
    return w;
}

TEST_F(KeyboardTest, APointIsFoundAndCentredWithTheKeysAlone)
{
    AddLocalWaypoint("Lake", 1.0, 2.0);
    Waypoint& camp = AddLocalWaypoint("Old Camp 2", 10.5, 20.25);
    RefreshLocalPane(0);
    frame->View()->CentreOn(-30.0, -40.0);
    RunSearch([&](CFindPointDlg& dialog) {
        EXPECT_EQ(QApplication::focusWidget(), dialog.NameEdit());
        // A space typed into the name stays in it; Enter there searches and keeps the dialog open.
        Type(QStringLiteral("d ca"));
        EXPECT_EQ(dialog.NameEdit()->text(), QStringLiteral("d ca"));
        Press(Qt::Key_Return);
        ASSERT_TRUE(dialog.isVisible());
        // Only "Old Camp 2" contains "d ca", so the match ignores case and may start inside a
        // word.
        ASSERT_EQ(dialog.Results()->count(), 1);
        EXPECT_EQ(dialog.Results()->item(0)->text(), QStringLiteral("Old Camp 2(Сохраненная точка)"));
        EXPECT_TRUE(dialog.Results()->item(0)->isSelected()) << "the first hit is chosen";
        // m_dLat still holds 400, outside any latitude, because searching alone chooses no centre.
        EXPECT_EQ(dialog.m_dLat, 400.0) << "a search centres nothing";
        // One Tab reaches the hits; Enter there is "Установить центр экрана".
        Press(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), dialog.Results());
        Press(Qt::Key_Return);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    });
    // Centring ticks the found point and puts it within one pixel of the map's centre.
    EXPECT_EQ(camp.visible, 1);
    EXPECT_LE(FromCentre(10.5, 20.25).manhattanLength(), 1);
}

TEST_F(KeyboardTest, EnterInTheNameSearchesAgainAndEscLeavesTheMap)
{
    AddLocalWaypoint("Lake", 1.0, 2.0);
    // "side" matches only LAKESIDE; "lake" matches both, giving 1 and then 2 hits.
    AddLocalWaypoint("LAKESIDE", 3.0, 4.0);
    RefreshLocalPane(0);
    frame->View()->CentreOn(-30.0, -40.0);
    const QPoint before = FromCentre(-30.0, -40.0);
    ASSERT_LE(before.manhattanLength(), 1);
    RunSearch([&](CFindPointDlg& dialog) {
        Type(QStringLiteral("side"));
        Press(Qt::Key_Enter); // the keypad's Enter as well
        ASSERT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.Results()->count(), 1);
        // Four Backspaces clear the four letters of "side" before "lake" is typed.
        Press(Qt::Key_Backspace);
        Press(Qt::Key_Backspace);
        Press(Qt::Key_Backspace);
        Press(Qt::Key_Backspace);
        Type(QStringLiteral("lake"));
        Press(Qt::Key_Return);
        ASSERT_TRUE(dialog.isVisible());
        ASSERT_EQ(dialog.Results()->count(), 2);
        EXPECT_TRUE(dialog.Results()->item(0)->isSelected());
        EXPECT_FALSE(dialog.Results()->item(1)->isSelected());
        // Down picks the second hit.
        Press(Qt::Key_Tab);
        Press(Qt::Key_Down);
        EXPECT_TRUE(dialog.Results()->item(1)->isSelected());
        // Esc rejects the dialog. Although the second hit was selected, the map keeps its centre
        // and that waypoint stays unticked.
        Press(Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
    });
    EXPECT_EQ(FromCentre(-30.0, -40.0), before);
    EXPECT_EQ(g_localStore.waypoints[1].visible, 0);
}

TEST_F(KeyboardTest, F6AndShiftF6GoRoundTheMapAndTheShownPanes)
{
    QWidget* const map = frame->View();
    QWidget* const local = frame->LocalTree();
    QWidget* const handset = frame->HandsetTree();
    struct Step {
        Qt::KeyboardModifiers modifiers;
        QWidget* focus;
    };
    // Focuses start, then presses F6 with each step's modifiers and checks where the focus lands.
    // n names the step that failed.
    const auto Run = [&](const char* what, QWidget* start, std::initializer_list<Step> steps) {
        SCOPED_TRACE(what);
        start->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), start);
        int n = 0;
        for (const Step& step : steps) {
            Press(Qt::Key_F6, step.modifiers);
            EXPECT_EQ(QApplication::focusWidget(), step.focus) << "step " << n;
            ++n;
        }
    };
    const Qt::KeyboardModifiers next = Qt::NoModifier;
    const Qt::KeyboardModifiers prev = Qt::ShiftModifier;
    // Forward the order is PC pane, GPS pane, map and round again; backward it is the reverse.
    Run("forward", local, {{next, handset}, {next, map}, {next, local}, {next, handset}});
    Run("back", local, {{prev, map}, {prev, handset}, {prev, local}});
    // The keys work with the focus on the map too.
    Run("from the map", map, {{prev, handset}, {next, map}, {next, local}});

    // The map shows where the keys go.
    map->setFocus();
    // The map is grabbed once focused and once not. Pixels just off the middle of its top, left
    // and right edges must differ, so a focus mark runs along the edges, while the centre pixel
    // must stay the same.
    const QImage focused = map->grab().toImage();
    local->setFocus();
    const QImage unfocused = map->grab().toImage();
    for (const QPoint edge : {QPoint(map->width() / 2 + 5, 1), QPoint(1, map->height() / 2 + 5),
                              QPoint(map->width() - 2, map->height() / 2 + 5)})
        EXPECT_NE(focused.pixel(edge), unfocused.pixel(edge)) << edge.x() << "," << edge.y();
    EXPECT_EQ(focused.pixel(map->width() / 2, map->height() / 2),
              unfocused.pixel(map->width() / 2, map->height() / 2));

    // A hidden pane is passed over.
    QTest::keyClick(frame.get(), Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A has hidden the GPS pane, which F6 must now pass over.
    ASSERT_TRUE(frame->HandsetBar()->isHidden());
    Run("without the GPS pane", local, {{next, map}, {next, local}, {prev, map}, {prev, local}});
    // Ctrl+L hides the PC pane as well; with no pane shown, F6 keeps the focus on the map.
    QTest::keyClick(frame.get(), Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(frame->LocalBar()->isHidden());
    Run("without either pane", map, {{next, map}, {prev, map}});
    // Ctrl+A shows the GPS pane again, now alone with the map.
    QTest::keyClick(frame.get(), Qt::Key_A, Qt::ControlModifier);
    Run("with the GPS pane alone", map, {{next, handset}, {next, map}, {prev, handset}});
}

} // namespace
