// The undo history of the PC store driven as the user drives it: actions in the panes, then Ctrl+Z,
// Alt+Backspace, Ctrl+Shift+Z and the "Правка" menu, with the store and the saved file compared byte
// for byte with what they were.
#include "panes_support.h"

#include "res/commands.h"
#include "ui/find_point_dlg.h"

#include <QFile>
#include <QListWidget>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QUndoStack>

#include <cstring>

using namespace panestest;

namespace {

// Copies the whole PC store as raw bytes, unused slots and padding included, so a comparison
// catches any change at all, such as stale bytes in a free slot that an undo failed to put back.
std::string StoreBytes()
{
    return std::string(reinterpret_cast<const char*>(&g_localStore), sizeof(LocalStore));
}

// An unreadable file gives an empty array, so two unreadable files would compare equal; the
// callers save through asserted calls before reading.
QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each test starts from the same filled stores and an empty history, with the main window active
// so that the keyboard shortcuts reach it.
class UndoTest : public PaneTest {
  protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        // Shortcuts such as Ctrl+Z act only on the active window; waiting until it is active keeps
        // the first key click from being lost.
        m_frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
        // The data is written straight into the stores, not through the panes, so none of it
        // becomes an undo step and the history starts empty.
        FillStores();
    }

    // PC: 3 waypoints, a route, 2 full tracks, a free waypoint slot with stale bytes. Handset: 2
    // waypoints and a track to be saved into the PC store.
    void FillStores()
    {
        LocalStore& s = g_localStore;
        s.waypoints[s.nWaypoints++] = MakeWaypoint("Дом", 55.75, 37.6);
        s.waypoints[s.nWaypoints++] = MakeWaypoint("Camp", -33.9, 18.4);
        s.waypoints[s.nWaypoints++] = MakeWaypoint("Мост", 10, -20);
        // Written without raising nWaypoints: the slot lies past the count but StoreBytes still
        // sees it, so an action that writes into this slot must get its old bytes back on undo.
        s.waypoints[3] = MakeWaypoint("Stale", 1, 1);
        // Only "Camp" starts ticked; the point search test relies on it being shown already, and
        // the untick case finds it under its edited name.
        s.waypoints[1].visible = 1;
        AddRoute(s.routes, s.nRoutes, "R", 3);
        // Tracks filled to MAX_TRACK_POINTS are the largest records, so an undo that restored a
        // track only partly would show up as a byte difference.
        AddTrack(s.tracks, s.nTracks, "Утро", MAX_TRACK_POINTS);
        AddTrack(s.tracks, s.nTracks, "Вечер", MAX_TRACK_POINTS);
        HandsetStore& h = g_handsetStore;
        h.waypoints[h.nWaypoints++] = MakeWaypoint("Гора", 43.35, 42.44);
        h.waypoints[h.nWaypoints++] = MakeWaypoint("Lake", 61, 30);
        AddTrack(h.tracks, h.nTracks, "Поход", 50);
        // The panes are rebuilt from the stores written above; without this the trees would have
        // no items to click.
        RefreshLocalPane(0);
        RefreshHandsetPane(0);
    }

    QString Path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }

    // The window is active again once a dialog has closed; without a window manager it is made so.
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        m_frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
        QTest::keyClick(m_frame.get(), key, modifiers);
    }
    // Undo and Redo go through the window's key bindings, not through the undo stack, so the
    // bindings are tested as well.
    void Undo() { Key(Qt::Key_Z, Qt::ControlModifier); }
    void Redo() { Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier); }

    // Finds the menu by its visible title; when no menu has that title it returns nullptr, which
    // ClickEditItem asserts against.
    QMenu* EditMenu() const
    {
        for (QMenu* menu : m_frame->Menus())
            if (menu->title() == QStringLiteral("Правка"))
                return menu;
        return nullptr;
    }

    // Opens "Правка" with the mouse and clicks the item of command.
    void ClickEditItem(int command)
    {
        QMenu* menu = EditMenu();
        ASSERT_NE(menu, nullptr);
        QMenuBar* bar = m_frame->menuBar();
        // A click on the centre of the menu's title opens it as a user would; the open menu is its
        // own window and is waited for until exposed.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
        QAction* item = m_frame->Action(command);
        // The item must belong to this very menu, so the test fails if the command is moved to
        // another menu.
        ASSERT_TRUE(menu->actions().contains(item));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        // A short wait lets the clicked action run; a menu still open afterwards is closed so it
        // does not take the next key clicks.
        QTest::qWait(20);
        if (menu->isVisible())
            menu->close();
    }

    // Rows are found by their text because deletes and undos shift their order; on a miss a
    // failure is recorded and the root is returned rather than null, so the test goes on without a
    // crash.
    QTreeWidgetItem* PointItem(const QString& name) const
    {
        QTreeWidgetItem* root = Local()->PointsRoot();
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0) == name)
                return root->child(i);
        ADD_FAILURE() << "no point " << name.toStdString();
        return root;
    }

    // The text carries the step name and, after a tab, the shortcut, e.g. "Отменить удаление трека
    // «Утро»\tCtrl+Z".
    QString ItemText(int command) const { return m_frame->Action(command)->text(); }

    // ASSERT_TRUE in this void helper returns from the helper only, not from the calling test; the
    // text is written without its terminating null.
    void WriteText(const QString& path, const char* text)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    QTemporaryDir m_dir;
};

