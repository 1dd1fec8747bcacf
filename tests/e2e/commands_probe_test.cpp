// molvar-cli probe against the simulated handset.
#include "commands_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace commandstest;

namespace {

// Same shape as clitest::CliRun, filled by a shell run instead of posix_spawn.
struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
};

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the CLI through std::system, so args are split and interpreted by the shell, unquoted. The
// output files are named from the test process's pid, so runs within one test process reuse the
// same names. A run ended by a signal gets status -1.
CliResult RunCli(const std::string& args)
{
    const std::string base = ::testing::TempDir() + "molvar-probe-" + std::to_string(getpid());
    const std::string cmd =
        std::string(MOLVAR_CLI_PATH) + " " + args + " >" + base + ".out 2>" + base + ".err";
    CliResult r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(base + ".out");
    r.err = ReadFile(base + ".err");
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

int Lines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class Probe : public ::testing::Test {};

TEST_F(Probe, PrintsTheVersionNumberAndText)
{
    simtest::SimProcess sim(SampleState());
    // 4800 is given only to check that a non-default speed is accepted; the pseudo-terminal
    // carries the exchange either way.
    CliResult r = RunCli("probe --port " + sim.Path() + " --baud 4800");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "version: 215\ntext: Навигатор 2.15\n");
    EXPECT_EQ(r.err, "");
    simtest::SimOutcome out = sim.Stop();
    // Asked, then left as a disconnect leaves it.
    EXPECT_EQ(out.requests, (std::vector<std::string>{"0", "2"}));
}

TEST_F(Probe, FailuresAreOneLineAndStatusOne)
{
    struct Case {
        const char* name;
        std::string args;
        const char* message;
    };
    // The COM1 cases must fail on their arguments: stderr must hold the argument message, not a
    // port error.
    const Case cases[] = {
        {"no such port", "probe --port /dev/molvar-no-such-port",
         "cannot open port /dev/molvar-no-such-port"},
        {"no port given", "probe", "missing --port"},
        {"speed not a number", "probe --port COM1 --baud fast", "--baud needs a positive whole number"},
        {"stray argument", "probe --port COM1 extra", "unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliResult r = RunCli(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        // Only a substring is checked, so a prefix such as the program name may come before the
        // message.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(Probe, SilentHandset)
{
    // The real time-out: about 4 s before the reader gives up.
    simtest::SimProcess sim(SampleState(), {"--silent", "0"});
    CliResult r = RunCli("probe --port " + sim.Path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("no handset answered on " + sim.Path()), std::string::npos) << r.err;
}

} // namespace
