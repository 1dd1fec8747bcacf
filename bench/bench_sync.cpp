// Times whole synchronisations from the simulator and compares them with the time the simulator's bytes
// need on the wire: a realistic handset unpaced and paced at 38400 bit/s (goal: within 1.02 x its wire
// time), and a small handset paced at 4800 bit/s (goal: within 1.05 x). Then times "Отмена" in the middle
// of a 2000-point track stream from 4800 to 115200 bit/s, from the cancel request until Synchronise
// returns (goal: under 2 s), against a handset that drops its stream on the next request and one that
// sends it to the end.
//
//   bench_sync [--unpaced-only | --cancel-only]
#include "link/link_errors.h"
#include "link/serial_link.h"
#include "link/synchronise.h"
#include "store/stores.h"
#include "tests/e2e/sim_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr long LINE_BAUD = 38400;
constexpr long LOW_BAUD = 4800;
constexpr double REALISTIC_GOAL = 1.02;
constexpr double LOW_SPEED_GOAL = 1.05;

// 500 waypoints, 20 routes of 50 points, 10 tracks of 2000 points; smaller figures for the low-speed scene.
json MakeHandset(int nWaypoints, int nRoutes, int routePoints, int nTracks, int trackPoints)
{
    json waypoints = json::array();
    for (int i = 1; i <= nWaypoints; ++i)
        waypoints.push_back({{"name", "WPT" + std::to_string(i)},
                             {"latitude", 55.0 + i * 0.001234},
                             {"longitude", 37.0 - i * 0.002345},
                             {"altitude", 120.5 + i % 50},
                             {"symbol", i % 36},
                             {"time", 0x159EC7AD + i}});
    json routes = json::array();
    for (int r = 1; r <= nRoutes; ++r) {
        json points = json::array();
        for (int k = 0; k < routePoints; ++k)
            points.push_back(1 + (r * 37 + k * 11) % nWaypoints);
        routes.push_back({{"name", "ROUTE" + std::to_string(r)}, {"index", r}, {"points", points}});
    }
    json tracks = json::array();
    for (int t = 1; t <= nTracks; ++t) {
        json points = json::array();
        for (int i = 0; i < trackPoints; ++i)
            points.push_back({{"latitude", 55.5 + t * 0.01 + i * 0.000123},
                              {"longitude", 37.5 - i * 0.000234},
                              {"speed", 1.5 + (i % 40) * 0.5},
                              {"time", 0x159EC7AD + i}});
        tracks.push_back({{"name", "TRACK" + std::to_string(t)},
                          {"startTime", 0x159EC7AD},
                          {"endTime", 0x159EC7AD + trackPoints},
                          {"distance", 12345.6},
                          {"maxSpeed", 21.5},
                          {"index", t},
                          {"points", points}});
    }
    return {{"versionNumber", 3}, {"versionText", "Bench 1.0"}, {"waypoints", waypoints},
            {"routes", routes},   {"tracks", tracks}};
}

