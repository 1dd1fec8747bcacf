// The "HandSet" pane when the line reaches another handset than the one its list came from: nothing on
// that handset may be changed by the numbers of the old list.
#include "panes_support.h"

#include "link/handset_check.h"
#include "ui/sync_command.h"

using namespace panestest;
using nlohmann::json;

namespace {

const std::string kNotSynchronised = "Не синхронизировано с этим GPS (Ctrl+N)";

json HandsetA()
{
    return {{"waypoints",
             {WaypointJson("Дом", 55.75, 37.6), WaypointJson("Причал", 55.74, 37.58),
              WaypointJson("Мост", 55.73, 37.6), WaypointJson("Лес", 55.72, 37.5)}},
            {"tracks", {TrackJson("Утро", 5)}}};
}

json HandsetB()
{
    return {{"waypoints",
             {WaypointJson("Школа", 59.93, 30.31), WaypointJson("Парк", 59.94, 30.32),
              WaypointJson("Вокзал", 59.92, 30.36)}},
            {"tracks", {TrackJson("Вечер", 3)}}};
}

std::vector<std::string> Names(const json& list)
{
    std::vector<std::string> names;
    for (const json& item : list)
        names.push_back(item["name"]);
    return names;
}

size_t CountRequests(const simtest::SimProcess& sim, char command)
{
    size_t n = 0;
    for (const std::string& line : sim.Requests())
        n += !line.empty() && line[0] == command;
    return n;
}

class StaleHandsetTest : public PaneTest {
  protected:
    void TearDown() override
    {
        EndConnection();
        PaneTest::TearDown();
    }

    // "Подключить" on the simulator's terminal, as the user connects from the "Порт" menu.
    void Connect(const simtest::SimProcess& sim)
    {
        TheDocument().m_strPort = QString::fromStdString(sim.Path());
        TheDocument().m_strBaud = QStringLiteral("38400");
        OnConnect(m_frame.get());
        ASSERT_EQ(TheDocument().m_bConnected, 1) << sim.Path();
        ASSERT_TRUE(TakeMessages().empty());
    }
    void Disconnect()
    {
        OnConnect(m_frame.get());
        ASSERT_EQ(TheDocument().m_bConnected, 0);
    }
    std::string StatusLine() const
    {
        return Handset()->isHeaderHidden() ? std::string() : Handset()->headerItem()->text(0).toStdString();
    }
};

TEST_F(StaleHandsetTest, AnotherHandsetKeepsItsItemsUntilItIsSynchronised)
{
    simtest::SimProcess a(HandsetA());
    simtest::SimProcess b(HandsetB());
    Connect(a);
    EXPECT_EQ(StatusLine(), kNotSynchronised);
    OnSync(m_frame.get());
    ASSERT_EQ(TakeMessages(), std::vector<std::string>{"Синхронизация прошла успешно"});
    EXPECT_EQ(StatusLine(), "");

    // The line now reaches B; the pane still lists A's items and says so.
    Disconnect();
    EXPECT_EQ(StatusLine(), "") << "closing the port leaves the list as it was";
    Connect(b);
    EXPECT_EQ(StatusLine(), kNotSynchronised);
    CHandsetTree* tree = Handset();
    ASSERT_EQ(ChildTexts(tree->PointsRoot()), (std::vector<std::string>{"Дом", "Причал", "Мост", "Лес"}));

    // A's third waypoint is not B's third: nothing is deleted, and a synchronisation is offered.
    m_answer = Answer::No;
    RightClick(tree, tree->PointsRoot()->child(2), "Удалить");
    EXPECT_EQ(TakeQuestions(), std::vector<std::string>{
                                   "В GPS под номером 3 теперь «Вокзал», а не «Мост», как в окне: список "
                                   "устарел (подключён другой GPS или данные в нём менялись). В GPS ничего "
                                   "не изменено.\n\nСинхронизировать сейчас?"});
    EXPECT_TRUE(TakeMessages().empty()) << "no success, no other message";
    EXPECT_EQ(ChildTexts(tree->PointsRoot()), (std::vector<std::string>{"Дом", "Причал", "Мост", "Лес"}));
    EXPECT_EQ(StatusLine(), kNotSynchronised);

    // A's fourth waypoint: B holds only three.
    RightClick(tree, tree->PointsRoot()->child(3), "Удалить");
    EXPECT_EQ(TakeQuestions(), std::vector<std::string>{
                                   "В GPS нет номера 4, под которым в окне «Лес»: список устарел (подключён "
                                   "другой GPS или данные в нём менялись). В GPS ничего не изменено.\n\n"
                                   "Синхронизировать сейчас?"});

    // A's track, and an edit of A's first waypoint, are stopped the same way.
    tree->TracksRoot()->setExpanded(true);
    RightClick(tree, tree->TracksRoot()->child(0), "Удалить");
    ASSERT_EQ(TakeQuestions().size(), 1u);
    WhenModal([](QDialog* d) {
        auto* dlg = qobject_cast<CPointEditDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        dlg->NameEdit()->setText(QStringLiteral("Дача"));
        dlg->SaveButton()->click();
    });
    RightClick(tree, tree->PointsRoot()->child(0), "Редактировать");
    const std::vector<std::string> asked = TakeQuestions();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("«Школа», а не «Дом»"), std::string::npos) << asked[0];
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(CountRequests(b, 'B'), 0u);
    EXPECT_EQ(CountRequests(b, '<'), 0u);

    // "Да" synchronises with B; then the same row deletes B's own third waypoint.
    m_answer = Answer::Yes;
    RightClick(tree, tree->PointsRoot()->child(2), "Удалить");
    EXPECT_EQ(TakeQuestions().size(), 1u);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Синхронизация прошла успешно"});
    EXPECT_EQ(StatusLine(), "");
    ASSERT_EQ(ChildTexts(tree->PointsRoot()), (std::vector<std::string>{"Школа", "Парк", "Вокзал"}));
    RightClick(tree, tree->PointsRoot()->child(2), "Удалить");
    EXPECT_TRUE(TakeQuestions().empty());
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Удаление прошло успешно"});
    EXPECT_EQ(ChildTexts(tree->PointsRoot()), (std::vector<std::string>{"Школа", "Парк"}));

    EndConnection();
    const json onB = b.Stop().state;
    EXPECT_EQ(Names(onB["waypoints"]), (std::vector<std::string>{"Школа", "Парк"}));
    EXPECT_EQ(Names(onB["tracks"]), std::vector<std::string>{"Вечер"});
    const json onA = a.Stop().state;
    EXPECT_EQ(Names(onA["waypoints"]), (std::vector<std::string>{"Дом", "Причал", "Мост", "Лес"}));
}

} // namespace
