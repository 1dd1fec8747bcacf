// The window's wire trace: a session recorded in the window replays against molvar-cli as the README's
// recipe says, every way out writes it whole, and a trace that cannot be written is reported.
#include "e2e/cli_runner.h"
#include "e2e/replay_fixture.h"
#include "e2e/sim_fixture.h"
#include "link/port_trace.h"
#include "res/commands.h"
#include "ui/window_trace.h"
#include "ui_support.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <fstream>
#include <sys/resource.h>

using uitest::LinkedFrameTest;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Two waypoints, one route and one two-point track: the counts the command line must report after
// replaying this session.
nlohmann::json SmallHandset()
{
    return {{"versionText", "Трасса"},
            {"waypoints",
             {{{"name", "Дом"}, {"latitude", 55.75}, {"longitude", 37.6}},
              {{"name", "Мост"}, {"latitude", 55.73}, {"longitude", 37.61}}}},
            {"routes", {{{"name", "Путь"}, {"points", {2, 1}}}}},
            {"tracks",
             {{{"name", "Утро"},
               {"points",
                {{{"latitude", 55.0}, {"longitude", 37.0}, {"speed", 1.5}, {"time", 1}},
                 {{"latitude", 55.1}, {"longitude", 37.1}, {"speed", 2.5}, {"time", 2}}}}}}}};
}

using WindowTraceTest = LinkedFrameTest;

TEST_F(WindowTraceTest, ARecordedSessionReplaysAgainstTheCommandLineAndEndsAtExit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string tracePath = dir.filePath(QStringLiteral("window.trace")).toStdString();
    {
        // As molvar --trace FILE: connect, synchronise once, then "Выход" while still connected.
        CWindowTrace trace;
        QString error;
        ASSERT_TRUE(trace.Start(QString::fromStdString(tracePath), error)) << error.toStdString();
        simtest::SimProcess sim(SmallHandset());
        TheDocument().m_strPort = QString::fromStdString(sim.Path());
        frame->OnCommand(ID_CONNECT);
        ASSERT_EQ(TheDocument().m_bConnected, 1);
        frame->OnCommand(ID_SYNC);
        ASSERT_EQ(messages, QStringList{QStringLiteral("Синхронизация прошла успешно")});
        frame->OnCommand(ID_APP_EXIT);
        EXPECT_EQ(TheDocument().m_bConnected, 0) << "leaving disconnects";
        // The last request the handset saw is the session-end "2", sent as part of leaving.
        EXPECT_EQ(sim.Requests().back(), "2") << "the handset is told the session is over";
    }
    const std::string text = ReadText(tracePath);
    // The trace must end with the "# closed: N ms" line, with nothing after it.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\n# closed: [0-9]+ ms\\n$"))
                    .match(QString::fromStdString(text))
                    .hasMatch())
        << text;
    EXPECT_NE(text.find("# connect check\n> "), std::string::npos) << text;
    EXPECT_NE(text.find("\n# connected\n"), std::string::npos) << text;

    // The recipe: a "# command:" line added at the top, the handset replayed, molvar-cli synchronising.
    const std::string recipePath = dir.filePath(QStringLiteral("recipe.trace")).toStdString();
    // The temporary stream is flushed and closed at the end of the statement, so the recipe is
    // complete before the replay opens it.
    std::ofstream(recipePath, std::ios::binary) << "# command: sync --port PORT --out x.mrtf\n" << text;
    simtest::ReplayProcess replay(recipePath);
    // An empty path means the replay did not start; its error output is shown.
    ASSERT_FALSE(replay.Path().empty()) << replay.Stop().errors;
    const std::string out = dir.filePath(QStringLiteral("x.mrtf")).toStdString();
    // molvar-cli synchronises against the replayed port, so the recorded requests must match what
    // the command line sends.
    const clitest::CliRun run = clitest::RunCli({"sync", "--port", replay.Path(), "--out", out});
    const simtest::ReplayOutcome outcome = replay.Stop();
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.errors;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("downloaded: 2 waypoints, 1 routes, 1 tracks"), std::string::npos) << run.out;
}

TEST_F(WindowTraceTest, ATraceThatFillsTheDiskIsReportedOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tracePath = dir.filePath(QStringLiteral("full.trace"));
    CWindowTrace trace;
    QString error;
    ASSERT_TRUE(trace.Start(tracePath, error)) << error.toStdString();
    simtest::SimProcess sim(SmallHandset());
    TheDocument().m_strPort = QString::fromStdString(sim.Path());
    frame->OnCommand(ID_CONNECT);
    ASSERT_EQ(TheDocument().m_bConnected, 1);
    // No message yet: the trace started and the connect was written without trouble.
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();

    // The disk fills: the file may not grow beyond what it holds (the size limit's signal is ignored,
    // so the write fails as on a full disk).
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with "File too large" instead of
    // ending the process.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The limit is the file's present size, so not one more byte can be written.
    small.rlim_cur = static_cast<rlim_t>(QFile(tracePath).size());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Three toggles write the trace more than once, yet only one report may appear.
    frame->OnCommand(ID_CONNECT); // disconnects: the session is written out
    frame->OnCommand(ID_CONNECT);
    frame->OnCommand(ID_CONNECT);
    // The old limit and handler come back before the check, so a failure below does not leave the
    // process limited.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(messages, QStringList{QStringLiteral("Не удалось записать трассировку: %1: cannot write the "
                                                   "trace: File too large")
                                        .arg(tracePath)});
}

TEST(WindowTraceStart, ATraceFileThatCannotBeWrittenStopsTheStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess molvar;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A temporary config folder keeps the launched program off the user's settings.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    molvar.setProcessEnvironment(environment);
    // Every write to /dev/full fails with "No space left on device", so the program must stop
    // before it runs.
    molvar.start(QStringLiteral(MOLVAR_APP_PATH), {QStringLiteral("--trace"), QStringLiteral("/dev/full")});
    ASSERT_TRUE(molvar.waitForFinished(30000));
    EXPECT_EQ(molvar.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(molvar.exitCode(), 1);
    const std::string errors = molvar.readAllStandardError().toStdString();
    EXPECT_NE(errors.find("molvar: /dev/full: cannot write the trace: No space left on device\n"),
              std::string::npos)
        << errors;
}

} // namespace
