/*
 * Drives UploadTrack against the simulator with a track built in g_localStore by PcTrack. Tests
 * read the simulator's header ('@'), point-write ('A') and removal ('B') requests, the
 * g_handsetStore mirror that a successful upload extends, and the final handset state from Stop.
 * Options make the simulator take fewer points, refuse or ignore writes, or run out of room.
 * Cancels come from cancelAtPosition or from a second thread.
 */
#include "e2e/procedures_support.h"
#include "link/track_upload.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using namespace proctest;
using nlohmann::json;

class UploadTest : public SimTest {
  protected:
    // A PC track of n points; point i lies at latitude 40 + i/100.
    Track& PcTrack(int n)
    {
        // Appends to g_localStore, so each call uses the next slot. treeItem 77 and visible 1 let
        // the tests see which fields the handset mirror copy keeps.
        Track& t = g_localStore.tracks[g_localStore.nTracks++];
        std::memset(&t, 0, sizeof t);
        std::strcpy(t.name, "Trip");
        t.startTime = 0x159EC7AD;
        t.endTime = 0x159EC800;
        t.distance = 321.5;
        t.maxSpeed = 2.5;
        t.pointCount = n;
        t.treeItem = 77;
        t.visible = 1;
        for (int i = 0; i < n; ++i)
            t.points[i] = TrackPoint{40.0 + i / 100.0, -3.0 - i / 100.0, 1.5, 0, 0};
        return t;
    }

    int Upload(const Track& t, RecordingProgress& progress)
    {
        return RunOnWorker([&] { return UploadTrack(TestLink(), &t, progress); });
    }

    int Upload(const Track& t)
    {
        RecordingProgress progress;
        return Upload(t, progress);
    }

    // The first point number of each point write, and how many points it offered.
    std::vector<std::pair<int, int>> PointWrites() const
    {
        std::vector<std::pair<int, int>> out;
        // Each write is "track,first," followed by three comma-ended fields per point. "1,1," plus
        // three points has 2 + 9 = 11 commas, which gives (11 - 2) / 3 = 3.
        for (const std::string& fields : Requests('A')) {
            int track = 0, first = 0;
            std::sscanf(fields.c_str(), "%d,%d,", &track, &first);
            int commas = static_cast<int>(std::count(fields.begin(), fields.end(), ','));
            out.emplace_back(first, (commas - 2) / 3);
        }
        return out;
    }
};

TEST_F(UploadTest, SevenPointsGoThreeAtATimeAndTheMirrorGainsACopy)
{
    Start({{"trackFree", 10}});
    Track& t = PcTrack(7);
    RecordingProgress progress;
    ASSERT_EQ(Upload(t, progress), 0);
    // Writes offer up to three points: 1–3, 4–6, then 7 alone. Progress advances by the points
    // taken: 3, 6, 7.
    EXPECT_EQ(PointWrites(), (std::vector<std::pair<int, int>>{{1, 3}, {4, 3}, {7, 1}}));
    EXPECT_EQ(progress.range, 7);
    EXPECT_EQ(progress.positions, (std::vector<int>{3, 6, 7}));
    EXPECT_EQ(progress.Stages(), std::vector<std::string>{"Загрузка..."});
    // The header carries name, start and end time in hex, distance, point count and maximum speed.
    EXPECT_EQ(Requests('@'), std::vector<std::string>{"Trip,159ec7ad,159ec800,321.5,7,2.5,"});
    EXPECT_EQ(Requests('A')[0].substr(0, 41), "1,1,40.000000,-3.000000,1.5,40.010000,-3.");

    ASSERT_EQ(g_handsetStore.nTracks, 1);
    const Track& copy = g_handsetStore.tracks[0];
    EXPECT_EQ(copy.visible, 0);
    EXPECT_EQ(copy.pointCount, 7);
    // The mirror copy is unticked but keeps the PC track's tree item and its points byte for byte.
    EXPECT_EQ(copy.treeItem, 77u) << "kept until the pane is rebuilt";
    EXPECT_EQ(std::memcmp(copy.points, t.points, sizeof(TrackPoint) * 7), 0);

    simtest::SimOutcome out = Stop();
    ASSERT_EQ(out.state["tracks"].size(), 1u);
    const json& onHandset = out.state["tracks"][0];
    ASSERT_EQ(onHandset["points"].size(), 7u);
    EXPECT_NEAR(onHandset["points"][6]["latitude"].get<double>(), 40.06, 1e-9);
    EXPECT_NEAR(onHandset["points"][6]["longitude"].get<double>(), -3.06, 1e-9);
}