// Stage texts with the time each began.
class StageClock : public ProgressReport {
public:
    void SetStage(const std::string& text) override
    {
        std::lock_guard lock(m_mutex);
        stages.emplace_back(Clock::now(), text);
    }
    std::vector<std::pair<Clock::time_point, std::string>> stages;

private:
    std::mutex m_mutex;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Time spent in the waypoint, route and track stages, each running until the next group starts.
void PrintBreakdown(const StageClock& clock, Clock::time_point start, Clock::time_point end)
{
    struct Group {
        const char* label;
        const char* prefix;
        Clock::time_point from{};
        bool seen = false;
    } groups[] = {{"version and waypoint count", "Версия ПО"},
                  {"waypoints (one bulk request)", "Скачать точку"},
                  {"route count and routes", "Получить информацию по маршруту"},
                  {"track count and tracks", "Скачать трек"}};
    for (const auto& [when, text] : clock.stages)
        for (Group& g : groups)
            if (!g.seen && text.rfind(g.prefix, 0) == 0) {
                g.from = when;
                g.seen = true;
            }
    groups[0].from = start;
    for (size_t i = 0; i < std::size(groups); ++i) {
        if (!groups[i].seen && i > 0)
            continue;
        Clock::time_point to = end;
        for (size_t j = i + 1; j < std::size(groups); ++j)
            if (groups[j].seen) {
                to = groups[j].from;
                break;
            }
        std::printf("    %-32s %8.2f s\n", groups[i].label, Seconds(to - groups[i].from));
    }
}

// The ratio of the run's time to the wire time of what the simulator sent at lineBaud; paced when paced.
double RunOnce(const char* label, const json& state, long lineBaud, bool paced)
{
    char dir[] = "/tmp/molvar-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 0;
    const std::string stats = std::string(dir) + "/stats.json";
    std::vector<std::string> options = {"--stats", stats};
    if (paced) {
        options.push_back("--baud");
        options.push_back(std::to_string(lineBaud));
    }
    simtest::SimProcess sim(state, options, 60000);
    SerialLink link;
    if (link.OpenPort(sim.Path().c_str(), static_cast<int>(lineBaud)) != 1) {
        std::fprintf(stderr, "bench_sync: cannot open %s\n", sim.Path().c_str());
        return 0;
    }
    ClearAllStores();
    StageClock clock;
    int result = ERR_ABORTED;
    const Clock::time_point start = Clock::now();
    std::thread worker([&] { result = Synchronise(link, clock); });
    worker.join(); // result is read only after this
    const Clock::time_point end = Clock::now();
    link.ClosePort();
    sim.Stop();

    std::ifstream in(stats);
    json figures = json::parse(in, nullptr, false);
    std::remove(stats.c_str());
    rmdir(dir);
    const double bytes = figures.is_object() ? figures.value("bytesSent", 0.0) : 0.0;
    const double wire = bytes / (lineBaud / 10.0);
    const double total = Seconds(end - start);
    const double ratio = wire > 0 ? total / wire : 0.0;
    std::printf("%s, %s: result %d, %d waypoints, %d routes, %d tracks\n", label,
                paced ? ("paced at " + std::to_string(lineBaud) + " bit/s").c_str() : "unpaced", result,
                g_handsetStore.nWaypoints, g_handsetStore.nRoutes, g_handsetStore.nTracks);
    std::printf("    total %.2f s; simulator sent %.0f bytes = %.2f s of wire time at %ld bit/s; ratio %.3f\n",
                total, bytes, wire, lineBaud, ratio);
    PrintBreakdown(clock, start, end);
    std::fflush(stdout);
    return result == 0 ? ratio : 0;
}

constexpr double CANCEL_GOAL_S = 2.0;
constexpr int CANCEL_AFTER_MS = 1000; // into the track stream

// Seconds from the cancel request to Synchronise's return; negative when the run did not end cancelled.
double TimeCancel(long baud, bool handsetStops)
{
    std::vector<std::string> options = {"--baud", std::to_string(baud)};
    if (handsetStops)
        options.push_back("--stop-on-request");
    simtest::SimProcess sim(MakeHandset(5, 0, 0, 1, 2000), options, 60000);
    SerialLink link;
    if (link.OpenPort(sim.Path().c_str(), static_cast<int>(baud)) != 1) {
        std::fprintf(stderr, "bench_sync: cannot open %s\n", sim.Path().c_str());
        return -1;
    }
    ClearAllStores();
    ProgressReport progress;
    int result = ERR_ABORTED;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = Synchronise(link, progress);
        done = true;
    });
    auto streaming = [&] {
        for (const std::string& line : sim.Requests())
            if (!line.empty() && line[0] == 'F')
                return true;
        return false;
    };
    while (!done && !streaming())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(CANCEL_AFTER_MS));
    const bool midStream = !done;
    const Clock::time_point cancelled = Clock::now();
    progress.RequestCancel();
    worker.join(); // result is read only after this
    const double seconds = Seconds(Clock::now() - cancelled);
    link.ClosePort();
    sim.Stop();
    const bool ok = midStream && result == ERR_ABORTED && g_handsetStore.nTracks == 0;
    std::printf("cancel in a 2000-point track stream at %6ld bit/s, handset %-30s %.3f s%s\n", baud,
                handsetStops ? "dropping its stream:" : "sending its stream to the end:", seconds,
                ok ? "" : " (did not end cancelled mid-stream)");
    std::fflush(stdout);
    return ok ? seconds : -1;
}

bool CancelFigures()
{
    bool ok = true;
    for (long baud : {4800L, 9600L, 38400L, 115200L})
        for (bool handsetStops : {true, false}) {
            const double seconds = TimeCancel(baud, handsetStops);
            ok = ok && seconds >= 0 && seconds < CANCEL_GOAL_S;
        }
    std::printf("cancel goal: under %.1f s\n", CANCEL_GOAL_S);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--cancel-only") == 0)
        return CancelFigures() ? 0 : 1;
    const bool unpacedOnly = argc > 1 && std::strcmp(argv[1], "--unpaced-only") == 0;
    const json realistic = MakeHandset(500, 20, 50, 10, 2000);
    bool ok = RunOnce("realistic scene", realistic, LINE_BAUD, false) > 0;
    if (unpacedOnly)
        return ok ? 0 : 1;
    // 100 waypoints, 2 routes of 20 points, 2 tracks of 300 points.
    const double low = RunOnce("low-speed scene", MakeHandset(100, 2, 20, 2, 300), LOW_BAUD, true);
    const double high = RunOnce("realistic scene", realistic, LINE_BAUD, true);
    std::printf("ratios to wire time: realistic scene at %ld bit/s %.3f (goal %.2f), low-speed scene at %ld "
                "bit/s %.3f (goal %.2f)\n",
                LINE_BAUD, high, REALISTIC_GOAL, LOW_BAUD, low, LOW_SPEED_GOAL);
    ok = ok && low > 0 && high > 0 && low <= LOW_SPEED_GOAL && high <= REALISTIC_GOAL;
    ok = CancelFigures() && ok;
    return ok ? 0 : 1;
}
