// The faults the simulator can put on the line, alone and together.
#include "tests/e2e/sim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using nlohmann::json;
using simtest::RawReply;
using simtest::SimOutcome;
using simtest::SimProcess;
using simtest::SimRawClient;

namespace {

// Builds a state with count waypoints named WP1, WP2 and so on, where waypoint i has latitude i
// and longitude -i. Waypoints(3), for example, gives WP1 (1, -1), WP2 (2, -2) and WP3 (3, -3), so
// a waypoint's number matches its place in the list.
json Waypoints(int count)
{
    json state = json::object();
    state["waypoints"] = json::array();
    for (int i = 1; i <= count; ++i)
        state["waypoints"].push_back(
            {{"name", "WP" + std::to_string(i)}, {"latitude", i}, {"longitude", -i}});
    return state;
}

// Adds two tracks, T1 and T2, to two waypoints. Each track has four points whose latitude,
// longitude and time run 1 to 4. The first push_back turns the missing "tracks" key from null into
// an array.
json WithTracks()
{
    json state = Waypoints(2);
    for (const char* name : {"T1", "T2"}) {
        json points = json::array();
        for (int i = 1; i <= 4; ++i)
            points.push_back({{"latitude", i}, {"longitude", i}, {"speed", 1}, {"time", i}});
        state["tracks"].push_back({{"name", name}, {"points", points}});
    }
    return state;
}

// Takes the seventh comma-ended field of each frame as a number. at() throws if a frame has fewer
// than seven fields, and stoi throws if the field is not numeric, so a malformed frame fails the
// test rather than giving a wrong list.
std::vector<int> WaypointNumbers(const std::vector<RawReply>& frames)
{
    std::vector<int> numbers;
    for (const RawReply& f : frames)
        numbers.push_back(std::stoi(f.Fields().at(6)));
    return numbers;
}

// Does the same with the second field, which is the point number in track point frames.
std::vector<int> PointNumbers(const std::vector<RawReply>& frames)
{
    std::vector<int> numbers;
    for (const RawReply& f : frames)
        numbers.push_back(std::stoi(f.Fields().at(1)));
    return numbers;
}

// Records, frame by frame, whether the checksum matched either the 15-bit or the 16-bit sum, as
// RawReply computes it.
std::vector<bool> ChecksumsOk(const std::vector<RawReply>& frames)
{
    std::vector<bool> ok;
    for (const RawReply& f : frames)
        ok.push_back(f.checksumOk);
    return ok;
}

// The option may repeat and takes comma lists. Here "7" and "2,3" together remove 2, 3 and 7 from
// the first stream of eight, leaving 1, 4, 5, 6, 8. The same request repeated returns all eight.
TEST(SimFaults, DropWaypointLeavesItOutOfTheFirstStreamOnly)
{
    SimProcess sim(Waypoints(8), {"--drop-waypoint", "7", "--drop-waypoint", "2,3"});
    SimRawClient client(sim.Path());
    client.Send('E', "1,");
    EXPECT_EQ(WaypointNumbers(client.ReadFramesUntilQuiet()), (std::vector<int>{1, 4, 5, 6, 8}));
    client.Send('E', "1,");
    EXPECT_EQ(WaypointNumbers(client.ReadFramesUntilQuiet()), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(SimFaults, DropTrackPointLeavesItOutOfThatTracksFirstStreamOnly)
{
    // "2:3" names track 2, point 3. Track 1's stream stays whole, and track 2 loses point 3 only
    // the first time it is read.
    SimProcess sim(WithTracks(), {"--drop-trackpoint", "2:3"});
    SimRawClient client(sim.Path());
    client.Send('F', "1,1,");
    EXPECT_EQ(PointNumbers(client.ReadFramesUntilQuiet()), (std::vector<int>{1, 2, 3, 4}));
    client.Send('F', "2,1,");
    EXPECT_EQ(PointNumbers(client.ReadFramesUntilQuiet()), (std::vector<int>{1, 2, 4}));
    client.Send('F', "2,1,");
    EXPECT_EQ(PointNumbers(client.ReadFramesUntilQuiet()), (std::vector<int>{1, 2, 3, 4}));
}

// One row of the corruption table. Each vector has one entry per waypoint frame, in the order the
// frames arrive.
struct CorruptCase {
    const char* what;
    std::vector<std::string> options;
    std::vector<bool> firstStream;  // checksum ok per frame of the first 'E' (5 waypoints)
    std::vector<bool> secondStream; // and of the second
    bool countsOk;                  // the reply to '3' after them
};

// Frame counts run across replies. With --corrupt-every 3, the first stream is frames 1 to 5, so
// only frame 3 is bad. The second stream is frames 6 to 10, where frames 6 and 9 are bad, which
// gives {false, true, true, false, true}. The counts reply is frame 11 and stays good. "0x33"
// names the command '3' by its character code.
TEST(SimFaults, CorruptSpoilsTheChosenChecksums)
{
    const std::vector<bool> allGood(5, true), allBad(5, false);
    const CorruptCase cases[] = {
        {"first 2 frames", {"--corrupt-first", "2"}, {false, false, true, true, true}, allGood, true},
        {"every 3rd frame",
         {"--corrupt-every", "3"},
         {true, true, false, true, true},
         {false, true, true, false, true},
         true},
        {"replies to E, first time", {"--corrupt", "E:1"}, allBad, allGood, true},
        {"replies to E, every time", {"--corrupt", "E"}, allBad, allBad, true},
        {"replies to 3 only", {"--corrupt", "0x33"}, allGood, allGood, false},
    };
    for (const CorruptCase& c : cases) {
        SCOPED_TRACE(c.what);
        SimProcess sim(Waypoints(5), c.options);
        SimRawClient client(sim.Path());
        client.Send('E', "1,");
        std::vector<RawReply> frames = client.ReadFramesUntilQuiet();
        // Corruption only alters checksum bytes, so every waypoint must still be cut out as a
        // frame and appear in order.
        EXPECT_EQ(WaypointNumbers(frames), (std::vector<int>{1, 2, 3, 4, 5})) << "spoiled, not lost";
        EXPECT_EQ(ChecksumsOk(frames), c.firstStream);
        client.Send('E', "1,");
        EXPECT_EQ(ChecksumsOk(client.ReadFramesUntilQuiet()), c.secondStream);
        std::optional<RawReply> counts = client.Ask('3');
        ASSERT_TRUE(counts);
        EXPECT_EQ(counts->checksumOk, c.countsOk);
    }
}

// Reads raw bytes instead of frames, because ReadFrame would skip the noise this test looks for.
TEST(SimFaults, GarbageGoesBeforeEveryReplyFrame)
{
    {
        SimProcess sim(Waypoints(2), {"--garbage", "7"});
        SimRawClient client(sim.Path());
        client.Send('E', "1,");
        std::vector<uint8_t> bytes = client.ReadBytesFor(400);
        // Two frames, each after 7 noise bytes that hold no 0xA0.
        ASSERT_GE(bytes.size(), 14u);
        EXPECT_EQ(std::count(bytes.begin(), bytes.begin() + 7, 0xA0), 0);
        EXPECT_EQ(bytes[7], 0xA0);
        EXPECT_EQ(bytes[8], 0xA2);
        // A frame is its payload length plus 8 bytes: A0 A2, two length bytes, two checksum bytes
        // and B0 B3. The first frame starts at 7, so its length is in bytes 9 and 10. A 40-byte
        // payload puts the second frame at 7 + 8 + 40 + 7 = 62.
        const size_t second = 7 + 8 + ((size_t(bytes[9]) << 8) | bytes[10]) + 7;
        ASSERT_GT(bytes.size(), second + 1);
        EXPECT_EQ(std::count(bytes.begin() + second - 7, bytes.begin() + second, 0xA0), 0);
        EXPECT_EQ(bytes[second], 0xA0);
        EXPECT_EQ(bytes[second + 1], 0xA2);
    }
    {
        // These noise bytes look like a frame start followed by a length byte. The real frame's A0
        // A2 must still follow them directly.
        SimProcess sim(json::object(), {"--garbage-bytes", "A0 A2 00"});
        SimRawClient client(sim.Path());
        client.Send('3', "");
        std::vector<uint8_t> bytes = client.ReadBytesFor(300);
        ASSERT_GE(bytes.size(), 5u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5),
                  (std::vector<uint8_t>{0xA0, 0xA2, 0x00, 0xA0, 0xA2}));
    }
}

TEST(SimFaults, SilentIgnoresTheRequestTheFirstKTimes)
{
    // "9:2" ignores the first two '9' requests. "<" has no count, so every '<' request is ignored.
    SimProcess sim(Waypoints(2), {"--silent", "9:2", "--silent", "<"});
    SimRawClient client(sim.Path());
    EXPECT_FALSE(client.Ask('9', "1,1,1,", 300));
    EXPECT_FALSE(client.Ask('9', "1,1,1,", 300));
    std::optional<RawReply> third = client.Ask('9', "1,1,1,", 300);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->status, '2') << "answered normally: there is no route 1";
    EXPECT_FALSE(client.Ask('<', "0,NEW,1.0,1.0,0.0,0,00000000,", 300));
    EXPECT_FALSE(client.Ask('<', "0,NEW,1.0,1.0,0.0,0,00000000,", 300));
    EXPECT_TRUE(client.Ask('3').has_value());

    SimOutcome out = sim.Stop();
    EXPECT_EQ(out.state["waypoints"].size(), 2u) << "a silent request has no effect";
    // Three '9' requests, two '<' requests and one '3' request make six log lines.
    EXPECT_EQ(out.requests.size(), 6u) << "but it is logged";
}

TEST(SimFaults, LoseReplyCarriesTheRequestOut)
{
    // "<:1" drops only the reply to the first '<' request, and that request still takes effect.
    SimProcess sim(Waypoints(2), {"--lose-reply", "<:1"});
    SimRawClient client(sim.Path());
    EXPECT_FALSE(client.Ask('<', "0,NEW,1.0,1.0,0.0,0,00000000,", 300));
    std::optional<RawReply> r = client.Ask('<', "0,NEW,1.0,1.0,0.0,0,00000000,");
    ASSERT_TRUE(r);
    // Two stored waypoints plus two executed adds make four, and the second reply reports that
    // count.
    EXPECT_EQ(r->fields, "4,");
    EXPECT_EQ(sim.Stop().state["waypoints"].size(), 4u);
}

TEST(SimFaults, RefuseAnswersWithTheStatusAndDoesNothing)
{
    // "<:2:1" refuses the first '<' request with status '2'. "E:5" refuses every 'E' request with
    // '5'. "0:/" refuses every '0' request with '/'.
    SimProcess sim(Waypoints(2), {"--refuse", "<:2:1", "--refuse", "E:5", "--refuse", "0:/"});
    SimRawClient client(sim.Path());
    std::optional<RawReply> r = client.Ask('<', "0,NEW,1.0,1.0,0.0,0,00000000,");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, '<');
    EXPECT_EQ(r->status, '2');
    EXPECT_EQ(r->fields, "");
    EXPECT_EQ(client.Ask('<', "0,NEW,1.0,1.0,0.0,0,00000000,")->status, '0');

