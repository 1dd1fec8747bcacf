// Wire traces end to end: molvar-cli --trace records a session with the simulator, the simulator's
// --replay plays it back in place of the handset, trace-scrub takes the places and names out.
#include "app/datafile.h"
#include "e2e/cli_runner.h"
#include "e2e/procedures_support.h"
#include "e2e/replay_fixture.h"
#include "link/trace_file.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace proctest;
using clitest::RunCli;
using nlohmann::json;
using ::testing::HasSubstr;

// Simulator state whose names, places and times must not survive trace-scrub: three waypoints, one
// with a non-ASCII name, a route "Commute" built from waypoints 1 and 3, and one track of five
// points. The scrub test searches the recorded bytes for these names and coordinates.
json PrivateHandset()
{
    return {{"versionNumber", 7},
            {"versionText", "Trail 7"},
            {"waypoints",
             {WaypointJson("Дом", 55.751234, 37.618765), WaypointJson("Dacha", 56.012345, 38.123456),
              WaypointJson("Work", 55.7, 37.5)}},
            {"routes", {{{"name", "Commute"}, {"index", 1}, {"points", {1, 3}}}}},
            {"tracks",
             {{{"name", "Sunday"},
               {"startTime", 0},
               {"endTime", 0},
               {"distance", 0},
               {"maxSpeed", 0},
               {"index", 1},
               {"points", TrackPoints(5, 54.321)}}}}};
}

// Each test gets a fresh directory under /tmp for its traces and data files, and the whole
// directory is deleted after the test.
class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template has to be a writable array and not
        // a pointer to a string literal.
        char dir[] = "/tmp/molvar-trace-XXXXXX";
        // An ASSERT in SetUp ends the test before its body runs, so no test works in an unnamed
        // directory.
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string File(const std::string& name) const { return m_dir + "/" + name; }

    // The data file as molvar-cli dump shows it.
    static json Dump(const std::string& file)
    {
        // A dump that fails is reported but still parsed. Because parse is called with exceptions
        // off, output that is not JSON gives a discarded value rather than a throw.
        clitest::CliRun run = RunCli({"dump", file});
        EXPECT_EQ(run.status, 0) << run.err;
        return json::parse(run.out, nullptr, false);
    }

    // Records a sync of the simulator into name.trace and name.mrtf; with interruptAt, Ctrl+C comes once
    // the simulator has received that request.
    clitest::CliRun RecordSync(const std::string& name, const json& state,
                               const std::vector<std::string>& options = {}, char interruptAt = 0)
    {
        // The simulator lives only for this call. The interrupt lambda captures it by reference,
        // which works because RunCli returns before sim is destroyed.
        simtest::SimProcess sim(state, options);
        std::function<bool()> interrupt;
        // Only with interruptAt set does RunCli get a predicate. It turns true once any request
        // logged by the simulator starts with that command byte, for example 'E' for the waypoint
        // stream.
        if (interruptAt)
            interrupt = [&] {
                for (const std::string& r : sim.Requests())
                    if (r[0] == interruptAt)
                        return true;
                return false;
            };
        // --trace comes before the subcommand, so the whole sync session goes into name.trace and
        // its data into name.mrtf.
        return RunCli(
            {"--trace", File(name + ".trace"), "sync", "--port", sim.Path(), "--out", File(name + ".mrtf")},
            0, interrupt);
    }

    // Replays the trace and syncs from it into out; the replay's outcome.
    simtest::ReplayOutcome ReplaySync(const std::string& trace, const std::string& out, clitest::CliRun& run,
                                      const std::vector<std::string>& options = {})
    {
        // The replay process starts first, because its Path is the port that molvar-cli opens. If
        // the path is empty, Stop's errors give the reason in the failure message.
        simtest::ReplayProcess replay(trace, options);
        EXPECT_FALSE(replay.Path().empty()) << replay.Stop().errors;
        run = RunCli({"sync", "--port", replay.Path(), "--out", out});
        // Stop is called only after the CLI has finished, so the replay has seen the whole session
        // before it reports its exit status and errors.
        return replay.Stop();
    }

    // A trace that cannot be read fails the test without stopping it, and an empty Trace is
    // returned.
    static trace::Trace Parsed(const std::string& path)
    {
        trace::Trace t;
        std::string error;
        EXPECT_TRUE(trace::ReadTraceFile(path, t, error)) << error;
        return t;
    }

    std::string m_dir;
};

