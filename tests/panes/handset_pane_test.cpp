// The "HandSet" pane against the simulated handset, and the PC pane's uploads.
#include "panes_support.h"

#include "ui/info_dlg_base.h"
#include "ui/molvar_view.h"
#include "ui/point_edit_dlg.h"
#include "ui/progress_dlg.h"
#include "ui/sync_command.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cstring>
#include <memory>

using namespace panestest;

namespace {

// Counts the paint events a widget receives.
class PaintSpy : public QObject {
  public:
    // Installs itself as an event filter on the widget and counts into the caller's int through a
    // reference, so that int must outlive the spy.
    PaintSpy(QWidget* widget, int& count) : m_count(count) { widget->installEventFilter(this); }

  protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_count;
        // Returning false lets the paint event still reach the widget.
        return false;
    }

  private:
    int& m_count;
};

// Four waypoints, two routes, and two tracks of 5 and 3 points. Route points are 1-based waypoint
// numbers: {1, 3, 2} lists "Дом", "Мост", "Причал".
nlohmann::json SampleHandset()
{
    return {
        {"waypoints",
         {WaypointJson("Дом", 55.75, 37.6), WaypointJson("Причал", 55.74, 37.58),
          WaypointJson("Мост", 55.73, 37.6), WaypointJson("ABCDEFGHIJ", 1, 2)}},
        {"routes", {{{"name", "Прогулка"}, {"points", {1, 3, 2}}}, {{"name", "Back"}, {"points", {2, 1}}}}},
        {"tracks", {TrackJson("Утро", 5), TrackJson("Вечер", 3)}}};
}

class HandsetTreeTest : public HandsetPaneTest {
  protected:
    // Synchronises through the window's command and checks that it said so.
    void Sync()
    {
        // A fatal failure in the ASSERT below ends only this helper, not the calling test, which
        // then goes on checking the pane.
        OnSync(m_frame.get());
        ASSERT_EQ(TakeMessages(), std::vector<std::string>{"Синхронизация прошла успешно"});
    }
    QTreeWidgetItem* Child(QTreeWidgetItem* root, int i) const { return root->child(i); }
};

// Before any synchronisation the three roots already exist, and each shows a count of zero.
TEST_F(HandsetTreeTest, BeforeAnySynchronisation)
{
    EXPECT_EQ(Handset()->topLevelItem(0)->text(0), QStringLiteral("Точка(0)"));
    EXPECT_EQ(Handset()->topLevelItem(1)->text(0), QStringLiteral("Маршрут(0)"));
    EXPECT_EQ(Handset()->topLevelItem(2)->text(0), QStringLiteral("Трек(0)"));
}

TEST_F(HandsetTreeTest, SynchronisationFillsThePane)
{
    StartHandset(SampleHandset());
    bool barHidden = true;
    int barMaximum = -1, barValue = -1;
    QString lastStage, figures;
    // The handler gets the progress dialog when it opens. The finished connection reads the bar
    // and texts at the moment the dialog closes, after the last stage.
    WhenModal([&](QDialog* d) {
        auto* dlg = qobject_cast<CProgressDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Статус синхронизации"));
        EXPECT_TRUE(dlg->CancelButton()->isVisible());
        QObject::connect(dlg, &QDialog::finished, [&, dlg] {
            barHidden = dlg->ProgressBar()->isHidden();
            barMaximum = dlg->ProgressBar()->maximum();
            barValue = dlg->ProgressBar()->value();
            lastStage = dlg->StatusText()->text();
            figures = dlg->DetailText()->text();
        });
    });
    Sync();
    // Items: 4 waypoints, 2 routes, 5 + 3 track points.
    EXPECT_FALSE(barHidden);
    // The bar ends full: its maximum and its value both equal the item total.
    EXPECT_EQ(barMaximum, 14);
    EXPECT_EQ(barValue, 14);
    EXPECT_TRUE(figures.startsWith(QStringLiteral("14 из 14, "))) << figures.toStdString();
    EXPECT_TRUE(figures.endsWith(QStringLiteral("осталось около 0 с"))) << figures.toStdString();
    // The last stage named is the second of the two tracks.
    EXPECT_EQ(lastStage, QStringLiteral("Скачать 2th трек,всего 2"));

    CHandsetTree* tree = Handset();
    EXPECT_EQ(tree->PointsRoot()->text(0), QStringLiteral("Точка(4)"));
    // After a synchronisation the waypoint root is expanded.
    EXPECT_TRUE(tree->PointsRoot()->isExpanded());
    EXPECT_EQ(ChildTexts(tree->PointsRoot()),
              (std::vector<std::string>{"Дом", "Причал", "Мост", "ABCDEFGHIJ"}));
    EXPECT_EQ(tree->RoutesRoot()->text(0), QStringLiteral("Маршрут(2)"));
    EXPECT_EQ(ChildTexts(tree->RoutesRoot()->child(0)), (std::vector<std::string>{"Дом", "Мост", "Причал"}));
    EXPECT_EQ(tree->TracksRoot()->text(0), QStringLiteral("Трек(2)"));
    // ItemOfKey finds an item from the key held in a track's treeItem, and the second track's key
    // leads to the second child.
    EXPECT_EQ(tree->ItemOfKey(g_handsetStore.tracks[1].treeItem), tree->TracksRoot()->child(1));
}

