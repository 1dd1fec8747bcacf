// The simulator's answers to each command and the memory it keeps, seen from a bare client on the pty.
#include "tests/e2e/sim_fixture.h"

#include <gtest/gtest.h>

using nlohmann::json;
using simtest::RawReply;
using simtest::SimOutcome;
using simtest::SimProcess;
using simtest::SimRawClient;

namespace {

// Three waypoints (one with a Cyrillic name), two routes, two tracks.
json SampleState()
{
    // A fresh object is built on every call, so a test can change its copy before starting a
    // simulator. "Walk" has an index of its own, while "Long" and "Empty" have none. "Long" has 19
    // points, more than the 16 asked for in one route-numbers request, so its point list needs
    // more than one request.
    return json::parse(R"({
      "versionNumber": 312, "versionText": "GPS-12 v3.12",
      "waypoints": [
        {"name": "Дом", "latitude": 55.75, "longitude": 37.6, "altitude": 150.5, "symbol": 3, "time": 362727341},
        {"name": "CAMP", "latitude": -33.5, "longitude": -70.25, "altitude": 0, "symbol": 0, "time": 0},
        {"name": "PEAK", "latitude": 46.5, "longitude": 8.0, "altitude": 4000, "symbol": 12, "time": 1}
      ],
      "routes": [
        {"name": "Walk", "index": 7, "points": [1, 2, 3, 2]},
        {"name": "Long", "points": [1,2,3,1,2,3,1,2,3,1,2,3,1,2,3,1,2,3,1]}
      ],
      "tracks": [
        {"name": "Morning", "startTime": 362727341, "endTime": 362731000, "distance": 1234.5,
         "maxSpeed": 3.5, "index": 4, "points": [
           {"latitude": 1.5, "longitude": 2.5, "speed": 0.5, "time": 362727341},
           {"latitude": 1.6, "longitude": 2.6, "speed": 1.0, "time": 362727342}]},
        {"name": "Empty", "points": []}
      ],
      "waypointFree": 488, "routeFree": 18, "trackFree": 8
    })");
}

// One row of the table below: the command character and its comma-terminated request fields, the
// expected status, and the reply fields, which are compared only when the status is '0'.
struct Exchange {
    const char* what;
    char command;
    std::string fields;
    char status;
    std::string replyFields;
};

// Every row goes to the same simulator in order, so the rows stay correct only while none of them
// changes the memory. End session ('2') does not stop the rows after it from being answered.
TEST(SimHandset, SingleRepliesCarryTheStateAndRefuseWhatIsNotThere)
{
    // Worked rows: '6' "1," gives the name, 4 points and the route's own index 7. "Long" has no
    // index, so it reports its number 2. '9' takes route, first point and count, echoes route and
    // first, then the points. "1,3,10," asks for 10 from point 3 of a 4-point route and gets only
    // 3,2. Track times come back as 8 upper-case hex digits, so 362727341 becomes 159EC7AD. The
    // empty track gets zeros and its number 2 as index.
    const Exchange cases[] = {
        {"version number and text", '0', "", '0', "312,GPS-12 v3.12,"},
        {"end session", '2', "", '0', ""},
        {"waypoint counts", '3', "", '0', "3,488,"},
        {"route counts", '4', "", '0', "2,18,"},
        {"track counts", '5', "", '0', "2,8,"},
        {"route header with its own index", '6', "1,", '0', "Walk,4,7,"},
        {"route header index defaults to the number", '6', "2,", '0', "Long,19,2,"},
        {"route 0 does not exist", '6', "0,", '2', ""},
        {"route past the end", '6', "3,", '2', ""},
        {"route number not a number", '6', "x,", '1', ""},
        {"route number missing", '6', "", '1', ""},
        {"route numbers, all of a short route", '9', "1,1,4,", '0', "1,1,1,2,3,2,"},
        {"route numbers, the first 16", '9', "2,1,16,", '0', "2,1,1,2,3,1,2,3,1,2,3,1,2,3,1,2,3,1,"},
        {"route numbers, the rest from 17", '9', "2,17,3,", '0', "2,17,2,3,1,"},
        {"route numbers past the end are not sent", '9', "1,3,10,", '0', "1,3,3,2,"},
        {"route numbers of an unknown route", '9', "5,1,4,", '2', ""},
        {"route numbers from 0", '9', "1,0,4,", '1', ""},
        {"track header, hex times upper case", '7', "1,", '0', "Morning,159EC7AD,159ED5F8,1234.5,2,3.5,4,"},
        {"track header of an empty track", '7', "2,", '0', "Empty,00000000,00000000,0.0,0,0.0,2,"},
        {"track past the end", '7', "3,", '2', ""},
        {"unknown command", 'Z', "1,", '1', ""},
        {"unused command character", '8', "", '1', ""},
    };
    SimProcess sim(SampleState());
    SimRawClient client(sim.Path());
    for (const Exchange& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<RawReply> r = client.Ask(c.command, c.fields);
        // ASSERT and not EXPECT, because the lines that follow dereference r.
        ASSERT_TRUE(r.has_value());
        // Every reply carries the same message byte, whatever the command.
        EXPECT_EQ(r->message, 0xB5);
        EXPECT_EQ(r->command, c.command);
        EXPECT_EQ(r->status, c.status);
        EXPECT_TRUE(r->checksumOk);
        // The fields of a refused reply are not checked here, only its status.
        if (c.status == '0') {
            EXPECT_EQ(r->fields, c.replyFields);
        }
    }
}