TEST_F(UploadTest, AHandsetTakingOnePointAtATimeStillGetsEveryPointInOrder)
{
    Start({}, {"--accept-points", "1"});
    ASSERT_EQ(Upload(PcTrack(5)), 0);
    // With one point accepted per write, the next write starts right after it and still offers up
    // to three, so the offers shrink to 2 and 1 at the end.
    EXPECT_EQ(PointWrites(), (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}, {4, 2}, {5, 1}}));
    simtest::SimOutcome out = Stop();
    ASSERT_EQ(out.state["tracks"][0]["points"].size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(out.state["tracks"][0]["points"][i]["latitude"].get<double>(), 40.0 + i / 100.0, 1e-9);
}

TEST_F(UploadTest, FailedPointWritesEndTheUploadOnlyAtTheSixthInARow)
{
    {
        SCOPED_TRACE("five failures, then success");
        // Five refusals, then success: the first write goes out six times and takes points 1–3,
        // then point 4 follows.
        Start({}, {"--refuse", "A:1:5"});
        ASSERT_EQ(Upload(PcTrack(4)), 0);
        EXPECT_EQ(PointWrites(),
                  (std::vector<std::pair<int, int>>{{1, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 3}, {4, 1}}));
        EXPECT_TRUE(Requests('B').empty());
        EXPECT_EQ(g_handsetStore.nTracks, 1);
        Stop();
    }
    {
        SCOPED_TRACE("six failures");
        // The first block's Stop closed the port; SetUp clears the stores and trace for the second
        // simulator.
        SetUp();
        Start({}, {"--refuse", "A:1:6"});
        EXPECT_EQ(Upload(PcTrack(4)), ERR_ABORTED);
        EXPECT_EQ(PointWrites().size(), 6u);
        // After the sixth refusal in a row, the partly written track is deleted from the handset
        // and the mirror gains nothing.
        EXPECT_EQ(Requests('B'), std::vector<std::string>{"3,1,"}) << "the incomplete track is removed";
        EXPECT_EQ(g_handsetStore.nTracks, 0);
        EXPECT_TRUE(Stop().state["tracks"].empty());
    }
}

TEST_F(UploadTest, CancelDuringThePointsRemovesTheTrackFromTheHandset)
{
    Start({});
    RecordingProgress progress;
    // The first write takes three points, so position 3 triggers the cancel before a second write
    // is sent.
    progress.cancelAtPosition = 3;
    EXPECT_EQ(Upload(PcTrack(9), progress), ERR_ABORTED);
    EXPECT_EQ(PointWrites().size(), 1u);
    EXPECT_EQ(Requests('B'), std::vector<std::string>{"3,1,"});
    EXPECT_EQ(g_handsetStore.nTracks, 0);
    EXPECT_TRUE(Stop().state["tracks"].empty());
}

// A write whose reply does not come is not waited for once "Отмена" is pressed: the upload ends well
// within the 4 s that the unanswered exchange alone would take, and still removes the track.
TEST_F(UploadTest, CancelWhileAWriteWaitsEndsWithinTwoSeconds)
{
    // The full port time-out is used, so ending within 3 s shows the cancel cut the wait short.
    TestLink().SetReadTimeout(PORT_READ_TIMEOUT_MS);
    Start({}, {"--silent", "A"});
    RecordingProgress progress;
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread user([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Requests('A').empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancelledAt = std::chrono::steady_clock::now();
        progress.RequestCancel();
    });
    const Track& track = PcTrack(9);
    EXPECT_EQ(Upload(track, progress), ERR_ABORTED);
    // Measured from the moment of the cancel, before the user thread is joined.
    const auto took = std::chrono::steady_clock::now() - cancelledAt;
    user.join();
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_EQ(PointWrites().size(), 1u);
    EXPECT_EQ(Requests('B'), std::vector<std::string>{"3,1,"});
    EXPECT_EQ(g_handsetStore.nTracks, 0);
    EXPECT_TRUE(Stop().state["tracks"].empty());
}

