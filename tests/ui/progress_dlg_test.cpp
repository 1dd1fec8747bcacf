// "Отмена" in the progress dialog: the click shows at once that it was taken, and a synchronisation in
// the middle of a long track stream ends with "Синхронизация отменена" soon after.
#include "e2e/sim_fixture.h"
#include "link/serial_link.h"
#include "res/commands.h"
#include "ui/connection_commands.h"
#include "ui/progress_dlg.h"
#include "ui_support.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

using uitest::LinkedFrameTest;

namespace {

const std::string CANCELLING = "Отмена...";

// Waits, pumping events, until done() holds or timeoutMs pass; whether it held.
bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// Calls driver with the progress dialog once it is up; the modal call that opens it blocks meanwhile.
void WhenDialogShows(const std::function<void(CProgressDlg&)>& driver)
{
    auto* timer = new QTimer();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, driver] {
        auto* dlg = qobject_cast<CProgressDlg*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        driver(*dlg);
    });
    timer->start();
}

// A worker that keeps reporting stages, and a few more once it has seen the cancel: those arrive after
// the click and must not replace the text the click set.
class ChattyDlg : public CProgressDlg {
  public:
    using CProgressDlg::CProgressDlg;

  protected:
    int Work(ProgressReport& progress) override
    {
        while (!progress.CancelRequested()) {
            progress.SetStage("Этап");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (int i = 0; i < 20; ++i)
            progress.SetStage("Этап после отмены");
        return 0;
    }
};

} // namespace

TEST(ProgressDialogCancel, TheClickShowsAtOnceAndLaterStageTextsDoNotHideIt)
{
    ChattyDlg dlg(QStringLiteral("Статус"), true);
    bool checked = false;
    WhenDialogShows([&](CProgressDlg& shown) {
        EXPECT_TRUE(WaitFor([&] { return shown.StatusText()->text() == QStringLiteral("Этап"); }, 10000));
        QTest::mouseClick(shown.CancelButton(), Qt::LeftButton);
        // Before any event is processed: the worker has not even been scheduled to see the flag.
        EXPECT_TRUE(shown.CancelRequested());
        EXPECT_FALSE(shown.CancelButton()->isEnabled());
        EXPECT_EQ(shown.StatusText()->text().toStdString(), CANCELLING);
        // Esc and the close box ask again; nothing changes.
        QTest::keyClick(&shown, Qt::Key_Escape);
        EXPECT_EQ(shown.StatusText()->text().toStdString(), CANCELLING);
        checked = true;
    });
    dlg.exec();
    EXPECT_TRUE(checked);
    EXPECT_EQ(dlg.result(), QDialog::Accepted) << "the worker closes the dialog";
    EXPECT_EQ(dlg.StatusText()->text().toStdString(), CANCELLING);
    EXPECT_FALSE(dlg.CancelButton()->isEnabled());
}

using SyncCancelTest = LinkedFrameTest;

TEST_F(SyncCancelTest, CancelInTheTrackStreamEndsWithTheCancelMessage)
{
    nlohmann::json points = nlohmann::json::array();
    for (int i = 0; i < 2000; ++i)
        points.push_back({{"latitude", 55 + i * 0.0001}, {"longitude", 37.0}, {"speed", 1.5}, {"time", i}});
    // 2000 points are well over a minute of stream at 9600 bit/s.
    simtest::SimProcess sim({{"waypoints", {{{"name", "Дом"}, {"latitude", 55.0}, {"longitude", 37.0}}}},
                             {"tracks", {{{"name", "Long"}, {"points", points}}}}},
                            {"--baud", "9600", "--stop-on-request"});
    TheDocument().m_strPort = QString::fromStdString(sim.Path());
    frame->OnCommand(ID_CONNECT);
    ASSERT_EQ(TheDocument().m_bConnected, 1);

    bool clicked = false;
    WhenDialogShows([&](CProgressDlg& dlg) {
        const QString trackStage = QStringLiteral("Скачать 1th трек,всего 1");
        ASSERT_TRUE(WaitFor([&] { return dlg.StatusText()->text() == trackStage; }, 60000))
            << dlg.StatusText()->text().toStdString();
        ASSERT_TRUE(WaitFor(
            [&] {
                const std::vector<std::string> requests = sim.Requests();
                return !requests.empty() && requests.back()[0] == 'F';
            },
            10000));
        QTest::qWait(300); // well inside the stream
        QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
        EXPECT_FALSE(dlg.CancelButton()->isEnabled());
        EXPECT_EQ(dlg.StatusText()->text().toStdString(), CANCELLING);
        clicked = true;
    });
    frame->OnCommand(ID_SYNC);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(messages, QStringList{QStringLiteral("Синхронизация отменена")});
    EXPECT_EQ(g_handsetStore.nWaypoints + g_handsetStore.nTracks, 0);

    // The handset was told the session is over while it was still streaming.
    frame->OnCommand(ID_CONNECT); // disconnects
    const simtest::SimOutcome out = sim.Stop();
    ASSERT_GE(out.requests.size(), 3u);
    const std::vector<std::string> last(out.requests.end() - 3, out.requests.end());
    EXPECT_EQ(last, (std::vector<std::string>{"F 1,1,", "2", "2"}));
}