TEST(SimHandset, EmptyStateIsAnEmptyHandsetWithRoomLeft)
{
    // With no keys at all, the simulator starts empty and assumes room for 500 waypoints, 20
    // routes and 20 tracks.
    SimProcess sim(json::object());
    SimRawClient client(sim.Path());
    EXPECT_EQ(client.Ask('3')->fields, "0,500,");
    EXPECT_EQ(client.Ask('4')->fields, "0,20,");
    EXPECT_EQ(client.Ask('5')->fields, "0,20,");
    // Only a positive version number is required, not a particular value.
    EXPECT_GT(std::atoi(client.Ask('0')->fields.c_str()), 0);
    // With nothing to send, the waypoint stream produces no frame at all, not even a status frame.
    // A 300 ms silence stands for "nothing came".
    client.Send('E', "1,");
    EXPECT_TRUE(client.ReadFramesUntilQuiet(300).empty());

    // The dump writes the assumed defaults out explicitly, as empty arrays and a free count of
    // 500.
    SimOutcome out = sim.Stop();
    EXPECT_EQ(out.exitStatus, 0);
    EXPECT_EQ(out.state["waypoints"], json::array());
    EXPECT_EQ(out.state["routes"], json::array());
    EXPECT_EQ(out.state["tracks"], json::array());
    EXPECT_EQ(out.state["waypointFree"], 500);
}

TEST(SimHandset, WaypointStreamSendsEveryWaypointWithItsNumber)
{
    // Each frame ends with the waypoint's number. Coordinates have six decimals, altitude one, and
    // the time is 8 upper-case hex digits.
    SimProcess sim(SampleState());
    SimRawClient client(sim.Path());
    client.Send('E', "1,");
    std::vector<RawReply> frames = client.ReadFramesUntilQuiet();
    ASSERT_EQ(frames.size(), 3u);
    for (const RawReply& f : frames) {
        EXPECT_EQ(f.command, 'E');
        EXPECT_EQ(f.status, '0');
        EXPECT_TRUE(f.checksumOk);
    }
    // The name goes out in Windows-1251: Д о м = C4 EE EC.
    EXPECT_EQ(frames[0].fields, std::string("\xC4\xEE\xEC") + ",55.750000,37.600000,150.5,3,159EC7AD,1,");
    EXPECT_EQ(frames[1].fields, "CAMP,-33.500000,-70.250000,0.0,0,00000000,2,");
    EXPECT_EQ(frames[2].fields, "PEAK,46.500000,8.000000,4000.0,12,00000001,3,");

    // "3," starts the stream at waypoint 3, so only PEAK is sent.
    client.Send('E', "3,"); // the argument is the first number sent
    frames = client.ReadFramesUntilQuiet();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].Fields().back(), "3");
}

