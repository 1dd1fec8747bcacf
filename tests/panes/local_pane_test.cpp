// The "Local PC" pane: layout, check boxes, context menu and its commands, double-click dialogs.
#include "panes_support.h"

#include "ui/info_dlg_base.h"
#include "ui/point_edit_dlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <set>

using namespace panestest;

namespace {

// Fixture for the local pane; the three accessors return a root's child at position i, and they
// are meaningful only after a rebuild, because the tests below rely on children being listed in
// store order.
class LocalPaneTest : public PaneTest {
  protected:
    // 3 waypoints (the second ticked), 2 routes of 2 and 3 points (the second ticked), 2 tracks.
    void FillStore()
    {
        // Records are written straight into the global store, and the pane shows none of them
        // until the rebuild at the end.
        LocalStore& s = g_localStore;
        s.waypoints[s.nWaypoints++] = MakeWaypoint("Дом", 55.75, 37.6);
        s.waypoints[s.nWaypoints++] = MakeWaypoint("Camp", -33.9, 18.4);
        s.waypoints[s.nWaypoints++] = MakeWaypoint("Мост", 10, -20);
        // Ticks "Camp" at the store level; the rebuild turns visible == 1 into a ticked box.
        s.waypoints[1].visible = 1;
        AddRoute(s.routes, s.nRoutes, "R", 2);
        // AddRoute returns the added record, so its flag can be set in place; this leaves route
        // "Q", with 3 points, ticked and "R", with 2, clear.
        AddRoute(s.routes, s.nRoutes, "Q", 3).visible = 1;
        AddTrack(s.tracks, s.nTracks, "Утро", 4);
        AddTrack(s.tracks, s.nTracks, "Вечер", 2);
        // Kind 0 expands no root, as RebuildExpandsOnlyTheRootOfItsKind checks.
        Local()->Rebuild(0);
    }
    QTreeWidgetItem* Waypoint(int i) const { return Local()->PointsRoot()->child(i); }
    QTreeWidgetItem* RouteItem(int i) const { return Local()->RoutesRoot()->child(i); }
    QTreeWidgetItem* TrackItem(int i) const { return Local()->TracksRoot()->child(i); }
};

// Without FillStore the store is empty, so each root's label ends in "(0)", none is ticked and
// none has children.
TEST_F(LocalPaneTest, EmptyStoreShowsThreeClearRoots)
{
    CLocalTree* tree = Local();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("Сохраненная точка(0)"));
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("Сохраненный маршрут(0)"));
    EXPECT_EQ(tree->topLevelItem(2)->text(0), QStringLiteral("Сохраненный трек(0)"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(CDataTree::IsTicked(tree->topLevelItem(i)));
        EXPECT_EQ(tree->topLevelItem(i)->childCount(), 0);
    }
}