struct UndoCase {
    const char* what;
    const char* undoText; // the step's name after "Отменить "
    std::function<void()> action;
};

// One waypoint, a two-point route and a two-point track, so an import adds a record of each of the
// three kinds.
const char* const kGpx = R"(<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">
<wpt lat="55.75" lon="37.6"><name>Kremlin</name></wpt>
<rte><name>Way</name><rtept lat="1" lon="2"/><rtept lat="1.5" lon="2.5"/></rte>
<trk><name>Walk</name><trkseg><trkpt lat="55" lon="37"/><trkpt lat="55.1" lon="37.1"/></trkseg></trk>
</gpx>
)";

TEST_F(UndoTest, EveryActionIsUndoneAndRedoneByteForByte)
{
    // The cases run in order on one store and one history: each starts where the previous one
    // ended after its last redo, so "untick a point" finds "Лагерь", the name the edit case gave
    // to "Camp".
    const UndoCase cases[] = {
        {"create a point", "создание точки «Новая»", [this] { CreateLocalPoint(QStringLiteral("Новая")); }},
        {"edit a point", "изменение точки «Camp»",
         [this] {
             Select(Local(), Local()->PointsRoot()->child(1));
             WhenModal([](QDialog* d) {
                 auto* dlg = qobject_cast<CPointEditDlg*>(d);
                 dlg->NameEdit()->setText(QStringLiteral("Лагерь"));
                 dlg->SaveButton()->click();
             });
             Local()->OnEditPoint();
         }},
        {"delete a track", "удаление трека «Утро»",
         [this] { RightClick(Local(), Local()->TracksRoot()->child(0), "Удалить"); }},
        {"delete the first point", "удаление точки «Дом»",
         [this] { RightClick(Local(), Local()->PointsRoot()->child(0), "Удалить"); }},
        {"tick a point", "отметку «Мост»",
         [this] {
             // Expanding the root and waiting lets the child rows be laid out, so the click can
             // land on the row's box.
             Local()->PointsRoot()->setExpanded(true);
             QTest::qWait(20);
             ClickCheckBox(Local(), PointItem(QStringLiteral("Мост")));
         }},
        {"untick a point", "снятие отметки «Лагерь»",
         [this] {
             Local()->PointsRoot()->setExpanded(true);
             QTest::qWait(20);
             ClickCheckBox(Local(), PointItem(QStringLiteral("Лагерь")));
         }},
        {"tick every track", "отметку всех треков",
         [this] { ClickCheckBox(Local(), Local()->TracksRoot()); }},
        {"save a handset point", "сохранение точки «Lake»",
         [this] { RightClick(Handset(), Handset()->PointsRoot()->child(1), "Сохранить"); }},
        {"save a handset track", "сохранение трека «Поход»",
         [this] { RightClick(Handset(), Handset()->TracksRoot()->child(0), "Сохранить"); }},
        {"save every handset point", "сохранение всех точек",
         [this] { RightClick(Handset(), Handset()->PointsRoot(), "Сохранить"); }},
        {"import a GPX file", "импорт GPX «walk.gpx»",
         [this] {
             WriteText(Path("walk.gpx"), kGpx);
             // ImportGpx takes a list of paths; the step name is the file name, "walk.gpx".
             ASSERT_TRUE(m_frame->ImportGpx({Path("walk.gpx")}));
         }},
        {"delete every point", "удаление всех точек",
         [this] { RightClick(Local(), Local()->PointsRoot(), "Удалить"); }},
        {"delete every route", "удаление всех маршрутов",
         [this] { RightClick(Local(), Local()->RoutesRoot(), "Удалить"); }},
    };
    for (const UndoCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Both baselines are taken afresh for each case, since every case builds on the one
        // before.
        const std::string before = StoreBytes();
        const int undoSteps = m_frame->UndoStack()->count();
        c.action();
        const std::string after = StoreBytes();
        // Rules out a case that passes trivially: an action that changes nothing would also match
        // every undo check below.
        ASSERT_TRUE(before != after) << "the action changed nothing";
        // Exactly one step per user action; a compound action such as deleting every point must
        // not push several.
        ASSERT_EQ(m_frame->UndoStack()->count(), undoSteps + 1) << "one step per action";
        EXPECT_EQ(ItemText(ID_EDIT_UNDO),
                  QStringLiteral("Отменить %1\tCtrl+Z").arg(QString::fromUtf8(c.undoText)));
        EXPECT_TRUE(m_frame->Action(ID_EDIT_UNDO)->isEnabled());
        // A new step empties the redo side of the history, even after the redo that closed the
        // previous case.
        EXPECT_FALSE(m_frame->Action(ID_EDIT_REDO)->isEnabled());

        // Five routes in turn (two key bindings for undo, one for redo, both menu items); each
        // must bring back exactly the bytes of the state it returns to.
        Undo();
        EXPECT_TRUE(StoreBytes() == before) << "Ctrl+Z";
        EXPECT_EQ(ItemText(ID_EDIT_REDO),
                  QStringLiteral("Повторить %1\tCtrl+Shift+Z").arg(QString::fromUtf8(c.undoText)));
        Redo();
        EXPECT_TRUE(StoreBytes() == after) << "Ctrl+Shift+Z";
        Key(Qt::Key_Backspace, Qt::AltModifier);
        EXPECT_TRUE(StoreBytes() == before) << "Alt+Backspace";
        ClickEditItem(ID_EDIT_REDO);
        EXPECT_TRUE(StoreBytes() == after) << "the menu's Повторить";
        ClickEditItem(ID_EDIT_UNDO);
        EXPECT_TRUE(StoreBytes() == before) << "the menu's Отменить";
        // The panes show the store again: every record has its item, the roots their counts.
        EXPECT_EQ(Local()->PointsRoot()->childCount(), g_localStore.nWaypoints);
        EXPECT_EQ(Local()->RoutesRoot()->childCount(), g_localStore.nRoutes);
        EXPECT_EQ(Local()->TracksRoot()->childCount(), g_localStore.nTracks);
        // The root caption holds the count, e.g. two tracks give "Сохраненный трек(2)".
        EXPECT_EQ(Local()->TracksRoot()->text(0),
                  QStringLiteral("Сохраненный трек(%1)").arg(g_localStore.nTracks));
        for (int i = 0; i < g_localStore.nWaypoints; ++i) {
            // Each record's treeItem key must still resolve to an item after undo, and that item's
            // box must match the record's visible flag.
            QTreeWidgetItem* item = Local()->ItemOfKey(g_localStore.waypoints[i].treeItem);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(CDataTree::IsTicked(item), g_localStore.waypoints[i].visible == 1);
        }
        // Leaves the state as it was after the action and the redo side empty, so the next case
        // starts from "after".
        Redo();
        EXPECT_TRUE(StoreBytes() == after) << "redo once more, for the next case";
        // Drains whatever messages and questions the case raised, so later tests see only their
        // own.
        TakeMessages();
        TakeQuestions();
    }

    // Everything undone, step by step from the keyboard: the start again.
    while (m_frame->Action(ID_EDIT_UNDO)->isEnabled())
        Undo();
    // Index 0 means every step is undone; count stays unchanged because the steps remain to be
    // redone.
    EXPECT_EQ(m_frame->UndoStack()->index(), 0);
}