TEST(SimHandset, TrackPointStreamSendsOnlyTheAskedTrack)
{
    SimProcess sim(SampleState());
    SimRawClient client(sim.Path());
    // The fields are track number and first point. Each frame gives track, point number, latitude,
    // longitude, speed and hex time, and 362727342 comes out as 159EC7AE.
    client.Send('F', "1,1,");
    std::vector<RawReply> frames = client.ReadFramesUntilQuiet();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].fields, "1,1,1.500000,2.500000,0.5,159EC7AD,");
    EXPECT_EQ(frames[1].fields, "1,2,1.600000,2.600000,1.0,159EC7AE,");

    // An existing but empty track sends nothing. A track that does not exist (9, below) gets one
    // refusal frame with status '2'.
    client.Send('F', "2,1,");
    EXPECT_TRUE(client.ReadFramesUntilQuiet(300).empty());

    client.Send('F', "9,1,");
    frames = client.ReadFramesUntilQuiet(300);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].command, 'F');
    EXPECT_EQ(frames[0].status, '2');
}

TEST(SimHandset, WriteWaypointAppendsOverwritesAndRefuses)
{
    json state = SampleState();
    // With room for exactly one more waypoint, the first append fills the memory.
    state["waypointFree"] = 1;
    SimProcess sim(state);
    SimRawClient client(sim.Path());

    // Name in Windows-1251 ("Лес"), time upper-case hex as the PC writes it.
    std::optional<RawReply> r = client.Ask('<', "0,\xCB\xE5\xF1,10.500000,-20.250000,12.5,7,00000000,");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, '0');
    EXPECT_EQ(r->fields, "4,");
    EXPECT_EQ(client.Ask('3')->fields, "4,0,");

    EXPECT_EQ(client.Ask('<', "0,MORE,1.0,1.0,0.0,0,00000000,")->status, '3') << "memory full";
    EXPECT_EQ(client.Ask('<', "6,X,1.0,1.0,0.0,0,00000000,")->status, '2') << "no waypoint 6";
    // A negative waypoint number is treated as "not there" ('2'), unlike delete, where "-1" is
    // refused as malformed ('1').
    EXPECT_EQ(client.Ask('<', "-1,X,1.0,1.0,0.0,0,00000000,")->status, '2');
    EXPECT_EQ(client.Ask('<', "2,X,91.0,1.0,0.0,0,00000000,")->status, '1') << "latitude beyond 90";

    // An overwrite needs no room even with the memory full, and 0000002A is read as 42.
    r = client.Ask('<', "2,NEWCAMP,-33.600000,-70.300000,5.0,1,0000002A,");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, '0');
    EXPECT_EQ(r->fields, "2,");

    SimOutcome out = sim.Stop();
    ASSERT_EQ(out.state["waypoints"].size(), 4u);
    EXPECT_EQ(
        out.state["waypoints"][3],
        json::parse(
            R"({"name":"Лес","latitude":10.5,"longitude":-20.25,"altitude":12.5,"symbol":7,"time":0})"));
    // The dump stores the Windows-1251 name back as UTF-8.
    EXPECT_EQ(out.state["waypoints"][1]["name"], "NEWCAMP");
    EXPECT_EQ(out.state["waypoints"][1]["time"], 42);
    EXPECT_EQ(out.state["waypointFree"], 0);
}