// Checks that the root labels carry their record counts, that children follow store order, and
// that route points are named from the route name plus a 1-based position ("Q1" to "Q3").
TEST_F(LocalPaneTest, RebuildListsRecordsAndWritesTheirKeys)
{
    FillStore();
    CLocalTree* tree = Local();
    EXPECT_EQ(tree->PointsRoot()->text(0), QStringLiteral("Сохраненная точка(3)"));
    EXPECT_EQ(tree->RoutesRoot()->text(0), QStringLiteral("Сохраненный маршрут(2)"));
    EXPECT_EQ(tree->TracksRoot()->text(0), QStringLiteral("Сохраненный трек(2)"));
    EXPECT_EQ(ChildTexts(tree->PointsRoot()), (std::vector<std::string>{"Дом", "Camp", "Мост"}));
    EXPECT_EQ(ChildTexts(tree->RoutesRoot()), (std::vector<std::string>{"R", "Q"}));
    EXPECT_EQ(ChildTexts(RouteItem(1)), (std::vector<std::string>{"Q1", "Q2", "Q3"}));
    EXPECT_EQ(ChildTexts(tree->TracksRoot()), (std::vector<std::string>{"Утро", "Вечер"}));

    // Ticks come from visible == 1 only; route points and roots are never ticked by a rebuild.
    EXPECT_FALSE(CDataTree::IsTicked(Waypoint(0)));
    // The only waypoint with visible == 1 (set in FillStore) is the only ticked one.
    EXPECT_TRUE(CDataTree::IsTicked(Waypoint(1)));
    EXPECT_TRUE(CDataTree::IsTicked(RouteItem(1)));
    // Route "Q" is ticked, but its points stay clear after a rebuild.
    EXPECT_FALSE(CDataTree::IsTicked(RouteItem(1)->child(0)));
    EXPECT_FALSE(CDataTree::IsTicked(tree->PointsRoot()));

    // Every record, route points included, holds the key of its own item, all keys distinct.
    std::set<uint32_t> keys;
    // Each key taken from a record must map back to that record's own item and is also gathered to
    // test that no two records share one.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(tree->ItemOfKey(g_localStore.waypoints[i].treeItem), Waypoint(i));
        keys.insert(g_localStore.waypoints[i].treeItem);
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(tree->ItemOfKey(g_localStore.routes[1].points[k].treeItem), RouteItem(1)->child(k));
        keys.insert(g_localStore.routes[1].points[k].treeItem);
    }
    EXPECT_EQ(tree->ItemOfKey(g_localStore.tracks[1].treeItem), TrackItem(1));
    keys.insert(g_localStore.tracks[1].treeItem);
    // 3 waypoints + 3 points of route "Q" + 1 track = 7 keys, so a smaller set would mean a
    // duplicate.
    EXPECT_EQ(keys.size(), 7u);
    // No record was handed key 0.
    EXPECT_EQ(keys.count(0), 0u);

    // A rebuild keeps the key each record had from this pane, so the store does not change under it;
    // the key of a deleted record finds nothing, and a key the pane never gave is replaced.
    const auto before = std::make_unique<LocalStore>(g_localStore);
    // Rebuilding an unchanged store must leave every byte of it as it was; memcmp of the copy
    // taken above checks keys and all other fields at once.
    tree->Rebuild(0);
    EXPECT_EQ(std::memcmp(before.get(), &g_localStore, sizeof(LocalStore)), 0);
    // The key is read before the delete; afterwards no item may answer to it.
    const uint32_t deleted = g_localStore.waypoints[0].treeItem;
    Select(tree, Waypoint(0));
    tree->OnDeleteItem();
    // A value this pane never handed out, written into a surviving record to test that the rebuild
    // replaces it.
    const uint32_t foreign = 0x7FFFFFF0u;
    g_localStore.waypoints[1].treeItem = foreign;
    tree->Rebuild(0);
    EXPECT_EQ(tree->ItemOfKey(deleted), nullptr);
    EXPECT_EQ(tree->ItemOfKey(foreign), nullptr);
    // The replaced key differs from the planted one and finds an item.
    EXPECT_NE(g_localStore.waypoints[1].treeItem, foreign);
    EXPECT_NE(tree->ItemOfKey(g_localStore.waypoints[1].treeItem), nullptr);
}

// Kinds 1, 2 and 3 expand the point, route and track roots; 0 and 7 expand none.
TEST_F(LocalPaneTest, RebuildExpandsOnlyTheRootOfItsKind)
{
    FillStore();
    struct Case {
        int kind;
        bool points, routes, tracks;
    } cases[] = {{0, false, false, false},
                 {1, true, false, false},
                 {2, false, true, false},
                 {3, false, false, true},
                 {7, false, false, false}};
    // The cases run in order on one tree, so "only its kind" also shows that a rebuild collapses
    // the root a previous case expanded. For example, kind 2 after kind 1 must leave the point
    // root closed.
    for (const Case& c : cases) {
        Local()->Rebuild(c.kind);
        EXPECT_EQ(Local()->PointsRoot()->isExpanded(), c.points) << c.kind;
        EXPECT_EQ(Local()->RoutesRoot()->isExpanded(), c.routes) << c.kind;
        EXPECT_EQ(Local()->TracksRoot()->isExpanded(), c.tracks) << c.kind;
        // Route items themselves are never expanded by a rebuild.
        EXPECT_FALSE(RouteItem(0)->isExpanded());
    }
}

