// How the simulator copes with what arrives on the line and with clients that come and go.
#include "tests/e2e/sim_fixture.h"

#include <gtest/gtest.h>

using nlohmann::json;
using simtest::BuildRequest;
using simtest::RawReply;
using simtest::SimProcess;
using simtest::SimRawClient;

namespace {

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint8_t> WithBadChecksum(std::vector<uint8_t> frame)
{
    frame[frame.size() - 3] ^= 0x01;
    return frame;
}

struct LineCase {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> answered; // "command status" per reply frame, in order
};

// Each row is written in one go; the replies that come back show what was taken as a request.
TEST(SimLine, TakesOnlyWholeValidRequests)
{
    const std::vector<uint8_t> version = BuildRequest('0', "");
    const std::vector<uint8_t> counts = BuildRequest('3', "");
    const LineCase cases[] = {
        {"a plain request", version, {"0 0"}},
        {"garbage before it", Concat({{0x00, 0xFF, 0xB0, 0xB3, 0xA2, 0x13}, version}), {"0 0"}},
        {"a bad checksum is ignored", WithBadChecksum(version), {}},
        {"a bad checksum, then a good request", Concat({WithBadChecksum(version), counts}), {"3 0"}},
        {"a false start that announces a long frame",
         Concat({{0xA0, 0xA2, 0x00, 0xF0, 0xB6}, counts}),
         {"3 0"}},
        {"a doubled A0", Concat({{0xA0}, version}), {"0 0"}},
        {"a length beyond any request", Concat({{0xA0, 0xA2, 0x7F, 0xFF}, counts}), {"3 0"}},
        {"two requests in one write", Concat({version, counts}), {"0 0", "3 0"}},
        {"the filler frame is not answered",
         {0xA0, 0xA2, 0x00, 0x02, 0xC6, 0x00, 0x00, 0xC6, 0xB0, 0xB3},
         {}},
        {"a reply frame is not a request", BuildRequest('0', "", 0xB5), {}},
        {"a wrong trailer", Concat({std::vector<uint8_t>(version.begin(), version.end() - 1), {0xB4}}), {}},
        {"a payload without its command", {0xA0, 0xA2, 0x00, 0x01, 0xB6, 0x00, 0xB6, 0xB0, 0xB3}, {}},
    };
    SimProcess sim(json::object());
    SimRawClient client(sim.Path());
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        client.Write(c.bytes);
        std::vector<std::string> answered;
        for (const RawReply& r : client.ReadFramesUntilQuiet(250))
            answered.push_back(std::string(1, r.command) + " " + r.status);
        EXPECT_EQ(answered, c.answered);
    }
}

TEST(SimLine, RequestArrivingByteByByteIsAnswered)
{
    SimProcess sim(json::object());
    SimRawClient client(sim.Path());
    for (uint8_t b : BuildRequest('5', "")) {
        client.Write({b});
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    std::optional<RawReply> r = client.ReadFrame();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, '5');
}

TEST(SimLine, RandomNoiseNeitherStopsNorConfusesIt)
{
    SimProcess sim(json::object());
    SimRawClient client(sim.Path());
    std::vector<uint8_t> noise;
    uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525 + 1013904223;
        noise.push_back(static_cast<uint8_t>(seed >> 24));
    }
    client.Write(noise);
    client.ReadBytesFor(300); // whatever the noise happened to ask
    std::optional<RawReply> r = client.Ask('0');
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, '0');
    EXPECT_EQ(r->status, '0');
    EXPECT_EQ(sim.Stop().exitStatus, 0);
}

TEST(SimLine, ClientsMayOpenAndCloseThePortRepeatedly)
{
    SimProcess sim(json::object());
    for (int i = 0; i < 15; ++i) {
        SimRawClient client(sim.Path());
        std::optional<RawReply> r = client.Ask('0');
        ASSERT_TRUE(r) << "client " << i;
        EXPECT_EQ(r->command, '0');
    }
    EXPECT_EQ(sim.Stop().exitStatus, 0);
}

// A client that leaves in the middle of a long stream: once nobody has read for a while the rest is
// dropped, so the next client does not start with a backlog of stale frames.
TEST(SimLine, UnreadReplyIsDiscardedAfterAStall)
{
    json state = json::object();
    state["waypoints"] = json::array();
    for (int i = 0; i < 5000; ++i) // about 270 kB of frames, far more than the pty holds
        state["waypoints"].push_back({{"name", "W" + std::to_string(i)}, {"latitude", 1}, {"longitude", 2}});
    SimProcess sim(state, {"--verbose"});
    {
        SimRawClient client(sim.Path());
        client.Send('E', "1,");
        EXPECT_TRUE(client.ReadFrame().has_value());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    SimRawClient client(sim.Path());
    EXPECT_EQ(client.ReadBytesFor(200).size(), 0u);
    std::optional<RawReply> r = client.Ask('3');
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fields, "5000,0,");
    EXPECT_NE(sim.Stop().errors.find("nobody read the reply to 'E'; discarded"), std::string::npos);
}

TEST(SimLine, FirstLineIsThePortAndStopWritesTheDump)
{
    SimProcess sim(json::object());
    EXPECT_EQ(sim.Path().rfind("/dev/pts/", 0), 0u) << sim.Path();
    simtest::SimOutcome out = sim.Stop();
    EXPECT_EQ(out.exitStatus, 0);
    EXPECT_TRUE(out.state.is_object());
    EXPECT_EQ(out.errors, "");
}

} // namespace