TEST_F(UndoTest, UndoingEverythingSavesTheSameFileAndTheMarkFollowsTheSavePoint)
{
    const QString first = Path("first.mrtf");
    // Saving at the start marks index 0 of the empty history as the clean point.
    ASSERT_TRUE(m_frame->SaveDocumentFile(first));
    EXPECT_FALSE(TheDocument().IsModified());
    EXPECT_FALSE(m_frame->Action(ID_EDIT_UNDO)->isEnabled());
    EXPECT_EQ(ItemText(ID_EDIT_UNDO), QStringLiteral("Отменить\tCtrl+Z"));
    EXPECT_EQ(ItemText(ID_EDIT_REDO), QStringLiteral("Повторить\tCtrl+Shift+Z"));

    // Five steps in all: the track delete, the three ticks merged into one, the new point, the
    // saved handset tracks and the routes delete.
    RightClick(Local(), Local()->TracksRoot()->child(0), "Удалить");
    ClickCheckBox(Local(), Local()->PointsRoot()->child(0));
    ClickCheckBox(Local(), Local()->PointsRoot()->child(0));
    ClickCheckBox(Local(), Local()->PointsRoot()->child(0));
    CreateLocalPoint(QStringLiteral("Новая"));
    RightClick(Handset(), Handset()->TracksRoot(), "Сохранить");
    RightClick(Local(), Local()->RoutesRoot(), "Удалить");
    EXPECT_TRUE(TheDocument().IsModified());
    EXPECT_TRUE(m_frame->isWindowModified());
    // Three ticks of one item are one step.
    EXPECT_EQ(m_frame->UndoStack()->count(), 5);

    // Saved in the middle: undoing to here clears the mark, past it sets it again.
    const QString second = Path("second.mrtf");
    // The clean point moves to index 5, the current one.
    ASSERT_TRUE(m_frame->SaveDocumentFile(second));
    EXPECT_FALSE(TheDocument().IsModified());
    Undo();
    EXPECT_TRUE(TheDocument().IsModified());
    EXPECT_TRUE(m_frame->isWindowModified());
    Redo();
    EXPECT_FALSE(TheDocument().IsModified());
    EXPECT_FALSE(m_frame->isWindowModified());
    // Old questions are dropped so that only what SaveModified asks is counted.
    m_questions.clear();
    EXPECT_TRUE(m_frame->SaveModified());
    EXPECT_TRUE(TakeQuestions().empty()) << "at the save point nothing is asked";

    // Back to index 0, whose content equals the first file, yet the document counts as modified
    // because the clean point now lies at index 5.
    for (int i = 0; i < 5; ++i)
        Undo();
    EXPECT_FALSE(m_frame->Action(ID_EDIT_UNDO)->isEnabled());
    EXPECT_TRUE(TheDocument().IsModified()) << "the file on disk is the second one";
    const QString third = Path("third.mrtf");
    ASSERT_TRUE(m_frame->SaveDocumentFile(third));
    // Equal bytes show that undo restored everything the file holds, the stale free slot included.
    EXPECT_EQ(FileBytes(third), FileBytes(first));

    for (int i = 0; i < 5; ++i)
        Redo();
    const QString fourth = Path("fourth.mrtf");
    ASSERT_TRUE(m_frame->SaveDocumentFile(fourth));
    EXPECT_EQ(FileBytes(fourth), FileBytes(second));
    EXPECT_FALSE(m_frame->Action(ID_EDIT_REDO)->isEnabled());

    // Opening a file ends the history.
    ASSERT_TRUE(m_frame->OpenDocumentFile(first));
    // The history is emptied, so no step can bring back the store of the file that was open
    // before.
    EXPECT_EQ(m_frame->UndoStack()->count(), 0);
    EXPECT_FALSE(m_frame->Action(ID_EDIT_UNDO)->isEnabled());
    EXPECT_FALSE(TheDocument().IsModified());
}