TEST_F(LocalPaneTest, PaneColours)
{
    // The pane's own Base and Text palette roles, compared as exact RGB values.
    EXPECT_EQ(Local()->palette().color(QPalette::Base), QColor(221, 221, 255));
    EXPECT_EQ(Local()->palette().color(QPalette::Text), QColor(92, 107, 171));
}

TEST_F(LocalPaneTest, TickingTheTrackRootTicksEveryTrack)
{
    FillStore();
    // Kind 3 expands the track root before its box is clicked.
    Local()->Rebuild(3);
    // One click on the root ticks each track and sets each flag; the second click clears both.
    ClickCheckBox(Local(), Local()->TracksRoot());
    EXPECT_TRUE(CDataTree::IsTicked(Local()->TracksRoot()));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(CDataTree::IsTicked(TrackItem(i)));
        EXPECT_EQ(g_localStore.tracks[i].visible, 1);
    }
    ClickCheckBox(Local(), Local()->TracksRoot());
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(CDataTree::IsTicked(TrackItem(i)));
        EXPECT_EQ(g_localStore.tracks[i].visible, 0);
    }
}

TEST_F(LocalPaneTest, RoutePointsFollowTheirRouteAndTheRouteBoxFollowsThem)
{
    FillStore();
    // Kind 2 opens the route root; the route is opened next so its two points are laid out for
    // clicking.
    Local()->Rebuild(2);
    QTreeWidgetItem* route = RouteItem(0);
    route->setExpanded(true);

    // Route "Q" was already ticked by FillStore, so ticking "R" ticks every route and the root box
    // with them.
    ClickCheckBox(Local(), route);
    EXPECT_EQ(g_localStore.routes[0].visible, 1);
    EXPECT_TRUE(CDataTree::IsTicked(route->child(0)));
    EXPECT_TRUE(CDataTree::IsTicked(route->child(1)));
    // Both routes ticked now: the root's box follows.
    EXPECT_TRUE(CDataTree::IsTicked(Local()->RoutesRoot()));

    // Unticking a point clears the route's box, not its flag; ticking it again ticks the box.
    ClickCheckBox(Local(), route->child(1));
    // Clearing one point clears the route's box only; the route flag stays 1.
    EXPECT_FALSE(CDataTree::IsTicked(route));
    EXPECT_EQ(g_localStore.routes[0].visible, 1);
    // A click on the now clear route box ticks it again and ticks its points; the flag was already
    // 1 and stays 1.
    ClickCheckBox(Local(), route);
    EXPECT_EQ(g_localStore.routes[0].visible, 1) << "ticking a clear route sets its flag";
    EXPECT_TRUE(CDataTree::IsTicked(route->child(1)));

    // This click clears the route and its points and drops the flag to 0.
    ClickCheckBox(Local(), route);
    EXPECT_EQ(g_localStore.routes[0].visible, 0);
    ClickCheckBox(Local(), route->child(0));
    ClickCheckBox(Local(), route->child(1));
    // Ticking both points by hand ticks the route box again, but only a click on the route itself
    // writes the flag.
    EXPECT_TRUE(CDataTree::IsTicked(route));
    EXPECT_EQ(g_localStore.routes[0].visible, 0) << "the box follows its points, the flag does not";
}

TEST_F(LocalPaneTest, RootBoxFollowsItsWaypoints)
{
    FillStore();
    Local()->Rebuild(1);
    // Waypoint 1 is ticked already, so ticking 0 and 2 makes all three ticked and the root box
    // follows.
    ClickCheckBox(Local(), Waypoint(0));
    ClickCheckBox(Local(), Waypoint(2));
    EXPECT_TRUE(CDataTree::IsTicked(Local()->PointsRoot()));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(g_localStore.waypoints[i].visible, 1);

    // Clearing any one waypoint clears the root box and that record's flag; ticking it again
    // restores both.
    ClickCheckBox(Local(), Waypoint(1));
    EXPECT_FALSE(CDataTree::IsTicked(Local()->PointsRoot()));
    EXPECT_EQ(g_localStore.waypoints[1].visible, 0);
    ClickCheckBox(Local(), Waypoint(1));
    EXPECT_TRUE(CDataTree::IsTicked(Local()->PointsRoot()));
    EXPECT_EQ(g_localStore.waypoints[1].visible, 1);
    // The click on the box does not select the item.
    EXPECT_NE(Local()->currentItem(), Waypoint(1));
}