    client.Send('E', "1,");
    std::vector<RawReply> frames = client.ReadFramesUntilQuiet();
    ASSERT_EQ(frames.size(), 1u) << "a refused stream is one refusal frame";
    EXPECT_EQ(frames[0].status, '5');

    EXPECT_EQ(client.Ask('0')->status, '/') << "any status character, also below '0'";
    // Only the second add is carried out, so two waypoints plus one make three.
    EXPECT_EQ(sim.Stop().state["waypoints"].size(), 3u);
}

TEST(SimFaults, AcceptPointsLimitsEachWrite)
{
    // Each write offers two points and gets back a 1 as its last field. The track then grows by
    // one point per write: 4 + 1 + 1 = 6. The last point is the 6.0 point from the second write,
    // so the first write's second point was never stored.
    SimProcess sim(WithTracks(), {"--accept-points", "1"});
    SimRawClient client(sim.Path());
    EXPECT_EQ(client.Ask('A', "1,5,5.0,5.0,0.0,6.0,6.0,0.0,7.0,7.0,0.0,")->fields, "1,5,1,");
    EXPECT_EQ(client.Ask('A', "1,6,6.0,6.0,0.0,7.0,7.0,0.0,")->fields, "1,6,1,");
    const json points = sim.Stop().state["tracks"][0]["points"];
    ASSERT_EQ(points.size(), 6u);
    EXPECT_EQ(points[5]["latitude"], 6.0);
}