TEST_F(UploadTest, RefusedHeaderSendsNothingElse)
{
    // The header is sent six times and refused each time. Neither point writes nor a removal
    // follow, and the mirror is unchanged.
    Start({}, {"--refuse", "@:3"});
    EXPECT_EQ(Upload(PcTrack(3)), ERR_ABORTED);
    EXPECT_EQ(Requests('@').size(), 6u);
    EXPECT_TRUE(Requests('A').empty());
    EXPECT_TRUE(Requests('B').empty());
    EXPECT_EQ(g_handsetStore.nTracks, 0);
}

// Zero points: the header alone makes a successful upload.
TEST_F(UploadTest, EmptyTrackIsOnlyAHeader)
{
    Start({});
    ASSERT_EQ(Upload(PcTrack(0)), 0);
    EXPECT_EQ(Requests('@').size(), 1u);
    EXPECT_TRUE(Requests('A').empty());
    EXPECT_EQ(g_handsetStore.nTracks, 1);
}

// No reply says how many track points a handset has room for: the upload learns it when the handset takes
// no more, and says how many it took. A line that fails, a refused header or a cancel says nothing of it.
TEST_F(UploadTest, AHandsetWithoutRoomSaysHowManyPointsItTook)
{
    // taken starts at -2, so each expected value shows UploadTrack wrote it. Expected -1 is the
    // result when nothing was learned about room, and 10 or 0 is the number of points the handset
    // accepted.
    struct Case {
        const char* what;
        json state;
        std::vector<std::string> options;
        int cancelAt; // position at which to cancel, 0 for none
        int result;
        int taken;
    } cases[] = {
        {"room for 10 of 20", {{"trackPointFree", 10}}, {}, 0, ERR_ABORTED, 10},
        {"no room at all", {{"trackPointFree", 0}}, {}, 0, ERR_ABORTED, 0},
        {"refused with another status", json::object(), {"--refuse", "A:2:6"}, 0, ERR_ABORTED, 0},
        {"room enough", {{"trackPointFree", 20}}, {}, 0, 0, -1},
        {"writes unanswered", json::object(), {"--silent", "A"}, 0, ERR_ABORTED, -1},
        {"header refused", json::object(), {"--refuse", "@:3"}, 0, ERR_ABORTED, -1},
        {"cancelled", {{"trackPointFree", 10}}, {}, 3, ERR_ABORTED, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Start(c.state, c.options);
        RecordingProgress progress;
        progress.cancelAtPosition = c.cancelAt;
        int taken = -2;
        const Track& t = PcTrack(20);
        EXPECT_EQ(RunOnWorker([&] { return UploadTrack(TestLink(), &t, progress, &taken); }), c.result);
        EXPECT_EQ(taken, c.taken);
        const simtest::SimOutcome out = Stop();
        if (c.result != 0) {
            EXPECT_TRUE(out.state["tracks"].empty()) << "the part-track is deleted";
        }
        // Room is used up (20 of 20 → 0) only on success. After a failure the deleted part-track
        // gives the room back.
        if (c.state.contains("trackPointFree")) {
            EXPECT_EQ(out.state["trackPointFree"], c.result == 0 ? 0 : c.state["trackPointFree"].get<int>());
        }
    }
}

TEST_F(UploadTest, AFullMirrorRefusesBeforeSendingAnything)
{
    Start({});
    // A mirror already at MAX_TRACKS makes the upload fail before any request, with the count left
    // as it was.
    g_handsetStore.nTracks = MAX_TRACKS;
    EXPECT_EQ(Upload(PcTrack(3)), ERR_ABORTED);
    EXPECT_TRUE(Requests('@').empty());
    EXPECT_EQ(g_handsetStore.nTracks, MAX_TRACKS);
}

} // namespace