TEST_F(LocalPaneTest, DoubleClickOnABoxTogglesItTwice)
{
    FillStore();
    Local()->Rebuild(1);
    // The window system sends a press, then a double-click for the second press.
    const QPoint box = Local()->CheckBoxRect(Waypoint(0)).center();
    // The click ticks the box and the double-click unticks it, two toggles in all; the box ends
    // clear, with no message raised.
    QTest::mouseClick(Local()->viewport(), Qt::LeftButton, {}, box);
    QTest::mouseDClick(Local()->viewport(), Qt::LeftButton, {}, box);
    EXPECT_FALSE(CDataTree::IsTicked(Waypoint(0)));
    EXPECT_EQ(g_localStore.waypoints[0].visible, 0);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(LocalPaneTest, ContextMenuEntriesByItemKind)
{
    FillStore();
    Local()->Rebuild(1);
    // Expanding both levels lays out the route point item that is right-clicked below.
    RouteItem(0)->setExpanded(true);
    Local()->RoutesRoot()->setExpanded(true);
    // Only the waypoint root and the waypoints get all four entries; each other kind listed here
    // gets the first two.
    const std::vector<std::string> all = {"Удалить", "Загрузить", "Создать", "Редактировать"};
    const std::vector<std::string> two = {"Удалить", "Загрузить"};
    struct Case {
        const char* what;
        QTreeWidgetItem* item;
        std::vector<std::string> entries;
    } cases[] = {
        {"waypoint root", Local()->PointsRoot(), all}, {"waypoint", Waypoint(1), all},
        {"route root", Local()->RoutesRoot(), two},    {"route", RouteItem(0), two},
        {"route point", RouteItem(0)->child(1), two},  {"track root", Local()->TracksRoot(), two},
    };
    for (const Case& c : cases) {
        // RightClick returns the menu's entry texts; the click also makes the item current.
        EXPECT_EQ(RightClick(Local(), c.item), c.entries) << c.what;
        EXPECT_EQ(Local()->currentItem(), c.item) << c.what << ": the right click selects the item";
    }
}

TEST_F(LocalPaneTest, RightClickOnNoItemShowsNoMenu)
{
    bool menuShown = false;
    // If a popup is open when the timer fires, it is recorded and closed so the test cannot hang
    // on it; the wait below outlasts the timer.
    QTimer::singleShot(200, [&] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menuShown = true;
            popup->close();
        }
    });
    // With the store empty only the three roots are listed, so a point 5 pixels above the
    // viewport's bottom edge is meant to hit no item.
    QTest::mouseClick(Local()->viewport(), Qt::RightButton, {},
                      QPoint(20, Local()->viewport()->height() - 5));
    QTest::qWait(300);
    EXPECT_FALSE(menuShown);
}

