// Synchronisation and upload over lines as they are: every offered speed, a handset that pauses in the
// middle of a stream, and replies that come late or twice.
#include "e2e/procedures_support.h"
#include "link/synchronise.h"
#include "link/track_upload.h"

#include <cstring>
#include <map>

namespace {

using namespace proctest;
using nlohmann::json;

// Small enough to stay quick at 4800 bit/s, big enough that no stream fits in one read time-out there:
// 30 waypoints, a route of 17 points (two list requests) and one of 3, a track of 60 points and an
// empty one.
json LineHandset()
{
    json waypoints = json::array();
    for (int i = 1; i <= 30; ++i)
        waypoints.push_back(WaypointJson("WP" + std::to_string(i), 50.0 + i * 0.01, 30.0 - i * 0.02, 10 + i));
    json r17 = json::array();
    for (int k = 0; k < 17; ++k)
        r17.push_back(1 + (k * 7) % 30);
    return {
        {"versionNumber", 5},
        {"versionText", "Line"},
        {"waypoints", waypoints},
        {"routes", {{{"name", "Long"}, {"points", r17}}, {{"name", "Short"}, {"points", {3, 2, 1}}}}},
        {"tracks",
         {{{"name", "Walk"}, {"points", TrackPoints(60)}}, {{"name", "None"}, {"points", json::array()}}}}};
}

int Sync()
{
    RecordingProgress progress;
    return RunOnWorker([&] { return Synchronise(TestLink(), progress); });
}

// Everything of LineHandset arrived, in place.
void ExpectLineHandsetComplete()
{
    const HandsetStore& h = g_handsetStore;
    ASSERT_EQ(h.nWaypoints, 30);
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(std::string(h.waypoints[i].name), "WP" + std::to_string(i + 1));
    ASSERT_EQ(h.nRoutes, 2);
    ASSERT_EQ(h.routes[0].pointCount, 17);
    for (int k = 0; k < 17; ++k)
        EXPECT_EQ(std::string(h.routes[0].points[k].name), "WP" + std::to_string(1 + (k * 7) % 30));
    EXPECT_STREQ(h.routes[1].points[2].name, "WP1");
    ASSERT_EQ(h.nTracks, 2);
    ASSERT_EQ(h.tracks[0].pointCount, 60);
    for (int i = 0; i < 60; ++i)
        EXPECT_NEAR(h.tracks[0].points[i].latitude, 10.0 + i * 0.001, 1e-6);
    EXPECT_EQ(h.tracks[1].pointCount, 0);
}

// Requests per command character.
std::map<char, int> CountRequests(const std::vector<std::string>& log)
{
    std::map<char, int> counts;
    for (const std::string& line : log)
        if (!line.empty())
            ++counts[line[0]];
    return counts;
}

class LineTest : public SimTest {};

TEST_F(LineTest, SynchronisationAtEveryOfferedSpeed)
{
    for (int baud : {4800, 9600, 19200, 38400}) {
        SCOPED_TRACE(std::to_string(baud) + " bit/s");
        ClearAllStores();
        Start(LineHandset(), {"--baud", std::to_string(baud)});
        ASSERT_EQ(Sync(), 0);
        ExpectLineHandsetComplete();
        // Every stream is taken whole the first time: no retry.
        EXPECT_EQ(Requests('E').size(), 1u);
        Settle();
        EXPECT_EQ(Requests('F'), (std::vector<std::string>{"1,1,", "2,1,"}));
        Stop();
    }
}

TEST_F(LineTest, HandsetThatPausesMidStreamIsNotCutShort)
{
    // Silences of 600 ms inside the streams, shorter than the 1 s read time-out of these tests.
    Start(LineHandset(), {"--baud", "38400", "--pause-every", "7:600"});
    ASSERT_EQ(Sync(), 0);
    ExpectLineHandsetComplete();
    EXPECT_EQ(Requests('E').size(), 1u);
    Settle();
    EXPECT_EQ(Requests('F').size(), 2u);
}

TEST_F(LineTest, StreamMissingAnItemWaitsForSilenceAndTheRetryFillsIt)
{
    Start(LineHandset(), {"--baud", "19200", "--drop-waypoint", "30", "--drop-trackpoint", "1:60"});
    ASSERT_EQ(Sync(), 0);
    ExpectLineHandsetComplete();
    EXPECT_EQ(Requests('E').size(), 2u);
    Settle();
    EXPECT_EQ(Requests('F'), (std::vector<std::string>{"1,1,", "1,1,", "2,1,"}));
}

TEST_F(LineTest, HandsetAnsweringARequestAfterTheTimeOutStillSynchronises)
{
    // The first route header comes only after the PC gave up and asked again, right before the second
    // answer: the stale answer and the new one arrive back to back.
    Start(LineHandset(), {"--late-reply", "6:1", "--late-delay", "2500"});
    ASSERT_EQ(Sync(), 0);
    ExpectLineHandsetComplete();
    EXPECT_EQ(Requests('6'), (std::vector<std::string>{"1,", "1,", "2,"}));
    // The answer left over costs the list request behind it one retry at most.
    EXPECT_LE(Requests('9').size(), 2u + 2u + 1u);
}

TEST_F(LineTest, LateDuplicateOfAnyReplyCostsAtMostOneRetry)
{
    Start(LineHandset());
    ASSERT_EQ(Sync(), 0);
    const std::map<char, int> baseline = CountRequests(Stop().requests);

    // The extra requests one retry of each exchange may cost: a route list attempt is two requests.
    const std::map<char, int> retry = {{'0', 1}, {'3', 1}, {'E', 1}, {'4', 1}, {'6', 1},
                                       {'9', 2}, {'5', 1}, {'7', 1}, {'F', 1}};
    for (const auto& [command, extra] : retry) {
        for (const char* delay : {"0", "50"}) {
            SCOPED_TRACE(std::string("late duplicate of '") + command + "' after " + delay + " ms");
            ClearAllStores();
            Start(LineHandset(), {"--late-duplicate", std::string(1, command) + ":1", "--late-delay", delay});
            ASSERT_EQ(Sync(), 0);
            ExpectLineHandsetComplete();
            const std::map<char, int> counts = CountRequests(Stop().requests);
            int added = 0;
            for (const auto& [c, n] : counts)
                added += n - (baseline.count(c) ? baseline.at(c) : 0);
            EXPECT_LE(added, extra);
        }
    }
}

TEST_F(LineTest, HandsetThatRepeatsEveryRouteReplyCanBeSynchronised)
{
    Start(LineHandset(), {"--late-duplicate", "6", "--late-duplicate", "9"});
    ASSERT_EQ(Sync(), 0);
    ExpectLineHandsetComplete();
}

TEST_F(LineTest, RoutePointNamingAWaypointBeyondTheDownloadedOnesStaysEmpty)
{
    Start({{"waypoints", {WaypointJson("A", 1, 2), WaypointJson("B", 3, 4)}},
           {"routes", {{{"name", "Odd"}, {"points", {2, 9, 1}}}}}});
    ASSERT_EQ(Sync(), 0);
    const Route& r = g_handsetStore.routes[0];
    ASSERT_EQ(g_handsetStore.nRoutes, 1);
    ASSERT_EQ(r.pointCount, 3);
    EXPECT_STREQ(r.points[0].name, "B");
    EXPECT_STREQ(r.points[1].name, "");
    EXPECT_EQ(r.points[1].latitude, 0.0);
    EXPECT_STREQ(r.points[2].name, "A");
}

class LineUploadTest : public SimTest {
  protected:
    int Upload(Track& track)
    {
        RecordingProgress progress;
        return RunOnWorker([&] { return UploadTrack(TestLink(), &track, progress); });
    }
    static Track Seven()
    {
        Track t{};
        std::strcpy(t.name, "Seven");
        t.pointCount = 7;
        for (int i = 0; i < 7; ++i) {
            t.points[i].latitude = 40.0 + i;
            t.points[i].longitude = 20.0 + i;
            t.points[i].speed = i;
        }
        return t;
    }
};

TEST_F(LineUploadTest, LateDuplicateOfAnyReplyCostsAtMostOneRetry)
{
    for (int baud : {4800, 38400}) {
        for (const char* command : {"@", "A"}) {
            SCOPED_TRACE(std::string("late duplicate of '") + command + "' at " + std::to_string(baud));
            ClearAllStores();
            Start(json::object(),
                  {"--baud", std::to_string(baud), "--late-duplicate", std::string(command) + ":1"});
            static Track track;
            track = Seven();
            ASSERT_EQ(Upload(track), 0);
            const simtest::SimOutcome out = Stop();
            const std::map<char, int> counts = CountRequests(out.requests);
            EXPECT_EQ(counts.count('@') ? counts.at('@') : 0, 1);
            EXPECT_LE(counts.count('A') ? counts.at('A') : 0, 3 + 1);
            EXPECT_EQ(counts.count('B'), 0u);
            ASSERT_EQ(out.state["tracks"].size(), 1u);
            const json& points = out.state["tracks"][0]["points"];
            ASSERT_EQ(points.size(), 7u);
            for (int i = 0; i < 7; ++i)
                EXPECT_NEAR(points[i]["latitude"].get<double>(), 40.0 + i, 1e-6);
        }
    }
}

TEST_F(LineUploadTest, HandsetThatRepeatsEveryPointReplyGetsEveryPointOnce)
{
    Start(json::object(), {"--late-duplicate", "A"});
    static Track track;
    track = Seven();
    ASSERT_EQ(Upload(track), 0);
    const simtest::SimOutcome out = Stop();
    EXPECT_EQ(CountRequests(out.requests)['A'], 3);
    ASSERT_EQ(out.state["tracks"].size(), 1u);
    EXPECT_EQ(out.state["tracks"][0]["points"].size(), 7u);
}

} // namespace