TEST(SimFaults, BaudPacesTheOutput)
{
    // 8 frames of about 50 bytes at 4800 bits per second (480 bytes a second): close to 0.8 s.
    SimProcess sim(Waypoints(8), {"--baud", "4800"});
    SimRawClient client(sim.Path());
    const int64_t start = simtest::detail::NowMs();
    client.Send('E', "1,");
    std::optional<RawReply> first = client.ReadFrame();
    const int64_t firstAt = simtest::detail::NowMs() - start;
    std::vector<RawReply> rest = client.ReadFramesUntilQuiet(500);
    // ReadFramesUntilQuiet only returns after 500 ms with no frame, so those 500 ms are taken off
    // to get the last frame's arrival time.
    const int64_t lastAt = simtest::detail::NowMs() - start - 500;
    ASSERT_TRUE(first);
    ASSERT_EQ(rest.size(), 7u);
    size_t total = first->bytes.size();
    for (const RawReply& r : rest)
        total += r.bytes.size();
    const double expectedMs = total * 1000.0 / 480;
    EXPECT_LT(firstAt, expectedMs / 2) << "the first frame arrives early, not with the whole stream";
    // The upper bound allows 1.5 s of scheduling slack above the time the bytes take at 480 bytes
    // a second.
    EXPECT_GT(lastAt, expectedMs * 0.8);
    EXPECT_LT(lastAt, expectedMs + 1500);
}

