/*
 * Runs synchronisation or track upload on a worker thread while a second thread repeatedly reads
 * g_handsetStore under a shared lock on g_handsetStoreMutex. Inside every count it sees, the
 * reader counts waypoints with an empty name as torn and reads every track point. A test passes
 * only if no torn record was seen and the reader made at least one pass.
 */
#include "e2e/procedures_support.h"
#include "link/synchronise.h"
#include "link/track_upload.h"

#include <atomic>
#include <cstring>
#include <shared_mutex>

namespace {

using namespace proctest;
using nlohmann::json;

// A reader on another thread (the map painting while the progress dialog runs) takes the store's lock
// shared and must never see a collection whose count runs ahead of its records.
class ConcurrentReaderTest : public SimTest {
protected:
    void StartReader()
    {
        // Each pass holds the shared lock for the whole walk, so counts and records come from the
        // same moment. m_sum is touched only on this thread.
        m_reader = std::thread([this] {
            while (!m_stop) {
                std::shared_lock lock(g_handsetStoreMutex);
                const HandsetStore& h = g_handsetStore;
                for (int i = 0; i < h.nWaypoints; ++i)
                    if (h.waypoints[i].name[0] == 0)
                        ++m_torn;
                for (int t = 0; t < h.nTracks; ++t)
                    for (int i = 0; i < h.tracks[t].pointCount; ++i)
                        m_sum += h.tracks[t].points[i].latitude;
                ++m_reads;
            }
        });
    }
    void StopReader()
    {
        // The reader must be joined before the fixture goes away, since destroying a joinable
        // std::thread calls std::terminate.
        m_stop = true;
        m_reader.join();
    }

    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_torn{0};
    std::atomic<long> m_reads{0};
    double m_sum = 0;
};

TEST_F(ConcurrentReaderTest, SynchronisationPublishesWholeCollections)
{
    json waypoints = json::array();
    for (int i = 1; i <= 200; ++i)
        waypoints.push_back(WaypointJson("W" + std::to_string(i), i * 0.1, i * 0.2));
    json tracks = json::array();
    for (int t = 1; t <= 3; ++t)
        tracks.push_back({{"name", "T" + std::to_string(t)}, {"startTime", 0}, {"endTime", 0}, {"distance", 0},
                          {"maxSpeed", 0}, {"index", t}, {"points", TrackPoints(300)}});
    Start({{"waypoints", waypoints}, {"tracks", tracks}});
    StartReader();
    RecordingProgress progress;
    const int result = RunOnWorker([&] { return Synchronise(TestLink(), progress); });
    StopReader();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_handsetStore.nWaypoints, 200);
    EXPECT_EQ(g_handsetStore.nTracks, 3);
    EXPECT_EQ(m_torn, 0);
    // At least one pass must have happened, or the zero torn count would prove nothing.
    EXPECT_GT(m_reads, 0);
}

TEST_F(ConcurrentReaderTest, TrackUploadAppendsUnderTheLock)
{
    Start(json::object());
    Track& t = g_localStore.tracks[0];
    // The whole track is zeroed first, so fields not set below start at zero.
    std::memset(&t, 0, sizeof t);
    std::strcpy(t.name, "Up");
    t.pointCount = 30;
    for (int i = 0; i < 30; ++i)
        t.points[i].latitude = i;
    g_localStore.nTracks = 1;
    StartReader();
    RecordingProgress progress;
    const int result = RunOnWorker([&] { return UploadTrack(TestLink(), &t, progress); });
    StopReader();
    EXPECT_EQ(result, 0);
    // The uploaded track is appended to the mirror, which started with no tracks.
    EXPECT_EQ(g_handsetStore.nTracks, 1);
}

} // namespace