TEST_F(LocalPaneTest, DeleteRemovesRecordsAndRelabelsRoots)
{
    FillStore();
    Local()->Rebuild(1);
    // "Мост" sits in slot 2 now; after the delete it moves to slot 1 and must keep this key.
    const uint32_t mostKey = g_localStore.waypoints[2].treeItem;
    RightClick(Local(), Waypoint(0), "Удалить");
    EXPECT_EQ(g_localStore.nWaypoints, 2);
    EXPECT_EQ(ChildTexts(Local()->PointsRoot()), (std::vector<std::string>{"Camp", "Мост"}));
    EXPECT_EQ(Local()->PointsRoot()->text(0), QStringLiteral("Сохраненная точка(2)"));
    // The remaining items still find their records.
    EXPECT_EQ(g_localStore.waypoints[1].treeItem, mostKey);
    EXPECT_EQ(Local()->ItemOfKey(mostKey), Waypoint(1));

    // A route point is not deleted; only the labels are rewritten.
    Local()->RoutesRoot()->setExpanded(true);
    // Deleting a route point leaves the route's point count and children unchanged.
    Select(Local(), RouteItem(1)->child(0));
    Local()->OnDeleteItem();
    EXPECT_EQ(g_localStore.routes[1].pointCount, 3);
    EXPECT_EQ(RouteItem(1)->childCount(), 3);

    // Single records are deleted without a question.
    EXPECT_TRUE(TakeQuestions().empty()) << "single items go without a question";

    // A root asks first; "Нет" keeps everything.
    m_answer = Answer::No;
    for (QTreeWidgetItem* root : {Local()->PointsRoot(), Local()->RoutesRoot(), Local()->TracksRoot()}) {
        Select(Local(), root);
        Local()->OnDeleteItem();
    }
    // Each root asks once, naming its kind and current count.
    EXPECT_EQ(TakeQuestions(),
              (std::vector<std::string>{"Удалить все точки (2)?", "Удалить все маршруты (2)?",
                                        "Удалить все треки (2)?"}));
    EXPECT_EQ(g_localStore.nWaypoints + g_localStore.nRoutes + g_localStore.nTracks, 6);
    EXPECT_EQ(Local()->RoutesRoot()->childCount(), 2);

    // The route root empties the collection.
    m_answer = Answer::Yes;
    Select(Local(), Local()->RoutesRoot());
    Local()->OnDeleteItem();
    EXPECT_EQ(TakeQuestions(), std::vector<std::string>{"Удалить все маршруты (2)?"});
    EXPECT_EQ(g_localStore.nRoutes, 0);
    EXPECT_EQ(Local()->RoutesRoot()->childCount(), 0);
    EXPECT_EQ(Local()->RoutesRoot()->text(0), QStringLiteral("Сохраненный маршрут(0)"));

    // A single track is deleted at once, and the root count drops from 2 to 1.
    Select(Local(), TrackItem(1));
    Local()->OnDeleteItem();
    EXPECT_EQ(g_localStore.nTracks, 1);
    EXPECT_EQ(Local()->TracksRoot()->text(0), QStringLiteral("Сохраненный трек(1)"));
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(LocalPaneTest, CreateAddsAWaypointOnlyFromTheWaypointRoot)
{
    FillStore();
    // With a waypoint selected nothing opens.
    Select(Local(), Waypoint(0));
    // The timer closes any modal dialog that opens; with a waypoint selected, none may open.
    bool opened = false;
    QTimer::singleShot(300, [&] {
        if (auto* d = QApplication::activeModalWidget()) {
            opened = true;
            d->close();
        }
    });
    Local()->OnCreatePoint();
    QTest::qWait(400);
    EXPECT_FALSE(opened);

    Select(Local(), Local()->PointsRoot());
    // WhenModal arranges for this code to run on the dialog that OnCreatePoint opens and waits on.
    WhenModal([](QDialog* d) {
        auto* dlg = qobject_cast<CPointEditDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        // A new point starts with an empty name, latitude "0" and the E and N hemisphere choices.
        EXPECT_EQ(dlg->NameEdit()->text(), QString());
        EXPECT_EQ(dlg->LatitudeEdit()->text(), QStringLiteral("0"));
        EXPECT_EQ(dlg->EastWestBox()->currentText(), QStringLiteral("E"));
        EXPECT_EQ(dlg->NorthSouthBox()->currentText(), QStringLiteral("N"));
        dlg->NameEdit()->setText(QStringLiteral("Озеро"));
        dlg->LongitudeEdit()->setText(QStringLiteral("37.5"));
        // W and S make the saved coordinates negative: 37.5 W is stored as -37.5 and 55.75 S as
        // -55.75.
        dlg->EastWestBox()->setEditText(QStringLiteral("W"));
        dlg->LatitudeEdit()->setText(QStringLiteral("55.75"));
        dlg->NorthSouthBox()->setEditText(QStringLiteral("S"));
        dlg->SaveButton()->click();
    });
    Local()->OnCreatePoint();
    ASSERT_EQ(g_localStore.nWaypoints, 4);
    const ::Waypoint& w = g_localStore.waypoints[3];
    EXPECT_EQ(NameText(w.name), QStringLiteral("Озеро"));
    EXPECT_EQ(w.longitude, -37.5);
    EXPECT_EQ(w.latitude, -55.75);
    // A newly created waypoint is not ticked.
    EXPECT_EQ(w.visible, 0);
    EXPECT_TRUE(Local()->PointsRoot()->isExpanded());
    EXPECT_EQ(Local()->PointsRoot()->text(0), QStringLiteral("Сохраненная точка(4)"));
}

TEST_F(LocalPaneTest, CreateWithAFullStoreSaysSoBeforeAnythingIsTyped)
{
    // Every slot is filled, but the count is one short, so exactly one slot is free.
    for (int i = 0; i < MAX_WAYPOINTS; ++i)
        g_localStore.waypoints[i] = MakeWaypoint("P", 1, 1);
    g_localStore.nWaypoints = MAX_WAYPOINTS - 1;
    Local()->Rebuild(0);
    // The helper's point takes that last slot without a message.
    CreateLocalPoint(QStringLiteral("New"));
    EXPECT_EQ(g_localStore.nWaypoints, MAX_WAYPOINTS) << "the last free slot is taken";
    EXPECT_TRUE(TakeMessages().empty());

    bool opened = false;
    QTimer::singleShot(300, [&] {
        if (auto* d = QApplication::activeModalWidget()) {
            opened = true;
            d->close();
        }
    });
    Select(Local(), Local()->PointsRoot());
    // With the store full, the message comes before any dialog and nothing is added.
    Local()->OnCreatePoint();
    QTest::qWait(400);
    EXPECT_FALSE(opened) << "no dialog for a point that cannot be kept";
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Память заполнена"});
    EXPECT_EQ(g_localStore.nWaypoints, MAX_WAYPOINTS);
}

TEST_F(LocalPaneTest, EditShowsTheRecordAndWritesItBack)
{
    FillStore();
    // A nonzero time, used to tell whether an edit keeps or clears it.
    g_localStore.waypoints[2].time = 0x159EC7AD;
    g_localStore.waypoints[2].visible = 1;
    Local()->Rebuild(1);
    WhenModal([](QDialog* d) {
        auto* dlg = qobject_cast<CPointEditDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->NameEdit()->text(), QStringLiteral("Мост"));
        // Longitude -20 is shown as the magnitude "20" with W selected.
        EXPECT_EQ(dlg->LongitudeEdit()->text(), QStringLiteral("20"));
        EXPECT_EQ(dlg->EastWestBox()->currentText(), QStringLiteral("W"));
        EXPECT_EQ(dlg->LatitudeEdit()->text(), QStringLiteral("10"));
        EXPECT_EQ(dlg->NorthSouthBox()->currentText(), QStringLiteral("N"));
        EXPECT_EQ(dlg->AltitudeEdit()->text(), QStringLiteral("100"));
        dlg->AltitudeEdit()->setText(QStringLiteral("250.5"));
        dlg->SaveButton()->click();
    });
    RightClick(Local(), Waypoint(2), "Редактировать");
    const ::Waypoint& w = g_localStore.waypoints[2];
    // 250.5 is exactly representable as a float, so the exact comparison holds.
    EXPECT_EQ(w.altitude, 250.5f);
    EXPECT_EQ(w.longitude, -20);
    // Only the altitude changed, so the time and the tick are kept.
    EXPECT_EQ(w.time, 0x159EC7ADu) << "the point stayed where it was taken: its time stays";
    EXPECT_EQ(w.visible, 1);
    EXPECT_TRUE(CDataTree::IsTicked(Waypoint(2)));

    // Moved: the time no longer says when the point was there.
    WhenModal([](QDialog* d) {
        // Changing a coordinate clears the time to 0.
        qobject_cast<CPointEditDlg*>(d)->LatitudeEdit()->setText(QStringLiteral("10.5"));
        qobject_cast<CPointEditDlg*>(d)->SaveButton()->click();
    });
    RightClick(Local(), Waypoint(2), "Редактировать");
    EXPECT_EQ(g_localStore.waypoints[2].latitude, 10.5);
    EXPECT_EQ(g_localStore.waypoints[2].time, 0u);

    // Esc changes nothing; the root has no waypoint to edit.
    WhenModal([](QDialog* d) {
        // Esc discards the typed altitude, and the value from the first edit stays.
        qobject_cast<CPointEditDlg*>(d)->AltitudeEdit()->setText(QStringLiteral("1"));
        QTest::keyClick(d, Qt::Key_Escape);
    });
    Select(Local(), Waypoint(2));
    Local()->OnEditPoint();
    EXPECT_EQ(g_localStore.waypoints[2].altitude, 250.5f);
    // Edit on the root opens nothing and adds nothing.
    Select(Local(), Local()->PointsRoot());
    Local()->OnEditPoint();
    EXPECT_EQ(g_localStore.nWaypoints, 3);
}