// A synchronisation that fails at its first stage leaves both the mirror store and the pane as the
// last good synchronisation left them.
TEST_F(HandsetTreeTest, FailedSynchronisationKeepsTheLastGoodPane)
{
    StartHandset(SampleHandset());
    Sync();
    // A copy of the mirror taken after the good synchronisation, compared byte for byte after the
    // failure.
    const auto good = std::make_unique<HandsetStore>(g_handsetStore);
    Select(Handset(), Handset()->PointsRoot()->child(0));
    // Closing the port makes the first stage fail, and the message names that stage.
    TheLink().ClosePort();
    OnSync(m_frame.get());
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"Ошибка при синхронизации\nЭтап \"Версия ПО\": порт не открыт"});
    EXPECT_EQ(std::memcmp(good.get(), &g_handsetStore, sizeof(HandsetStore)), 0);
    CHandsetTree* tree = Handset();
    EXPECT_EQ(tree->PointsRoot()->text(0), QStringLiteral("Точка(4)"));
    EXPECT_EQ(ChildTexts(tree->PointsRoot()),
              (std::vector<std::string>{"Дом", "Причал", "Мост", "ABCDEFGHIJ"}));
    EXPECT_EQ(tree->RoutesRoot()->text(0), QStringLiteral("Маршрут(2)"));
    EXPECT_EQ(tree->TracksRoot()->text(0), QStringLiteral("Трек(2)"));
    EXPECT_EQ(tree->currentItem(), tree->PointsRoot()->child(0)) << "the pane was not rebuilt";
    EXPECT_EQ(tree->ItemOfKey(g_handsetStore.waypoints[0].treeItem), tree->PointsRoot()->child(0));
}

// "Отмена" in the middle of a track stream keeps what the last good synchronisation brought, and the next
// synchronisation says that it waits for the handset to finish the stream it is still sending.
TEST_F(HandsetTreeTest, CancelKeepsTheLastGoodPaneAndTheNextOneWaitsForTheHandset)
{
    // About 4 s of track stream at 38400 bit/s, which the handset sends to its end.
    StartHandset({{"waypoints", {WaypointJson("Дом", 55.75, 37.6)}}, {"tracks", {TrackJson("Длинный", 300)}}},
                 {"--baud", "38400"});
    Sync();
    // A copy of the good state, compared byte for byte after the cancel.
    const auto good = std::make_unique<HandsetStore>(g_handsetStore);

    // Waits up to 20 s for the track stage to start, then 300 ms more so the cancel falls in the
    // middle of the stream, not before it.
    WhenModal([&](QDialog* d) {
        auto* dlg = qobject_cast<CProgressDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return dlg->StatusText()->text() == QStringLiteral("Скачать 1th трек,всего 1"); }, 20000));
        QTest::qWait(300);
        dlg->CancelButton()->click();
    });
    OnSync(m_frame.get());
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Синхронизация отменена"});
    // A cancelled synchronisation leaves the mirror byte for byte as it was.
    EXPECT_EQ(std::memcmp(good.get(), &g_handsetStore, sizeof(HandsetStore)), 0);
    EXPECT_EQ(Handset()->PointsRoot()->text(0), QStringLiteral("Точка(1)"));
    EXPECT_EQ(Handset()->TracksRoot()->text(0), QStringLiteral("Трек(1)"));
    EXPECT_EQ(ChildTexts(Handset()->TracksRoot()), std::vector<std::string>{"Длинный"});

    bool waited = false;
    // The next synchronisation must report at some point that it waits for the earlier stream. The
    // handler records whether that status appears within 5 s.
    WhenModal([&](QDialog* d) {
        auto* dlg = qobject_cast<CProgressDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        waited = QTest::qWaitFor(
            [&] {
                return dlg->StatusText()->text().startsWith(
                    QStringLiteral("Ожидание: GPS заканчивает прежнюю передачу ("));
            },
            5000);
    });
    // Sync asserts the success message, so after the wait the synchronisation must still complete.
    Sync();
    EXPECT_TRUE(waited) << "the dialog says what it waits for";
}