// Records a sync, checks the trace's header comments and its first frame, then replays the trace
// twice, at the recorded pace and with --fast, and expects each replayed data file to dump the
// same as the recorded one.
TEST_F(TraceTest, ARecordedSyncReplaysToTheSameDataFile)
{
    clitest::CliRun recorded = RecordSync("clean", PrivateHandset());
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    const std::string text = clitest::ReadAll(File("clean.trace"));
    EXPECT_THAT(text, HasSubstr("# program: molvar-cli 2.0\n"));
    EXPECT_THAT(text, HasSubstr("# command: sync --port "));
    EXPECT_THAT(text, HasSubstr("# speed: 38400\n"));
    const trace::Trace parsed = Parsed(File("clean.trace"));
    ASSERT_FALSE(parsed.chunks.empty());
    EXPECT_EQ(parsed.chunks[0].direction, trace::Direction::ToHandset);
    // The first frame is A0 A2 for the start, 00 02 for the payload length, B6 and '0' as the
    // payload, 00 E6 as the checksum (0xB6 + 0x30 = 0xE6) and B0 B3 for the end, in the same
    // layout this file builds by hand further down.
    EXPECT_EQ(trace::EscapeBytes(parsed.chunks[0].bytes.data(), parsed.chunks[0].bytes.size()),
              "\\xA0\\xA2\\x00\\x02\\xB60\\x00\\xE6\\xB0\\xB3")
        << "the version request opens the session";
    EXPECT_THAT(text, HasSubstr("# closed: "));

    // The leading '-' tells "--fast" apart from the paced run. It picks both the option and the
    // output file name.
    for (const char* pace : {"recorded pace", "--fast"}) {
        SCOPED_TRACE(pace);
        const std::string out =
            File(std::string("replayed-") + (pace[0] == '-' ? "fast" : "paced") + ".mrtf");
        clitest::CliRun run;
        std::vector<std::string> options;
        if (pace[0] == '-')
            options.push_back(pace);
        simtest::ReplayOutcome replay = ReplaySync(File("clean.trace"), out, run, options);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(replay.exitStatus, 0) << replay.errors;
        // Both sides are compared as dumped JSON, so the replayed sync has to bring in exactly the
        // data the live one did.
        EXPECT_EQ(Dump(out), Dump(File("clean.mrtf")));
    }
}

TEST_F(TraceTest, AChangedRequestByteFailsTheReplayAtItsLine)
{
    // The escaped text \xB6 takes four characters, so at + 5 is the route number after the '6'
    // command byte, and writing '2' there asks for route 2. In frame bytes, A0 A2, two length
    // bytes, B6 and '6' come first, which makes the changed '1' byte 7 of the line, as the
    // expected error says.
    ASSERT_EQ(RecordSync("clean", PrivateHandset()).status, 0);
    // The route header request for route 1 ("6" then "1,") asks for route 2 instead.
    std::vector<std::string> lines = simtest::detail::SplitLines(clitest::ReadAll(File("clean.trace")));
    int edited = 0;
    // The loop stops at the first edit, and edited keeps the 1-based line number for the error
    // text.
    for (size_t i = 0; i < lines.size() && edited == 0; ++i) {
        const size_t at = lines[i].find("\\xB661,");
        // Only lines starting with '>' (PC to handset) are edited. A reply that happened to hold
        // the same text is left alone.
        if (!lines[i].empty() && lines[i][0] == '>' && at != std::string::npos) {
            lines[i][at + 5] = '2';
            edited = static_cast<int>(i) + 1;
        }
    }
    ASSERT_GT(edited, 0) << "no route header request in the trace";
    {
        std::ofstream out(File("edited.trace"));
        for (const std::string& line : lines)
            out << line << '\n';
    }
    clitest::CliRun run;
    simtest::ReplayOutcome replay = ReplaySync(File("edited.trace"), File("edited.mrtf"), run);
    EXPECT_EQ(replay.exitStatus, 1);
    EXPECT_THAT(replay.errors, HasSubstr("line " + std::to_string(edited) + ": the PC sent something else"));
    EXPECT_THAT(replay.errors, HasSubstr("from byte 7 of the line"));
    // Once the replay stops answering at the changed byte, the sync on the PC side cannot finish
    // either.
    EXPECT_NE(run.status, 0) << "the replay stops answering at the difference";
}

