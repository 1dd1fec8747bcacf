/*
 * Checks how the program takes its command line and starts. ParseCommandLine is run on a table of
 * argument lists, and the built program itself is run as a child process and judged only from
 * outside: by its exit code, its output, its settings file and what Linux shows under /proc.
 * RunningMolvar starts it off screen with private config and runtime directories, polls it through
 * ComesUpWith and ends it when it leaves scope. TerminalsOf, MastersOf and ChildrenOf read /proc
 * to show that the demo started a simulator and talks to it over a pseudo-terminal, and Ended
 * tells when that simulator is gone.
 */
#include "ui/molvar_app.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <functional>
#include <signal.h>

// trace defaults to empty, so only the cases with --trace give it; an option may come before or
// after the file.
TEST(CommandLineTest, DemoAndOneDataFileAreAccepted)
{
    struct Case {
        const char* name;
        QStringList args;
        bool ok;
        bool demo;
        QString file;
        QString trace = {};
    } cases[] = {
        {"nothing", {"molvar"}, true, false, ""},
        {"file", {"molvar", "a.mrtf"}, true, false, "a.mrtf"},
        {"demo", {"molvar", "--demo"}, true, true, ""},
        {"demo and file", {"molvar", "--demo", "b"}, true, true, "b"},
        {"file and demo", {"molvar", "b", "--demo"}, true, true, "b"},
        {"two files", {"molvar", "a", "b"}, false, false, ""},
        {"unknown option", {"molvar", "--port"}, false, false, ""},
        {"trace and file", {"molvar", "--trace", "t.trace", "a"}, true, false, "a", "t.trace"},
        {"file and trace", {"molvar", "a", "--trace", "t.trace"}, true, false, "a", "t.trace"},
        {"trace without its file", {"molvar", "--trace"}, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine line;
        QString message;
        // A refused line must come with a usage text in message; an accepted one never sets help
        // in these cases.
        EXPECT_EQ(ParseCommandLine(c.args, line, message), c.ok);
        if (c.ok) {
            EXPECT_EQ(line.demo, c.demo);
            EXPECT_EQ(line.file, c.file);
            EXPECT_EQ(line.trace, c.trace);
            EXPECT_FALSE(line.help);
        } else {
            EXPECT_TRUE(message.contains(QStringLiteral("usage: molvar"))) << message.toStdString();
        }
    }
}

TEST(CommandLineTest, TheProgramRefusesABadCommandLineBeforeOpeningAWindow)
{
    // A bad option ends with exit code 1 and the usage on standard error; --help ends with 0 and
    // prints to standard output, where the --demo option is listed.
    QProcess molvar;
    molvar.start(QStringLiteral(MOLVAR_APP_PATH), {QStringLiteral("--no-such-option")});
    ASSERT_TRUE(molvar.waitForFinished(30000));
    EXPECT_EQ(molvar.exitCode(), 1);
    EXPECT_TRUE(molvar.readAllStandardError().contains("usage: molvar"));

    molvar.start(QStringLiteral(MOLVAR_APP_PATH), {QStringLiteral("--help")});
    ASSERT_TRUE(molvar.waitForFinished(30000));
    EXPECT_EQ(molvar.exitCode(), 0);
    EXPECT_TRUE(molvar.readAllStandardOutput().contains("--demo"));
}

namespace {

// The real program, started as a user starts it, with settings of its own, and ended at the end of the
// scope.
class RunningMolvar {
  public:
    explicit RunningMolvar(const QStringList& args)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program run with no display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Settings go to a directory of this object's own, so RecentFiles reads only what this run
        // wrote and the user's own settings stay untouched.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_process.setProcessEnvironment(env);
        // The program's error output is passed through to the test's, so its complaints show
        // beside a failure.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(MOLVAR_APP_PATH), args);
        EXPECT_TRUE(m_process.waitForStarted(30000));
    }
    ~RunningMolvar()
    {
        // terminate asks the program to end; kill follows only if it has not ended within ten
        // seconds.
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    qint64 Pid() const { return m_process.processId(); }

    // Waits, while the program runs, for what it should come up with: false when it ended or the
    // wait ran out first.
    bool ComesUpWith(const std::function<bool()>& state)
    {
        // Polls every 100 ms for up to 60 seconds, and gives up at once if the program has stopped
        // running.
        for (int waited = 0; waited < 60000; waited += 100) {
            if (m_process.state() != QProcess::Running)
                return false;
            if (state())
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    QStringList RecentFiles() const
    {
        // The settings file inside the private config directory, read as an INI file.
        QSettings settings(m_config.filePath(QStringLiteral("Tarnwick/molvar.conf")), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("Recent File List"));
        // Only the first entry, the most recent: a one-element list, holding an empty string when
        // there is no entry yet.
        return {settings.value(QStringLiteral("File1")).toString()};
    }

  private:
    QTemporaryDir m_config;
    QTemporaryDir m_runtime;
    QProcess m_process;
};

// The terminals a process holds open, as /dev/pts/N paths.
QStringList TerminalsOf(qint64 pid)
{
    QStringList paths;
    // Each entry in /proc/pid/fd is a link to what that descriptor has open; QDir::System is
    // needed for links whose targets are devices, pipes or sockets to be listed.
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = fd.symLinkTarget();
        if (target.startsWith(QLatin1String("/dev/pts/")))
            paths.append(target);
    }
    return paths;
}

// The pseudo-terminals whose master side a process holds, as the /dev/pts/N of their slave side.
QStringList MastersOf(qint64 pid)
{
    QStringList paths;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QFileInfo& fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
        // A master side is opened through /dev/ptmx, so its link alone does not tell which
        // terminal it serves.
        if (fd.symLinkTarget() != QLatin1String("/dev/ptmx"))
            continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd.fileName()));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        // The kernel's fdinfo gives the slave's number as tty-index; mid(10) drops the ten
        // characters of the key, so "tty-index:\t3" becomes /dev/pts/3.
        for (const QByteArray& line : info.readAll().split('\n'))
            if (line.startsWith("tty-index:"))
                paths.append(QStringLiteral("/dev/pts/") + QString::fromLatin1(line.mid(10).trimmed()));
    }
    return paths;
}

