// Requests and reply parsing of the handset commands, against scripted replies.
#include "link_support.h"

#include "link/device_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>

using namespace linktest;

namespace {

// What SendFrame must put on the wire for a request, filler frame included when due.
Bytes Wire(char command, const std::string& fields)
{
    // SendFrame adds the ten-byte filler frame when the frame's low checksum byte, third from the
    // end, equals 0xB0, the first byte of the end marker. The expected bytes follow the same rule.
    Bytes frame = Request(command, fields);
    if (frame[frame.size() - 3] == 0xB0)
        frame.insert(frame.end(), g_fillerFrame, g_fillerFrame + 10);
    return frame;
}

// The receive state is cleared before and after each test so bytes held by the link do not carry
// into the next one. Replies are queued on port and the request is read back from port.written.
class DeviceCommands : public ::testing::Test {
  protected:
    void SetUp() override { ClearReceiveState(); }
    void TearDown() override { ClearReceiveState(); }

    void ExpectRequest(char command, const std::string& fields)
    {
        // Both sides are compared as hex so a difference shows byte by byte.
        EXPECT_EQ(Hex(port.written), Hex(Wire(command, fields))) << "request '" << command << "' " << fields;
    }

    ScriptedPort port;
};

// The waypoint is zero-initialised and strncpy copies at most NAME_SIZE - 1 bytes, so the name
// always ends in a NUL.
Waypoint MakeWaypoint(const char* name, double lat, double lon, float alt, int symbol, uint32_t time)
{
    Waypoint w{};
    std::strncpy(w.name, name, NAME_SIZE - 1);
    w.latitude = lat;
    w.longitude = lon;
    w.altitude = alt;
    w.symbol = symbol;
    w.time = time;
    return w;
}

// ---------------------------------------------------------------------------------------------------------
// Single replies

TEST_F(DeviceCommands, GetVersion)
{
    port.Add(Reply('0', "105,GPS 1.05,"));
    char text[FIRMWARE_VERSION_SIZE];
    // The first reply field is returned as the version number, and the second is copied as text
    // without its comma.
    EXPECT_EQ(GetVersion(TestLink(), text, sizeof text), 105);
    ExpectRequest('0', "");
    EXPECT_STREQ(text, "GPS 1.05");
}

TEST_F(DeviceCommands, GetVersionCutsTheTextToTheDestination)
{
    // Sixty characters cannot fit the destination. The struct puts a guard right behind the text,
    // filled with 0x5A, and every guard byte must survive.
    const std::string longText(60, 'V');
    port.Add(Reply('0', "-3," + longText + ","));
    struct {
        char text[FIRMWARE_VERSION_SIZE];
        char after[8];
    } g;
    std::memset(&g, 0x5A, sizeof g);
    EXPECT_EQ(GetVersion(TestLink(), g.text, FIRMWARE_VERSION_SIZE),
              -3); // the number as sent, even when negative
    // The text is cut to FIRMWARE_VERSION_SIZE - 1 characters plus a NUL.
    EXPECT_EQ(std::string(g.text), std::string(FIRMWARE_VERSION_SIZE - 1, 'V'));
    for (char c : g.after)
        ASSERT_EQ(c, 0x5A);
}

TEST_F(DeviceCommands, Counts)
{
    struct Case {
        char command;
        std::function<int(SerialLink&, int&, int&)> run;
    };
    // The three count commands share one reply format, so one table checks each parses "12,488,"
    // into its two outputs.
    const Case cases[] = {{'3', GetWaypointCounts}, {'4', GetRouteCounts}, {'5', GetTrackCounts}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("command ") + c.command);
        // Each case uses its own ScriptedPort, and what that port was sent is checked.
        ScriptedPort script;
        script.Add(Reply(c.command, "12,488,"));
        int first = -1, second = -1;
        EXPECT_EQ(c.run(TestLink(), first, second), 0);
        EXPECT_EQ(first, 12);
        EXPECT_EQ(second, 488);
        EXPECT_EQ(Hex(script.written), Hex(Wire(c.command, "")));
    }
}

TEST_F(DeviceCommands, GetRouteHeader)
{
    port.Add(Reply('6', "TO WORK,17,3,"));
    auto route = std::make_unique<Route>();
    // visible is set to 1 beforehand to show that parsing a header puts it back to 0.
    route->visible = 1;
    EXPECT_EQ(GetRouteHeader(TestLink(), 3, *route), 0);
    ExpectRequest('6', "3,");
    EXPECT_STREQ(route->name, "TO WORK");
    EXPECT_EQ(route->pointCount, 17);
    EXPECT_EQ(route->index, 3);
    EXPECT_EQ(route->visible, 0);
}