TEST_F(TraceTest, RecordingSurvivesACancelledAndAFailedSynchronisation)
{
    // 300 waypoints at 9600 baud keep the waypoint stream running long enough for Ctrl+C to arrive
    // inside it.
    json many = json::array();
    for (int i = 1; i <= 300; ++i)
        many.push_back(WaypointJson("W" + std::to_string(i), 1, 2));
    struct Case {
        const char* name;
        json state;
        std::vector<std::string> options;
        char interruptAt; // Ctrl+C once the simulator has this request, or 0
        const char* error;
        const char* lastRequest; // the escaped request that must be in the trace
    } cases[] = {
        {"cancelled in the waypoint stream",
         json{{"waypoints", many}},
         {"--baud", "9600"},
         'E',
         "sync: cancelled",
         "\\xB6E1,"},
        {"the handset refuses the counts",
         json::object(),
         {"--refuse", "3:1"},
         0,
         "did not deliver everything",
         "\\xB63"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clitest::CliRun run = RecordSync(c.name, c.state, c.options, c.interruptAt);
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, HasSubstr(c.error));
        const std::string text = clitest::ReadAll(File(std::string(c.name) + ".trace"));
        EXPECT_THAT(text, HasSubstr(c.lastRequest));
        EXPECT_THAT(text, HasSubstr("# closed: ")) << "the trace runs to the end of the session";
        // \xB62\x00 is the '2' request followed by the high checksum byte 0x00. Even a cancelled
        // or failed sync must have sent it, and it must appear in the trace.
        EXPECT_THAT(text, HasSubstr("\\xB62\\x00")) << "the end of the session is in it";
        trace::Trace t = Parsed(File(std::string(c.name) + ".trace"));
        // More than two chunks shows that the trace holds at least some of the exchange, not just
        // a header.
        EXPECT_GT(t.chunks.size(), 2u);
    }
}