TEST(SimHandset, TrackUploadInThreesBuildsTheTrack)
{
    SimProcess sim(SampleState());
    SimRawClient client(sim.Path());
    // Track times come in lower-case hex.
    std::optional<RawReply> r = client.Ask('@', "Upload,159ec7ad,159ed5f8,700.0,7,2.5,");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, '0');
    EXPECT_EQ(r->fields, "3,");

    // Builds count points from number from, each as latitude k, longitude -k and speed k.5. For
    // example, points(4,3) gives 4.000000,-4.000000,4.5, then 5 and 6 in the same way.
    auto points = [](int from, int count) {
        std::string text;
        for (int k = from; k < from + count; ++k)
            text +=
                std::to_string(k) + ".000000," + std::to_string(-k) + ".000000," + std::to_string(k) + ".5,";
        return text;
    };
    // The 'A' fields are track, first point number and then triples. The reply gives track, first
    // point and how many were taken.
    EXPECT_EQ(client.Ask('A', "3,1," + points(1, 3))->fields, "3,1,3,");
    EXPECT_EQ(client.Ask('A', "3,4," + points(4, 3))->fields, "3,4,3,");
    // A lost reply makes the PC send the same points again: they are rewritten, not added twice.
    EXPECT_EQ(client.Ask('A', "3,4," + points(4, 3))->fields, "3,4,3,");
    EXPECT_EQ(client.Ask('A', "3,7," + points(7, 1))->fields, "3,7,1,");
    // After point 7 only point 8 may come next, so starting at 9 is refused with '4'.
    EXPECT_EQ(client.Ask('A', "3,9," + points(9, 1))->status, '4') << "a gap after point 7";
    EXPECT_EQ(client.Ask('A', "4,1," + points(1, 1))->status, '2') << "no track 4";
    EXPECT_EQ(client.Ask('A', "3,8,1.0,2.0,")->status, '1') << "a point without its speed";

    r = client.Ask('7', "3,");
    ASSERT_TRUE(r);
    // The header comes back with upper-case times and index 3, the track's number, since no index
    // was given.
    EXPECT_EQ(r->fields, "Upload,159EC7AD,159ED5F8,700.0,7,2.5,3,");

    SimOutcome out = sim.Stop();
    const json& track = out.state["tracks"][2];
    ASSERT_EQ(track["points"].size(), 7u);
    for (int k = 0; k < 7; ++k) {
        EXPECT_EQ(track["points"][k]["latitude"], k + 1.0);
        EXPECT_EQ(track["points"][k]["longitude"], -(k + 1.0));
        EXPECT_EQ(track["points"][k]["speed"], k + 1.5);
    }
    // One new track: 8 free becomes 7.
    EXPECT_EQ(out.state["trackFree"], 7);
    // The request log keeps the fields exactly as sent, lower-case hex included.
    EXPECT_EQ(out.requests.front(), "@ Upload,159ec7ad,159ed5f8,700.0,7,2.5,");
}

TEST(SimHandset, CreateTrackRefusedWhenFullOrMalformed)
{
    json state = SampleState();
    state["trackFree"] = 0;
    SimProcess sim(state);
    SimRawClient client(sim.Path());
    // The two malformed requests below still get '1' with no room left, so the fields are checked
    // before the room.
    EXPECT_EQ(client.Ask('@', "T,00000000,00000000,0.0,0,0.0,")->status, '3');
    EXPECT_EQ(client.Ask('@', "T,zz,00000000,0.0,0,0.0,")->status, '1');
    EXPECT_EQ(client.Ask('@', "T,00000000,00000000,0.0,2001,0.0,")->status, '1');
    EXPECT_EQ(sim.Stop().state["tracks"].size(), 2u);
}

// One delete request and what must remain after it: the waypoint names in order, each route's
// point list and the number of tracks.
struct Deletion {
    const char* what;
    std::string fields;
    char status;
    std::vector<std::string> waypoints; // names left
    std::vector<std::vector<int>> routePoints;
    size_t tracks;
};

TEST(SimHandset, DeleteRemovesAndRenumbers)
{
    // The fields are kind and number: 1 waypoint, 2 route, 3 track, and number 0 means all of that
    // kind. Deleting waypoint 2 removes every 2 from the routes and moves 3 down to 2. "Walk"
    // 1,2,3,2 becomes 1,2, and "Long" drops from 19 points to 13.
    const Deletion cases[] = {
        {"waypoint 2: routes lose it, later numbers move down",
         "1,2,",
         '0',
         {"Дом", "PEAK"},
         {{1, 2}, {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1}},
         2},
        {"all waypoints: routes are left empty", "1,0,", '0', {}, {{}, {}}, 2},
        {"route 1",
         "2,1,",
         '0',
         {"Дом", "CAMP", "PEAK"},
         {{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1}},
         2},
        {"all routes", "2,0,", '0', {"Дом", "CAMP", "PEAK"}, {}, 2},
        {"track 2",
         "3,2,",
         '0',
         {"Дом", "CAMP", "PEAK"},
         {{1, 2, 3, 2}, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1}},
         1},
        {"all tracks",
         "3,0,",
         '0',
         {"Дом", "CAMP", "PEAK"},
         {{1, 2, 3, 2}, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1}},
         0},
        {"no waypoint 4",
         "1,4,",
         '2',
         {"Дом", "CAMP", "PEAK"},
         {{1, 2, 3, 2}, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1}},
         2},
        {"kind 4",
         "4,1,",
         '1',
         {"Дом", "CAMP", "PEAK"},
         {{1, 2, 3, 2}, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1}},
         2},
        {"negative number",
         "3,-1,",
         '1',
         {"Дом", "CAMP", "PEAK"},
         {{1, 2, 3, 2}, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1}},
         2},
    };
    for (const Deletion& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs a fresh simulator, since a delete changes the memory for the next row.
        SimProcess sim(SampleState());
        {
            // The client lives in its own scope, so the port is closed before Stop.
            SimRawClient client(sim.Path());
            std::optional<RawReply> r = client.Ask('B', c.fields);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, c.status);
            // Delete replies carry no fields, whether accepted or refused.
            EXPECT_EQ(r->fields, "");
        }
        SimOutcome out = sim.Stop();
        std::vector<std::string> names;
        for (const json& w : out.state["waypoints"])
            names.push_back(w["name"]);
        EXPECT_EQ(names, c.waypoints);
        std::vector<std::vector<int>> routes;
        for (const json& r : out.state["routes"])
            routes.push_back(r["points"].get<std::vector<int>>());
        EXPECT_EQ(routes, c.routePoints);
        EXPECT_EQ(out.state["tracks"].size(), c.tracks);
        // The log holds exactly this one request, refused ones included.
        EXPECT_EQ(out.requests, std::vector<std::string>{"B " + c.fields});
    }
}

