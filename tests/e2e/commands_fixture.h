// The device commands against molvar-handset-sim, through the real serial layer on its pseudo-terminal.
#pragma once

#include "link/device_commands.h"
#include "link/frame_codec.h"
#include "link/serial_link.h"
#include "sim_fixture.h"
#include "store/cp1251.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace commandstest {

// The link the tests drive.
inline SerialLink& TestLink()
{
    static SerialLink* const link = new SerialLink; // never destroyed, like the port trace it feeds
    return *link;
}

using nlohmann::json;

// Shorter than the line's own time-out: the simulator answers at once unless told to pace, so this only
// trims the wait after each bulk stream and for silent handsets.
constexpr int E2E_READ_TIMEOUT_MS = 500;

class SimCommands : public ::testing::Test {
  protected:
    void Start(const json& state, const std::vector<std::string>& options = {},
               int readTimeoutMs = E2E_READ_TIMEOUT_MS)
    {
        TestLink().Received().Clear();
        m_sim = std::make_unique<simtest::SimProcess>(state, options);
        ASSERT_EQ(TestLink().OpenPort(m_sim->Path().c_str(), 38400), 1) << m_sim->Path();
        TestLink().SetReadTimeout(readTimeoutMs);
    }

    // Closes the port and stops the simulator: its memory and the requests it saw.
    simtest::SimOutcome Stop()
    {
        TestLink().ClosePort();
        return m_sim->Stop();
    }

    void TearDown() override
    {
        TestLink().ClosePort();
        TestLink().SetReadTimeout(PORT_READ_TIMEOUT_MS);
        TestLink().Received().Clear();
    }

    std::unique_ptr<simtest::SimProcess> m_sim;
};

// A handset with a little of everything; names in UTF-8 here, Windows-1251 on the wire.
inline json SampleState()
{
    json route17 = json::array();
    for (int i = 0; i < 17; ++i)
        route17.push_back(1 + i % 3);
    return json{
        {"versionNumber", 215},
        {"versionText", "Навигатор 2.15"},
        {"waypoints",
         {{{"name", "ДОМ"},
           {"latitude", 55.751244},
           {"longitude", 37.618423},
           {"altitude", 156.5},
           {"symbol", 3},
           {"time", 0x159EC7AD}},
          {{"name", "WORK"},
           {"latitude", -33.5},
           {"longitude", -70.25},
           {"altitude", 0.0},
           {"symbol", 0},
           {"time", 0}},
          {{"name", "CAMP"},
           {"latitude", 1.5},
           {"longitude", 2.5},
           {"altitude", 1200.0},
           {"symbol", 17},
           {"time", 1}}}},
        {"routes",
         {{{"name", "TO WORK"}, {"index", 7}, {"points", {1, 2}}},
          {{"name", "LOOP"}, {"index", 8}, {"points", route17}}}},
        {"tracks",
         {{{"name", "MORNING"},
           {"startTime", 0x159EC7AD},
           {"endTime", 0x159EC800},
           {"distance", 1234.5},
           {"maxSpeed", 3.5},
           {"index", 1},
           {"points",
            {{{"latitude", 55.5}, {"longitude", 37.25}, {"speed", 1.5}, {"time", 0x159EC7AD}},
             {{"latitude", 55.6}, {"longitude", 37.35}, {"speed", 2.5}, {"time", 0x159EC7AE}},
             {{"latitude", 55.7}, {"longitude", 37.45}, {"speed", 0.0}, {"time", 0x159EC7AF}}}}},
          {{"name", "EMPTY"},
           {"startTime", 0},
           {"endTime", 0},
           {"distance", 0.0},
           {"maxSpeed", 0.0},
           {"index", 2},
           {"points", json::array()}}}},
        {"waypointFree", 497},
        {"routeFree", 18},
        {"trackFree", 48},
    };
}

inline std::string Utf8(const char* cp1251)
{
    return Cp1251ToUtf8(cp1251);
}

inline std::string ToCp1251(const std::string& utf8)
{
    std::string out;
    Utf8ToCp1251(utf8, out);
    return out;
}

} // namespace commandstest
