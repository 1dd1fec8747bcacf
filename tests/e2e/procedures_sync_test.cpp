/*
 * Drives Synchronise against the simulator and checks what it leaves in g_handsetStore, what it
 * reports through RecordingProgress and which requests the simulator logged. Each test starts a
 * simulator from a JSON handset state plus command-line options that drop, refuse, silence or
 * corrupt particular replies. The procedure runs on a worker thread through RunOnWorker. Cancel
 * tests use a second thread that waits for a given request in the simulator's log and then calls
 * RequestCancel. Cases run in a loop call SetUp and Stop themselves, so each one starts with
 * cleared stores, an empty trace and a fresh simulator.
 */
#include "e2e/procedures_support.h"
#include "link/synchronise.h"
#include "res/strings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

using namespace proctest;
using nlohmann::json;

// 20 waypoints, a route of 16 and one of 17 points, two tracks.
json RichHandset()
{
    // Waypoint 1 gets a Cyrillic name so the CP1251 conversion is exercised, and waypoint 2 gets
    // time 0. For i = 3 this gives latitude 55.375, longitude 36.25, altitude 103.5 and symbol 3.
    json waypoints = json::array();
    for (int i = 1; i <= 20; ++i)
        waypoints.push_back(WaypointJson(i == 1 ? "Дом" : "WP" + std::to_string(i), 55.0 + i * 0.125,
                                         37.0 - i * 0.25, 100.5 + i, i % 36, i == 2 ? 0u : 0x159EC7ADu + i));
    // Route points are 1-based waypoint numbers. r16 runs from 20 down to 5; r17 is 1 + 3k mod 20,
    // so k = 7 gives 1 + 21 % 20 = 2, and all 17 numbers differ.
    json r16 = json::array(), r17 = json::array();
    for (int k = 0; k < 16; ++k)
        r16.push_back(20 - k);
    for (int k = 0; k < 17; ++k)
        r17.push_back(1 + (k * 3) % 20);
    // The free counts are what the handset reports as spare. The track "Empty" has no points,
    // which exercises the unanswered stream of an empty track.
    return {{"versionNumber", 7},
            {"versionText", "eTrex Тест 2.10"},
            {"waypointFree", 480},
            {"routeFree", 18},
            {"trackFree", 8},
            {"waypoints", waypoints},
            {"routes",
             {{{"name", "Sixteen"}, {"index", 4}, {"points", r16}},
              {{"name", "Маршрут17"}, {"index", 9}, {"points", r17}}}},
            {"tracks",
             {{{"name", "Morning"},
               {"startTime", 0x159EC7AD},
               {"endTime", 0x159ED000},
               {"distance", 1234.5},
               {"maxSpeed", 4.5},
               {"index", 1},
               {"points", TrackPoints(25)}},
              {{"name", "Empty"},
               {"startTime", 0},
               {"endTime", 0},
               {"distance", 0.0},
               {"maxSpeed", 0.0},
               {"index", 2},
               {"points", json::array()}}}}};
}

// number is the 1-based waypoint number, which the stored index must equal. Freshly downloaded
// waypoints must be unticked (visible 0) and not yet in the tree (treeItem 0). Altitude is only
// checked to 0.05 and coordinates to 1e-6.
void ExpectWaypointMatches(const Waypoint& w, const json& j, int number)
{
    EXPECT_EQ(std::string(w.name), ToCp1251(j["name"])) << number;
    EXPECT_NEAR(w.latitude, j["latitude"].get<double>(), 1e-6) << number;
    EXPECT_NEAR(w.longitude, j["longitude"].get<double>(), 1e-6) << number;
    EXPECT_NEAR(w.altitude, j["altitude"].get<double>(), 0.05) << number;
    EXPECT_EQ(w.symbol, j["symbol"].get<int>()) << number;
    EXPECT_EQ(w.time, j["time"].get<uint32_t>()) << number;
    EXPECT_EQ(w.index, number);
    EXPECT_EQ(w.visible, 0);
    EXPECT_EQ(w.treeItem, 0u);
}

// Runs a synchronisation whose progress reports nobody checks.
int Sync()
{
    RecordingProgress progress;
    return RunOnWorker([&] { return Synchronise(TestLink(), progress); });
}

