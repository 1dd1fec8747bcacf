// A session with the real main window against the simulated handset, from connecting to reopening
// the saved data file.
#include "panes_support.h"

#include "mapview/projection.h"
#include "res/commands.h"
#include "ui/molvar_doc.h"
#include "ui/molvar_view.h"
#include "ui/point_edit_dlg.h"

#include <QAction>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

using namespace panestest;

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// Pixels that differ between two grabs within `radius` of the centre.
int ChangedNearCentre(const QImage& a, const QImage& b, int radius = 12)
{
    const QPoint c(a.width() / 2, a.height() / 2);
    int changed = 0;
    for (int y = c.y() - radius; y <= c.y() + radius; ++y)
        for (int x = c.x() - radius; x <= c.x() + radius; ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                ++changed;
    return changed;
}

class WindowSessionTest : public HandsetPaneTest {
  protected:
    void SetUp() override
    {
        HandsetPaneTest::SetUp();
        TheDocument().m_bConnected = 0;
        TheDocument().m_strPathName.clear();
    }
    void TearDown() override
    {
        SetFileNameChooser({});
        if (TheDocument().m_bConnected == 1)
            m_frame->OnCommand(ID_CONNECT); // disconnect
        HandsetPaneTest::TearDown();
        TheDocument() = CMolvarDoc();
    }

    QImage Map() const { return m_frame->View()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Ticks an item's box with a click, checks that the map was repainted, and returns how much
    // the map changed around the position, which is brought to the centre first.
    int TickAndCompare(CDataTree* tree, QTreeWidgetItem* item, double lat, double lon)
    {
        m_frame->View()->CentreOn(lat, lon);
        const QImage before = Map();
        PaintCounter paints(m_frame->View());
        ClickCheckBox(tree, item);
        EXPECT_TRUE(QTest::qWaitFor([&] { return paints.count > 0; }, 2000)) << "ticking repaints the map";
        return ChangedNearCentre(before, Map());
    }

    void Key(int key)
    {
        m_frame->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : m_frame.get(),
                        static_cast<Qt::Key>(key), Qt::ControlModifier);
    }
};

nlohmann::json SessionHandset()
{
    return {{"waypoints",
             {WaypointJson("Дом", 55.75, 37.6), WaypointJson("Причал", 55.74, 37.58),
              WaypointJson("Мост", 10.5, 20.5)}},
            {"routes", {{{"name", "Прогулка"}, {"points", {1, 2}}}, {{"name", "Назад"}, {"points", {2, 1}}}}},
            {"tracks", {TrackJson("Утро", 6)}}};
}

TEST_F(WindowSessionTest, ConnectSynchroniseEditUploadDeleteSaveAndReopen)
{
    StartHandset(SessionHandset());
    TheLink().ClosePort(); // the window's connect command opens it
    TheDocument().m_strPort = QString::fromStdString(m_sim->Path());
    m_frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));

    // Connect through the menu's action, synchronise with Ctrl+N from the focused handset pane.
    QAction* connect = m_frame->Action(ID_CONNECT);
    ASSERT_NE(connect, nullptr);
    connect->trigger();
    ASSERT_EQ(TheDocument().m_bConnected, 1) << ::testing::PrintToString(TakeMessages());
    Handset()->setFocus();
    Key(Qt::Key_N);
    ASSERT_EQ(TakeMessages(), std::vector<std::string>{"Синхронизация прошла успешно"});
    EXPECT_EQ(Handset()->PointsRoot()->text(0), QStringLiteral("Точка(3)"));

    // Ticked handset items appear on the map; unticking takes them off again.
    QTreeWidgetItem* most = Handset()->PointsRoot()->child(2);
    EXPECT_GT(TickAndCompare(Handset(), most, 10.5, 20.5), 10);
    EXPECT_EQ(g_handsetStore.waypoints[2].visible, 1);
    const QImage shown = Map();
    ClickCheckBox(Handset(), most);
    EXPECT_GT(ChangedNearCentre(shown, Map()), 10);

    // A handset track saved into the PC store, ticked in the PC pane, is drawn.
    Handset()->TracksRoot()->setExpanded(true);
    RightClick(Handset(), Handset()->TracksRoot()->child(0), "Сохранить");
    ASSERT_EQ(g_localStore.nTracks, 1);
    EXPECT_EQ(Local()->TracksRoot()->text(0), QStringLiteral("Сохраненный трек(1)"));
    const TrackPoint& p = g_localStore.tracks[0].points[2];
    EXPECT_GT(TickAndCompare(Local(), Local()->TracksRoot()->child(0), p.latitude, p.longitude), 10);
    EXPECT_EQ(g_localStore.tracks[0].visible, 1);

    // A PC waypoint (a copy of a handset one), edited, then uploaded.
    RightClick(Handset(), Handset()->PointsRoot()->child(0), "Сохранить");
    ASSERT_EQ(g_localStore.nWaypoints, 1);
    WhenModal([](QDialog* d) {
        auto* dlg = qobject_cast<CPointEditDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->NameEdit()->text(), QStringLiteral("Дом"));
        dlg->NameEdit()->setText(QStringLiteral("Дача"));
        dlg->LongitudeEdit()->setText(QStringLiteral("36.25"));
        dlg->SaveButton()->click();
    });
    RightClick(Local(), Local()->PointsRoot()->child(0), "Редактировать");
    ASSERT_EQ(ChildTexts(Local()->PointsRoot()), std::vector<std::string>{"Дача"});
    EXPECT_EQ(g_localStore.waypoints[0].longitude, 36.25);
    EXPECT_EQ(g_localStore.waypoints[0].time, 0u);

    RightClick(Local(), Local()->PointsRoot()->child(0), "Загрузить");
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Загрузка прошла успешно"});
    EXPECT_EQ(Handset()->PointsRoot()->text(0), QStringLiteral("Точка(4)"));
    EXPECT_EQ(ChildTexts(Handset()->PointsRoot()).back(), "Дача");

    // A handset route deleted on the handset.
    Handset()->RoutesRoot()->setExpanded(true);
    RightClick(Handset(), Handset()->RoutesRoot()->child(0), "Удалить");
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Удаление прошло успешно"});
    EXPECT_EQ(ChildTexts(Handset()->RoutesRoot()), std::vector<std::string>{"Назад"});
    RightClick(Handset(), Handset()->RoutesRoot()->child(0), "Сохранить");
    EXPECT_EQ(g_localStore.nRoutes, 1);

    // Save with Ctrl+S (the file dialog answers with our path), change the store, reopen with Ctrl+O.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.mrtf"));
    SetFileNameChooser([&](const QString&, const QStringList&, FileDialogMode) { return path; });
    Local()->setFocus();
    Key(Qt::Key_S);
    ASSERT_TRUE(TakeMessages().empty());
    ASSERT_TRUE(QFile::exists(path));
    auto saved = std::make_unique<LocalStore>(g_localStore);

    Select(Local(), Local()->PointsRoot());
    Local()->OnDeleteItem();
    Select(Local(), Local()->TracksRoot());
    Local()->OnDeleteItem();
    EXPECT_EQ(Local()->PointsRoot()->text(0), QStringLiteral("Сохраненная точка(0)"));

    // Opening asks about the unsaved deletions; "Нет" drops them.
    m_answer = Answer::No;
    Key(Qt::Key_O);
    ASSERT_TRUE(TakeMessages().empty());
    EXPECT_EQ(TakeQuestions(), (std::vector<std::string>{"Удалить все точки (1)?", "Удалить все треки (1)?",
                                                         "Сохранить изменения в session.mrtf?"}));
    EXPECT_EQ(ChildTexts(Local()->PointsRoot()), std::vector<std::string>{"Дача"});
    EXPECT_EQ(ChildTexts(Local()->RoutesRoot()), std::vector<std::string>{"Назад"});
    EXPECT_EQ(ChildTexts(Local()->TracksRoot()), std::vector<std::string>{"Утро"});
    EXPECT_TRUE(Local()->PointsRoot()->isExpanded());
    EXPECT_TRUE(CDataTree::IsTicked(Local()->TracksRoot()->child(0))) << "visible flags travel in the file";
    ASSERT_EQ(g_localStore.nWaypoints, 1);
    ASSERT_EQ(g_localStore.nTracks, 1);
    EXPECT_EQ(g_localStore.waypoints[0].longitude, saved->waypoints[0].longitude);
    EXPECT_STREQ(g_localStore.waypoints[0].name, saved->waypoints[0].name);
    EXPECT_EQ(g_localStore.tracks[0].pointCount, saved->tracks[0].pointCount);
    EXPECT_EQ(g_localStore.routes[0].pointCount, saved->routes[0].pointCount);
    // Every record found again through its new key.
    EXPECT_EQ(Local()->ItemOfKey(g_localStore.tracks[0].treeItem), Local()->TracksRoot()->child(0));

    // Ctrl+C with a pane focused disconnects: the tree does not take it as its copy key.
    Local()->setFocus();
    Key(Qt::Key_C);
    EXPECT_EQ(TheDocument().m_bConnected, 0);

    // What the handset holds at the end.
    simtest::SimOutcome out = m_sim->Stop();
    ASSERT_TRUE(out.state.is_object()) << out.errors;
    ASSERT_EQ(out.state["waypoints"].size(), 4u);
    EXPECT_EQ(out.state["waypoints"][3]["name"], "Дача");
    EXPECT_EQ(out.state["waypoints"][3]["longitude"], 36.25);
    ASSERT_EQ(out.state["routes"].size(), 1u);
    EXPECT_EQ(out.state["routes"][0]["name"], "Назад");
}

} // namespace
