/*
 * Runs the command-line tool as a separate process against a simulated handset process, and checks
 * its sync, upload and delete verbs. Each test gets a temporary folder and cleared global stores.
 * Data for uploads is prepared in g_localStore and written with SaveDataFile, and results are read
 * back with LoadDataFile or from the simulator's final JSON state and its request log. RunCli
 * returns exit status, stdout and stderr, and can interrupt the run after a delay or once a
 * predicate becomes true, which the Ctrl+C tests use.
 */
#include "app/datafile.h"
#include "app/track_simplify.h"
#include "e2e/cli_runner.h"
#include "e2e/procedures_support.h"

#include <gmock/gmock.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace proctest;
using clitest::CountLines;
using clitest::RunCli;
using nlohmann::json;
using ::testing::HasSubstr;

// A handset holding three waypoints, one route and one four-point track. Its 497 free waypoint
// slots plus the three held ones give the 500 capacity that sync prints.
json SmallHandset()
{
    return {
        {"versionNumber", 2},
        {"versionText", "Навигатор 1.1"},
        {"waypointFree", 497},
        {"waypoints", {WaypointJson("Дом", 55.75, 37.6), WaypointJson("B", 1, 2), WaypointJson("C", 3, 4)}},
        {"routes", {{{"name", "R"}, {"index", 1}, {"points", {3, 1}}}}},
        {"tracks",
         {{{"name", "T"},
           {"startTime", 0},
           {"endTime", 0},
           {"distance", 0},
           {"maxSpeed", 0},
           {"index", 1},
           {"points", TrackPoints(4)}}}}};
}

class CliHandsetTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters so that each test gets a folder of its own. The array
        // must be writable, which is why it is a char array and not a string literal.
        char dir[] = "/tmp/molvar-clih-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        // The stores are globals, so data left over from an earlier test would otherwise be read
        // by this one.
        ClearAllStores();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }
    std::string File(const char* name) const { return m_dir + "/" + name; }

    std::string m_dir;
};

TEST_F(CliHandsetTest, SyncSavesEverythingTheHandsetHolds)
{
    simtest::SimProcess sim(SmallHandset());
    const std::string out = File("handset.mrtf");
    clitest::CliRun run = RunCli({"sync", "--port", sim.Path(), "--out", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("version: Навигатор 1.1\n"));
    EXPECT_THAT(run.out, HasSubstr("capacity: 500 waypoints, 20 routes, 20 tracks\n"));
    EXPECT_THAT(run.out, HasSubstr("downloaded: 3 waypoints, 1 routes, 1 tracks\n"));
    // The progress lines go to stderr, leaving stdout for the summary lines.
    EXPECT_THAT(run.err, HasSubstr("Скачать точку,всего 3\n"));
    EXPECT_THAT(run.err, HasSubstr("Скачать 1th трек,всего 1\n"));

    std::string error;
    ASSERT_TRUE(LoadDataFile(out, error)) << error;
    EXPECT_EQ(g_localStore.nWaypoints, 3);
    // Names are stored in the CP1251 code page, so the Cyrillic name is compared with its
    // converted form.
    EXPECT_EQ(std::string(g_localStore.waypoints[0].name), ToCp1251("Дом"));
    ASSERT_EQ(g_localStore.nRoutes, 1);
    EXPECT_EQ(g_localStore.routes[0].pointCount, 2);
    EXPECT_STREQ(g_localStore.routes[0].points[0].name, "C");
    ASSERT_EQ(g_localStore.nTracks, 1);
    EXPECT_EQ(g_localStore.tracks[0].pointCount, 4);
    EXPECT_EQ(g_localStore.tracks[0].visible, 0);
    // The last request the simulator received is "2", the end of the session, so the session is
    // closed before the port.
    EXPECT_EQ(sim.Stop().requests.back(), "2") << "the session is ended before the port closes";
}

TEST_F(CliHandsetTest, CtrlCCancelsTheSynchronisation)
{
    json waypoints = json::array();
    // Three hundred waypoints make the download long enough for an interrupt to land in the middle
    // of it.
    for (int i = 1; i <= 300; ++i)
        waypoints.push_back(WaypointJson("W" + std::to_string(i), 1, 2));
    // About 2 s of waypoint stream at 9600 bit/s: the interrupt lands while it runs.
    simtest::SimProcess sim(json{{"waypoints", waypoints}}, {"--baud", "9600"});
    const std::string out = File("cancelled.mrtf");
    // The second argument stops the run after 700 ms, while the waypoint stream is still going.
    clitest::CliRun run = RunCli({"sync", "--port", sim.Path(), "--out", out}, 700);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("cancelling...\n"));
    EXPECT_THAT(run.err, HasSubstr("molvar-cli: sync: cancelled; nothing was saved\n"));
    // A cancelled sync must leave no output file, not even a partial one.
    EXPECT_FALSE(std::filesystem::exists(out));
    // At least three requests show that the interrupt came after the exchange had started, not
    // before.
    EXPECT_TRUE(sim.Requests().size() >= 3u);
}