// The state a failed or cancelled synchronisation must leave after SetUp cleared the stores: no
// firmware text, every capacity at -1 and no waypoints, routes or tracks.
void ExpectHandsetStoreEmpty()
{
    EXPECT_EQ(g_handsetStore.firmwareVersion[0], 0);
    EXPECT_EQ(g_handsetStore.nWaypointCapacity, -1);
    EXPECT_EQ(g_handsetStore.nRouteCapacity, -1);
    EXPECT_EQ(g_handsetStore.nTrackCapacity, -1);
    EXPECT_EQ(g_handsetStore.nWaypoints, 0);
    EXPECT_EQ(g_handsetStore.nRoutes, 0);
    EXPECT_EQ(g_handsetStore.nTracks, 0);
}

class SyncTest : public SimTest {};

// A handset holding nothing passes only the version, waypoint-count and route-info stages and
// never asks for the waypoint stream.
TEST_F(SyncTest, EmptyHandsetSucceedsWithNothingButFigures)
{
    Start({{"versionNumber", 1},
           {"versionText", "Empty"},
           {"waypointFree", 500},
           {"routeFree", 20},
           {"trackFree", 10}});
    RecordingProgress progress;
    // 0 is success; a failure would be ERR_ABORTED.
    ASSERT_EQ(RunOnWorker([&] { return Synchronise(TestLink(), progress); }), 0);
    EXPECT_STREQ(g_handsetStore.firmwareVersion, "Empty");
    EXPECT_EQ(g_handsetStore.nWaypointCapacity, 500);
    EXPECT_EQ(g_handsetStore.nRouteCapacity, 20);
    EXPECT_EQ(g_handsetStore.nTrackCapacity, 10);
    EXPECT_EQ(g_handsetStore.nWaypoints + g_handsetStore.nRoutes + g_handsetStore.nTracks, 0);
    // The stage texts are the exact strings shown to the user, so these lists pin down their
    // wording and order.
    EXPECT_EQ(progress.Stages(), (std::vector<std::string>{"Версия ПО", "Получить номер Точки",
                                                           "Получить информацию по маршруту"}));
    EXPECT_TRUE(Requests('E').empty());
}

// Compares every stored field with the simulator's state, including routes rebuilt from waypoint
// numbers and every track point.
TEST_F(SyncTest, FullSynchronisationMatchesTheHandsetFieldByField)
{
    const json state = RichHandset();
    Start(state);
    RecordingProgress progress;
    ASSERT_EQ(RunOnWorker([&] { return Synchronise(TestLink(), progress); }), 0);

    const HandsetStore& h = g_handsetStore;
    EXPECT_EQ(std::string(h.firmwareVersion), ToCp1251("eTrex Тест 2.10"));
    // Capacity is expected as free plus held: 480 + 20 = 500 waypoints, 18 + 2 = 20 routes and 8 +
    // 2 = 10 tracks.
    EXPECT_EQ(h.nWaypointCapacity, 500);
    EXPECT_EQ(h.nRouteCapacity, 20);
    EXPECT_EQ(h.nTrackCapacity, 10);

    ASSERT_EQ(h.nWaypoints, 20);
    for (int i = 0; i < 20; ++i)
        ExpectWaypointMatches(h.waypoints[i], state["waypoints"][i], i + 1);

    ASSERT_EQ(h.nRoutes, 2);
    for (int r = 0; r < 2; ++r) {
        const json& jr = state["routes"][r];
        const Route& route = h.routes[r];
        EXPECT_EQ(std::string(route.name), ToCp1251(jr["name"]));
        EXPECT_EQ(route.index, jr["index"].get<int>());
        EXPECT_EQ(route.visible, 0);
        ASSERT_EQ(route.pointCount, static_cast<int>(jr["points"].size()));
        // Each route point must be a full copy of the waypoint it names. number - 1 indexes the
        // JSON array, and the copy's index must be the number itself.
        for (int k = 0; k < route.pointCount; ++k) {
            int number = jr["points"][k];
            ExpectWaypointMatches(route.points[k], state["waypoints"][number - 1], number);
        }
    }

    ASSERT_EQ(h.nTracks, 2);
    for (int t = 0; t < 2; ++t) {
        const json& jt = state["tracks"][t];
        const Track& track = h.tracks[t];
        EXPECT_EQ(std::string(track.name), ToCp1251(jt["name"]));
        EXPECT_EQ(track.startTime, jt["startTime"].get<uint32_t>());
        EXPECT_EQ(track.endTime, jt["endTime"].get<uint32_t>());
        EXPECT_NEAR(track.distance, jt["distance"].get<double>(), 0.05);
        EXPECT_NEAR(track.maxSpeed, jt["maxSpeed"].get<double>(), 0.05);
        EXPECT_EQ(track.index, jt["index"].get<int>());
        EXPECT_EQ(track.visible, 0);
        ASSERT_EQ(track.pointCount, static_cast<int>(jt["points"].size()));
        for (int i = 0; i < track.pointCount; ++i) {
            const json& jp = jt["points"][i];
            EXPECT_NEAR(track.points[i].latitude, jp["latitude"].get<double>(), 1e-6);
            EXPECT_NEAR(track.points[i].longitude, jp["longitude"].get<double>(), 1e-6);
            EXPECT_NEAR(track.points[i].speed, jp["speed"].get<double>(), 0.05);
            EXPECT_EQ(track.points[i].time, jp["time"].get<uint32_t>());
            // received marks a point that actually came in. The dropped-frame test relies on it to
            // tell a refetched point from a gap.
            EXPECT_EQ(track.points[i].received, 1);
        }
    }

    EXPECT_EQ(
        progress.Stages(),
        (std::vector<std::string>{"Версия ПО", "Получить номер Точки", "Скачать точку,всего 20",
                                  "Получить информацию по маршруту", "Скачать маршрут",
                                  "Скачать 1 маршрут, всего 2", "Скачать 2 маршрут, всего 2", "Скачать трек",
                                  "Скачать 1th трек,всего 2", "Скачать 2th трек,всего 2"}));
    // A route list comes in at most two requests: the first 16 numbers, then the rest.
    EXPECT_EQ(Requests('9'), (std::vector<std::string>{"1,1,16,", "2,1,16,", "2,17,1,"}));
    // All 20 waypoints come from a single waypoint stream request.
    EXPECT_EQ(Requests('E').size(), 1u);
}

