// Both panes with the keyboard alone: Space ticks as a click does, the Menu key and Shift+F10 open the
// context menu at the focused item, Enter opens the information dialog as a double-click does.
#include "panes_support.h"

#include "gui_support/paint_counter.h"
#include "ui/molvar_view.h"

#include <QKeyEvent>

using namespace panestest;

namespace {

class KeyboardTest : public PaneTest {
  protected:
    // Two waypoints, a route of 3 points and a track in each store, nothing ticked.
    void FillStores()
    {
        LocalStore& l = g_localStore;
        l.waypoints[l.nWaypoints++] = MakeWaypoint("Дом", 55.75, 37.6);
        l.waypoints[l.nWaypoints++] = MakeWaypoint("Camp", -33.9, 18.4);
        AddRoute(l.routes, l.nRoutes, "R", 3);
        AddTrack(l.tracks, l.nTracks, "Утро", 4);
        HandsetStore& h = g_handsetStore;
        h.waypoints[h.nWaypoints++] = MakeWaypoint("Мост", 10, -20);
        h.waypoints[h.nWaypoints++] = MakeWaypoint("Hut", 11, -21);
        AddRoute(h.routes, h.nRoutes, "H", 3);
        AddTrack(h.tracks, h.nTracks, "Вечер", 2);
        Local()->Rebuild(0);
        Handset()->Rebuild(0);
    }

    // The focused tree with item current, as the arrow keys would leave it.
    static void Focus(CDataTree* tree, QTreeWidgetItem* item)
    {
        for (QTreeWidgetItem* up = item->parent(); up; up = up->parent())
            up->setExpanded(true);
        tree->setFocus();
        tree->setCurrentItem(item);
        tree->scrollToItem(item);
    }

    // Every box of a tree and the visible flags of a store's records, for comparing two paths.
    static std::vector<int> State(CDataTree* tree, const auto& store)
    {
        std::vector<int> state;
        QTreeWidgetItemIterator it(tree);
        for (; *it; ++it)
            state.push_back(CDataTree::IsTicked(*it));
        for (int i = 0; i < store.nWaypoints; ++i)
            state.push_back(store.waypoints[i].visible);
        for (int i = 0; i < store.nRoutes; ++i)
            state.push_back(store.routes[i].visible);
        for (int i = 0; i < store.nTracks; ++i)
            state.push_back(store.tracks[i].visible);
        return state;
    }
};

TEST_F(KeyboardTest, SpaceTicksTheFocusedItemExactlyAsAClick)
{
    // Items by their path of child positions from a root: the root itself, a record, a route point.
    const std::vector<std::vector<int>> paths = {{0}, {0, 1}, {1, 0}, {1, 0, 2}, {2}, {2, 0}};
    auto itemAt = [](CDataTree* tree, const std::vector<int>& path) {
        QTreeWidgetItem* item = tree->topLevelItem(path[0]);
        for (size_t i = 1; i < path.size(); ++i)
            item = item->child(path[i]);
        return item;
    };
    for (bool handset : {false, true}) {
        for (const std::vector<int>& path : paths) {
            SCOPED_TRACE(::testing::Message()
                         << (handset ? "handset " : "PC ") << ::testing::PrintToString(path));
            CDataTree* tree = handset ? static_cast<CDataTree*>(Handset()) : static_cast<CDataTree*>(Local());
            auto state = [&] { return handset ? State(tree, g_handsetStore) : State(tree, g_localStore); };

            ClearAllStores();
            FillStores();
            QTreeWidgetItem* item = itemAt(tree, path);
            Focus(tree, item);
            ClickCheckBox(tree, item);
            const std::vector<int> clicked = state();

            ClearAllStores();
            FillStores();
            item = itemAt(tree, path);
            Focus(tree, item);
            PaintCounter paints;
            m_frame->View()->installEventFilter(&paints);
            QTest::keyClick(tree, Qt::Key_Space);
            EXPECT_TRUE(CDataTree::IsTicked(item));
            EXPECT_EQ(state(), clicked);
            EXPECT_TRUE(QTest::qWaitFor([&] { return paints.paints > 0; })) << "the map is drawn again";
            m_frame->View()->removeEventFilter(&paints);

            QTest::keyClick(tree, Qt::Key_Space);
            EXPECT_FALSE(CDataTree::IsTicked(item)) << "a second Space clears the box";
        }
    }
    // The record behind a ticked item is drawn.
    Focus(Local(), Local()->PointsRoot()->child(1));
    QTest::keyClick(Local(), Qt::Key_Space);
    EXPECT_EQ(g_localStore.waypoints[1].visible, 1);
    EXPECT_EQ(g_localStore.waypoints[0].visible, 0);
}

TEST_F(KeyboardTest, MenuKeyAndShiftF10OpenTheMenuOfTheFocusedItem)
{
    FillStores();
    const std::vector<std::string> localAll = {"Удалить", "Загрузить", "Создать", "Редактировать"};
    const std::vector<std::string> handsetAll = {"Удалить", "Сохранить", "Создать", "Редактировать"};
    struct Case {
        const char* what;
        CDataTree* tree;
        QTreeWidgetItem* item;
        std::vector<std::string> entries;
    } cases[] = {
        {"PC waypoint", Local(), Local()->PointsRoot()->child(0), localAll},
        {"PC track root", Local(), Local()->TracksRoot(), {"Удалить", "Загрузить"}},
        {"handset waypoint root", Handset(), Handset()->PointsRoot(), handsetAll},
        {"handset route point",
         Handset(),
         Handset()->RoutesRoot()->child(0)->child(1),
         {"Удалить", "Сохранить"}},
    };
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Menu, Qt::NoModifier},
                                                              {Qt::Key_F10, Qt::ShiftModifier}};
    for (const Case& c : cases) {
        for (const auto& [key, modifiers] : keys) {
            SCOPED_TRACE(::testing::Message() << c.what << ", key " << key);
            Focus(c.tree, c.item);
            EXPECT_EQ(PopupEntries([&] { QTest::keyClick(c.tree, key, modifiers); }), c.entries);
            EXPECT_EQ(c.tree->currentItem(), c.item);
        }
    }
    // Shift+F10 without an item under the focus opens nothing.
    Local()->setCurrentItem(nullptr);
    EXPECT_TRUE(PopupEntries([&] { QTest::keyClick(Local(), Qt::Key_F10, Qt::ShiftModifier); }).empty());
}

