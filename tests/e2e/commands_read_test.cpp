// Reading commands against the simulated handset.
#include "commands_fixture.h"

#include <cstring>

using namespace commandstest;

namespace {

TEST_F(SimCommands, VersionCountsAndEndSession)
{
    Start(SampleState());
    char text[FIRMWARE_VERSION_SIZE];
    EXPECT_EQ(GetVersion(TestLink(), text, sizeof text), 215);
    EXPECT_EQ(Utf8(text), "Навигатор 2.15");

    int first = -1, second = -1;
    EXPECT_EQ(GetWaypointCounts(TestLink(), first, second), 0);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, 497);
    EXPECT_EQ(GetRouteCounts(TestLink(), first, second), 0);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 18);
    EXPECT_EQ(GetTrackCounts(TestLink(), first, second), 0);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 48);
    // Ending the session returns 0 and sends request 2, the last entry in the log below.
    EXPECT_EQ(EndSession(TestLink()), 0);

    simtest::SimOutcome out = Stop();
    // Each command sends exactly one request, in call order: version 0, counts 3, 4 and 5, end
    // session 2.
    EXPECT_EQ(out.requests, (std::vector<std::string>{"0", "3", "4", "5", "2"}));
}

TEST_F(SimCommands, RouteHeadersAndWaypointNumbers)
{
    Start(SampleState());
    auto route = std::make_unique<Route>();
    // Set beforehand so the 0 below proves the header overwrites the field.
    route->visible = 1;
    EXPECT_EQ(GetRouteHeader(TestLink(), 2, *route), 0);
    EXPECT_STREQ(route->name, "LOOP");
    EXPECT_EQ(route->pointCount, 17);
    EXPECT_EQ(route->index, 8);
    EXPECT_EQ(route->visible, 0);

    // Seventeen numbers come in two requests: sixteen, then one from 17 on.
    int numbers[MAX_ROUTE_POINTS];
    // The -1 fill shows where writing stopped: slot 17 must stay untouched after 16 + 1 numbers.
    std::fill(std::begin(numbers), std::end(numbers), -1);
    EXPECT_EQ(GetRouteWaypointNumbers(TestLink(), 2, 1, 16, numbers, MAX_ROUTE_POINTS), 0);
    // The second call starts at point 17 and writes through numbers + 16, with the capacity
    // reduced to match.
    EXPECT_EQ(GetRouteWaypointNumbers(TestLink(), 2, 17, 1, numbers + 16, MAX_ROUTE_POINTS - 16), 0);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(numbers[i], 1 + i % 3) << "point " << i + 1;
    EXPECT_EQ(numbers[17], -1);

    // A missing route gives -2 and leaves the previous header in place.
    EXPECT_EQ(GetRouteHeader(TestLink(), 3, *route), -2); // no such route
    EXPECT_STREQ(route->name, "LOOP");

    simtest::SimOutcome out = Stop();
    // Each request is the command letter followed by its numbers, each followed by a comma.
    EXPECT_EQ(out.requests, (std::vector<std::string>{"6 2,", "9 2,1,16,", "9 2,17,1,", "6 3,"}));
}

TEST_F(SimCommands, TrackHeader)
{
    Start(SampleState());
    auto track = std::make_unique<Track>();
    EXPECT_EQ(GetTrackHeader(TestLink(), 1, *track), 0);
    EXPECT_STREQ(track->name, "MORNING");
    EXPECT_EQ(track->startTime, 0x159EC7ADu);
    EXPECT_EQ(track->endTime, 0x159EC800u);
    EXPECT_DOUBLE_EQ(track->distance, 1234.5);
    EXPECT_EQ(track->pointCount, 3);
    EXPECT_DOUBLE_EQ(track->maxSpeed, 3.5);
    EXPECT_EQ(track->index, 1);
    // A track with no points still returns a header, with pointCount 0.
    EXPECT_EQ(GetTrackHeader(TestLink(), 2, *track), 0);
    EXPECT_STREQ(track->name, "EMPTY");
    EXPECT_EQ(track->pointCount, 0);
}

