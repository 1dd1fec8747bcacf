#include "ui/application.h"

#include <gtest/gtest.h>

#include <QProcess>

TEST(CommandLineTest, DemoAndOneDataFileAreAccepted)
{
    struct Case {
        const char* name;
        QStringList args;
        bool ok;
        bool demo;
        QString file;
    } cases[] = {
        {"nothing", {"molvar"}, true, false, ""},
        {"file", {"molvar", "a.mrtf"}, true, false, "a.mrtf"},
        {"demo", {"molvar", "--demo"}, true, true, ""},
        {"demo and file", {"molvar", "--demo", "b"}, true, true, "b"},
        {"file and demo", {"molvar", "b", "--demo"}, true, true, "b"},
        {"two files", {"molvar", "a", "b"}, false, false, ""},
        {"unknown option", {"molvar", "--port"}, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine line;
        QString message;
        EXPECT_EQ(ParseCommandLine(c.args, line, message), c.ok);
        if (c.ok) {
            EXPECT_EQ(line.demo, c.demo);
            EXPECT_EQ(line.file, c.file);
            EXPECT_FALSE(line.help);
        } else {
            EXPECT_TRUE(message.contains(QStringLiteral("usage: molvar"))) << message.toStdString();
        }
    }
}

TEST(CommandLineTest, TheProgramRefusesABadCommandLineBeforeOpeningAWindow)
{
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