// The simulator leaves one request unanswered, so the worker sits in that stage until the cancel.
TEST_F(HandsetTreeTest, CancelEndsTheSynchronisationWhileAStageWaits)
{
    // The waypoint stream never comes: the cancel ends the wait for it.
    StartHandset(SampleHandset(), {"--silent", "E"});
    bool stillOpenAfterCancel = false;
    WhenModal([&](QDialog* d) {
        auto* dlg = qobject_cast<CProgressDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        // QTRY_* would report to QTest, not to this test.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return dlg->StatusText()->text() == QStringLiteral("Скачать точку,всего 4"); }, 10000));
        // The window behind the dialog keeps painting while the worker waits on the handset.
        int paints = 0;
        // Counting paints on the main view while the dialog waits shows that the GUI thread still
        // handles events. The spy is deleted before paints leaves scope.
        auto* counter = new PaintSpy(m_frame->View(), paints);
        m_frame->View()->update();
        EXPECT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, 5000))
            << "the window paints while the worker waits";
        delete counter;
        // Cancel only asks the worker to stop. Escape is pressed as well, to check that it does
        // not close the dialog either.
        dlg->CancelButton()->click();
        EXPECT_TRUE(dlg->CancelRequested());
        stillOpenAfterCancel = dlg->isVisible();
        QTest::keyClick(dlg, Qt::Key_Escape);
        stillOpenAfterCancel = stillOpenAfterCancel && dlg->isVisible();
    });
    OnSync(m_frame.get());
    EXPECT_TRUE(stillOpenAfterCancel) << "Отмена asks the worker to stop; the worker closes the dialog";
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Синхронизация отменена"});
    // No waypoint reaches the mirror.
    EXPECT_EQ(g_handsetStore.nWaypoints, 0);
    // One 'E' request means the unanswered stage was not tried again after the cancel.
    EXPECT_EQ(Requests('E').size(), 1u) << "the waiting attempt was the last";
    EXPECT_TRUE(Requests('4').empty()) << "no stage after the cancelled one";
}

// A track item offers only delete and save, while the waypoint root also offers create and edit.
TEST_F(HandsetTreeTest, TrackMenuOffersDeleteAndSave)
{
    StartHandset(SampleHandset());
    Sync();
    Handset()->TracksRoot()->setExpanded(true);
    EXPECT_EQ(RightClick(Handset(), Handset()->TracksRoot()->child(0)),
              (std::vector<std::string>{"Удалить", "Сохранить"}));
    EXPECT_EQ(RightClick(Handset(), Handset()->PointsRoot()),
              (std::vector<std::string>{"Удалить", "Сохранить", "Создать", "Редактировать"}));
}

// Deletes one route, one track and one waypoint. None of them asks a question, and each gives one
// success message.
TEST_F(HandsetTreeTest, DeleteSingleItems)
{
    StartHandset(SampleHandset());
    Sync();
    CHandsetTree* tree = Handset();

    Select(tree, Child(tree->RoutesRoot(), 1));
    tree->OnDeleteItem();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Удаление прошло успешно"});
    EXPECT_EQ(tree->RoutesRoot()->text(0), QStringLiteral("Маршрут(1)"));

    tree->TracksRoot()->setExpanded(true);
    Select(tree, Child(tree->TracksRoot(), 0));
    tree->OnDeleteItem();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Удаление прошло успешно"});
    EXPECT_EQ(ChildTexts(tree->TracksRoot()), std::vector<std::string>{"Вечер"});
    EXPECT_EQ(g_handsetStore.nTracks, 1);
    EXPECT_EQ(tree->TracksRoot()->text(0), QStringLiteral("Трек(1)"));

    RightClick(tree, Child(tree->PointsRoot(), 1), "Удалить");
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Удаление прошло успешно"});
    // The three deletions sent one delete request each, in order: the second route, the first
    // track, the second waypoint.
    EXPECT_EQ(Requests('B'), (std::vector<std::string>{"2,2,", "3,1,", "1,2,"}));
    EXPECT_EQ(ChildTexts(tree->PointsRoot()), (std::vector<std::string>{"Дом", "Мост", "ABCDEFGHIJ"}));
    EXPECT_EQ(tree->PointsRoot()->text(0), QStringLiteral("Точка(3)"));
    EXPECT_TRUE(TakeQuestions().empty()) << "single items go without a question";

    // The handset dropped that waypoint from the route that used it: the route shown is no longer the
    // handset's, so it is not deleted by its number and a synchronisation is offered.
    m_answer = Answer::No;
    // The No answer set before this step means the route is neither deleted nor resynchronised.
    Select(tree, Child(tree->RoutesRoot(), 0));
    tree->OnDeleteItem();
    EXPECT_TRUE(TakeMessages().empty());
    const std::vector<std::string> asked = TakeQuestions();
    ASSERT_EQ(asked.size(), 1u);
    // The question starts with the route's name and its number on the handset; rfind with position
    // 0 checks only that prefix.
    EXPECT_EQ(asked[0].rfind("«Прогулка» под номером 1 в GPS уже не такой, как в окне", 0), 0u) << asked[0];
    // Still three delete requests and one route, so the No answer sent nothing.
    EXPECT_EQ(Requests('B').size(), 3u);
    EXPECT_EQ(g_handsetStore.nRoutes, 1);

    // A route point is not deleted; the labels are rewritten.
    tree->RoutesRoot()->setExpanded(true);
    Select(tree, Child(tree->RoutesRoot(), 0)->child(0));
    tree->OnDeleteItem();
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(tree->PointsRoot()->text(0), QStringLiteral("Точка(3)"));
    EXPECT_EQ(tree->TracksRoot()->text(0), QStringLiteral("Трек(1)"));
    // Deleting a route point sends nothing: the route keeps its 3 points and the root counts stay
    // as they were.
    EXPECT_EQ(g_handsetStore.routes[0].pointCount, 3);
}