TEST(SimHandset, DeleteGivesTheRoomBack)
{
    SimProcess sim(SampleState());
    SimRawClient client(sim.Path());
    client.Ask('B', "1,0,");
    client.Ask('B', "3,1,");
    // Deleting all three waypoints gives 488 + 3 = 491 free. Deleting track 1 leaves one track and
    // 8 + 1 = 9 free.
    EXPECT_EQ(client.Ask('3')->fields, "0,491,");
    EXPECT_EQ(client.Ask('5')->fields, "1,9,");
}

// A handset whose tracks share one memory: a write gets what fits, then "full"; rewriting points takes no
// room, deleting a track gives its points back, and no reply tells the room.
TEST(SimHandset, SharedTrackMemoryTakesWhatFitsAndDeletingGivesItBack)
{
    json state = SampleState();
    state["trackPointFree"] = 4;
    SimProcess sim(state);
    SimRawClient client(sim.Path());
    // Room trace: the first write takes 3 of the 4 points, the resend takes none, and the write at
    // 4 gets 1. Deleting track 3 gives back its 4, and the new track's 3 points leave 1. The new
    // track reuses number 3.
    ASSERT_EQ(client.Ask('@', "U,00000000,00000000,0.0,9,0.0,")->fields, "3,");
    const std::string three = "1.0,2.0,0.5,1.1,2.1,0.5,1.2,2.2,0.5,";
    EXPECT_EQ(client.Ask('A', "3,1," + three)->fields, "3,1,3,");
    EXPECT_EQ(client.Ask('A', "3,1," + three)->fields, "3,1,3,") << "a resend takes no new room";
    EXPECT_EQ(client.Ask('A', "3,4," + three)->fields, "3,4,1,") << "one point of room was left";
    EXPECT_EQ(client.Ask('A', "3,5," + three)->status, '3');
    EXPECT_EQ(client.Ask('5')->fields, "3,7,") << "the reply counts tracks, not points";
    client.Ask('B', "3,3,");
    ASSERT_EQ(client.Ask('@', "V,00000000,00000000,0.0,9,0.0,")->fields, "3,");
    EXPECT_EQ(client.Ask('A', "3,1," + three)->fields, "3,1,3,");
    const SimOutcome out = sim.Stop();
    EXPECT_EQ(out.state["trackPointFree"], 1);
    EXPECT_EQ(out.state["tracks"][2]["points"].size(), 3u);
}