TEST(SimFaults, LateDuplicateComesAfterTheReplyOrBeforeTheNext)
{
    {
        // The duplicate follows its reply after 100 ms. That is within ReadFrame's 1000 ms, and it
        // must be byte for byte the same frame.
        SimProcess sim(json::object(), {"--late-duplicate", "3", "--late-delay", "100"});
        SimRawClient client(sim.Path());
        std::optional<RawReply> reply = client.Ask('3');
        std::optional<RawReply> late = client.ReadFrame(1000);
        ASSERT_TRUE(reply && late);
        EXPECT_EQ(late->bytes, reply->bytes);
    }
    {
        // "3:1" duplicates only the first '3' reply. The 5000 ms delay outlasts the test, so the
        // duplicate goes out just before the next reply, which gives 3, 3, 4, 3.
        SimProcess sim(json::object(), {"--late-duplicate", "3:1", "--late-delay", "5000"});
        SimRawClient client(sim.Path());
        client.Send('3');
        client.Send('4');
        client.Send('3');
        std::vector<std::string> order;
        for (const RawReply& r : client.ReadFramesUntilQuiet(400))
            order.push_back(std::string(1, r.command));
        EXPECT_EQ(order, (std::vector<std::string>{"3", "3", "4", "3"}));
    }
}

TEST(SimFaults, LateReplyIsHeldBackUntilLaterOrTheNextReply)
{
    {
        // The 600 ms delay is longer than the first 300 ms read but within the following 2000 ms
        // read.
        SimProcess sim(json::object(), {"--late-reply", "3:1", "--late-delay", "600"});
        SimRawClient client(sim.Path());
        client.Send('3');
        EXPECT_FALSE(client.ReadFrame(300)); // nothing within the first 300 ms
        std::optional<RawReply> late = client.ReadFrame(2000);
        ASSERT_TRUE(late);
        EXPECT_EQ(late->command, '3');
        EXPECT_TRUE(client.Ask('3')); // only the first was held back
    }
    {
        // The PC asks again before the late reply is due: it comes first, right before the new one.
        SimProcess sim(json::object(), {"--late-reply", "3:1", "--late-delay", "5000"});
        SimRawClient client(sim.Path());
        client.Send('3');
        EXPECT_FALSE(client.ReadFrame(300));
        client.Send('3');
        // The held reply and the new reply both arrive within one quiet window.
        EXPECT_EQ(client.ReadFramesUntilQuiet(400).size(), 2u);
    }
}