TEST_F(HandsetTreeTest, RefusedDeletionsChangeNothing)
{
    // The simulator refuses the first two delete requests, and the third is accepted.
    StartHandset(SampleHandset(), {"--refuse", "B:1:2"});
    Sync();
    CHandsetTree* tree = Handset();
    Select(tree, Child(tree->PointsRoot(), 0));
    tree->OnDeleteItem();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Ошибка при удалении"});
    // After a refusal, both the pane and the mirror keep their four waypoints.
    EXPECT_EQ(tree->PointsRoot()->childCount(), 4);
    EXPECT_EQ(g_handsetStore.nWaypoints, 4);

    Select(tree, tree->RoutesRoot());
    tree->OnDeleteItem();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Ошибка при удалении"});
    EXPECT_EQ(g_handsetStore.nRoutes, 2);

    // Accepted now: the route root empties without a message.
    tree->OnDeleteItem();
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(tree->RoutesRoot()->childCount(), 0);
    EXPECT_EQ(tree->RoutesRoot()->text(0), QStringLiteral("Маршрут(0)"));
}

TEST_F(HandsetTreeTest, DeleteRoots)
{
    // The simulator keeps three waypoints after a delete-all request.
    StartHandset(SampleHandset(), {"--keep-waypoints", "3"});
    Sync();
    CHandsetTree* tree = Handset();

    // "Нет" sends nothing and changes nothing, for every root.
    m_answer = Answer::No;
    // With the No answer, each root asks its question with its count and sends nothing.
    for (QTreeWidgetItem* root : {tree->PointsRoot(), tree->RoutesRoot(), tree->TracksRoot()}) {
        Select(tree, root);
        tree->OnDeleteItem();
    }
    EXPECT_EQ(TakeQuestions(),
              (std::vector<std::string>{"Удалить все точки в GPS (4)?", "Удалить все маршруты в GPS (2)?",
                                        "Удалить все треки в GPS (2)?"}));
    EXPECT_TRUE(Requests('B').empty());
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(g_handsetStore.nTracks, 2);
    EXPECT_EQ(tree->TracksRoot()->childCount(), 2);

    m_answer = Answer::Yes;
    Select(tree, tree->TracksRoot());
    tree->OnDeleteItem();
    EXPECT_EQ(TakeQuestions(), std::vector<std::string>{"Удалить все треки в GPS (2)?"});
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Удаление прошло успешно"});
    EXPECT_EQ(tree->TracksRoot()->text(0), QStringLiteral("Трек(0)"));
    EXPECT_EQ(tree->TracksRoot()->childCount(), 0);

    // The handset keeps three: the pane is rebuilt with them.
    Select(tree, tree->PointsRoot());
    // The pane is rebuilt from what the handset reports afterwards, so it shows the first three
    // waypoints rather than an empty root.
    tree->OnDeleteItem();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Удаление прошло успешно"});
    EXPECT_EQ(tree->PointsRoot()->text(0), QStringLiteral("Точка(3)"));
    EXPECT_EQ(ChildTexts(tree->PointsRoot()), (std::vector<std::string>{"Дом", "Причал", "Мост"}));
}

TEST_F(HandsetTreeTest, DeleteAllWaypointsWhoseRereadFailsIsReportedAsAFailure)
{
    // The handset deletes, keeps 2, and then never answers the count query.
    StartHandset(SampleHandset(), {"--keep-waypoints", "2", "--silent", "3"});
    // The mirror is set to one waypoint that the handset lacks, and the pane is rebuilt from it,
    // so the pane starts from a state of its own.
    g_handsetStore.nWaypoints = 1;
    g_handsetStore.waypoints[0] = MakeWaypoint("Old", 1, 1);
    Handset()->Rebuild(0);
    Select(Handset(), Handset()->PointsRoot());
    // A 200 ms read timeout makes the unanswered count query fail quickly.
    TheLink().SetReadTimeout(200);
    Handset()->OnDeleteItem();
    // The deletion went through on the handset, yet the failed reread is reported as a failed
    // deletion.
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Ошибка при удалении"});
}

