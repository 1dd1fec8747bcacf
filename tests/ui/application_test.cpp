/*
 * Checks how molvar reads its command line, first by calling ParseCommandLine on a table of
 * argument lists and then by running the built program as a child process. The child is checked
 * for a refused option, for --help, and for a demo session traced to a file and interrupted with
 * SIGINT, which must leave the trace header and connection check in the file.
 */
#include "ui/application.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>

TEST(CommandLineTest, DemoAndOneDataFileAreAccepted)
{
    struct Case {
        const char* name;
        QStringList args;
        bool ok;
        bool demo;
        QString file;
        // Defaults to empty, so cases without --trace give only five fields.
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
    // SCOPED_TRACE tags every failure below with the case name, since one loop covers all rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine line;
        QString message;
        EXPECT_EQ(ParseCommandLine(c.args, line, message), c.ok);
        if (c.ok) {
            EXPECT_EQ(line.demo, c.demo);
            EXPECT_EQ(line.file, c.file);
            EXPECT_EQ(line.trace, c.trace);
            EXPECT_FALSE(line.help);
        } else {
            // On refusal only the message is checked, because the fields of line may hold partial
            // results.
            EXPECT_TRUE(message.contains(QStringLiteral("usage: molvar"))) << message.toStdString();
        }
    }
}

TEST(CommandLineTest, TheProgramRefusesABadCommandLineBeforeOpeningAWindow)
{
    QProcess molvar;
    molvar.start(QStringLiteral(MOLVAR_APP_PATH), {QStringLiteral("--no-such-option")});
    // Each run gets 30 seconds, so a program that opened a window instead of exiting fails here
    // rather than hanging.
    ASSERT_TRUE(molvar.waitForFinished(30000));
    EXPECT_EQ(molvar.exitCode(), 1);
    EXPECT_TRUE(molvar.readAllStandardError().contains("usage: molvar"));

    molvar.start(QStringLiteral(MOLVAR_APP_PATH), {QStringLiteral("--help")});
    ASSERT_TRUE(molvar.waitForFinished(30000));
    EXPECT_EQ(molvar.exitCode(), 0);
    EXPECT_TRUE(molvar.readAllStandardOutput().contains("--demo"));
}

TEST(CommandLineTest, TheWindowTracesItsPortAndCtrlCKeepsTheTrace)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString trace = dir.filePath(QStringLiteral("window.trace"));
    QProcess molvar;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Pointing XDG_CONFIG_HOME into the temporary directory keeps the child's configuration files
    // away from the user's own.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    molvar.setProcessEnvironment(environment);
    molvar.start(QStringLiteral(MOLVAR_APP_PATH),
                 {QStringLiteral("--demo"), QStringLiteral("--trace"), trace});
    ASSERT_TRUE(molvar.waitForStarted(30000));
    // The header is written once Ctrl+C is taken care of; the demo connects before any signal is handled.
    QFile file(trace);
    // Polls every 10 ms for up to 3000 rounds, about 30 seconds, until the header appears, so
    // SIGINT is sent only after the trace file has been written.
    for (int i = 0; i < 3000 && file.size() == 0; ++i)
        QThread::msleep(10);
    ASSERT_GT(file.size(), 0);
    kill(static_cast<pid_t>(molvar.processId()), SIGINT);
    ASSERT_TRUE(molvar.waitForFinished(30000));
    // QProcess reports a death by signal as CrashExit, so this shows SIGINT was not swallowed.
    EXPECT_EQ(molvar.exitStatus(), QProcess::CrashExit) << "Ctrl+C still ends the program";

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("# program: molvar 2.0\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("# port: ")) << text.toStdString();
    // The trace records the port's bytes as escaped hex text, hence the doubled backslashes.
    EXPECT_TRUE(text.contains("\\xA0\\xA2\\x00\\x02\\xB60\\x00\\xE6\\xB0\\xB3\n"))
        << "the connection check's version request\n"
        << text.toStdString();
}
