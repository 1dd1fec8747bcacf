// The expected results beside the seed traces were written by molvar-cli itself when the traces were
// recorded (tests/traces/record_seeds.sh), so a fault at that time would have been recorded as right.
// They are checked here against the handset they were recorded from, sim/sample_handset.json, read
// directly: every synchronised waypoint, route and track, and what the uploads report.
#include "e2e/cli_runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kTraceFolder = fs::path(MOLVAR_TEST_DATA).parent_path() / "traces";
const fs::path kHandset =
    fs::path(MOLVAR_TEST_DATA).parent_path().parent_path() / "sim" / "sample_handset.json";

json ReadJson(const fs::path& path)
{
    return json::parse(clitest::ReadAll(path.string()), nullptr, false);
}

// The wire carries six decimals for a position and one for heights and speeds.
constexpr double kDegrees = 1e-6;
constexpr double kDecimal = 1e-3;

void ExpectWaypoint(const json& got, const json& handset, int number)
{
    SCOPED_TRACE(handset.dump());
    EXPECT_EQ(got.value("name", ""), handset.at("name").get<std::string>());
    EXPECT_NEAR(got.value("latitude", 0.0), handset.at("latitude").get<double>(), kDegrees);
    EXPECT_NEAR(got.value("longitude", 0.0), handset.at("longitude").get<double>(), kDegrees);
    EXPECT_NEAR(got.value("altitude", 0.0), handset.at("altitude").get<double>(), kDecimal);
    EXPECT_EQ(got.value("symbol", -1), handset.at("symbol").get<int>());
    EXPECT_EQ(got.value("time", -1), handset.at("time").get<long long>());
    EXPECT_EQ(got.value("index", -1), number);
}

// A dump of the PC store holding what a synchronisation with the sample handset brought in.
void ExpectTheSampleHandset(const json& dump)
{
    const json handset = ReadJson(kHandset);
    ASSERT_FALSE(handset.is_discarded()) << kHandset;
    ASSERT_FALSE(dump.is_discarded());
    const json& waypoints = handset.at("waypoints");
    ASSERT_EQ(dump.at("waypoints").size(), waypoints.size());
    for (size_t i = 0; i < waypoints.size(); ++i)
        ExpectWaypoint(dump.at("waypoints")[i], waypoints[i], static_cast<int>(i + 1));

    ASSERT_EQ(dump.at("routes").size(), handset.at("routes").size());
    for (size_t r = 0; r < handset.at("routes").size(); ++r) {
        const json& want = handset.at("routes")[r];
        const json& got = dump.at("routes")[r];
        SCOPED_TRACE(want.dump());
        EXPECT_EQ(got.value("name", ""), want.at("name").get<std::string>());
        EXPECT_EQ(got.value("index", -1), want.at("index").get<int>());
        const json& numbers = want.at("points");
        EXPECT_EQ(got.value("pointCount", -1), static_cast<int>(numbers.size()));
        ASSERT_EQ(got.at("points").size(), numbers.size());
        // A route's points are copies of the handset waypoints with the numbers in its list.
        for (size_t k = 0; k < numbers.size(); ++k) {
            const int number = numbers[k].get<int>();
            ExpectWaypoint(got.at("points")[k], waypoints.at(number - 1), number);
        }
    }

    ASSERT_EQ(dump.at("tracks").size(), handset.at("tracks").size());
    for (size_t t = 0; t < handset.at("tracks").size(); ++t) {
        const json& want = handset.at("tracks")[t];
        const json& got = dump.at("tracks")[t];
        SCOPED_TRACE(want.at("name").get<std::string>());
        EXPECT_EQ(got.value("name", ""), want.at("name").get<std::string>());
        EXPECT_EQ(got.value("index", -1), want.at("index").get<int>());
        EXPECT_EQ(got.value("startTime", -1), want.at("startTime").get<long long>());
        EXPECT_EQ(got.value("endTime", -1), want.at("endTime").get<long long>());
        EXPECT_NEAR(got.value("distance", 0.0), want.at("distance").get<double>(), kDecimal);
        EXPECT_NEAR(got.value("maxSpeed", 0.0), want.at("maxSpeed").get<double>(), kDecimal);
        const json& points = want.at("points");
        EXPECT_EQ(got.value("pointCount", -1), static_cast<int>(points.size()));
        ASSERT_EQ(got.at("points").size(), points.size());
        for (size_t p = 0; p < points.size(); ++p) {
            SCOPED_TRACE(p);
            const json& gp = got.at("points")[p];
            EXPECT_NEAR(gp.value("latitude", 0.0), points[p].at("latitude").get<double>(), kDegrees);
            EXPECT_NEAR(gp.value("longitude", 0.0), points[p].at("longitude").get<double>(), kDegrees);
            EXPECT_NEAR(gp.value("speed", 0.0), points[p].at("speed").get<double>(), kDecimal);
            EXPECT_EQ(gp.value("time", -1), points[p].at("time").get<long long>());
        }
    }
}

// Every synchronisation that succeeded, whatever the line did to it, holds the whole handset.
TEST(TraceSeedsTest, SynchronisedResultsHoldTheHandsetTheyWereRecordedFrom)
{
    int checked = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(kTraceFolder)) {
        if (e.path().extension() != ".json")
            continue;
        SCOPED_TRACE(e.path().filename().string());
        ExpectTheSampleHandset(ReadJson(e.path()));
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no synchronised result in " << kTraceFolder;
}

// The uploads send the data file beside their trace, a synchronisation of the same handset, to an empty
// one: one line per waypoint in the handset's order, then the track with its number of points.
TEST(TraceSeedsTest, UploadsSendTheHandsetsItemsAndSayWhatBecameOfEach)
{
    const json handset = ReadJson(kHandset);
    ASSERT_FALSE(handset.is_discarded());
    struct Case {
        const char* name;
        bool waypointsRefused;
    };
    for (const Case& c : {Case{"upload", false}, Case{"refused_upload", true}}) {
        SCOPED_TRACE(c.name);
        const fs::path base = kTraceFolder / c.name;
        const clitest::CliRun dump =
            clitest::RunCli({"dump", fs::path(base).replace_extension(".mrtf").string()});
        ASSERT_EQ(dump.status, 0) << dump.err;
        ExpectTheSampleHandset(json::parse(dump.out, nullptr, false));

        std::ostringstream expected;
        int number = 0;
        for (const json& w : handset.at("waypoints")) {
            ++number;
            expected << "waypoint " << number << " \"" << w.at("name").get<std::string>() << "\": ";
            if (c.waypointsRefused)
                expected << "refused\n";
            else
                expected << "uploaded as handset waypoint " << number << "\n";
        }
        number = 0;
        for (const json& t : handset.at("tracks"))
            expected << "track " << ++number << " \"" << t.at("name").get<std::string>() << "\": uploaded, "
                     << t.at("points").size() << " points\n";
        if (!handset.at("tracks").empty())
            expected << "note: the handset keeps no time of a track point: only each track's start and end "
                        "remain (the file keeps its times)\n";
        EXPECT_EQ(clitest::ReadAll(fs::path(base).replace_extension(".out").string()), expected.str());
    }
}

} // namespace