// Saving copies items from the handset mirror into the PC store and expands the matching PC root.
// Copied waypoints arrive unticked.
TEST_F(HandsetTreeTest, SaveCopiesIntoThePcStore)
{
    StartHandset(SampleHandset());
    Sync();
    CHandsetTree* tree = Handset();
    tree->TracksRoot()->setExpanded(true);
    // Saves the second track, "Вечер", which becomes the only PC track.
    RightClick(tree, Child(tree->TracksRoot(), 1), "Сохранить");
    ASSERT_EQ(g_localStore.nTracks, 1);
    EXPECT_EQ(NameText(g_localStore.tracks[0].name), QStringLiteral("Вечер"));
    EXPECT_TRUE(Local()->TracksRoot()->isExpanded());
    EXPECT_EQ(Local()->TracksRoot()->text(0), QStringLiteral("Сохраненный трек(1)"));

    Select(tree, tree->PointsRoot());
    tree->OnSaveToLocal();
    EXPECT_EQ(g_localStore.nWaypoints, 4);
    EXPECT_TRUE(Local()->PointsRoot()->isExpanded());
    EXPECT_FALSE(CDataTree::IsTicked(Local()->PointsRoot()->child(0)));
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(HandsetTreeTest, SaveIntoAFullPcStore)
{
    StartHandset(SampleHandset());
    Sync();
    // MAX_WAYPOINTS - 3 leaves room for three waypoints. The root's four are therefore refused as
    // a whole, and none is copied.
    g_localStore.nWaypoints = MAX_WAYPOINTS - 3;
    g_localStore.nTracks = MAX_TRACKS;
    Local()->Rebuild(0);
    CHandsetTree* tree = Handset();

    Select(tree, tree->PointsRoot());
    tree->OnSaveToLocal();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Память заполнена"});
    EXPECT_EQ(g_localStore.nWaypoints, MAX_WAYPOINTS - 3);

    // A single item that does not fit is refused with the same message.
    Select(tree, Child(tree->TracksRoot(), 0));
    tree->OnSaveToLocal();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Память заполнена"});
    EXPECT_EQ(g_localStore.nTracks, MAX_TRACKS);
    // A refused save leaves the document unmodified.
    EXPECT_FALSE(TheDocument().IsModified());

    // Three more waypoints fit exactly.
    Select(tree, Child(tree->PointsRoot(), 0));
    // One waypoint takes one of the three free places, and the document is marked modified.
    tree->OnSaveToLocal();
    EXPECT_EQ(g_localStore.nWaypoints, MAX_WAYPOINTS - 2);
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_TRUE(TheDocument().IsModified());

    // Both stores are then set full; a single waypoint and a single route are each refused with
    // the same message.
    g_localStore.nWaypoints = MAX_WAYPOINTS;
    g_localStore.nRoutes = MAX_ROUTES;
    Local()->Rebuild(0);
    for (QTreeWidgetItem* item : {Child(tree->PointsRoot(), 1), Child(tree->RoutesRoot(), 0)}) {
        Select(tree, item);
        tree->OnSaveToLocal();
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Память заполнена"})
            << item->text(0).toStdString();
    }
}

TEST_F(HandsetTreeTest, CreateAndEditOnTheHandset)
{
    StartHandset(SampleHandset());
    Sync();
    CHandsetTree* tree = Handset();
    WhenModal([](QDialog* d) {
        auto* dlg = qobject_cast<CPointEditDlg*>(d);
        dlg->NameEdit()->setText(QStringLiteral("Новая"));
        dlg->LatitudeEdit()->setText(QStringLiteral("12.5"));
        dlg->SaveButton()->click();
    });
    RightClick(tree, tree->PointsRoot(), "Создать");
    EXPECT_TRUE(TakeMessages().empty());
    ASSERT_EQ(g_handsetStore.nWaypoints, 5);
    EXPECT_EQ(tree->PointsRoot()->text(0), QStringLiteral("Точка(5)"));
    // A new point is written with 0 as its first field. An edited point is written with its
    // 1-based place, so the third point gives "3,".
    EXPECT_EQ(Requests('<').back().substr(0, 2), "0,");

    // Esc sends nothing.
    const size_t writes = Requests('<').size();
    // Esc closes the dialog unsaved, so no write follows.
    WhenModal([](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); });
    Select(tree, Child(tree->PointsRoot(), 2));
    tree->OnEditPoint();
    EXPECT_EQ(Requests('<').size(), writes);

    WhenModal([](QDialog* d) {
        auto* dlg = qobject_cast<CPointEditDlg*>(d);
        EXPECT_EQ(dlg->NameEdit()->text(), QStringLiteral("Мост"));
        dlg->SymbolEdit()->setText(QStringLiteral("9"));
        dlg->SaveButton()->click();
    });
    Select(tree, Child(tree->PointsRoot(), 2));
    tree->OnEditPoint();
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(g_handsetStore.waypoints[2].symbol, 9);
    EXPECT_EQ(Requests('<').back().substr(0, 2), "3,");
}

