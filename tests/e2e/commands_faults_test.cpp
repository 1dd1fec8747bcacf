// The commands on a faulty line: silence, refusals, spoiled and stray frames.
#include "commands_fixture.h"

#include <chrono>

using namespace commandstest;

namespace {

TEST_F(SimCommands, SilentHandsetGivesNoData)
{
    // Request 3 is the waypoint-count query and 4 the route-count query, as the request log in the
    // read tests shows; each option spoils just the first such exchange.
    Start(SampleState(), {"--silent", "3:1", "--lose-reply", "4:1"});
    int first = -1, second = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetWaypointCounts(TestLink(), first, second), ERR_NO_DATA);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Two reads, each waiting out the time-out.
    EXPECT_GE(waited, std::chrono::milliseconds(2 * E2E_READ_TIMEOUT_MS - 50));
    EXPECT_EQ(first, -1);
    EXPECT_EQ(GetWaypointCounts(TestLink(), first, second), 0); // the retry is answered
    EXPECT_EQ(first, 3);
    EXPECT_EQ(GetRouteCounts(TestLink(), first, second), ERR_NO_DATA);
    EXPECT_EQ(GetRouteCounts(TestLink(), first, second), 0);
}

TEST_F(SimCommands, RefusalsGiveTheirStatus)
{
    // The first option answers version request 0 with status 7; the second refuses the bulk
    // waypoint request E.
    Start(SampleState(), {"--refuse", "0:7:1", "--refuse", "E:1"});
    char text[FIRMWARE_VERSION_SIZE] = "keep";
    EXPECT_EQ(GetVersion(TestLink(), text, sizeof text), -7);
    // A refusal must leave the caller's buffer untouched.
    EXPECT_STREQ(text, "keep");
    // Only the first version request is refused, so the second gets the normal answer.
    EXPECT_EQ(GetVersion(TestLink(), text, sizeof text), 215);
    auto waypoints = std::make_unique<Waypoint[]>(MAX_WAYPOINTS);
    EXPECT_EQ(DownloadWaypoints(TestLink(), waypoints.get(), 1), -1);
    // make_unique value-initialises the array, so an empty first name shows that nothing was
    // stored.
    EXPECT_EQ(waypoints[0].name[0], '\0');
}

TEST_F(SimCommands, SpoiledReplyIsDroppedAndTheRetryWorks)
{
    Start(SampleState(), {"--corrupt", "5:1"});
    int first = -1, second = -1;
    // A spoiled reply to track-count request 5 counts as no frame, not as no data; the next call
    // is answered normally.
    EXPECT_EQ(GetTrackCounts(TestLink(), first, second), ERR_NO_FRAME);
    EXPECT_EQ(GetTrackCounts(TestLink(), first, second), 0);
    EXPECT_EQ(first, 2);
}

TEST_F(SimCommands, SpoiledFramesInABulkStreamAreSkipped)
{
    Start(SampleState(), {"--corrupt-every", "2"});
    auto waypoints = std::make_unique<Waypoint[]>(MAX_WAYPOINTS);
    EXPECT_EQ(DownloadWaypoints(TestLink(), waypoints.get(), 1), 0);
    // Frames 1 and 3 pass; frame 2 fails its checksum.
    EXPECT_STREQ(waypoints[2].name, "CAMP");
    // The entry for the dropped frame keeps its zeroed name.
    EXPECT_EQ(waypoints[1].name[0], '\0');
}

TEST_F(SimCommands, NoiseBeforeEveryReplyFrame)
{
    Start(SampleState(), {"--garbage", "37"});
    char text[FIRMWARE_VERSION_SIZE];
    // Noise before each frame must be skipped by the single-reply path, the route header path and
    // the bulk stream path alike.
    EXPECT_EQ(GetVersion(TestLink(), text, sizeof text), 215);
    auto route = std::make_unique<Route>();
    EXPECT_EQ(GetRouteHeader(TestLink(), 1, *route), 0);
    EXPECT_STREQ(route->name, "TO WORK");
    auto waypoints = std::make_unique<Waypoint[]>(MAX_WAYPOINTS);
    EXPECT_EQ(DownloadWaypoints(TestLink(), waypoints.get(), 1), 0);
    EXPECT_STREQ(waypoints[2].name, "CAMP");
}

TEST_F(SimCommands, LateDuplicateIsSkippedByTheNextExchange)
{
    Start(SampleState(), {"--late-duplicate", "3:1"});
    int first = -1, second = -1;
    EXPECT_EQ(GetWaypointCounts(TestLink(), first, second), 0);
    // The stray '3' reply comes first; it is consumed and the exchange takes its own reply behind it.
    EXPECT_EQ(GetRouteCounts(TestLink(), first, second), 0);
    EXPECT_EQ(first, 2);
}

TEST_F(SimCommands, ReplyChecksumCarriesBit15)
{
    // 150 Cyrillic letters push the reply's byte sum past 0x7FFF.
    json state = SampleState();
    std::string longText;
    for (int i = 0; i < 150; ++i)
        longText += "Я";
    state["versionText"] = longText;
    {
        Start(state, {"--no-mask"});
        char text[FIRMWARE_VERSION_SIZE];
        EXPECT_EQ(GetVersion(TestLink(), text, sizeof text), 215);
        // Each "Я" is one byte in the received Windows-1251 text but two bytes in UTF-8, so the
        // FIRMWARE_VERSION_SIZE-1 letters that fit become 2*(FIRMWARE_VERSION_SIZE-1) UTF-8 bytes.
        EXPECT_EQ(Utf8(text), longText.substr(0, 2 * (FIRMWARE_VERSION_SIZE - 1)));
        // Stopping closes the shared link's port before the second Start opens it on a fresh
        // simulator.
        Stop();
    }
    // A handset that masks bit 15, as requests do, fails the reply check.
    Start(state);
    char text[FIRMWARE_VERSION_SIZE];
    EXPECT_EQ(GetVersion(TestLink(), text, sizeof text), ERR_NO_FRAME);
}

TEST_F(SimCommands, ClosedPortFailsAtOnce)
{
    Start(SampleState());
    TestLink().ClosePort();
    const auto start = std::chrono::steady_clock::now();
    char text[FIRMWARE_VERSION_SIZE];
    EXPECT_EQ(GetVersion(TestLink(), text, sizeof text), ERR_NO_DATA);
    auto waypoints = std::make_unique<Waypoint[]>(4);
    // The 100 ms bound below shows that neither call waits out the read time-out on a closed port.
    EXPECT_EQ(DownloadWaypoints(TestLink(), waypoints.get(), 1, 4), 0); // nothing came: nothing stored
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    simtest::SimOutcome out = Stop();
    // The simulator never received a byte.
    EXPECT_TRUE(out.requests.empty());
}

} // namespace