// The processes that pid started and that still run, by their program's file name.
QList<std::pair<qint64, QString>> ChildrenOf(qint64 pid)
{
    QList<std::pair<qint64, QString>> children;
    // Every numeric directory under /proc is a process; the others are skipped.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold spaces, so read from its closing bracket.
        const QByteArray text = stat.readAll();
        // For "812 (my prog) S 40 ...", reading from two past the last bracket gives S and 40:
        // rest[0] is the state and rest[1] the parent's pid.
        const QList<QByteArray> rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Zombies, state Z, have ended and are left out; the exe link gives the path of the
        // program each child runs.
        if (rest.size() > 1 && rest[0] != "Z" && rest[1].toLongLong() == pid)
            children.append({child, QFileInfo(QStringLiteral("/proc/%1/exe").arg(child)).symLinkTarget()});
    }
    return children;
}

// A process counts as ended once its stat file can't be read or its state is Z.
bool Ended(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).startsWith('Z');
}

} // namespace

TEST(StartUpTest, DataFileOnTheCommandLineIsOpened)
{
    QTemporaryDir dir;
    // A copy in a fresh directory, so that path in the recent-file list can only come from this
    // run.
    const QString file = dir.filePath(QStringLiteral("trip.mrtf"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(MOLVAR_TEST_DATA "/sample.mrtf"), file));
    RunningMolvar molvar({file});
    // Only a file that was read whole goes into the recent-file list.
    EXPECT_TRUE(molvar.ComesUpWith([&] { return molvar.RecentFiles() == QStringList{file}; }))
        << "recent files: " << molvar.RecentFiles().join(QStringLiteral(", ")).toStdString();
}

TEST(StartUpTest, DemoStartsTheSimulatorAndConnectsToIt)
{
    // Kept outside the inner scope so the simulator can be checked after the program has been
    // ended.
    qint64 simulator = 0;
    {
        // Leaving the inner scope runs RunningMolvar's destructor, which ends the program.
        RunningMolvar molvar({QStringLiteral("--demo")});
        // Connected: the program holds the terminal whose other side the simulator it started holds.
        EXPECT_TRUE(molvar.ComesUpWith([&] {
            for (const auto& [pid, program] : ChildrenOf(molvar.Pid())) {
                // Only children running the simulator program count, found by the file name of
                // their executable.
                if (QFileInfo(program).fileName() != QLatin1String("molvar-handset-sim"))
                    continue;
                for (const QString& terminal : MastersOf(pid))
                    if (TerminalsOf(molvar.Pid()).contains(terminal)) {
                        simulator = pid;
                        return true;
                    }
            }
            return false;
        })) << "the program is not connected to a simulator it started";
    }
    // Ending the program ends its simulator too.
    if (simulator > 0) {
        for (int waited = 0; waited < 10000 && !Ended(simulator); waited += 100)
            QTest::qWait(100);
        EXPECT_TRUE(Ended(simulator));
    }
}

TEST(CommandLineTest, TheWindowTracesItsPortAndCtrlCKeepsTheTrace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString trace = dir.filePath(QStringLiteral("window.trace"));
    QProcess molvar;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    molvar.setProcessEnvironment(environment);
    molvar.start(QStringLiteral(MOLVAR_APP_PATH),
                 {QStringLiteral("--demo"), QStringLiteral("--trace"), trace});
    ASSERT_TRUE(molvar.waitForStarted(30000));
    // The header is written once Ctrl+C is taken care of; the demo connects before any signal is handled.
    QFile file(trace);
    for (int i = 0; i < 3000 && file.size() == 0; ++i)
        QThread::msleep(10);
    ASSERT_GT(file.size(), 0);
    kill(static_cast<pid_t>(molvar.processId()), SIGINT);
    ASSERT_TRUE(molvar.waitForFinished(30000));
    // QProcess reports a program ended by a signal as a crash exit, so this shows that the signal
    // still ended it rather than being swallowed.
    EXPECT_EQ(molvar.exitStatus(), QProcess::CrashExit) << "Ctrl+C still ends the program";

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("# program: molvar 2.0\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("# port: ")) << text.toStdString();
    // The trace writes the bytes escaped as text; the check matches that whole escaped line.
    EXPECT_TRUE(text.contains("\\xA0\\xA2\\x00\\x02\\xB60\\x00\\xE6\\xB0\\xB3\n"))
        << "the connection check's version request\n"
        << text.toStdString();
}