// The simulator drops waypoint 7 and point 25 of track 1, and the synchronisation still succeeds
// by asking again for the stream that came in short.
TEST_F(SyncTest, MissingBulkFramesAreFetchedByTheNextAttempt)
{
    json state = RichHandset();
    Start(state, {"--drop-waypoint", "7", "--drop-trackpoint", "1:25"});
    ASSERT_EQ(Sync(), 0);
    // Two 'E' requests: the first stream missed waypoint 7 and the retry filled it in.
    EXPECT_EQ(Requests('E').size(), 2u);
    // The request for the empty track 2 gets no awaited answer, so the simulator may not have
    // logged it yet. Settle makes the 'F' list complete.
    Settle();
    // Track 1 is asked for twice because its last point was dropped; track 2 is asked for once.
    EXPECT_EQ(Requests('F'), (std::vector<std::string>{"1,1,", "1,1,", "2,1,"}));
    ASSERT_EQ(g_handsetStore.nWaypoints, 20);
    // Waypoint number 7 sits at index 6 and must hold the data from the retry.
    ExpectWaypointMatches(g_handsetStore.waypoints[6], state["waypoints"][6], 7);
    EXPECT_EQ(g_handsetStore.tracks[0].points[24].received, 1);
}

// Each case makes one request keep failing and checks that Synchronise gives up after a fixed
// number of sends and leaves the store cleared. The version and waypoint-count requests are sent 6
// times, the others 5.
TEST_F(SyncTest, FailuresStopAfterTheirAttemptsAndLeaveTheStoreAsItWas)
{
    struct Case {
        const char* what;
        json state;
        std::vector<std::string> options;
        char command;    // the request that is retried
        size_t requests; // how often it was sent
    } cases[] = {
        {"version number 0", {{"versionNumber", 0}}, {}, '0', 6},
        {"route list never comes", RichHandset(), {"--silent", "9"}, '9', 5},
        {"route header refused", RichHandset(), {"--refuse", "6:2"}, '6', 5},
        {"track points never complete", RichHandset(), {"--drop-trackpoint", "1:3", "--silent", "F"}, 'F', 5},
        {"waypoint count refused", RichHandset(), {"--refuse", "3:1"}, '3', 6},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // TEST_F runs SetUp once per test, so each case calls it again. The short time-out keeps
        // the many unanswered sends from costing seconds each.
        SetUp();
        TestLink().SetReadTimeout(SILENT_READ_TIMEOUT_MS);
        Start(c.state, c.options);
        EXPECT_EQ(Sync(), ERR_ABORTED);
        ExpectHandsetStoreEmpty();
        EXPECT_EQ(Requests(c.command).size(), c.requests);
        // Settles, closes the port and ends the simulator, so the next case's Start opens a fresh
        // line.
        Stop();
    }
}