TEST_F(TraceTest, AScrubbedTraceReplaysAndHoldsNoPlaceOrName)
{
    ASSERT_EQ(RecordSync("private", PrivateHandset()).status, 0);
    clitest::CliRun scrub = RunCli({"trace-scrub", File("private.trace"), File("shared.trace")});
    ASSERT_EQ(scrub.status, 0) << scrub.err;
    EXPECT_THAT(scrub.out, HasSubstr("names replaced: "));

    trace::Trace shared = Parsed(File("shared.trace"));
    // Chunks from both directions are joined into one string, so a name or a number split across
    // two chunks is still found.
    std::string handsetBytes;
    for (const trace::Chunk& c : shared.chunks)
        handsetBytes.append(c.bytes.begin(), c.bytes.end());
    // The non-ASCII name is searched for as ToCp1251 encodes it. The coordinates are searched for
    // as six-decimal text.
    for (const std::string& gone :
         {ToCp1251("Дом"), std::string("Dacha"), std::string("Work"), std::string("Commute"),
          std::string("Sunday"), std::string("55.751234"), std::string("37.618765"), std::string("56.012345"),
          std::string("54.321000"), std::string("-20.000000")}) {
        SCOPED_TRACE(gone);
        EXPECT_EQ(handsetBytes.find(gone), std::string::npos);
    }

    clitest::CliRun run;
    simtest::ReplayOutcome replay = ReplaySync(File("shared.trace"), File("shared.mrtf"), run, {"--fast"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(replay.exitStatus, 0) << replay.errors;
    const json original = Dump(File("private.mrtf"));
    const json scrubbed = Dump(File("shared.mrtf"));
    // The scrubbed session must still deliver every item, with names replaced by numbered ones and
    // the track keeping its five points.
    ASSERT_EQ(scrubbed["waypoints"].size(), 3u);
    EXPECT_EQ(scrubbed["waypoints"][0]["name"], "Waypoint 1");
    EXPECT_EQ(scrubbed["routes"][0]["name"], "Route 1");
    EXPECT_EQ(scrubbed["tracks"][0]["name"], "Track 1");
    EXPECT_EQ(scrubbed["tracks"][0]["points"].size(), 5u);
    // The shift applied by the scrub is measured on the first waypoint and must be at least half a
    // degree on each axis.
    const double dLat = scrubbed["waypoints"][0]["latitude"].get<double>() -
                        original["waypoints"][0]["latitude"].get<double>();
    const double dLon = scrubbed["waypoints"][0]["longitude"].get<double>() -
                        original["waypoints"][0]["longitude"].get<double>();
    EXPECT_GE(std::abs(dLat), 0.5);
    EXPECT_GE(std::abs(dLon), 0.5);
    // One offset for everything, so shapes survive.
    EXPECT_NEAR(scrubbed["waypoints"][1]["latitude"].get<double>() -
                    original["waypoints"][1]["latitude"].get<double>(),
                dLat, 1e-5);
    EXPECT_NEAR(scrubbed["tracks"][0]["points"][4]["longitude"].get<double>() -
                    original["tracks"][0]["points"][4]["longitude"].get<double>(),
                dLon, 1e-5);
}

TEST_F(TraceTest, ABrokenTraceIsRefusedWithItsLine)
{
    {
        std::ofstream out(File("broken.trace"));
        out << "# fine\n> 0 \\xA0\\xA2\n< 5 \\xZZ\n";
    }
    simtest::ReplayProcess replay(File("broken.trace"));
    simtest::ReplayOutcome outcome = replay.Stop();
    EXPECT_EQ(outcome.exitStatus, 1);
    EXPECT_THAT(outcome.errors, HasSubstr("broken.trace: line 3: bad escape"));
}

// The replay's two verdicts on a PC that does not keep to the trace, with a real molvar-cli on the other
// side: one that stops before the trace's end, one that says more than the trace holds.
TEST_F(TraceTest, TheReplayNamesAPcThatStopsEarlyOrSendsMore)
{
    ASSERT_EQ(RecordSync("base", PrivateHandset()).status, 0);
    const std::string text = clitest::ReadAll(File("base.trace"));
    // The recorded trace ends each line with '\n', so this split leaves no empty line at the end.
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < text.size();) {
        const size_t eol = text.find('\n', pos);
        lines.push_back(text.substr(pos, eol - pos));
        pos = eol + 1;
    }
    // lastPc is the last line the PC sent and firstReply the first handset line. Their positions
    // decide where the variants are cut and extended.
    size_t lastPc = 0, firstReply = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i][0] == '>')
            lastPc = i;
        if (lines[i][0] == '<' && firstReply == 0)
            firstReply = i;
    }
    // At least one PC line has to follow the first reply, or cutting the trace after that reply
    // would leave nothing for the PC to send beyond it.
    ASSERT_GT(lastPc, firstReply);
    // joined keeps the first count lines, appends extra escaped text to the last PC line and adds
    // extraLine at the end.
    auto joined = [&](size_t count, const std::string& extraLine, const std::string& appendToLastPc) {
        std::string out;
        for (size_t i = 0; i < count; ++i)
            out += lines[i] + (i == lastPc ? appendToLastPc : "") + "\n";
        return out + extraLine;
    };
    // The version request again: the third case cuts the trace just after its reply, so the PC's
    // next request beginning with these bytes is what gets reported as beyond the trace.
    const std::string version = "\\xA0\\xA2\\x00\\x02\\xB60\\x00\\xE6\\xB0\\xB3";
    struct Case {
        const char* name;
        std::string trace;
        std::string verdict;
    } cases[] = {
        {"the PC stopped before a line the trace still has",
         joined(lines.size(), "> 999 " + version + "\n", ""),
         "line " + std::to_string(lines.size() + 1) +
             ": the PC did not send this line; the trace ends later"},
        {"the PC stopped inside a line", joined(lines.size(), "", "XY"),
         "line " + std::to_string(lastPc + 1) + ": the PC stopped after 10 bytes of this line"},
        {"the PC sent more than the trace holds", joined(firstReply + 1, "", ""),
         "after the last line of the trace the PC sent \\xA0\\xA2\\x00\\x02\\xB6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Written in binary mode so the variant keeps exactly the bytes it was built from.
            std::ofstream out(File("variant.trace"), std::ios::binary);
            out << c.trace;
        }
        clitest::CliRun run;
        simtest::ReplayOutcome replay =
            ReplaySync(File("variant.trace"), File("variant.mrtf"), run, {"--fast"});
        EXPECT_EQ(replay.exitStatus, 1) << replay.errors;
        EXPECT_THAT(replay.errors, HasSubstr(c.verdict));
    }
}