TEST_F(SimCommands, BulkWaypoints)
{
    Start(SampleState());
    auto waypoints = std::make_unique<Waypoint[]>(MAX_WAYPOINTS);
    // One "E 1," request streams every waypoint; entries are filled at index - 1, so handset index
    // 1 lands in slot 0.
    EXPECT_EQ(DownloadWaypoints(TestLink(), waypoints.get(), 1), 0);
    EXPECT_EQ(Utf8(waypoints[0].name), "ДОМ");
    EXPECT_DOUBLE_EQ(waypoints[0].latitude, 55.751244);
    EXPECT_DOUBLE_EQ(waypoints[0].longitude, 37.618423);
    EXPECT_FLOAT_EQ(waypoints[0].altitude, 156.5f);
    EXPECT_EQ(waypoints[0].symbol, 3);
    EXPECT_EQ(waypoints[0].time, 0x159EC7ADu);
    EXPECT_EQ(waypoints[0].index, 1);
    EXPECT_STREQ(waypoints[1].name, "WORK");
    EXPECT_DOUBLE_EQ(waypoints[1].longitude, -70.25);
    EXPECT_STREQ(waypoints[2].name, "CAMP");
    EXPECT_EQ(waypoints[2].index, 3);
    // Only three waypoints exist, so slot 3 keeps its zeroed name.
    EXPECT_EQ(waypoints[3].name[0], '\0');

    simtest::SimOutcome out = Stop();
    EXPECT_EQ(out.requests, (std::vector<std::string>{"E 1,"}));
}

TEST_F(SimCommands, BulkTrackPoints)
{
    Start(SampleState());
    auto track = std::make_unique<Track>();
    // The 1,1 here becomes "F 1,1," on the wire; received marks each slot the stream filled.
    EXPECT_EQ(DownloadTrackPoints(TestLink(), 1, 1, track->points), 0);
    EXPECT_DOUBLE_EQ(track->points[0].latitude, 55.5);
    EXPECT_DOUBLE_EQ(track->points[0].longitude, 37.25);
    EXPECT_DOUBLE_EQ(track->points[0].speed, 1.5);
    EXPECT_EQ(track->points[0].time, 0x159EC7ADu);
    EXPECT_DOUBLE_EQ(track->points[2].latitude, 55.7);
    EXPECT_EQ(track->points[2].time, 0x159EC7AFu);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(track->points[i].received, 1);
    // The flag distinguishes a filled slot from the zeroed rest of the array.
    EXPECT_EQ(track->points[3].received, 0);

    simtest::SimOutcome out = Stop();
    EXPECT_EQ(out.requests, (std::vector<std::string>{"F 1,1,"}));
}

TEST_F(SimCommands, RepeatedBulkDownloadsFillWhatTheFirstMissed)
{
    // The options drop the stream frame of waypoint 2 and of point 3 of track 1, each only on the
    // first download.
    Start(SampleState(), {"--drop-waypoint", "2", "--drop-trackpoint", "1:3"});
    auto waypoints = std::make_unique<Waypoint[]>(MAX_WAYPOINTS);
    EXPECT_EQ(DownloadWaypoints(TestLink(), waypoints.get(), 1), 0);
    EXPECT_STREQ(waypoints[2].name, "CAMP");
    EXPECT_EQ(waypoints[1].name[0], '\0');
    // The second download into the same array fills slot 1 and leaves the others as they were.
    EXPECT_EQ(DownloadWaypoints(TestLink(), waypoints.get(), 1), 0);
    EXPECT_STREQ(waypoints[1].name, "WORK");

    auto track = std::make_unique<Track>();
    EXPECT_EQ(DownloadTrackPoints(TestLink(), 1, 1, track->points), 0);
    // Point 3 is slot 2.
    EXPECT_EQ(track->points[2].received, 0);
    EXPECT_EQ(DownloadTrackPoints(TestLink(), 1, 1, track->points), 0);
    EXPECT_EQ(track->points[2].received, 1);
}

TEST_F(SimCommands, PacedLineAtTheRealTimeOut)
{
    // 38400 bit/s and the line's own 2000 ms time-out: the stream comes in one read window.
    json state = SampleState();
    for (int i = 0; i < 60; ++i)
        state["waypoints"].push_back({{"name", "P" + std::to_string(i)},
                                      {"latitude", 10.0 + i},
                                      {"longitude", 20.0},
                                      {"altitude", 1.0},
                                      {"symbol", 0},
                                      {"time", 0}});
    // The full 2000 ms port time-out is used here instead of the test's 500 ms one.
    Start(state, {"--baud", "38400"}, PORT_READ_TIMEOUT_MS);
    char text[FIRMWARE_VERSION_SIZE];
    EXPECT_EQ(GetVersion(TestLink(), text, sizeof text), 215);
    auto waypoints = std::make_unique<Waypoint[]>(MAX_WAYPOINTS);
    EXPECT_EQ(DownloadWaypoints(TestLink(), waypoints.get(), 1), 0);
    // 3 sample waypoints plus 60 added make 63, numbered 1 to 63 with none lost.
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(waypoints[i].index, i + 1);
    // The last added name, P59, must land in slot 62.
    EXPECT_STREQ(waypoints[62].name, "P59");
}

} // namespace