// 5001 waypoints is a count the store cannot hold. The count request fails its six attempts, and
// no stream is asked for.
TEST_F(SyncTest, CountsTheStoreCannotHoldFailTheStage)
{
    json waypoints = json::array();
    for (int i = 0; i < 5001; ++i)
        waypoints.push_back(WaypointJson("W" + std::to_string(i), 1, 2));
    Start({{"waypoints", waypoints}});
    EXPECT_EQ(Sync(), ERR_ABORTED);
    EXPECT_EQ(Requests('3').size(), 6u);
    EXPECT_TRUE(Requests('E').empty());
    ExpectHandsetStoreEmpty();
}

// A few waypoints and one track of trackPoints points, or many waypoints and no track.
json StreamHandset(int waypointCount, int trackPoints)
{
    // Without trackPoints there is no "tracks" key at all. The track carries only a name, an index
    // and its points.
    json waypoints = json::array();
    for (int i = 1; i <= waypointCount; ++i)
        waypoints.push_back(WaypointJson("W" + std::to_string(i), 10 + i * 0.01, 20 - i * 0.01));
    json state = {{"versionNumber", 7}, {"versionText", "Stream"}, {"waypoints", waypoints}};
    if (trackPoints > 0)
        state["tracks"] = {{{"name", "Long"}, {"index", 1}, {"points", TrackPoints(trackPoints)}}};
    return state;
}

// Waits (bounded) until the simulator has logged a request with command c, then lets delayMs pass.
void WaitForRequest(const simtest::SimProcess& sim, char c, int delayMs)
{
    // The 60 s bound keeps a request that never comes from hanging the test; the cancel then
    // simply follows late.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto asked = [&] {
        for (const std::string& line : sim.Requests())
            if (!line.empty() && line[0] == c)
                return true;
        return false;
    };
    // Polls the simulator's log every 2 ms.
    while (!asked() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The extra delay lets part of the stream arrive, so the cancel lands in the middle of it
    // rather than before it starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
}