// What is not a well-formed trace is refused by name, by the replay and by trace-scrub alike, and
// trace-scrub writes nothing it could not scrub.
TEST_F(TraceTest, WhatIsNotATraceOrCannotBeScrubbedIsRefused)
{
    ASSERT_EQ(RecordSync("base", PrivateHandset()).status, 0);
    std::string crOnly = clitest::ReadAll(File("base.trace"));
    std::replace(crOnly.begin(), crOnly.end(), '\n', '\r');
    // A directory given the .trace extension, which the replay and trace-scrub must refuse as a
    // directory.
    std::filesystem::create_directory(File("folder.trace"));
    struct Case {
        const char* name;
        const char* file;
        std::string text; // empty with folder.trace: the directory
        std::string error;
    } cases[] = {
        {"CR line endings", "cr.trace", crOnly, "cr.trace: line 1: a carriage return inside the line"},
        {"a directory", "folder.trace", "", "folder.trace: a directory, not a trace file"},
        {"an empty file", "empty.trace", "", "empty.trace: no trace lines: the file is empty"},
        {"a raw byte where an escape belongs", "raw.trace",
         "# t\n< 5 ab\x01"
         "c\n",
         "raw.trace: line 2: column 7: a raw byte 0x01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The directory case writes no file, since a file cannot be written over the directory.
        if (std::string(c.file) != "folder.trace") {
            std::ofstream out(File(c.file), std::ios::binary);
            out << c.text;
        }
        simtest::ReplayProcess replay(File(c.file));
        simtest::ReplayOutcome outcome = replay.Stop();
        EXPECT_EQ(outcome.exitStatus, 1);
        EXPECT_THAT(outcome.errors, HasSubstr(c.error));
        clitest::CliRun scrub = RunCli({"trace-scrub", File(c.file), File("out.trace")});
        EXPECT_EQ(scrub.status, 1);
        EXPECT_THAT(scrub.err, HasSubstr(c.error));
        // out.trace is never created in any case, so the check holds for each case of the loop in
        // turn.
        EXPECT_FALSE(std::filesystem::exists(File("out.trace")));
    }

    // A coordinate that is not a plain number might still tell the place: nothing is written, and a
    // file already at OUT stays as it was.
    const std::string request = "0,Dom,55.75x,37.600000,150.5,3,00000000,";
    std::string frame = "\xA0\xA2";
    frame += static_cast<char>(0);
    // The length counts the B6 byte and the '<' command on top of the 40 request characters: 42,
    // which fits the low byte with a high byte of 0.
    frame += static_cast<char>(request.size() + 2);
    frame += "\xB6<" + request;
    unsigned sum = 0;
    // The checksum sums the payload bytes from index 4, after the start and length bytes. Its high
    // byte is masked with 0x7F and its low byte follows.
    for (size_t i = 4; i < frame.size(); ++i)
        sum += static_cast<uint8_t>(frame[i]);
    frame += static_cast<char>((sum >> 8) & 0x7F);
    frame += static_cast<char>(sum & 0xFF);
    frame += "\xB0\xB3";
    {
        std::ofstream out(File("odd.trace"), std::ios::binary);
        out << "# an upload\n"
            << "> 3 " << trace::EscapeBytes(reinterpret_cast<const uint8_t*>(frame.data()), frame.size())
            << "\n";
        // kept.trace stands for an existing OUT file. The scrub must leave its contents exactly as
        // they were.
        std::ofstream kept(File("kept.trace"), std::ios::binary);
        kept << "# kept\n";
    }
    clitest::CliRun scrub = RunCli({"trace-scrub", File("odd.trace"), File("kept.trace")});
    EXPECT_EQ(scrub.status, 1);
    EXPECT_THAT(scrub.err,
                HasSubstr("odd.trace: line 2: a latitude field '55.75x' that is not a number cannot "
                          "be moved; nothing written"));
    // The refused scrub leaves OUT untouched and does not replace it with a partial result.
    EXPECT_EQ(clitest::ReadAll(File("kept.trace")), "# kept\n");
}

} // namespace