TEST_F(DeviceCommands, GetTrackHeader)
{
    // Field order: name, start and end time in hex, distance, point count, maximum speed, index.
    port.Add(Reply('7', "MORNING RUN,159EC7AD,159EC800,1234.5,250,12.75,2,"));
    auto track = std::make_unique<Track>();
    track->visible = 1;
    EXPECT_EQ(GetTrackHeader(TestLink(), 2, *track), 0);
    ExpectRequest('7', "2,");
    EXPECT_STREQ(track->name, "MORNING RUN");
    EXPECT_EQ(track->startTime, 0x159EC7ADu);
    EXPECT_EQ(track->endTime, 0x159EC800u);
    EXPECT_DOUBLE_EQ(track->distance, 1234.5);
    EXPECT_EQ(track->pointCount, 250);
    EXPECT_DOUBLE_EQ(track->maxSpeed, 12.75);
    EXPECT_EQ(track->index, 2);
    EXPECT_EQ(track->visible, 0);
}

TEST_F(DeviceCommands, NamesAreCutToFifteenCharacters)
{
    port.Add(Reply('6', "ABCDEFGHIJKLMNOPQRSTU,4,1,"));
    auto route = std::make_unique<Route>();
    // Filling the name with 'x' shows that the cut copy is NUL-terminated by the parser and does
    // not rely on the buffer.
    std::memset(route->name, 'x', NAME_SIZE);
    EXPECT_EQ(GetRouteHeader(TestLink(), 1, *route), 0);
    EXPECT_EQ(std::string(route->name), "ABCDEFGHIJKLMNO");
    EXPECT_EQ(route->pointCount, 4); // the fields behind the long name are still read right
}

TEST_F(DeviceCommands, ShortReplyLeavesMissingFieldsZero)
{
    // The last field without its comma, and nothing after it: no scan runs into the checksum.
    port.Add(Reply('7', "T1,1"));
    auto track = std::make_unique<Track>();
    EXPECT_EQ(GetTrackHeader(TestLink(), 1, *track), 0);
    EXPECT_STREQ(track->name, "T1");
    EXPECT_EQ(track->startTime, 1u);
    // Only the fields that arrived are set. Everything after the unterminated "1" stays zero.
    EXPECT_EQ(track->endTime, 0u);
    EXPECT_EQ(track->pointCount, 0);
    EXPECT_EQ(track->index, 0);
}

TEST_F(DeviceCommands, GetRouteWaypointNumbers)
{
    // The reply echoes route 3 and start 1 before the numbers. The request is route, start and
    // count.
    port.Add(Reply('9', "3,1,10,11,12,13,"));
    int numbers[MAX_ROUTE_POINTS];
    std::fill(std::begin(numbers), std::end(numbers), -1);
    EXPECT_EQ(GetRouteWaypointNumbers(TestLink(), 3, 1, 4, numbers, MAX_ROUTE_POINTS), 0);
    ExpectRequest('9', "3,1,4,");
    EXPECT_EQ(numbers[0], 10);
    EXPECT_EQ(numbers[3], 13);
    // Only the four requested numbers are written. The rest of the array keeps its -1.
    EXPECT_EQ(numbers[4], -1);
}