// Cancel in the middle of a bulk stream: the stream is left at once, the handset is told the session is
// over, and what it still sends is not taken for a reply afterwards: the next exchanges and the next
// synchronisation on the same line get their own answers.
TEST_F(SyncTest, CancelLeavesARunningStreamAndTheLineStaysUsable)
{
    // The cases differ in line speed and stream length. handsetStops selects simulators started
    // with --stop-on-request. resync is set only where a full second synchronisation finishes
    // quickly.
    struct Case {
        const char* what;
        json state;
        std::vector<std::string> options;
        char stream;       // cancelled once the simulator has this request
        bool handsetStops; // the handset drops the rest of its stream when the next request comes
        bool resync;       // a whole synchronisation follows (only where it is quick)
    } cases[] = {
        {"2000-point track at 9600 bit/s",
         StreamHandset(3, 2000),
         {"--baud", "9600", "--stop-on-request"},
         'F',
         true,
         false},
        {"2000-point track at 38400 bit/s",
         StreamHandset(3, 2000),
         {"--baud", "38400", "--stop-on-request"},
         'F',
         true,
         false},
        {"waypoint stream at 4800 bit/s",
         StreamHandset(300, 0),
         {"--baud", "4800", "--stop-on-request"},
         'E',
         true,
         false},
        {"800-point track at 115200 bit/s, then a synchronisation",
         StreamHandset(3, 800),
         {"--baud", "115200", "--stop-on-request"},
         'F',
         true,
         true},
        {"a handset that finishes its stream anyway, then a synchronisation",
         StreamHandset(3, 600),
         {"--baud", "115200"},
         'F',
         false,
         true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.options.push_back("--verbose");
        Start(c.state, c.options);
        // 0 for the waypoint-stream case, which has no track.
        const int points =
            c.state.contains("tracks") ? static_cast<int>(c.state["tracks"][0]["points"].size()) : 0;

        RecordingProgress progress;
        // Stands in for the user pressing cancel 150 ms after the stream request reached the
        // simulator.
        std::thread user([&] {
            WaitForRequest(*m_sim, c.stream, 150);
            progress.RequestCancel();
        });
        // The cancel must turn into ERR_ABORTED with the store left cleared.
        const int result = RunOnWorker([&] { return Synchronise(TestLink(), progress); });
        user.join();
        EXPECT_EQ(result, ERR_ABORTED);
        ExpectHandsetStoreEmpty();

        // The stream request once, then the end of the session and nothing else: no retry after the cancel.
        std::vector<std::string> log = m_sim->Requests();
        // Waits up to 250 × 20 ms = 5 s for the log to end with "2", the end-of-session request.
        for (int i = 0; i < 250 && (log.empty() || log.back() != "2"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            log = m_sim->Requests();
        }
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log.back(), "2");
        // The request before "2" must be the stream request itself, so nothing was sent between
        // the cancel and the end of the session.
        EXPECT_EQ(log[log.size() - 2][0], c.stream);
        EXPECT_EQ(Requests(c.stream).size(), 1u);

        // The same line answers the next requests with their own replies, not with the old stream.
        char version[64] = {};
        // GetVersion returns the version number (7) and fills the text. A leftover stream frame
        // taken as its reply would fail this.
        EXPECT_EQ(GetVersion(TestLink(), version, sizeof version), 7);
        EXPECT_STREQ(version, "Stream");
        int held = -1, spare = -1;
        // One track held when the state has a track, none otherwise.
        EXPECT_EQ(GetTrackCounts(TestLink(), held, spare), 0);
        EXPECT_EQ(held, points > 0 ? 1 : 0);
        if (c.resync) {
            // A full synchronisation on the same line must fetch every point of the track again,
            // with each point marked received.
            ASSERT_EQ(Sync(), 0);
            ASSERT_EQ(g_handsetStore.nTracks, 1);
            const Track& track = g_handsetStore.tracks[0];
            ASSERT_EQ(track.pointCount, points);
            const json& jp = c.state["tracks"][0]["points"];
            for (int i = 0; i < points; ++i) {
                ASSERT_EQ(track.points[i].received, 1) << i;
                EXPECT_NEAR(track.points[i].latitude, jp[i]["latitude"].get<double>(), 1e-6) << i;
                EXPECT_EQ(track.points[i].time, jp[i]["time"].get<uint32_t>()) << i;
            }
        }

        const simtest::SimOutcome out = Stop();
        // The simulator logs that the end-of-session request cut its stream short. This shows the
        // cancel did not read the stream to its end.
        if (c.handsetStops) {
            // The handset was still streaming when the end of the session came: the stream was not read
            // to its end.
            EXPECT_NE(out.errors.find(std::string("a new request ended the reply to '") + c.stream + "'"),
                      std::string::npos)
                << out.errors;
        }
    }
}

// No simulator is started, so the port is closed from the outset. Synchronise must fail within 2 s
// instead of waiting out time-outs.
TEST_F(SyncTest, ClosedPortFailsAtOnce)
{
    TestLink().ClosePort();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Sync(), ERR_ABORTED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ExpectHandsetStoreEmpty();
}

TEST_F(SyncTest, AFailedOrCancelledSynchronisationKeepsTheLastGoodOne)
{
    Start(RichHandset());
    ASSERT_EQ(Sync(), 0);
    // A local change made after the good synchronisation. The memcmp below shows that a failure
    // does not reset the store, not even this flag.
    g_handsetStore.waypoints[2].visible = 1; // ticked in the pane since
    // A byte-for-byte copy of the whole store, compared with memcmp after each failed attempt.
    const auto good = std::make_unique<HandsetStore>(g_handsetStore);
    const auto unchanged = [&] {
        return std::memcmp(good.get(), &g_handsetStore, sizeof(HandsetStore)) == 0;
    };
    Stop();

    TestLink().SetReadTimeout(SILENT_READ_TIMEOUT_MS);
    // The failing and cancelled runs share this simulator and this failure record.
    Start(RichHandset(), {"--silent", "7:100"});
    SyncFailure failure;
    RecordingProgress failing;
    EXPECT_EQ(RunOnWorker([&] { return Synchronise(TestLink(), failing, &failure); }), ERR_ABORTED);
    EXPECT_FALSE(failure.cancelled);
    EXPECT_TRUE(unchanged()) << "a failure in the last stage";

    RecordingProgress cancelled;
    // RecordingProgress requests the cancel at the first position report of 1 or more.
    cancelled.cancelAtPosition = 1; // inside the waypoint stream
    EXPECT_EQ(RunOnWorker([&] { return Synchronise(TestLink(), cancelled, &failure); }), ERR_ABORTED);
    // failure.cancelled tells a user's cancel apart from a line failure; the same record is reused
    // from the failing run.
    EXPECT_TRUE(failure.cancelled);
    EXPECT_TRUE(unchanged()) << "a cancel";
}

// The failure says at which stage and what went wrong there.
TEST_F(SyncTest, AFailureSaysWhatFailed)
{
    // stage is the stage text shown when the failure happened, and cause is the message shown to
    // the user.
    struct Case {
        const char* what;
        std::vector<std::string> options;
        bool closePort;
        std::string stage;
        std::string cause;
    } cases[] = {
        {"no answer to the version", {"--silent", "0"}, false, "Версия ПО", "GPS не отвечает"},
        {"a spoiled checksum",
         {"--corrupt", "3"},
         false,
         "Получить номер Точки",
         "ошибка контрольной суммы в ответе GPS"},
        {"a refused route header",
         {"--refuse", "6:2"},
         false,
         "Скачать 1 маршрут, всего 2",
         "GPS отказал (код 2)"},
        {"a route list that never comes",
         {"--silent", "9"},
         false,
         "Скачать 1 маршрут, всего 2",
         "GPS не отвечает"},
        {"a track stream that stops short",
         {"--drop-trackpoint", "1:3", "--silent", "F:100"},
         false,
         "Скачать 1th трек,всего 2",
         "GPS не отвечает"},
        {"the port closed", {}, true, "Версия ПО", "порт не открыт"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        TestLink().SetReadTimeout(SILENT_READ_TIMEOUT_MS);
        Start(RichHandset(), c.options);
        // Closing the port after Start makes the very first stage fail with "порт не открыт".
        if (c.closePort)
            TestLink().ClosePort();
        SyncFailure failure;
        RecordingProgress progress;
        EXPECT_EQ(RunOnWorker([&] { return Synchronise(TestLink(), progress, &failure); }), ERR_ABORTED);
        EXPECT_FALSE(failure.cancelled);
        EXPECT_EQ(failure.stage, c.stage);
        EXPECT_EQ(failure.cause, c.cause);
        // With the port already closed, only the simulator is stopped.
        if (c.closePort)
            m_sim->Stop();
        else
            Stop();
    }
}

// Items are the waypoints, the routes and the track points (an empty track is one item).
TEST_F(SyncTest, TheBarCountsItemsOfTheTotalTheCountsMakeKnown)
{
    // The range is 20 waypoints + 2 routes + 25 track points + 1 for the empty track = 48.
    // Positions must end exactly at 48 and never go back.
    Start(RichHandset());
    RecordingProgress progress;
    ASSERT_EQ(RunOnWorker([&] { return Synchronise(TestLink(), progress); }), 0);
    EXPECT_EQ(progress.range, 20 + 2 + 25 + 1);
    ASSERT_FALSE(progress.positions.empty());
    EXPECT_EQ(progress.positions.back(), 48);
    EXPECT_TRUE(std::is_sorted(progress.positions.begin(), progress.positions.end()));
}

// After a cancel the handset may go on with its stream; the next synchronisation says it waits for it.
TEST_F(SyncTest, ASynchronisationRightAfterACancelSaysItWaitsForTheHandset)
{
    // About 4 s of stream at 38400 bit/s; the cancel's own drain takes 1.5 s of it at most.
    const json state = StreamHandset(3, 300);
    // The cancel below leaves the simulator still streaming its 300 points.
    Start(state, {"--baud", "38400"});
    RecordingProgress first;
    // Cancels 150 ms after the track stream request reached the simulator.
    std::thread user([&] {
        WaitForRequest(*m_sim, 'F', 150);
        first.RequestCancel();
    });
    EXPECT_EQ(RunOnWorker([&] { return Synchronise(TestLink(), first); }), ERR_ABORTED);
    user.join();

    RecordingProgress second;
    // Started on the same simulator without a restart. It must first report one or more "Ожидание:
    // " stages while the old stream finishes, then succeed in full.
    ASSERT_EQ(RunOnWorker([&] { return Synchronise(TestLink(), second); }), 0);
    const std::vector<std::string> stages = second.Stages();
    ASSERT_GE(stages.size(), 2u);
    EXPECT_EQ(stages[0].rfind("Ожидание: GPS заканчивает прежнюю передачу (", 0), 0u) << stages[0];
    const auto version = std::find(stages.begin(), stages.end(), "Версия ПО");
    ASSERT_NE(version, stages.end());
    for (auto it = stages.begin(); it != version; ++it)
        EXPECT_EQ(it->rfind("Ожидание: ", 0), 0u) << *it;
    // The whole 300-point track arrives, so no leftover frame of the cancelled stream was taken
    // for a new reply.
    EXPECT_EQ(g_handsetStore.nTracks, 1);
    EXPECT_EQ(g_handsetStore.tracks[0].pointCount, 300);
}

} // namespace