TEST_F(UndoTest, TickAndUntickOfOneItemLeaveNoStepAndChangesOnTheHandsetNone)
{
    ClickCheckBox(Local(), Local()->PointsRoot()->child(0));
    // A tick and an untick of the same item cancel out: no step is left and the document stays
    // unmodified.
    ClickCheckBox(Local(), Local()->PointsRoot()->child(0));
    EXPECT_EQ(m_frame->UndoStack()->count(), 0);
    EXPECT_FALSE(m_frame->Action(ID_EDIT_UNDO)->isEnabled());
    EXPECT_FALSE(TheDocument().IsModified());

    // Ticks on the handset side are no PC change.
    ClickCheckBox(Handset(), Handset()->PointsRoot()->child(0));
    // Only the PC store has an undo history; handset ticks never push a step.
    EXPECT_EQ(m_frame->UndoStack()->count(), 0);
}

TEST_F(UndoTest, AnItemShownByThePointSearchIsTickedAsItsPaneTicksIt)
{
    // "Мост" (PC, clear box), the route "R" (PC, clear, with point rows), "Гора" (handset, clear).
    struct Case {
        const char* what;
        const char* name; // typed into the search, Windows-1251 folded by the dialog
        int line;         // the line chosen
        bool handset;
        // A pointer to a member function, so one case table can name the points root or the routes
        // root of either pane.
        QTreeWidgetItem* (CDataTree::*root)() const;
        int child;
        // Points into the store itself, so the flag is read after the action, not copied before
        // it.
        int32_t* visible;
    } cases[] = {
        {"PC waypoint", "Мост", 0, false, &CDataTree::PointsRoot, 2, &g_localStore.waypoints[2].visible},
        {"PC route", "R", 0, false, &CDataTree::RoutesRoot, 0, &g_localStore.routes[0].visible},
        {"handset waypoint", "Гора", 0, true, &CDataTree::PointsRoot, 0,
         &g_handsetStore.waypoints[0].visible},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both sides are cast to CDataTree because the conditional operator needs one common type.
        CDataTree* tree = c.handset ? static_cast<CDataTree*>(Handset()) : static_cast<CDataTree*>(Local());
        QTreeWidgetItem* row = (tree->*c.root)()->child(c.child);
        ASSERT_EQ(*c.visible, 0);
        ASSERT_FALSE(CDataTree::IsTicked(row));
        const int steps = m_frame->UndoStack()->count();
        // As just saved.
        m_frame->UndoStack()->setClean();
        ASSERT_FALSE(TheDocument().IsModified());

        WhenModal([&c](QDialog* d) {
            auto* dialog = qobject_cast<CFindPointDlg*>(d);
            // Any other dialog is rejected so that an unexpected modal cannot hang the test.
            if (!dialog)
                return d->reject();
            dialog->NameEdit()->setText(QString::fromUtf8(c.name));
            QTest::mouseClick(dialog->SearchButton(), Qt::LeftButton);
            dialog->Results()->setCurrentRow(c.line);
            QTest::mouseClick(dialog->CentreButton(), Qt::LeftButton);
        });
        m_frame->Action(ID_FIND_POINT)->trigger();

        EXPECT_EQ(*c.visible, 1);
        EXPECT_TRUE(CDataTree::IsTicked(row)) << "the pane's box follows at once";
        if (c.handset) {
            EXPECT_EQ(m_frame->UndoStack()->count(), steps) << "handset ticks are no PC step";
            continue;
        }
        for (int k = 0; k < row->childCount(); ++k)
            EXPECT_TRUE(CDataTree::IsTicked(row->child(k)))
                << "the route's point rows, as a click ticks them";
        // The tick by the search is one step on the PC history, like a click on the pane's box.
        EXPECT_EQ(m_frame->UndoStack()->count(), steps + 1);
        EXPECT_TRUE(TheDocument().IsModified());
        // One step takes it back, box and all.
        Undo();
        EXPECT_EQ(*c.visible, 0);
        // The row is looked up again rather than reused, so the check holds even if undo rebuilds
        // the pane's items.
        EXPECT_FALSE(CDataTree::IsTicked((tree->*c.root)()->child(c.child)));
        Redo();
        EXPECT_EQ(*c.visible, 1);
        EXPECT_TRUE(CDataTree::IsTicked((tree->*c.root)()->child(c.child)));
    }

    // An item already shown: nothing to tick, no step.
    const int steps = m_frame->UndoStack()->count();
    WhenModal([](QDialog* d) {
        auto* dialog = qobject_cast<CFindPointDlg*>(d);
        if (!dialog)
            return d->reject();
        dialog->NameEdit()->setText(QStringLiteral("Camp"));
        QTest::mouseClick(dialog->SearchButton(), Qt::LeftButton);
        // No result row is chosen; the dialog's current row serves, and "Camp" is ticked already,
        // so there is nothing to change.
        QTest::mouseClick(dialog->CentreButton(), Qt::LeftButton);
    });
    m_frame->Action(ID_FIND_POINT)->trigger();
    EXPECT_EQ(g_localStore.waypoints[1].visible, 1);
    // With nothing to tick, the search pushes no step.
    EXPECT_EQ(m_frame->UndoStack()->count(), steps);
}

} // namespace