// Requests a careless or broken PC might send: each is refused with a status, none changes the memory or
// stops the simulator.
TEST(SimHandset, MalformedRequestsAreRefusedAndChangeNothing)
{
    // These include an embedded NUL byte and a request made of 240 commas.
    const std::pair<char, std::string> cases[] = {
        {'<', ""},
        {'<', "0,NAME,"},
        {'<', "0,NAME,abc,1.0,0.0,0,00000000,"},
        {'<', "0,NAME,1.0,1.0,0.0,0,XYZ,"},
        {'<', "0,NAME,nan,1.0,0.0,0,00000000,"},
        {'<', "0,NAME,1e999,1.0,0.0,0,00000000,"},
        {'<', "99999999999999999999,NAME,1.0,1.0,0.0,0,00000000,"},
        {'<', "0,NAME,1.0,1.0,0.0,0,123456789,"},
        {'9', "1,1,"},
        {'9', "1,x,4,"},
        {'A', "1,"},
        {'A', "1,4,1.0,2.0,3.0,"},
        {'A', "1,1,1.0,2.0,3.0,4.0,"},
        {'A', "1,1,1.0,,3.0,"},
        {'B', ","},
        {'B', "1"},
        {'@', ",,,,,,"},
        {'E', "x,"},
        {'F', ""},
        {'6', std::string("1\0,", 3)},
        {'6', std::string(240, ',')},
    };
    SimProcess sim(SampleState());
    SimRawClient client(sim.Path());
    for (const auto& [command, fields] : cases) {
        SCOPED_TRACE(std::string(1, command) + " " + fields);
        std::optional<RawReply> r = client.Ask(command, fields);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->command, command);
        EXPECT_NE(r->status, '0');
    }
    // After all the refusals, the simulator still answers normally.
    EXPECT_EQ(client.Ask('0')->status, '0');
    SimOutcome out = sim.Stop();
    json expected = SampleState();
    EXPECT_EQ(out.state["waypoints"].size(), expected["waypoints"].size());
    EXPECT_EQ(out.state["tracks"][0]["points"].size(), 2u);
    EXPECT_EQ(out.state["waypointFree"], 488);
}

TEST(SimHandset, DumpReadsBackAsTheSameState)
{
    // With no client at all, Stop still dumps the full state. The route without an index is
    // written out with its number, 2, as index.
    SimOutcome first;
    {
        SimProcess sim(SampleState());
        first = sim.Stop();
    }
    ASSERT_TRUE(first.state.is_object());
    EXPECT_EQ(first.state["waypoints"], SampleState()["waypoints"]);
    EXPECT_EQ(first.state["routes"][1]["index"], 2);
    // Loading the dump and dumping again must give an identical state, so a dump can be fed back
    // in as it is.
    SimProcess again(first.state);
    EXPECT_EQ(again.Stop().state, first.state);
}

TEST(SimHandset, LogHasOneLinePerRequestWithNamesInUtf8)
{
    SimProcess sim(SampleState());
    SimRawClient client(sim.Path());
    client.Ask('0');
    client.Ask('<', "0,\xC4\xEE\xEC,1.000000,2.000000,3.0,4,00000000,");
    client.Ask('6', "1\n2,");
    client.Ask('B', "3,2,");
    // Each line is the command, then a space and the fields when there are any. The Windows-1251
    // name is logged in UTF-8, and the newline byte is written as \x0A so one request stays on one
    // line.
    EXPECT_EQ(sim.Requests(), (std::vector<std::string>{"0", "< 0,Дом,1.000000,2.000000,3.0,4,00000000,",
                                                        "6 1\\x0A2,", "B 3,2,"}));
}

struct BadState {
    const char* what;
    std::string text;
    const char* message;
};

TEST(SimHandset, BrokenStateFileIsRefusedSayingWhere)
{
    const BadState cases[] = {
        {"not JSON", "{\"waypoints\": [", "not valid JSON"},
        {"not an object", "[1, 2]", "state: expected an object"},
        {"latitude as text", R"({"waypoints": [{"name": "A"}, {"latitude": "55"}]})",
         "waypoints[1].latitude"},
        {"name outside the code page", R"({"waypoints": [{"name": "日本"}]})", "waypoints[0].name"},
        {"name too long",
         R"({"routes": [{"name": "0123456789012345678901234567890123456789012345678901234567890123"}]})",
         "routes[0].name: 64 bytes"},
        {"negative time", R"({"tracks": [{"points": [{"time": -1}]}]})", "tracks[0].points[0].time"},
        {"route point not a number", R"({"routes": [{"points": [1, "2"]}]})", "routes[0].points[1]"},
        {"free count negative", R"({"trackFree": -3})", "state.trackFree"},
    };
    for (const BadState& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // RawStateText hands the text over unparsed. The constructor must throw a
            // runtime_error whose message names the path of the bad value, for example
            // "waypoints[1].latitude".
            SimProcess sim(simtest::RawStateText{c.text});
            ADD_FAILURE() << "the simulator started";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
