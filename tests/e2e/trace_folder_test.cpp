// Every trace in tests/traces/ is a regression test: molvar-cli runs the trace's command against the
// simulator replaying it, and must end as the files beside the trace say. See sim/README.md.
#include "e2e/cli_runner.h"
#include "e2e/replay_fixture.h"
#include "link/trace_file.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The folder named traces that sits beside MOLVAR_TEST_DATA.
const fs::path kTraceFolder = fs::path(MOLVAR_TEST_DATA).parent_path() / "traces";

// The stems of the .trace files, sorted so that tests run in a stable order. With the error_code
// overload, a missing folder gives an empty list instead of an exception.
std::vector<std::string> TraceNames()
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(kTraceFolder, ec))
        if (e.path().extension() == ".trace")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Removes only trailing newlines and carriage returns, not spaces.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// The search resumes after the inserted text, so a replacement that contains from is not matched
// again. An empty from leaves the text unchanged. For example, from "/dev/pts/3" to "PORT" turns
// "a/dev/pts/3b" into "aPORTb".
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The "# command:" line of the trace: the verb and its arguments as they were recorded.
std::vector<std::string> RecordedCommand(const trace::Trace& t)
{
    // The text of a comment starts after the '#', hence the leading space in the key. Only the
    // first matching comment counts, split on whitespace, and args[0] is the verb.
    for (const trace::Comment& c : t.comments) {
        const std::string key = " command: ";
        if (c.text.rfind(key, 0) != 0)
            continue;
        std::istringstream words(std::string(c.text.substr(key.size())));
        std::vector<std::string> args;
        for (std::string w; words >> w;)
            args.push_back(w);
        return args;
    }
    return {};
}

class TraceFolderTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override
    {
        // mkdtemp fills in the XXXXXX of this buffer in place, giving each trace its own
        // directory, which TearDown removes.
        char dir[] = "/tmp/molvar-traces-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string m_dir;
};

TEST_P(TraceFolderTest, ReplaysToTheExpectedResult)
{
    const fs::path base = kTraceFolder / GetParam();
    const auto beside = [&](const char* extension) { return fs::path(base).replace_extension(extension); };
    trace::Trace t;
    std::string error;
    ASSERT_TRUE(trace::ReadTraceFile(beside(".trace").string(), t, error)) << error;
    std::vector<std::string> args = RecordedCommand(t);
    ASSERT_FALSE(args.empty()) << "the trace has no '# command:' line";
    // At least one expectation file must sit beside the trace.
    ASSERT_TRUE(fs::exists(beside(".json")) || fs::exists(beside(".out")) || fs::exists(beside(".err")))
        << "nothing beside the trace says what to expect";

    simtest::ReplayProcess replay(beside(".trace").string());
    // An empty path means the replay did not start, so its errors are shown.
    ASSERT_FALSE(replay.Path().empty()) << replay.Stop().errors;
    // The port becomes the replay's, the output a file of this test; an upload sends the data file beside.
    const std::string out = m_dir + "/out.mrtf";
    // The loop starts at 1 to leave the verb alone. --baud keeps its value but skips past it, so
    // the value is not taken as an upload file. For upload, every other argument becomes the .mrtf
    // beside the trace.
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--port" || args[i] == "--out" || args[i] == "--baud") {
            if (i + 1 < args.size())
                args[i + 1] = args[i] == "--port" ? replay.Path() : args[i] == "--out" ? out : args[i + 1];
            ++i;
        } else if (args[0] == "upload") {
            args[i] = beside(".mrtf").string();
        }
    }
    clitest::CliRun run = clitest::RunCli(args);
    simtest::ReplayOutcome outcome = replay.Stop();
    // Exit status 0 means the CLI sent exactly what the trace recorded.
    EXPECT_EQ(outcome.exitStatus, 0) << "molvar said something else than the trace:\n" << outcome.errors;
    // Expected texts name the port PORT and the data file FILE.
    const auto general = [&](const std::string& text) {
        return Replaced(Replaced(text, replay.Path(), "PORT"), beside(".mrtf").string(), "FILE");
    };

    if (fs::exists(beside(".err"))) {
        EXPECT_EQ(run.status, 1) << run.err;
        // Only the last line of stderr is compared. When there is no newline, rfind gives npos,
        // and npos + 1 wraps to 0, so the whole text is taken.
        const std::string last = Trimmed(run.err).substr(Trimmed(run.err).rfind('\n') + 1);
        EXPECT_EQ(general(last), Trimmed(clitest::ReadAll(beside(".err").string())));
    } else {
        EXPECT_EQ(run.status, 0) << run.err;
    }
    if (fs::exists(beside(".out"))) {
        EXPECT_EQ(general(run.out), clitest::ReadAll(beside(".out").string()));
    }
    if (fs::exists(beside(".json"))) {
        // The output file is compared through the CLI's own dump. Parsing with exceptions off
        // keeps bad text from throwing.
        clitest::CliRun dump = clitest::RunCli({"dump", out});
        ASSERT_EQ(dump.status, 0) << dump.err;
        EXPECT_EQ(json::parse(dump.out, nullptr, false),
                  json::parse(clitest::ReadAll(beside(".json").string()), nullptr, false));
    }
}

// Test names may hold only letters, digits and underscores, so "upload-2" becomes "upload_2".
INSTANTIATE_TEST_SUITE_P(Traces, TraceFolderTest, ::testing::ValuesIn(TraceNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });
// An empty or missing trace folder instantiates no tests and is not reported as an error.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TraceFolderTest);

} // namespace