TEST_F(DeviceCommands, RouteListEchoChecks)
{
    struct Case {
        const char* name;
        std::string reply;
        int result;
    };
    // An echo of another start or route gives ERR_ROUTE_MISMATCH and writes nothing. A shorter
    // list is accepted and only the numbers that came are written.
    const Case cases[] = {
        {"other start", "3,2,10,11,12,13,", ERR_ROUTE_MISMATCH},
        {"other route", "4,1,10,11,12,13,", ERR_ROUTE_MISMATCH},
        {"fewer numbers than asked", "3,1,10,11,", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort script;
        script.Add(Reply('9', c.reply));
        int numbers[4] = {-1, -1, -1, -1};
        EXPECT_EQ(GetRouteWaypointNumbers(TestLink(), 3, 1, 4, numbers, 4), c.result);
        if (c.result < 0) {
            for (int n : numbers)
                EXPECT_EQ(n, -1);
        } else {
            EXPECT_EQ(numbers[1], 11);
            EXPECT_EQ(numbers[2], -1); // not delivered, so not written
        }
    }
}

TEST_F(DeviceCommands, RouteListLongerThanItsDestinationIsNotAsked)
{
    int numbers[16];
    // A start of 17 with a count of 17 cannot fit 16 slots, and a negative count makes no request.
    // Both are refused before anything is sent.
    EXPECT_EQ(GetRouteWaypointNumbers(TestLink(), 1, 17, 17, numbers, 16), ERR_BAD_REQUEST);
    EXPECT_EQ(GetRouteWaypointNumbers(TestLink(), 1, 1, -1, numbers, 16), ERR_BAD_REQUEST);
    EXPECT_TRUE(port.written.empty());
}

TEST_F(DeviceCommands, WriteWaypoint)
{
    struct Case {
        const char* name;
        Waypoint waypoint;
        int number;
        std::string request;
    };
    // A name filling all NAME_SIZE bytes without a NUL is sent cut to fifteen characters, and the
    // altitude -2.25 goes out with its one decimal as -2.2.
    Waypoint unterminated = MakeWaypoint("", -33.5, 151.25, -2.25f, 0, 0);
    std::memset(unterminated.name, 'N', NAME_SIZE);
    // Number 0 asks for a new waypoint. Times go out as eight upper-case hex digits, and time 0 as
    // 00000000.
    const Case cases[] = {
        {"new waypoint", MakeWaypoint("HOME", 55.751244, 37.618423, 156.5f, 3, 0), 0,
         "0,HOME,55.751244,37.618423,156.5,3,00000000,"},
        {"overwrite with a time", MakeWaypoint("CAMP", -12.5, -70.125, 0.0f, 17, 0x159EC7AD), 7,
         "7,CAMP,-12.500000,-70.125000,0.0,17,159EC7AD,"},
        {"name without its NUL", unterminated, 1, "1,NNNNNNNNNNNNNNN,-33.500000,151.250000,-2.2,0,00000000,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort script;
        script.Add(Reply('<', "42,"));
        // The number in the reply, here 42, is what WriteWaypoint returns.
        EXPECT_EQ(WriteWaypoint(TestLink(), c.waypoint, c.number), 42);
        EXPECT_EQ(Hex(script.written), Hex(Wire('<', c.request)));
    }
}

TEST_F(DeviceCommands, WriteWaypointRefusedByTheHandset)
{
    // A reply with status '2' turns into the result -2. The tests below map '1', '4' and '5' the
    // same way.
    port.Add(Reply('<', "", '2'));
    EXPECT_EQ(WriteWaypoint(TestLink(), MakeWaypoint("A", 1, 2, 3, 4, 0), 0), -2);
}

TEST_F(DeviceCommands, NameWithTheFieldSeparatorIsNotSent)
{
    // A comma in a name would split the request's fields, so both commands refuse it and the port
    // is never written.
    EXPECT_EQ(WriteWaypoint(TestLink(), MakeWaypoint("A,B", 1, 2, 3, 4, 0), 0), ERR_BAD_REQUEST);
    auto track = std::make_unique<Track>();
    std::strcpy(track->name, "T,1");
    EXPECT_EQ(CreateTrack(TestLink(), *track), ERR_BAD_REQUEST);
    EXPECT_TRUE(port.written.empty());
}

TEST_F(DeviceCommands, CreateTrack)
{
    auto track = std::make_unique<Track>();
    std::strcpy(track->name, "TRK");
    track->startTime = 0x159EC7AD;
    track->endTime = 0;
    track->distance = 1234.56;
    track->pointCount = 7;
    track->maxSpeed = 3.25;
    port.Add(Reply('@', "4,"));
    EXPECT_EQ(CreateTrack(TestLink(), *track), 4);
    // Here the times are lower-case hex, and distance 1234.56 and speed 3.25 go out with one
    // decimal as 1234.6 and 3.2. The returned 4 is the track number from the reply.
    ExpectRequest('@', "TRK,159ec7ad,00000000,1234.6,7,3.2,");
}

TEST_F(DeviceCommands, WriteTrackPoints)
{
    // Each point sends latitude and longitude with six decimals and speed with one: 0.1234567
    // becomes 0.123457, 179.9999999 becomes 180.000000 and 99.95 becomes 100.0.
    TrackPoint points[3] = {
        {55.5, 37.25, 1.25, 0, 0}, {-1.0, -2.0, 0.0, 0, 0}, {0.1234567, 179.9999999, 99.95, 0, 0}};
    port.Add(Reply('A', "7,4,3,"));
    // The reply echoes track 7, start 4 and the count taken, and that count is the result.
    EXPECT_EQ(WriteTrackPoints(TestLink(), 7, 4, 3, points), 3);
    ExpectRequest('A', "7,4,55.500000,37.250000,1.2,-1.000000,-2.000000,0.0,0.123457,180.000000,100.0,");
}

TEST_F(DeviceCommands, WriteTrackPointsEchoAndSize)
{
    TrackPoint points[3] = {};
    struct Case {
        const char* name;
        std::string reply;
        int result;
    };
    // A smaller count in the echo is returned as it is. A different start or track gives
    // ERR_TRACK_MISMATCH.
    const Case cases[] = {
        {"accepted", "7,4,2,", 2},
        {"other start", "7,5,3,", ERR_TRACK_MISMATCH},
        {"other track", "8,4,3,", ERR_TRACK_MISMATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPort script;
        script.Add(Reply('A', c.reply));
        EXPECT_EQ(WriteTrackPoints(TestLink(), 7, 4, 3, points), c.result);
    }
    // Values whose text cannot fit a frame.
    TrackPoint huge[3] = {{1e300, 1e300, 0, 0, 0}, {1e300, 1e300, 0, 0, 0}, {1e300, 1e300, 0, 0, 0}};
    ScriptedPort script;
    EXPECT_EQ(WriteTrackPoints(TestLink(), 7, 1, 3, huge), ERR_BAD_REQUEST);
    EXPECT_EQ(WriteTrackPoints(TestLink(), 7, 1, -1, points), ERR_BAD_REQUEST);
    EXPECT_TRUE(script.written.empty());
}

TEST_F(DeviceCommands, DeleteItemAndEndSession)
{
    port.Add(Reply('B', ""));
    EXPECT_EQ(DeleteItem(TestLink(), ITEM_TRACK, 0), 0);
    // ITEM_TRACK goes out as 3, followed by the item number.
    ExpectRequest('B', "3,0,");

    ScriptedPort script;
    script.Add(Reply('2', ""));
    EXPECT_EQ(EndSession(TestLink()), 0);
    EXPECT_EQ(Hex(script.written), Hex(Wire('2', "")));
}

TEST_F(DeviceCommands, RequestsUseADecimalPointWhateverTheLocale)
{
    // The locale switch is skipped when no decimal-comma locale exists on the machine. Otherwise
    // both sending and parsing must still use a point.
    CommaLocale comma;
    if (!comma.Active())
        GTEST_SKIP() << "no locale with a decimal comma could be made";
    port.Add(Reply('<', "1,"));
    EXPECT_EQ(WriteWaypoint(TestLink(), MakeWaypoint("P", 55.5, 37.25, 10.5f, 1, 0), 0), 1);
    ExpectRequest('<', "0,P,55.500000,37.250000,10.5,1,00000000,");

    ScriptedPort script;
    script.Add(Reply('7', "T,0,0,1234.5,3,2.5,1,"));
    auto track = std::make_unique<Track>();
    EXPECT_EQ(GetTrackHeader(TestLink(), 1, *track), 0);
    EXPECT_DOUBLE_EQ(track->distance, 1234.5);
}

// Every command passes a failed exchange on unchanged and leaves its destination as it was.
TEST_F(DeviceCommands, FailedExchangesLeaveDestinationsAlone)
{
    struct Script {
        const char* name;
        Bytes reply; // empty: silence
        int result;
    };
    // The three failures every command must pass on unchanged: silence, a refusal, and a reply to
    // another command.
    const Script scripts[] = {
        {"silence", {}, ERR_NO_DATA},
        {"refused with '5'", Reply('X', "", '5'), -5}, // the command is patched in below
        {"reply for another command", Reply('Z', "1,2,3,4,5,6,7,"), ERR_WRONG_REPLY},
    };
    auto route = std::make_unique<Route>();
    auto track = std::make_unique<Track>();
    struct Command {
        char command;
        std::function<int()> run;
    };
    // Each destination starts with a known value, checked after every command has failed three
    // times.
    char text[8] = "keep";
    int a = 77, b = 88;
    int numbers[2] = {55, 66};
    TrackPoint points[1] = {};
    const Command commands[] = {
        {'0', [&] { return GetVersion(TestLink(), text, sizeof text); }},
        {'2', [&] { return EndSession(TestLink()); }},
        {'3', [&] { return GetWaypointCounts(TestLink(), a, b); }},
        {'4', [&] { return GetRouteCounts(TestLink(), a, b); }},
        {'5', [&] { return GetTrackCounts(TestLink(), a, b); }},
        {'6', [&] { return GetRouteHeader(TestLink(), 1, *route); }},
        {'7', [&] { return GetTrackHeader(TestLink(), 1, *track); }},
        {'9', [&] { return GetRouteWaypointNumbers(TestLink(), 1, 1, 2, numbers, 2); }},
        {'<', [&] { return WriteWaypoint(TestLink(), MakeWaypoint("W", 0, 0, 0, 0, 0), 0); }},
        {'@', [&] { return CreateTrack(TestLink(), *track); }},
        {'A', [&] { return WriteTrackPoints(TestLink(), 1, 1, 1, points); }},
        {'B', [&] { return DeleteItem(TestLink(), 1, 1); }},
    };
    std::strcpy(route->name, "KEEP");
    route->pointCount = 9;
    std::strcpy(track->name, "KEEP");
    track->pointCount = 9;
    for (const Script& s : scripts) {
        for (const Command& c : commands) {
            SCOPED_TRACE(std::string(s.name) + ", command " + c.command);
            // Bytes left over from the previous command are dropped, so each run sees only its own
            // script.
            ClearReceiveState();
            ScriptedPort script;
            if (!s.reply.empty()) {
                Bytes reply = s.reply;
                // Index 5 is the command byte, after A0 A2, two length bytes and B6. The
                // placeholder refusal is rebuilt for the command under test so the reply's command
                // matches.
                if (reply[5] == 'X') {
                    reply = Reply(c.command, "", '5');
                }
                script.Add(reply);
            }
            EXPECT_EQ(c.run(), s.result);
        }
    }
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(a, 77);
    EXPECT_EQ(b, 88);
    EXPECT_EQ(numbers[0], 55);
    EXPECT_STREQ(route->name, "KEEP");
    EXPECT_EQ(route->pointCount, 9);
    EXPECT_STREQ(track->name, "KEEP");
    EXPECT_EQ(track->pointCount, 9);
}

// ---------------------------------------------------------------------------------------------------------
// Bulk downloads

std::string WaypointFields(int index, const std::string& name = "")
{
    // Field order of a waypoint frame: name, latitude, longitude, altitude, symbol, time in hex,
    // and the waypoint's number last.
    const std::string n = name.empty() ? "WPT" + std::to_string(index) : name;
    return n + ",55.5,37.25,120.5,7,159EC7AD," + std::to_string(index) + ",";
}

std::string PointFields(int track, int number)
{
    // Field order of a track point frame: track, point number, latitude, longitude, speed, time in
    // hex.
    return std::to_string(track) + "," + std::to_string(number) + ",55.5,37.25,1.5,159EC7AD,";
}

class BulkDownload : public DeviceCommands {
  protected:
    // A small destination with a guard on each side, so writes outside it show.
    static constexpr int CAPACITY = 6;
    // dest starts at element 1, so waypoints[0] and waypoints[CAPACITY + 1] are guards that only a
    // write outside the destination would change.
    Waypoint waypoints[CAPACITY + 2];
    Waypoint* dest = waypoints + 1;

    void SetUp() override
    {
        DeviceCommands::SetUp();
        for (Waypoint& w : waypoints)
            w = MakeWaypoint("UNTOUCHED", 1, 2, 3, 4, 5);
    }
    bool Untouched(const Waypoint& w) const { return std::strcmp(w.name, "UNTOUCHED") == 0; }
};

TEST_F(BulkDownload, WaypointsLandAtTheirOwnNumbers)
{
    port.Add(Concat(
        {Reply('E', WaypointFields(1)), Reply('E', WaypointFields(2)), Reply('E', WaypointFields(4))}));
    // One request for start 1 brings a stream of frames. Each frame is stored at its own number
    // minus one, not in arrival order.
    EXPECT_EQ(DownloadWaypoints(TestLink(), dest, 1, CAPACITY), 0);
    ExpectRequest('E', "1,");
    EXPECT_STREQ(dest[0].name, "WPT1");
    EXPECT_STREQ(dest[1].name, "WPT2");
    // Waypoint 3 never came, so its slot keeps the guard value.
    EXPECT_TRUE(Untouched(dest[2]));
    EXPECT_STREQ(dest[3].name, "WPT4");
    const Waypoint& w = dest[3];
    EXPECT_DOUBLE_EQ(w.latitude, 55.5);
    EXPECT_DOUBLE_EQ(w.longitude, 37.25);
    EXPECT_FLOAT_EQ(w.altitude, 120.5f);
    EXPECT_EQ(w.symbol, 7);
    EXPECT_EQ(w.time, 0x159EC7ADu);
    EXPECT_EQ(w.index, 4);
    EXPECT_EQ(w.visible, 0);
    EXPECT_EQ(w.treeItem, 0u);
}

TEST_F(BulkDownload, WaypointFramesOutOfRangeAreSkipped)
{
    // Numbers 0, -1, CAPACITY + 1 and 2000000000 fall outside 1..CAPACITY and are skipped, while
    // waypoint CAPACITY lands in the last slot.
    port.Add(Concat({Reply('E', WaypointFields(0)), Reply('E', WaypointFields(-1)),
                     Reply('E', WaypointFields(CAPACITY + 1)), Reply('E', WaypointFields(2000000000)),
                     Reply('E', WaypointFields(CAPACITY))}));
    EXPECT_EQ(DownloadWaypoints(TestLink(), dest, 1, CAPACITY), 0);
    EXPECT_TRUE(Untouched(waypoints[0]));
    EXPECT_TRUE(Untouched(waypoints[CAPACITY + 1]));
    EXPECT_STREQ(dest[CAPACITY - 1].name, "WPT6");
}

TEST_F(BulkDownload, StatusOtherThanZeroEndsTheDownloadKeepingWhatCame)
{
    port.Add(Concat({Reply('E', WaypointFields(1)), Reply('E', WaypointFields(2)), Reply('E', "", '1'),
                     Reply('E', WaypointFields(3))}));
    // The refusal's status '1' gives the result -1, and waypoint 3 after it is not stored.
    EXPECT_EQ(DownloadWaypoints(TestLink(), dest, 1, CAPACITY), -1);
    EXPECT_STREQ(dest[0].name, "WPT1");
    EXPECT_STREQ(dest[1].name, "WPT2");
    EXPECT_TRUE(Untouched(dest[2]));
}

TEST_F(BulkDownload, StreamCases)
{
    Bytes badSum = Reply('E', WaypointFields(2));
    // Index size - 3 is the low checksum byte, so flipping its lowest bit breaks only this frame's
    // checksum.
    badSum[badSum.size() - 3] ^= 1;
    struct Case {
        const char* name;
        Bytes stream;
        int result;
        std::vector<int> stored; // 1-based numbers expected in place
    };
    const Case cases[] = {
        {"nothing came", {}, 0, {}},
        {"frame for another command",
         Concat({Reply('E', WaypointFields(1)), Reply('F', PointFields(1, 1))}),
         ERR_WRONG_REPLY,
         {1}},
        {"frame that is no reply is skipped",
         Concat({Bytes(g_fillerFrame, g_fillerFrame + 10), Reply('E', WaypointFields(3))}),
         0,
         {3}},
        {"bad frame is dropped, the rest kept",
         Concat({Reply('E', WaypointFields(1)), badSum, Reply('E', WaypointFields(3))}),
         0,
         {1, 3}},
        {"garbage between frames",
         Concat(
             {{1, 2, 3}, Reply('E', WaypointFields(1)), {0xA0, 0x00, 0xB0}, Reply('E', WaypointFields(2))}),
         0,
         {1, 2}},
        {"name longer than fifteen", Reply('E', WaypointFields(5, "ABCDEFGHIJKLMNOPQRS")), 0, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again so each case starts with every slot holding the guard value.
        SetUp();
        ScriptedPort script;
        script.Add(c.stream);
        EXPECT_EQ(DownloadWaypoints(TestLink(), dest, 1, CAPACITY), c.result);
        for (int i = 1; i <= CAPACITY; ++i) {
            const bool expected = std::find(c.stored.begin(), c.stored.end(), i) != c.stored.end();
            EXPECT_EQ(!Untouched(dest[i - 1]), expected) << "waypoint " << i;
        }
    }
    // After the loop, dest holds the last case's waypoint 5, whose nineteen-character name was cut
    // to fifteen.
    EXPECT_STREQ(dest[4].name, "ABCDEFGHIJKLMNO");
}

TEST_F(BulkDownload, ManyFramesAcrossReadsAndChunks)
{
    // 60 waypoints of varying length: frames straddle the 100-byte chunks and the 2000-byte reads.
    auto many = std::make_unique<Waypoint[]>(MAX_WAYPOINTS);
    Bytes stream;
    for (int i = 1; i <= 60; ++i)
        stream = Concat({stream, Reply('E', WaypointFields(i, std::string(1 + i % 15, 'A' + i % 26)))});
    // The stream must be longer than one bulk read, or it would not show frames split between
    // reads.
    ASSERT_GT(stream.size(), static_cast<size_t>(BULK_READ_SIZE));
    port.Add(stream);
    EXPECT_EQ(DownloadWaypoints(TestLink(), many.get(), 1), 0);
    for (int i = 1; i <= 60; ++i)
        EXPECT_EQ(many[i - 1].index, i);
    EXPECT_EQ(many[60].index, 0);
}

TEST_F(BulkDownload, StreamGoesOnUntilTheLineFallsSilent)
{
    // A slow line brings the stream in small pieces, a frame split between them; none ends the stream.
    const Bytes second = Reply('E', WaypointFields(2));
    port.Add(Reply('E', WaypointFields(1)));
    port.Add(Bytes(second.begin(), second.begin() + 5));
    port.Add(Bytes(second.begin() + 5, second.end()));
    port.Add(Reply('E', WaypointFields(3)));
    // After Pause the next reply comes only after a whole time-out of silence, which ends the
    // stream before waypoint 4.
    port.Pause();
    port.Add(Reply('E', WaypointFields(4))); // after a whole time-out of silence: nobody's
    EXPECT_EQ(DownloadWaypoints(TestLink(), dest, 1, CAPACITY), 0);
    EXPECT_STREQ(dest[0].name, "WPT1");
    EXPECT_STREQ(dest[1].name, "WPT2");
    EXPECT_STREQ(dest[2].name, "WPT3");
    EXPECT_TRUE(Untouched(dest[3]));
    // Only the read that met silence ended it.
    EXPECT_EQ(port.timeouts, 1);
}

TEST_F(BulkDownload, StreamWithEveryExpectedItemEndsAtOnce)
{
    struct Case {
        const char* name;
        std::vector<int> sent; // waypoint numbers in the order the handset sends them
        int expected;
        int timeouts; // read time-outs waited
    };
    // With an expected count, the stream ends without waiting once every number from 1 to that
    // count has arrived. A missing number, or an unknown count of -1, waits for one time-out of
    // silence. With 0 expected, the request is still sent but no time-out is waited.
    const Case cases[] = {
        {"all three in order", {1, 2, 3}, 3, 0},
        {"all three out of order, one twice", {3, 3, 1, 2}, 3, 0},
        {"number 2 missing waits for silence", {1, 3}, 3, 1},
        {"numbers beyond the expected ones do not count", {1, 4, 5, 6}, 3, 1},
        {"nothing expected: only the request", {1, 2}, 0, 0},
        {"not known: waits for silence", {1, 2, 3}, -1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ScriptedPort script;
        Bytes stream;
        for (int n : c.sent)
            stream = Concat({stream, Reply('E', WaypointFields(n))});
        script.Add(stream);
        EXPECT_EQ(DownloadWaypoints(TestLink(), dest, 1, CAPACITY, c.expected), 0);
        EXPECT_EQ(script.timeouts, c.timeouts);
        // Even with nothing expected, the request still goes out.
        EXPECT_EQ(script.written.empty(), false);
        if (c.expected > 0) {
            EXPECT_STREQ(dest[0].name, "WPT1");
        }
    }
}

TEST_F(BulkDownload, TrackStreamEndsOnItsLastExpectedPoint)
{
    TrackPoint points[4] = {};
    // A frame of another track does not count; the stream ends on point 3 of track 2.
    port.Add(Concat({Reply('F', PointFields(2, 1)), Reply('F', PointFields(1, 2)),
                     Reply('F', PointFields(2, 2)), Reply('F', PointFields(2, 3))}));
    // Track 2, start 1, room for 4, 3 expected. The frame of track 1 does not count, and point 3
    // of track 2 ends the stream without a time-out.
    EXPECT_EQ(DownloadTrackPoints(TestLink(), 2, 1, points, 4, 3), 0);
    EXPECT_EQ(port.timeouts, 0);
    EXPECT_EQ(points[0].received + points[1].received + points[2].received, 3);
}

TEST_F(BulkDownload, FramesOfAnotherCommandAmongTheStreamAreSkipped)
{
    // A late reply to an earlier request ahead of and inside the stream: the stream is still taken whole.
    port.Add(Concat({Reply('4', "1,2,"), Reply('E', WaypointFields(1)), Reply('7', "T,0,0,0,1,0,1,"),
                     Reply('E', WaypointFields(2))}));
    // The late replies to '4' and '7' are skipped, so both waypoints are stored and the stream
    // ends on reaching 2 without a time-out, but the result still reports ERR_WRONG_REPLY.
    EXPECT_EQ(DownloadWaypoints(TestLink(), dest, 1, CAPACITY, 2), ERR_WRONG_REPLY);
    EXPECT_STREQ(dest[0].name, "WPT1");
    EXPECT_STREQ(dest[1].name, "WPT2");
    EXPECT_EQ(port.timeouts, 0);
}

// Endless stream: every read is filled completely.
class EndlessPort : public PortInterface {
  public:
    // The port installs itself in TestLink for its lifetime. Each read is filled completely by
    // cycling through one waypoint frame, so the line never falls silent.
    EndlessPort() : m_pattern(Reply('E', WaypointFields(1))) { TestLink().SetInterface(this); }
    ~EndlessPort() override { TestLink().SetInterface(nullptr); }
    int Open(const char*, int) override { return 1; }
    int Write(const void*, int) override { return 1; }
    int Read(void* dest, int count) override
    {
        auto* out = static_cast<uint8_t*>(dest);
        for (int i = 0; i < count; ++i)
            out[i] = m_pattern[m_pos++ % m_pattern.size()];
        ++reads;
        // The flag is raised only after this read's bytes have been filled in, which shows that
        // the download finishes the read in hand before it stops.
        if (abortAtRead > 0 && reads == abortAtRead)
            abort->store(true); // the user cancels while this read's bytes are on their way
        return count;
    }
    void Close() override {}
    long reads = 0;
    std::atomic<bool>* abort = nullptr;
    long abortAtRead = 0;

  private:
    Bytes m_pattern;
    size_t m_pos = 0;
};

TEST_F(BulkDownload, StreamLongerThanTheBulkBufferIsCut)
{
    EndlessPort endless;
    EXPECT_EQ(DownloadWaypoints(TestLink(), dest, 1, CAPACITY), 0);
    // Silence never comes, so only the bulk buffer filling up ends the download, after
    // BULK_BUFFER_SIZE / BULK_READ_SIZE reads, and the result is still 0.
    EXPECT_EQ(endless.reads, BULK_BUFFER_SIZE / BULK_READ_SIZE);
    EXPECT_STREQ(dest[0].name, "WPT1");
}

TEST_F(BulkDownload, RaisedAbortFlagEndsTheStreamAfterTheReadInHand)
{
    EndlessPort endless;
    std::atomic<bool> cancel{false};
    endless.abort = &cancel;
    endless.abortAtRead = 3;
    // The scope ties the cancel flag to the link's reads for the rest of the test.
    PortReadAbortScope scope(TestLink(), cancel);
    EXPECT_EQ(DownloadWaypoints(TestLink(), dest, 1, CAPACITY), ERR_ABORTED);
    // Exactly three reads: after the one that raised the flag, no further read is made.
    EXPECT_EQ(endless.reads, 3);
    EXPECT_STREQ(dest[0].name, "WPT1") << "what came before the cancel is kept";
    EXPECT_TRUE(Untouched(waypoints[0]));
    EXPECT_TRUE(Untouched(waypoints[CAPACITY + 1]));
}

TEST_F(DeviceCommands, ExchangesGiveUpOnceTheAbortFlagIsRaised)
{
    // The flag is raised before any call, so each exchange returns ERR_ABORTED and none waits for
    // the reply.
    std::atomic<bool> cancel{true};
    PortReadAbortScope scope(TestLink(), cancel);
    struct Case {
        const char* what;
        std::function<int()> call;
    } cases[] = {
        {"version", [] { return GetVersion(TestLink(), nullptr, 0); }},
        {"track header",
         [] {
             Track t{};
             return GetTrackHeader(TestLink(), 1, t);
         }},
        {"track points",
         [] {
             TrackPoint points[4] = {};
             return DownloadTrackPoints(TestLink(), 1, 1, points, 4, 4);
         }},
        {"route list",
         [] {
             int numbers[4] = {-1, -1, -1, -1};
             return GetRouteWaypointNumbers(TestLink(), 1, 1, 4, numbers, 4);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A reply is on its way; it is not waited for any more.
        port.Pause();
        EXPECT_EQ(c.call(), ERR_ABORTED);
    }
}

TEST_F(DeviceCommands, InterruptedSessionSendsTheEndWithoutWaitingAndDropsWhatIsHeld)
{
    // Pretends three bytes are still held from a stream. EndInterruptedSession must send '2', drop
    // them and read nothing back.
    TestLink().Received().count = 3;
    port.Add(Reply('F', PointFields(1, 5)));
    EndInterruptedSession(TestLink());
    ExpectRequest('2', "");
    EXPECT_EQ(TestLink().Received().count, 0);
    EXPECT_EQ(port.reads, 0) << "the reply to '2' is not read as such";
}

TEST_F(DeviceCommands, TrackPointDownload)
{
    // One guard element behind MAX_TRACK_POINTS shows that the last valid point number writes only
    // inside the track.
    TrackPoint points[MAX_TRACK_POINTS + 1] = {};
    points[MAX_TRACK_POINTS].received = 77; // guard behind the track's points
    // Of these frames, points 1, 3 and MAX_TRACK_POINTS of track 3 are stored. Point 2 belongs to
    // track 2, and point numbers 0 and MAX_TRACK_POINTS + 1 fall outside the range.
    port.Add(
        Concat({Reply('F', PointFields(3, 1)), Reply('F', PointFields(2, 2)), Reply('F', PointFields(3, 3)),
                Reply('F', PointFields(3, 0)), Reply('F', PointFields(3, MAX_TRACK_POINTS + 1)),
                Reply('F', PointFields(3, MAX_TRACK_POINTS))}));
    EXPECT_EQ(DownloadTrackPoints(TestLink(), 3, 1, points), 0);
    ExpectRequest('F', "3,1,");
    EXPECT_EQ(points[0].received, 1);
    EXPECT_DOUBLE_EQ(points[0].latitude, 55.5);
    EXPECT_DOUBLE_EQ(points[0].longitude, 37.25);
    EXPECT_DOUBLE_EQ(points[0].speed, 1.5);
    EXPECT_EQ(points[0].time, 0x159EC7ADu);
    EXPECT_EQ(points[1].received, 0); // point 2 belonged to track 2
    EXPECT_EQ(points[2].received, 1);
    EXPECT_EQ(points[MAX_TRACK_POINTS - 1].received, 1);
    EXPECT_EQ(points[MAX_TRACK_POINTS].received, 77);
}

TEST_F(DeviceCommands, TrackPointDownloadEndsOnRefusal)
{
    TrackPoint points[4] = {};
    // Status '4' ends the download with -4, and point 2 after the refusal is not stored.
    port.Add(Concat({Reply('F', PointFields(1, 1)), Reply('F', "", '4'), Reply('F', PointFields(1, 2))}));
    EXPECT_EQ(DownloadTrackPoints(TestLink(), 1, 1, points, 4), -4);
    EXPECT_EQ(points[0].received, 1);
    EXPECT_EQ(points[1].received, 0);
}

} // namespace