// With the position untouched, the write ends with the handset's time as eight hex digits. Once
// the longitude changes, the time is cleared to zero and sent as "00000000,".
TEST_F(HandsetTreeTest, EditKeepsTheHandsetsTimeAndALongNameWhileThePointStays)
{
    nlohmann::json pass = WaypointJson("Перевал 5", 43.123456, 41.654321);
    pass["time"] = 0x159EC7AD;
    StartHandset({{"waypoints", {pass}}});
    Sync();
    CHandsetTree* tree = Handset();
    ASSERT_EQ(g_handsetStore.waypoints[0].time, 0x159EC7ADu);
    WhenModal([](QDialog* d) {
        auto* dlg = qobject_cast<CPointEditDlg*>(d);
        EXPECT_EQ(dlg->NameEdit()->text(), QStringLiteral("Перевал 5"));
        dlg->AltitudeEdit()->setText(QStringLiteral("2150"));
        dlg->SaveButton()->click();
    });
    Select(tree, Child(tree->PointsRoot(), 0));
    tree->OnEditPoint();
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(g_handsetStore.waypoints[0].altitude, 2150.0f);
    EXPECT_EQ(g_handsetStore.waypoints[0].time, 0x159EC7ADu);
    // The 9-character name comes back unchanged from the code-page field.
    EXPECT_EQ(Cp1251FieldToUtf8(g_handsetStore.waypoints[0].name, NAME_SIZE), "Перевал 5");
    const std::string sent = Requests('<').back();
    EXPECT_EQ(sent.substr(sent.size() - 9), "159EC7AD,") << sent;

    WhenModal([](QDialog* d) {
        auto* dlg = qobject_cast<CPointEditDlg*>(d);
        dlg->LongitudeEdit()->setText(QStringLiteral("41.7"));
        dlg->SaveButton()->click();
    });
    Select(tree, Child(tree->PointsRoot(), 0));
    tree->OnEditPoint();
    EXPECT_EQ(g_handsetStore.waypoints[0].time, 0u);
    EXPECT_EQ(Requests('<').back().substr(Requests('<').back().size() - 9), "00000000,");
}

TEST_F(HandsetTreeTest, RefusedCreateAndEdit)
{
    // The simulator refuses the first two writes. The handler puts "X" in an empty name, because
    // the dialog refuses an empty name and would stay open.
    StartHandset(SampleHandset(), {"--refuse", "<:1:2"});
    Sync();
    CHandsetTree* tree = Handset();
    auto save = [](QDialog* d) {
        auto* dlg = qobject_cast<CPointEditDlg*>(d);
        if (dlg->NameEdit()->text().isEmpty())
            dlg->NameEdit()->setText(QStringLiteral("X"));
        dlg->SaveButton()->click();
    };
    WhenModal(save);
    Select(tree, tree->PointsRoot());
    tree->OnCreatePoint();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Ошибка при создании точки"});
    // A refused create leaves the mirror at four waypoints.
    EXPECT_EQ(g_handsetStore.nWaypoints, 4);

    WhenModal(save);
    Select(tree, Child(tree->PointsRoot(), 0));
    tree->OnEditPoint();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Ошибка при изменении"});
}

// Double-clicking the fourth waypoint opens its info dialog with the handset texts, so
// "ABCDEFGHIJ" shows cut to 7 characters.
TEST_F(HandsetTreeTest, DoubleClickShowsTheHandsetTexts)
{
    StartHandset(SampleHandset());
    Sync();
    QString name, speed;
    WhenModal([&](QDialog* d) {
        auto* dlg = qobject_cast<CInfoDlgBase*>(d);
        name = dlg->Field(0)->text();
        dlg->accept();
    });
    QTreeWidgetItem* item = Child(Handset()->PointsRoot(), 3);
    // TextPoint gives where the item's text is drawn in the viewport, the widget that receives the
    // mouse events.
    QTest::mouseDClick(Handset()->viewport(), Qt::LeftButton, {}, TextPoint(Handset(), item));
    EXPECT_EQ(name, QStringLiteral("ABCDEFG"));
}

// This text follows the report of each track upload, after a newline.
const std::string kTimesNotKept = "GPS не сохраняет время точек трека: останутся только начало и конец";

// What a progress dialog showed when it closed.
struct ProgressSeen {
    QString title;
    // A value of -1 marks a value never read, as when the dialog did not finish.
    int barMaximum = -1;
    int barValue = -1;
};

// Watches the next progress dialog. One bar over the whole group, ending at its total, shows that the
// group went behind one dialog: a dialog per item would end at that item's own count.
void WatchProgress(ProgressSeen& seen)
{
    // seen is captured by reference, so it must live until the dialog finishes.
    WhenModal([&seen](QDialog* d) {
        auto* dlg = qobject_cast<CProgressDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        seen.title = dlg->windowTitle();
        QObject::connect(dlg, &QDialog::finished, [&seen, dlg] {
            seen.barMaximum = dlg->ProgressBar()->maximum();
            seen.barValue = dlg->ProgressBar()->value();
        });
    });
}

class UploadTest : public HandsetTreeTest {
  protected:
    // Adds one waypoint, "Пирс", and a 7-point track, "Long", to the PC store, then rebuilds the
    // PC pane from it.
    void FillPc()
    {
        g_localStore.waypoints[g_localStore.nWaypoints++] = MakeWaypoint("Пирс", 44.5, 33.5);
        AddTrack(g_localStore.tracks, g_localStore.nTracks, "Long", 7);
        Local()->Rebuild(3);
    }
};