TEST(SimFaults, PauseEveryFallsSilentInsideAStream)
{
    // "2:700" pauses 700 ms after every second frame. That is longer than the 400 ms quiet window
    // below, so each read returns one group of frames.
    SimProcess sim(Waypoints(5), {"--pause-every", "2:700"});
    SimRawClient client(sim.Path());
    client.Send('E', "1,");
    // Two frames, then a silence longer than 400 ms, then the next two, and so on.
    EXPECT_EQ(WaypointNumbers(client.ReadFramesUntilQuiet(400)), (std::vector<int>{1, 2}));
    EXPECT_EQ(WaypointNumbers(client.ReadFramesUntilQuiet(400)), (std::vector<int>{3, 4}));
    EXPECT_EQ(WaypointNumbers(client.ReadFramesUntilQuiet(400)), (std::vector<int>{5}));
    // A single reply is never split; the count goes on across replies.
    EXPECT_TRUE(client.Ask('3', "", 500));
}

// A version text of 150 Cyrillic letters takes the payload's byte sum past 0x7FFF.
TEST(SimFaults, NoMaskKeepsBit15OfTheChecksum)
{
    // Each letter is two UTF-8 bytes, so the text adds 300 bytes to the payload.
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "я";
    for (bool mask : {true, false}) {
        SCOPED_TRACE(mask ? "masked" : "not masked");
        SimProcess sim(json{{"versionText", text}},
                       mask ? std::vector<std::string>{} : std::vector<std::string>{"--no-mask"});
        SimRawClient client(sim.Path());
        std::optional<RawReply> r = client.Ask('0');
        ASSERT_TRUE(r);
        unsigned sum = 0;
        // Indexes 4 up to size - 4 cover only the payload, leaving out A0 A2, the length, the
        // checksum and B0 B3. The sum is worked out here because checksumOk accepts both the
        // masked and the unmasked form and so cannot tell them apart.
        for (size_t i = 4; i < r->bytes.size() - 4; ++i)
            sum += r->bytes[i];
        ASSERT_GE(sum, 0x8000u);
        const unsigned sent = (unsigned(r->bytes[r->bytes.size() - 4]) << 8) | r->bytes[r->bytes.size() - 3];
        EXPECT_EQ(sent, mask ? (sum & 0x7FFF) : (sum & 0xFFFF));
    }
}

TEST(SimFaults, FaultsCombine)
{
    // --corrupt-first counts frames actually sent. The silenced first '0' request sends none, so
    // the spoiled frame is the reply to the second '0' request.
    SimProcess sim(json::object(),
                   {"--silent", "0:1", "--garbage", "5", "--corrupt-first", "1", "--refuse", "3:7:1"});
    SimRawClient client(sim.Path());
    EXPECT_FALSE(client.Ask('0', "", 300)) << "silent first";
    std::vector<uint8_t> bytes;
    client.Send('0');
    // ReadBytesFor also empties the client's held bytes, so the Ask below starts clean. There,
    // ReadFrame skips the five noise bytes in front of the '3' reply.
    bytes = client.ReadBytesFor(300);
    ASSERT_GT(bytes.size(), 5u);
    EXPECT_EQ(bytes[5], 0xA0) << "garbage before the reply";
    std::optional<RawReply> r = client.Ask('3');
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->checksumOk) << "only the first frame sent is spoiled";
    EXPECT_EQ(r->status, '7');
    // "3:7:1" refuses only the first '3' request.
    EXPECT_EQ(client.Ask('3')->status, '0');
}

TEST(SimFaults, BadOptionsAreRefusedSayingWhich)
{
    // Each option either makes the simulator exit before it reports a port, or it reports none.
    // SimProcess then throws with the simulator's stderr, which must contain the expected text.
    // The last case shows "--verbose=1" being split into the option name and its value.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--silent"}, "--silent: needs a value"},
        {{"--refuse", "9"}, "--refuse 9: expected C:S"},
        {{"--silent", "9:x"}, "--silent 9:x: expected C or C:K"},
        {{"--baud", "fast"}, "--baud fast: expected bits per second"},
        {{"--drop-trackpoint", "3"}, "--drop-trackpoint 3: expected TRACK:POINT"},
        {{"--garbage-bytes", "A0A"}, "--garbage-bytes A0A: expected hexadecimal bytes"},
        {{"--frobnicate"}, "--frobnicate: unknown option"},
        {{"--verbose=1"}, "--verbose 1: takes no value"},
    };
    for (const auto& [options, message] : cases) {
        SCOPED_TRACE(options.front());
        try {
            SimProcess sim(json::object(), options);
            ADD_FAILURE() << "the simulator started";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

} // namespace
