// Writing commands against the simulated handset: what the handset holds afterwards.
#include "commands_fixture.h"

#include <cstring>

using namespace commandstest;

namespace {

Waypoint MakeWaypoint(const std::string& name, double lat, double lon, float alt, int symbol)
{
    Waypoint w{};
    std::strncpy(w.name, name.c_str(), NAME_SIZE - 1);
    w.latitude = lat;
    w.longitude = lon;
    w.altitude = alt;
    w.symbol = symbol;
    return w;
}

TEST_F(SimCommands, WriteWaypointNewAndOverwrite)
{
    Start(SampleState());
    // Handset number 0 asks for a new waypoint. The return is the number the handset gives it, 4,
    // and it lands in w[3] after the three sample waypoints. The name goes out in CP1251 and reads
    // back from the simulator state as the original text.
    EXPECT_EQ(WriteWaypoint(TestLink(), MakeWaypoint(ToCp1251("РЕКА"), -45.123456, 170.654321, 12.25f, 9), 0),
              4);
    // Overwriting number 2 returns that number and replaces the record in w[1]: handset numbers
    // count from 1 while state indices count from 0.
    EXPECT_EQ(WriteWaypoint(TestLink(), MakeWaypoint("BRIDGE", 10.5, -20.5, 0.0f, 1), 2), 2);
    EXPECT_EQ(WriteWaypoint(TestLink(), MakeWaypoint("NOWHERE", 0, 0, 0, 0), 9), -2); // no waypoint 9

    simtest::SimOutcome out = Stop();
    const json& w = out.state["waypoints"];
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[3]["name"], "РЕКА");
    EXPECT_DOUBLE_EQ(w[3]["latitude"].get<double>(), -45.123456);
    EXPECT_DOUBLE_EQ(w[3]["longitude"].get<double>(), 170.654321);
    EXPECT_DOUBLE_EQ(w[3]["altitude"].get<double>(), 12.2); // one decimal on the wire
    EXPECT_EQ(w[3]["symbol"], 9);
    // MakeWaypoint leaves time at zero, and the simulator stores the zero as sent.
    EXPECT_EQ(w[3]["time"], 0);
    EXPECT_EQ(w[1]["name"], "BRIDGE");
    EXPECT_EQ(w[0]["name"], "ДОМ");
    EXPECT_EQ(out.state["waypointFree"], 496);
}

TEST_F(SimCommands, CreateTrackAndWriteItsPoints)
{
    Start(SampleState());
    auto track = std::make_unique<Track>();
    std::strcpy(track->name, "UPLOADED");
    track->startTime = 0x159EC7AD;
    track->endTime = 0x159EC900;
    // 321.25 goes out with one decimal as 321.2, as the state check and the '@' request below
    // show.
    track->distance = 321.25;
    track->pointCount = 7;
    track->maxSpeed = 4.5;
    for (int i = 0; i < 7; ++i)
        track->points[i] = TrackPoint{50.0 + i * 0.001, 30.0 - i * 0.001, i * 0.5, 0, 0};

    // CreateTrack sends only the header ('@' request) and returns the handset's number for the new
    // track. It becomes tracks[2] in the final state.
    const int h = CreateTrack(TestLink(), *track);
    EXPECT_EQ(h, 3);
    // Arguments after the track number are the 1-based number of the first point and the count.
    // The return is how many points the handset took.
    EXPECT_EQ(WriteTrackPoints(TestLink(), h, 1, 3, track->points), 3);
    EXPECT_EQ(WriteTrackPoints(TestLink(), h, 4, 3, track->points + 3), 3);
    EXPECT_EQ(WriteTrackPoints(TestLink(), h, 7, 1, track->points + 6), 1);
    // Seven points are held, so a write starting at 9 would skip point 8.
    EXPECT_EQ(WriteTrackPoints(TestLink(), h, 9, 1, track->points), -4); // would leave a gap
    EXPECT_EQ(WriteTrackPoints(TestLink(), 9, 1, 1, track->points), -2); // no such track

    simtest::SimOutcome out = Stop();
    const json& t = out.state["tracks"][2];
    EXPECT_EQ(t["name"], "UPLOADED");
    EXPECT_EQ(t["startTime"], 0x159EC7AD);
    EXPECT_EQ(t["endTime"], 0x159EC900);
    EXPECT_DOUBLE_EQ(t["distance"].get<double>(), 321.2);
    EXPECT_DOUBLE_EQ(t["maxSpeed"].get<double>(), 4.5);
    ASSERT_EQ(t["points"].size(), 7u);
    for (int i = 0; i < 7; ++i) {
        EXPECT_DOUBLE_EQ(t["points"][i]["latitude"].get<double>(), 50.0 + i * 0.001) << i;
        EXPECT_DOUBLE_EQ(t["points"][i]["longitude"].get<double>(), 30.0 - i * 0.001) << i;
        EXPECT_DOUBLE_EQ(t["points"][i]["speed"].get<double>(), i * 0.5) << i;
    }
    EXPECT_EQ(out.requests[0], "@ UPLOADED,159ec7ad,159ec900,321.2,7,4.5,");
    // Each 'A' request carries track number, first point number, then latitude and longitude with
    // six decimals and speed with one decimal for each point.
    EXPECT_EQ(out.requests[1],
              "A 3,1,50.000000,30.000000,0.0,50.001000,29.999000,0.5,50.002000,29.998000,1.0,");
}

TEST_F(SimCommands, HandsetThatAcceptsOnePointAtATime)
{
    // The option makes the simulated handset take one point per request. The caller must resume
    // from the next point number with the next record, as the second call does.
    Start(SampleState(), {"--accept-points", "1"});
    TrackPoint points[3] = {{1, 2, 3, 0, 0}, {4, 5, 6, 0, 0}, {7, 8, 9, 0, 0}};
    EXPECT_EQ(WriteTrackPoints(TestLink(), 2, 1, 3, points), 1);
    EXPECT_EQ(WriteTrackPoints(TestLink(), 2, 2, 2, points + 1), 1);
    simtest::SimOutcome out = Stop();
    ASSERT_EQ(out.state["tracks"][1]["points"].size(), 2u);
    EXPECT_DOUBLE_EQ(out.state["tracks"][1]["points"][1]["latitude"].get<double>(), 4.0);
}

TEST_F(SimCommands, DeleteItems)
{
    Start(SampleState());
    // DeleteItem sends "B kind,number,", with kinds 1, 2 and 3 for waypoint, route and track.
    // Deleting waypoint 2 moves CAMP from the third slot to the second.
    EXPECT_EQ(DeleteItem(TestLink(), ITEM_WAYPOINT, 2), 0);
    EXPECT_EQ(DeleteItem(TestLink(), ITEM_ROUTE, 5), -2);
    // Number 0 removes every track, leaving the list empty.
    EXPECT_EQ(DeleteItem(TestLink(), ITEM_TRACK, 0), 0);
    simtest::SimOutcome out = Stop();
    EXPECT_EQ(out.state["waypoints"].size(), 2u);
    EXPECT_EQ(out.state["waypoints"][1]["name"], "CAMP");
    EXPECT_EQ(out.state["routes"].size(), 2u);
    EXPECT_EQ(out.state["tracks"].size(), 0u);
    EXPECT_EQ(out.requests, (std::vector<std::string>{"B 1,2,", "B 2,5,", "B 3,0,"}));
}

} // namespace
