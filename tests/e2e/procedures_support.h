// Shared set-up of the procedure tests: a simulator on a pty, the real serial layer opened on it,
// a short read time-out so that unanswered requests do not cost seconds, and fresh stores.
#pragma once

#include "e2e/sim_fixture.h"
#include "link/device_commands.h"
#include "link/frame_codec.h"
#include "link/progress_report.h"
#include "link/serial_link.h"
#include "store/cp1251.h"
#include "store/stores.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace proctest {

// The link the tests drive.
inline SerialLink& TestLink()
{
    static SerialLink* const link = new SerialLink; // never destroyed, like the port trace it feeds
    return *link;
}

// Long enough for a loaded machine running sanitizers: a reply that arrives late would make the
// procedure retry and the request counts the tests check would differ.
constexpr int TEST_READ_TIMEOUT_MS = 1000;
// For tests of a handset that never answers, where every unanswered request waits the time-out out.
constexpr int SILENT_READ_TIMEOUT_MS = 300;

// What a procedure reported, for the assertions.
class RecordingProgress : public ProgressReport {
  public:
    void SetStage(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        stages.push_back(text);
    }
    void SetRange(int maximum) override { range = maximum; }
    void SetPosition(int position) override
    {
        positions.push_back(position);
        if (cancelAtPosition && position >= cancelAtPosition)
            RequestCancel();
    }
    std::vector<std::string> Stages()
    {
        std::lock_guard lock(m_mutex);
        return stages;
    }

    std::vector<std::string> stages;
    std::vector<int> positions;
    int range = -1;
    int cancelAtPosition = 0;

  private:
    std::mutex m_mutex;
};

// Runs a procedure on a worker thread, as the progress dialog does, and returns its result once the
// worker has been joined.
template <typename F> int RunOnWorker(F job)
{
    int result = ERR_ABORTED;
    std::thread worker([&] { result = job(); });
    worker.join();
    return result;
}

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ClearAllStores();
        TestLink().Received().Clear();
        TestLink().SetReadTimeout(TEST_READ_TIMEOUT_MS);
    }
    void TearDown() override
    {
        TestLink().ClosePort();
        TestLink().SetReadTimeout(PORT_READ_TIMEOUT_MS);
    }

    void Start(const nlohmann::json& state, const std::vector<std::string>& options = {})
    {
        m_sim = std::make_unique<simtest::SimProcess>(state.is_null() ? nlohmann::json::object() : state,
                                                      options);
        ASSERT_EQ(TestLink().OpenPort(m_sim->Path().c_str(), 38400), 1) << m_sim->Path();
    }

    // Waits until the simulator has served every request sent so far: a request whose answer nobody
    // waits for (the stream of an empty track) may still be on its way. Adds one '2' to the log. Only
    // while no procedure runs.
    static void Settle()
    {
        if (TestLink().Handle() >= 0)
            EndSession(TestLink());
    }

    // The requests the simulator received whose command character is c, fields only.
    std::vector<std::string> Requests(char c) const
    {
        std::vector<std::string> out;
        for (const std::string& line : m_sim->Requests())
            if (!line.empty() && line[0] == c)
                out.push_back(line.size() > 2 ? line.substr(2) : std::string());
        return out;
    }

    simtest::SimOutcome Stop()
    {
        Settle();
        TestLink().ClosePort();
        return m_sim->Stop();
    }

    std::unique_ptr<simtest::SimProcess> m_sim;
};

inline std::string ToCp1251(const std::string& utf8)
{
    std::string out;
    Utf8ToCp1251(utf8, out);
    return out;
}

inline nlohmann::json WaypointJson(const std::string& name, double lat, double lon, double alt = 100,
                                   int symbol = 1, uint32_t time = 0)
{
    return {{"name", name},    {"latitude", lat},  {"longitude", lon},
            {"altitude", alt}, {"symbol", symbol}, {"time", time}};
}

inline nlohmann::json TrackPoints(int count, double lat0 = 10.0)
{
    nlohmann::json points = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
        points.push_back({{"latitude", lat0 + i * 0.001},
                          {"longitude", -20.0 - i * 0.002},
                          {"speed", 1.5 + i % 7},
                          {"time", 0x159EC7AD + i}});
    return points;
}

} // namespace proctest