// An uploaded waypoint is appended on the handset, and the handset pane is rebuilt to show it
// last.
TEST_F(UploadTest, WaypointUploadRebuildsTheHandsetPane)
{
    StartHandset(SampleHandset());
    Sync();
    FillPc();
    RightClick(Local(), Local()->PointsRoot()->child(0), "Загрузить");
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Загрузка прошла успешно"});
    EXPECT_EQ(Handset()->PointsRoot()->text(0), QStringLiteral("Точка(5)"));
    EXPECT_EQ(ChildTexts(Handset()->PointsRoot()).back(), "Пирс");
}

TEST_F(UploadTest, RefusedWaypointUpload)
{
    // No synchronisation runs first, and the refused write leaves the mirror with no waypoint.
    StartHandset(SampleHandset(), {"--refuse", "<:3"});
    FillPc();
    Select(Local(), Local()->PointsRoot()->child(0));
    Local()->OnUploadItem();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Ошибка при загрузке"});
    EXPECT_EQ(g_handsetStore.nWaypoints, 0);
}

TEST_F(UploadTest, TrackUploadMovesTheBar)
{
    // Paced, so that the dialog stays up long enough to be looked at.
    StartHandset(SampleHandset(), {"--baud", "2400"});
    Sync();
    FillPc();
    int barValue = -1, barMaximum = -1;
    bool barShown = false;
    WhenModal([&](QDialog* d) {
        auto* dlg = qobject_cast<CProgressDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Загрузить трек"));
        QObject::connect(dlg, &QDialog::finished, [&, dlg] {
            barValue = dlg->ProgressBar()->value();
            barMaximum = dlg->ProgressBar()->maximum();
            barShown = !dlg->ProgressBar()->isHidden();
        });
    });
    RightClick(Local(), Local()->TracksRoot()->child(0), "Загрузить");
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Загрузка прошла успешно\n" + kTimesNotKept});
    // The bar counts the track's 7 points.
    EXPECT_EQ(barValue, 7);
    EXPECT_EQ(barMaximum, 7);
    EXPECT_TRUE(barShown);
    // The 7 points went in three 'A' requests. The uploaded track is appended after the handset's
    // two, and the track root is expanded.
    EXPECT_EQ(Requests('A').size(), 3u);
    EXPECT_TRUE(Handset()->TracksRoot()->isExpanded());
    EXPECT_EQ(ChildTexts(Handset()->TracksRoot()), (std::vector<std::string>{"Утро", "Вечер", "Long"}));
}

TEST_F(UploadTest, CancelledTrackUploadIsRemovedFromTheHandset)
{
    // One point per write, paced, so that the upload is still running when Отмена is pressed.
    StartHandset(nlohmann::json::object(), {"--accept-points", "1", "--baud", "1200"});
    AddTrack(g_localStore.tracks, g_localStore.nTracks, "Slow", 60);
    Local()->Rebuild(3);
    WhenModal([&](QDialog* d) {
        auto* dlg = qobject_cast<CProgressDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return dlg->ProgressBar()->value() > 0; }, 10000));
        dlg->CancelButton()->click();
    });
    Select(Local(), Local()->TracksRoot()->child(0));
    Local()->OnUploadItem();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Ошибка при загрузке"});
    EXPECT_EQ(g_handsetStore.nTracks, 0);
    ASSERT_FALSE(Requests('B').empty());
    EXPECT_EQ(Requests('B').back(), "3,1,");
    EXPECT_LT(Requests('A').size(), 60u);
}

TEST_F(UploadTest, UploadsFailAtOnceWhileNotConnected)
{
    // With no started handset, each upload fails at once with the upload error, and the mirror
    // stays empty.
    FillPc();
    Local()->PointsRoot()->setExpanded(true);
    for (QTreeWidgetItem* item : {Local()->PointsRoot()->child(0), Local()->TracksRoot()->child(0)}) {
        Select(Local(), item);
        Local()->OnUploadItem();
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Ошибка при загрузке"})
            << item->text(0).toStdString();
    }
    EXPECT_EQ(g_handsetStore.nWaypoints, 0);
    EXPECT_EQ(g_handsetStore.nTracks, 0);
}