TEST_F(KeyboardTest, CommandsRunFromTheMenuWithKeysAlone)
{
    FillStores();
    // "Сохранить" on a handset track copies it into the PC store.
    Focus(Handset(), Handset()->TracksRoot()->child(0));
    PopupEntries([&] { QTest::keyClick(Handset(), Qt::Key_F10, Qt::ShiftModifier); }, "Сохранить", true);
    ASSERT_EQ(g_localStore.nTracks, 2);
    EXPECT_EQ(Local()->TracksRoot()->childCount(), 2);

    // "Удалить" on a PC waypoint removes it.
    Focus(Local(), Local()->PointsRoot()->child(0));
    PopupEntries([&] { QTest::keyClick(Local(), Qt::Key_Menu); }, "Удалить", true);
    EXPECT_EQ(g_localStore.nWaypoints, 1);
    EXPECT_EQ(Local()->PointsRoot()->text(0), QStringLiteral("Сохраненная точка(1)"));

    // "Создать" on the waypoint root opens the point dialog; typing a name and Enter saves it.
    Focus(Local(), Local()->PointsRoot());
    WhenModal([](QDialog* d) {
        auto* dlg = qobject_cast<CPointEditDlg*>(d);
        dlg->NameEdit()->setFocus();
        QTest::keyClicks(dlg->NameEdit(), QStringLiteral("Nova"));
        dlg->SaveButton()->click();
    });
    PopupEntries([&] { QTest::keyClick(Local(), Qt::Key_Menu); }, "Создать", true);
    ASSERT_EQ(g_localStore.nWaypoints, 2);
    EXPECT_EQ(ChildTexts(Local()->PointsRoot()).back(), "Nova");
}

TEST_F(KeyboardTest, EnterOpensTheInformationDialogAsADoubleClickDoes)
{
    FillStores();
    struct Case {
        const char* what;
        CDataTree* tree;
        QTreeWidgetItem* item;
        std::string caption; // "" when no dialog opens
    } cases[] = {
        {"PC waypoint", Local(), Local()->PointsRoot()->child(1), "Св-ва точки"},
        {"PC route", Local(), Local()->RoutesRoot()->child(0), "Св-ва маршрута"},
        {"handset track", Handset(), Handset()->TracksRoot()->child(0), "Св-ва трека"},
        {"a root", Local(), Local()->TracksRoot(), ""},
        {"a route point", Handset(), Handset()->RoutesRoot()->child(0)->child(0), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            Focus(c.tree, c.item);
            const std::vector<std::string> fields = InfoDialogFields([&] { QTest::keyClick(c.tree, key); });
            EXPECT_EQ(fields.empty() ? std::string() : fields.back(), c.caption);
        }
    }
    Focus(Local(), Local()->PointsRoot()->child(1));
    EXPECT_EQ(
        InfoDialogFields([&] { QTest::keyClick(Local(), Qt::Key_Return); }),
        (std::vector<std::string>{"Camp", "100.000000", "1", "18.400000E", "33.900000S", "Св-ва точки"}));
}

} // namespace