// Routes cannot be uploaded; the waypoint and track roots upload every item (handset_pane_test).
TEST_F(LocalPaneTest, UploadOfARouteOrTheRouteRootDoesNothing)
{
    FillStore();
    // Neither a route nor the route root uploads, and neither raises a message.
    for (QTreeWidgetItem* item : {RouteItem(0), Local()->RoutesRoot()}) {
        Select(Local(), item);
        Local()->OnUploadItem();
    }
    EXPECT_TRUE(TakeMessages().empty());
}

// Double-clicks the item's text and returns the fields of the dialog that opens ({} when none does).
std::vector<std::string> DoubleClickFields(CDataTree* tree, QPoint at)
{
    // Double-clicks at a given viewport point; callers pass the item's text position from
    // TextPoint.
    return InfoDialogFields([&] { QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at); });
}

TEST_F(LocalPaneTest, DoubleClickOpensTheInformationDialogs)
{
    FillStore();
    // The route's stored index is changed so that the "2" expected below, and not "42", shows the
    // dialog does not read this field.
    g_localStore.routes[1].index = 42; // the lookup replaces it with the slot
    Local()->Rebuild(1);
    Local()->RoutesRoot()->setExpanded(true);
    Local()->TracksRoot()->setExpanded(true);
    RouteItem(1)->setExpanded(true);

    // Camp's coordinates (-33.9, 18.4) are shown as magnitudes to six places with S and E
    // suffixes, and the last field is the dialog caption.
    EXPECT_EQ(
        DoubleClickFields(Local(), TextPoint(Local(), Waypoint(1))),
        (std::vector<std::string>{"Camp", "100.000000", "1", "18.400000E", "33.900000S", "Св-ва точки"}));
    // The route's own fields, then its statistics (their figures: stats_dialogs_test.cpp).
    const std::vector<std::string> route = DoubleClickFields(Local(), TextPoint(Local(), RouteItem(1)));
    // Three own fields plus the caption come to at least 4.
    ASSERT_GE(route.size(), 4u);
    // The route's name, its 3 points and "2".
    EXPECT_EQ(std::vector<std::string>(route.begin(), route.begin() + 3),
              (std::vector<std::string>{"Q", "3", "2"}));
    EXPECT_EQ(route.back(), "Св-ва маршрута");
    EXPECT_EQ(DoubleClickFields(Local(), TextPoint(Local(), TrackItem(0))).back(), "Св-ва трека");
    RouteItem(1)->setExpanded(true);
    // Route points and roots open no dialog, so the field list is empty.
    EXPECT_TRUE(DoubleClickFields(Local(), TextPoint(Local(), RouteItem(1)->child(0))).empty());
    EXPECT_TRUE(DoubleClickFields(Local(), TextPoint(Local(), Local()->PointsRoot())).empty());
}

} // namespace