// Ctrl+C at any moment of a handset verb: the verb stops, ends the session and closes the port; it is
// never killed half-way.
TEST_F(CliHandsetTest, CtrlCAtAnyMomentEndsTheSession)
{
    LocalStore& pc = g_localStore;
    ClearAllStores();
    // Forty waypoints and a 300-point track give an upload long enough to interrupt among the
    // waypoints or inside the track.
    for (int i = 0; i < 40; ++i) {
        Waypoint& w = pc.waypoints[i];
        std::snprintf(w.name, NAME_SIZE, "U%d", i + 1);
        w.latitude = 10 + i * 0.1;
    }
    pc.nWaypoints = 40;
    Track& t = pc.tracks[0];
    std::strcpy(t.name, "Long");
    t.pointCount = 300;
    for (int i = 0; i < 300; ++i)
        t.points[i] = TrackPoint{50 + i * 0.001, 8, 1, 0, 0};
    pc.nTracks = 1;
    std::string error;
    ASSERT_TRUE(SaveDataFile(File("many.mrtf"), error)) << error;

    json waypoints = json::array();
    for (int i = 1; i <= 60; ++i)
        waypoints.push_back(WaypointJson("K" + std::to_string(i), 1, 2));
    struct Case {
        const char* what;
        std::vector<std::string> args; // the port is added in front
        std::vector<std::string> simOptions;
        // Ctrl+C is sent once the simulator has logged a request starting with this character.
        char interruptAt;    // Ctrl+C once the simulator has received this request
        const char* message; // on stderr, when not null
    } cases[] = {
        {"sync in the waypoint stream",
         {"sync", "--out", File("s.mrtf")},
         {"--baud", "9600"},
         'E',
         "sync: cancelled"},
        {"upload among the waypoints",
         {"upload", File("many.mrtf")},
         {"--baud", "4800"},
         '<',
         "upload: cancelled"},
        {"upload in the track", {"upload", File("many.mrtf")}, {"--baud", "4800"}, 'A', "upload: cancelled"},
        {"delete of every waypoint while the kept ones are read back",
         {"delete", "waypoint", "all"},
         {"--baud", "9600", "--keep-waypoints", "40"},
         'E',
         nullptr},
        {"delete of one track while its answer is late",
         {"delete", "track", "1"},
         {"--late-reply", "B:1", "--late-delay", "1000"},
         'B',
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The simulator holds 60 waypoints and a three-point track, so sync and delete both have
        // something to stream back.
        simtest::SimProcess sim(
            json{{"waypoints", waypoints}, {"tracks", {{{"name", "T"}, {"points", TrackPoints(3)}}}}},
            c.simOptions);
        // The verb comes first, then --port, then the rest of the case's arguments.
        std::vector<std::string> args = {c.args[0], "--port", sim.Path()};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        auto asked = [&] {
            for (const std::string& line : sim.Requests())
                if (!line.empty() && line[0] == c.interruptAt)
                    return true;
            return false;
        };
        // The zero delay means the predicate alone decides when to interrupt.
        clitest::CliRun run = RunCli(args, 0, asked);
        // The interrupt may land after the verb has already finished, so exit status 0 is accepted
        // as well as 1.
        EXPECT_TRUE(run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.err;
        if (c.message) {
            EXPECT_THAT(run.err, HasSubstr(c.message));
        }
        // A handset that sends its stream to the end reads the end of the session only after it.
        std::vector<std::string> requests = sim.Requests();
        // Waits up to 1500 × 20 ms = 30 s for the end of the session, because the handset finishes
        // sending its stream first.
        for (int i = 0; i < 1500 && (requests.empty() || requests.back() != "2"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            requests = sim.Requests();
        }
        requests = sim.Stop().requests;
        ASSERT_FALSE(requests.empty());
        // Whatever the moment of the interrupt, the last request is the end of the session.
        EXPECT_EQ(requests.back(), "2") << "the session is ended before the port closes";
    }
}

TEST_F(CliHandsetTest, FailuresExitWithOneLineAndWriteNothing)
{
    // A simulator that refuses a request, used for the cases that need a working port.
    simtest::SimProcess refusing(SmallHandset(), {"--refuse", "0:1"});
    const std::string out = File("never.mrtf");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"handset refuses", {"sync", "--port", refusing.Path(), "--out", out}, "did not deliver everything"},
        {"no such port", {"sync", "--port", File("nothing"), "--out", out}, "cannot open port"},
        {"no output file", {"sync", "--port", refusing.Path()}, "missing --out FILE"},
        {"no port", {"sync", "--out", out}, "missing --port"},
        {"upload of a missing file",
         {"upload", "--port", refusing.Path(), File("missing.mrtf")},
         "missing.mrtf"},
        {"delete of an unknown kind", {"delete", "--port", refusing.Path(), "point", "1"}, "unknown kind"},
        {"delete of number 0",
         {"delete", "--port", refusing.Path(), "waypoint", "0"},
         "neither a handset number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clitest::CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_THAT(run.err, HasSubstr(c.message));
        EXPECT_THAT(run.err, HasSubstr("molvar-cli: "));
        // None of the failures may create the output file.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST_F(CliHandsetTest, UploadSendsEveryWaypointAndTrack)
{
    LocalStore& pc = g_localStore;
    const char* names[] = {"One", "Two"};
    for (int i = 0; i < 2; ++i) {
        Waypoint& w = pc.waypoints[i];
        std::strcpy(w.name, names[i]);
        w.latitude = 10 + i;
        w.longitude = 20 + i;
    }
    pc.nWaypoints = 2;
    Track& t = pc.tracks[0];
    std::strcpy(t.name, "Walk");
    t.pointCount = 5;
    for (int i = 0; i < 5; ++i)
        t.points[i] = TrackPoint{50 + i * 0.5, 8, 1, 0, 0};
    pc.nTracks = 1;
    // One route is counted but none is filled in. Upload does not send routes and reports the one
    // it left out on stderr.
    pc.nRoutes = 1;
    std::string error;
    ASSERT_TRUE(SaveDataFile(File("pc.mrtf"), error)) << error;

    simtest::SimProcess sim(json::object());
    clitest::CliRun run = RunCli({"upload", "--port", sim.Path(), File("pc.mrtf")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("waypoint 1 \"One\": uploaded as handset waypoint 1\n"));
    EXPECT_THAT(run.out, HasSubstr("waypoint 2 \"Two\": uploaded as handset waypoint 2\n"));
    EXPECT_THAT(run.out, HasSubstr("track 1 \"Walk\": uploaded, 5 points\n"));
    EXPECT_THAT(run.out,
                HasSubstr("note: the handset keeps no time of a track point: only each track's start "
                          "and end remain (the file keeps its times)\n"));
    // Routes that are not sent are reported on stderr, and the upload still succeeds.
    EXPECT_THAT(run.err, HasSubstr("1 route(s) not sent"));
    json state = sim.Stop().state;
    ASSERT_EQ(state["waypoints"].size(), 2u);
    EXPECT_EQ(state["waypoints"][1]["name"], "Two");
    ASSERT_EQ(state["tracks"].size(), 1u);
    ASSERT_EQ(state["tracks"][0]["points"].size(), 5u);
    // The fifth track point's latitude is 50 + 4 × 0.5 = 52.
    EXPECT_NEAR(state["tracks"][0]["points"][4]["latitude"].get<double>(), 52.0, 1e-9);

    // This simulator refuses a waypoint request, so waypoint 1 is refused while the track still
    // goes through.
    simtest::SimProcess refusing(json::object(), {"--refuse", "<:3"});
    run = RunCli({"upload", "--port", refusing.Path(), File("pc.mrtf")});
    // Any refused item makes the whole upload exit with 1.
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, HasSubstr("waypoint 1 \"One\": refused\n"));
    EXPECT_THAT(run.out, HasSubstr("track 1 \"Walk\": uploaded"));
    EXPECT_THAT(run.err, HasSubstr("2 item(s)"));
}

TEST_F(CliHandsetTest, UploadTakesAGpxFileAndRefusesABrokenOneBeforeSending)
{
    {
        std::ofstream gpx(File("walk.gpx"));
        // The waypoint name has 16 characters. In CP1251 each Cyrillic letter is one byte, so
        // cutting to 15 bytes drops only the exclamation mark.
        gpx << "<gpx version=\"1.1\" creator=\"t\" xmlns=\"http://www.topografix.com/GPX/1/1\">"
               "<wpt lat=\"55.75\" lon=\"37.6\"><name>Красная площадь!</name></wpt>"
               "<trk><name>Walk</name><trkseg><trkpt lat=\"50\" lon=\"8\"/><trkpt lat=\"50.5\" lon=\"8\"/>"
               "</trkseg></trk></gpx>";
        std::ofstream bad(File("bad.gpx"));
        // The waypoint here has no lon attribute, so this file must be rejected while it is read.
        bad << "<gpx version=\"1.1\" creator=\"t\"><wpt lat=\"55.75\"/></gpx>";
    }
    simtest::SimProcess sim(json::object());
    clitest::CliRun run = RunCli({"upload", "--port", sim.Path(), File("walk.gpx")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("waypoint 1 \"Красная площадь\": uploaded as handset waypoint 1\n"));
    EXPECT_THAT(run.out, HasSubstr("track 1 \"Walk\": uploaded, 2 points\n"));
    EXPECT_THAT(run.err, HasSubstr("warning: names cut to 15 bytes: 1\n"));

    run = RunCli({"upload", "--port", sim.Path(), File("bad.gpx")});
    EXPECT_EQ(run.status, 1);
    // Nothing is printed on stdout, because the file is refused before anything is sent.
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("upload: " + File("bad.gpx") + ":1: <wpt> has no lon attribute"));
    json state = sim.Stop().state;
    // One waypoint and one track remain from the good GPX upload, so the broken file added
    // nothing.
    EXPECT_EQ(state["waypoints"].size(), 1u);
    EXPECT_EQ(state["tracks"].size(), 1u);
}

TEST_F(CliHandsetTest, UploadSimplifyFitsATrackToTheRoomTheHandsetShowed)
{
    LocalStore& pc = g_localStore;
    Track& t = pc.tracks[0];
    std::strcpy(t.name, "Wiggle");
    t.pointCount = 50;
    for (int i = 0; i < 50; ++i)
        t.points[i] = TrackPoint{50 + i * 0.001, 8 + 0.001 * std::sin(i * 0.9), 1, 0, 0};
    pc.nTracks = 1;
    std::string error;
    ASSERT_TRUE(SaveDataFile(File("pc.mrtf"), error)) << error;
    // What the figure must be: the core's own, for the same points as the file holds them.
    const Simplification expected = SimplifyToCount(t.points, 50, 20);
    char line[200];
    std::snprintf(line, sizeof line,
                  "track 1 \"Wiggle\": uploaded simplified, points: 50 -> 20, max deviation: %.1f m\n",
                  expected.maxDeviationM);

    // With room for only 20 track points, the handset takes 20 of the 50.
    simtest::SimProcess plain(json{{"trackPointFree", 20}});
    clitest::CliRun run = RunCli({"upload", "--port", plain.Path(), File("pc.mrtf")});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out,
                HasSubstr("track 1 \"Wiggle\": refused: the handset took 20 of 50 points and no more "
                          "(--simplify sends a copy that fits)\n"));
    // A refused track leaves no partial track on the handset.
    EXPECT_TRUE(plain.Stop().state["tracks"].empty());

    simtest::SimProcess sim(json{{"trackPointFree", 20}});
    run = RunCli({"upload", "--simplify", "--port", sim.Path(), File("pc.mrtf")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr(line));
    EXPECT_THAT(run.err, HasSubstr("track 1: the handset took 20 of 50 points; sending 20\n"));
    json state = sim.Stop().state;
    ASSERT_EQ(state["tracks"].size(), 1u);
    ASSERT_EQ(state["tracks"][0]["points"].size(), 20u);
    // Each sent point must be the original point at the index the simplifier kept.
    for (size_t k = 0; k < 20; ++k)
        EXPECT_NEAR(state["tracks"][0]["points"][k]["latitude"].get<double>(),
                    t.points[expected.kept[k]].latitude, 1e-6);

    // With room enough, --simplify changes nothing.
    simtest::SimProcess roomy(json::object());
    run = RunCli({"upload", "--port", roomy.Path(), "--simplify", File("pc.mrtf")});
    ASSERT_EQ(run.status, 0) << run.err;
    // There is enough room, so all 50 points are sent unchanged and the line does not say
    // simplified.
    EXPECT_THAT(run.out, HasSubstr("track 1 \"Wiggle\": uploaded, 50 points\n"));
}

TEST_F(CliHandsetTest, DeleteByHandsetNumberOrAll)
{
    simtest::SimProcess sim(SmallHandset());
    clitest::CliRun run = RunCli({"delete", "--port", sim.Path(), "waypoint", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "deleted waypoint 2\n");

    // After the first delete the handset holds two waypoints, so number 3 is now out of range.
    run = RunCli({"delete", "--port", sim.Path(), "waypoint", "3"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("holds 2 waypoint(s); there is no waypoint 3"));
    // The refusal is a single line on stderr.
    EXPECT_EQ(CountLines(run.err), 1);

    run = RunCli({"delete", "--port", sim.Path(), "track", "all"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "deleted every track\n");

    json state = sim.Stop().state;
    ASSERT_EQ(state["waypoints"].size(), 2u);
    // Waypoints renumber after a delete, so C, formerly number 3, is now second.
    EXPECT_EQ(state["waypoints"][1]["name"], "C");
    EXPECT_TRUE(state["tracks"].empty());
    EXPECT_EQ(state["routes"].size(), 1u);

    // This simulator refuses delete requests, which are the ones starting with 'B'.
    simtest::SimProcess refusing(SmallHandset(), {"--refuse", "B:2"});
    run = RunCli({"delete", "--port", refusing.Path(), "route", "1"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("refused to delete route 1"));
    run = RunCli({"delete", "--port", refusing.Path(), "waypoint", "all"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("refused to delete every waypoint"));
}

// --expect NAME deletes only when the handset holds that name under the number; otherwise it exits with 1
// and the handset is as it was.
TEST_F(CliHandsetTest, DeleteWithExpectChecksTheNameFirst)
{
    struct Case {
        const char* what;
        std::vector<std::string> args; // after the port
        int status;
        const char* said; // on stdout when it deleted, else on stderr
        std::vector<std::string> waypointsAfter;
        size_t tracksAfter;
    } cases[] = {
        {"a matching waypoint typed in Cyrillic",
         {"waypoint", "1", "--expect", "Дом"},
         0,
         "deleted waypoint 1\n",
         {"B", "C"},
         1},
        {"--expect before the kind",
         {"--expect", "C", "waypoint", "3"},
         0,
         "deleted waypoint 3\n",
         {"Дом", "B"},
         1},
        {"a matching track", {"track", "1", "--expect", "T"}, 0, "deleted track 1\n", {"Дом", "B", "C"}, 0},
        {"another waypoint's name",
         {"waypoint", "2", "--expect", "Дом"},
         1,
         "waypoint 2 on the handset is \"B\", not \"Дом\"; nothing was deleted",
         {"Дом", "B", "C"},
         1},
        {"a name that differs in case",
         {"waypoint", "2", "--expect", "b"},
         1,
         "is \"B\", not \"b\"",
         {"Дом", "B", "C"},
         1},
        {"a route's name",
         {"route", "1", "--expect", "S"},
         1,
         "route 1 on the handset is \"R\"",
         {"Дом", "B", "C"},
         1},
        {"with all", {"waypoint", "all", "--expect", "Дом"}, 1, "does not go with all", {"Дом", "B", "C"}, 1},
        {"without a name", {"waypoint", "1", "--expect"}, 1, "--expect takes one NAME", {"Дом", "B", "C"}, 1},
        {"a name the code page lacks",
         {"waypoint", "1", "--expect", "日本"},
         1,
         "cannot hold",
         {"Дом", "B", "C"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::SimProcess sim(SmallHandset());
        std::vector<std::string> args = {"delete", "--port", sim.Path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const clitest::CliRun run = RunCli(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Success is reported on stdout and refusal on stderr.
        EXPECT_THAT(c.status == 0 ? run.out : run.err, HasSubstr(c.said));
        const json state = sim.Stop().state;
        std::vector<std::string> names;
        for (const json& w : state["waypoints"])
            names.push_back(w["name"]);
        EXPECT_EQ(names, c.waypointsAfter);
        EXPECT_EQ(state["tracks"].size(), c.tracksAfter);
        EXPECT_EQ(state["routes"].size(), 1u);
        size_t deletes = 0;
        // Counts the delete requests, those starting with 'B', in the simulator's request log.
        for (const std::string& line : state.is_null() ? std::vector<std::string>{} : sim.Stop().requests)
            deletes += !line.empty() && line[0] == 'B';
        // Exactly one delete when the name matched and none otherwise, so a failed --expect never
        // reaches the handset with a delete.
        EXPECT_EQ(deletes, c.status == 0 ? 1u : 0u);
    }
}

} // namespace