// "Загрузить" on the waypoint root: every PC waypoint in one progress, one report naming what the
// handset had no room for.
TEST_F(UploadTest, UploadOnTheWaypointRootSendsEveryWaypointWithOneReport)
{
    // The handset has room for two waypoints. All three are tried, the third is refused, and one
    // report names it.
    StartHandset({{"waypointFree", 2}});
    for (const char* name : {"Пирс", "Маяк", "Бухта"})
        g_localStore.waypoints[g_localStore.nWaypoints++] = MakeWaypoint(name, 44.5, 33.5);
    Local()->Rebuild(1);
    ProgressSeen seen;
    WatchProgress(seen);
    EXPECT_EQ(RightClick(Local(), Local()->PointsRoot(), "Загрузить"),
              (std::vector<std::string>{"Удалить", "Загрузить", "Создать", "Редактировать"}));
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Загружено 2 из 3. Не загружены: «Бухта»"});
    EXPECT_EQ(seen.title, QStringLiteral("Загрузить точки"));
    // One bar of 3 covers the whole root, rather than one dialog per point.
    EXPECT_EQ(seen.barMaximum, 3);
    EXPECT_EQ(seen.barValue, 3);
    EXPECT_EQ(Requests('<').size(), 3u) << "the third is tried too";
    EXPECT_TRUE(Handset()->PointsRoot()->isExpanded());
    EXPECT_EQ(ChildTexts(Handset()->PointsRoot()), (std::vector<std::string>{"Пирс", "Маяк"}));
    EXPECT_EQ(g_localStore.nWaypoints, 3) << "the PC keeps them all";

    // With room for all: one success.
    TheLink().ClosePort();
    // The port was closed before a new handset is started. The mirror and pane are then emptied,
    // so the second upload starts from nothing.
    StartHandset(nlohmann::json::object());
    ResetHandsetStore();
    Handset()->Rebuild(0);
    RightClick(Local(), Local()->PointsRoot(), "Загрузить");
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Загрузка прошла успешно: загружено 3 из 3"});
    EXPECT_EQ(ChildTexts(Handset()->PointsRoot()), (std::vector<std::string>{"Пирс", "Маяк", "Бухта"}));
}

// "Загрузить" on the track root: every PC track, one bar over all their points, one report that says once
// that the handset keeps no point times; the PC tracks keep theirs.
TEST_F(UploadTest, UploadOnTheTrackRootSendsEveryTrackAndSaysOnceThatPointTimesStayOnThePc)
{
    // The handset has room for two tracks. Three tracks of 4, 5 and 2 points give 11 on one bar,
    // even though the third does not fit.
    StartHandset({{"trackFree", 2}});
    for (const auto& [name, points] :
         {std::pair{"Первый", 4}, std::pair{"Второй", 5}, std::pair{"Третий", 2}}) {
        Track& t = AddTrack(g_localStore.tracks, g_localStore.nTracks, name, points);
        for (int k = 0; k < points; ++k)
            t.points[k].time = 0x159EC7AD + 60 * k;
        t.startTime = t.points[0].time;
        t.endTime = t.points[points - 1].time;
    }
    // A copy of the PC store before the upload, showing that the upload leaves the PC tracks and
    // their point times untouched.
    const auto before = std::make_unique<LocalStore>(g_localStore);
    Local()->Rebuild(3);
    ProgressSeen seen;
    WatchProgress(seen);
    RightClick(Local(), Local()->TracksRoot(), "Загрузить");
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"Загружено 2 из 3. Не загружены: «Третий»\n" + kTimesNotKept});
    EXPECT_EQ(seen.title, QStringLiteral("Загрузить треки"));
    EXPECT_EQ(seen.barMaximum, 11);
    EXPECT_EQ(seen.barValue, 11);
    for (int i = 0; i < 3; ++i) {
        const Track& pc = g_localStore.tracks[i];
        ASSERT_EQ(pc.pointCount, before->tracks[i].pointCount);
        EXPECT_EQ(std::memcmp(before->tracks[i].points, pc.points, sizeof(TrackPoint) * pc.pointCount), 0)
            << "the PC track keeps its point times: " << i;
        EXPECT_EQ(pc.points[pc.pointCount - 1].time, 0x159EC7ADu + 60 * (pc.pointCount - 1));
    }
    ASSERT_EQ(g_handsetStore.nTracks, 2);
    EXPECT_EQ(ChildTexts(Handset()->TracksRoot()), (std::vector<std::string>{"Первый", "Второй"}));
    // The mirror shows what the handset holds: the start and end, no point times.
    const Track& copy = g_handsetStore.tracks[1];
    // The mirror keeps the start and end times, 240 s apart, but holds zero for every point time.
    EXPECT_EQ(copy.startTime, 0x159EC7ADu);
    EXPECT_EQ(copy.endTime, 0x159EC7ADu + 240);
    for (int k = 0; k < copy.pointCount; ++k)
        EXPECT_EQ(copy.points[k].time, 0u) << k;
    // Stopping the simulator returns its final state, which shows what was actually written: two
    // tracks, the second with 5 points, each point written without a time.
    const nlohmann::json state = m_sim->Stop().state;
    ASSERT_EQ(state["tracks"].size(), 2u);
    EXPECT_EQ(state["tracks"][1]["points"].size(), 5u);
    for (const nlohmann::json& p : state["tracks"][1]["points"])
        EXPECT_EQ(p["time"], 0) << "the point write carried no time";
}

// Uploading an empty root reports that there is nothing to send, and no request reaches the
// simulator at all.
TEST_F(UploadTest, UploadOnAnEmptyRootSaysThereIsNothingToSend)
{
    StartHandset(nlohmann::json::object());
    for (QTreeWidgetItem* root : {Local()->PointsRoot(), Local()->TracksRoot()}) {
        RightClick(Local(), root, "Загрузить");
        EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Загружать нечего: в списке ничего нет"});
    }
    EXPECT_TRUE(m_sim->Requests().empty());
}

} // namespace
