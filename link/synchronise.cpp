#include "link/synchronise.h"

#include "link/device_commands.h"
#include "res/strings.h"
#include "store/stores.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace {

constexpr int QUERY_ATTEMPTS = 6; // version and counts
constexpr int STAGE_ATTEMPTS = 5; // everything else
constexpr int ROUTE_LIST_FIRST_REQUEST = 16;

struct Cancelled {};
struct Failed {};

// The staging copy lives for the whole run: nothing is allocated per synchronisation, so nothing can
// fail to allocate on the worker thread. Only one synchronisation runs at a time.
static_assert(std::is_trivially_copyable_v<HandsetStore>);
HandsetStore g_stagingStore;

// Downloads land in a private copy and are published into g_handsetStore under its lock, so that a
// reader on another thread never sees a half-filled collection.
class Synchroniser {
  public:
    Synchroniser(SerialLink& link, ProgressReport& progress)
        : m_link(link), m_progress(progress), m_stage(&g_stagingStore)
    {
        // Empty names and nothing received, so completeness tests count only what this run brought.
        std::memset(m_stage, 0, sizeof *m_stage);
    }

    void Run()
    {
        m_progress.SetStage(LoadResString(IDS_STAGE_VERSION));
        char version[FIRMWARE_VERSION_SIZE] = {};
        Query([&] { return GetVersion(m_link, version, sizeof version) > 0; });
        Publish([&] { std::memcpy(g_handsetStore.firmwareVersion, version, sizeof version); });

        m_progress.SetStage(LoadResString(IDS_STAGE_WAYPOINT_COUNTS));
        int n = CountStage(GetWaypointCounts, MAX_WAYPOINTS, g_handsetStore.nWaypointCapacity);
        if (n > 0) {
            m_progress.SetStage(FormatResString(IDS_DOWNLOAD_WAYPOINTS, n));
            Attempt([&] {
                DownloadWaypoints(m_link, m_stage->waypoints, 1, MAX_WAYPOINTS, n);
                return AllNamed(n);
            });
        }
        Publish([&] {
            std::copy_n(m_stage->waypoints, n, g_handsetStore.waypoints);
            g_handsetStore.nWaypoints = n;
        });

        m_progress.SetStage(LoadResString(IDS_STAGE_ROUTE_COUNTS));
        int routes = CountStage(GetRouteCounts, MAX_ROUTES, g_handsetStore.nRouteCapacity);
        if (routes > 0)
            m_progress.SetStage(LoadResString(IDS_DOWNLOAD_ROUTES));
        for (int r = 1; r <= routes; ++r) {
            m_progress.SetStage(FormatResString(IDS_DOWNLOAD_ROUTE_N, r, routes));
            DownloadRoute(r, n);
        }
        Publish([&] {
            std::copy_n(m_stage->routes, routes, g_handsetStore.routes);
            g_handsetStore.nRoutes = routes;
        });

        int tracks = CountStage(GetTrackCounts, MAX_TRACKS, g_handsetStore.nTrackCapacity);
        if (tracks > 0)
            m_progress.SetStage(LoadResString(IDS_DOWNLOAD_TRACKS));
        for (int t = 1; t <= tracks; ++t) {
            m_progress.SetStage(FormatResString(IDS_DOWNLOAD_TRACK_N, t, tracks));
            DownloadTrack(t);
        }
        Publish([&] {
            std::copy_n(m_stage->tracks, tracks, g_handsetStore.tracks);
            g_handsetStore.nTracks = tracks;
        });
    }

  private:
    template <typename F> void Publish(F change)
    {
        std::unique_lock lock(g_handsetStoreMutex);
        change();
    }

    void CancelTest()
    {
        if (m_progress.CancelRequested())
            throw Cancelled();
    }

    // Version and count queries: the cancel test follows each attempt.
    template <typename F> void Query(F attempt)
    {
        for (int i = 0; i < QUERY_ATTEMPTS; ++i) {
            bool done = attempt();
            CancelTest();
            if (done)
                return;
        }
        throw Failed();
    }

    // Every other stage: the cancel test precedes each attempt.
    template <typename F> void Attempt(F attempt)
    {
        for (int i = 0; i < STAGE_ATTEMPTS; ++i) {
            CancelTest();
            if (attempt())
                return;
        }
        throw Failed();
    }

    // The number of items held, which must fit the store (a count the store cannot hold fails the
    // attempt; a negative one means none). The capacity shown is the sum of the two figures.
    int CountStage(int (*counts)(SerialLink&, int&, int&), int limit, int32_t& capacity)
    {
        int first = 0, second = 0;
        Query([&] { return counts(m_link, first, second) >= 0 && first <= limit; });
        long long sum = static_cast<long long>(first) + second;
        Publish([&] { capacity = static_cast<int32_t>(std::clamp<long long>(sum, INT32_MIN, INT32_MAX)); });
        return std::max(first, 0);
    }

    bool AllNamed(int n) const
    {
        for (int i = 0; i < n; ++i)
            if (m_stage->waypoints[i].name[0] == 0)
                return false;
        return true;
    }

    void DownloadRoute(int r, int waypointCount)
    {
        Route& route = m_stage->routes[r - 1];
        Attempt([&] {
            return GetRouteHeader(m_link, r, route) == 0 && route.pointCount >= 0 &&
                   route.pointCount <= MAX_ROUTE_POINTS;
        });

        int list[MAX_ROUTE_POINTS];
        std::fill(std::begin(list), std::end(list), -1);
        const int n = route.pointCount;
        Attempt([&] {
            if (n <= ROUTE_LIST_FIRST_REQUEST) {
                GetRouteWaypointNumbers(m_link, r, 1, n, list, MAX_ROUTE_POINTS);
            } else {
                GetRouteWaypointNumbers(m_link, r, 1, ROUTE_LIST_FIRST_REQUEST, list, MAX_ROUTE_POINTS);
                GetRouteWaypointNumbers(m_link, r, ROUTE_LIST_FIRST_REQUEST + 1, n - ROUTE_LIST_FIRST_REQUEST,
                                        list + ROUTE_LIST_FIRST_REQUEST,
                                        MAX_ROUTE_POINTS - ROUTE_LIST_FIRST_REQUEST);
            }
            for (int k = 0; k < n; ++k)
                if (list[k] < 1)
                    return false;
            return true;
        });
        // A number beyond the downloaded waypoints names nothing the PC holds: that point stays empty
        // rather than failing the whole synchronisation.
        for (int k = 0; k < n; ++k)
            route.points[k] = list[k] <= waypointCount ? m_stage->waypoints[list[k] - 1] : Waypoint{};
    }

    void DownloadTrack(int t)
    {
        Track& track = m_stage->tracks[t - 1];
        Attempt([&] {
            return GetTrackHeader(m_link, t, track) == 0 && track.pointCount >= 0 &&
                   track.pointCount <= MAX_TRACK_POINTS;
        });
        Attempt([&] {
            DownloadTrackPoints(m_link, t, 1, track.points, MAX_TRACK_POINTS, track.pointCount);
            for (int i = 0; i < track.pointCount; ++i)
                if (track.points[i].received != 1)
                    return false;
            return true;
        });
    }

    SerialLink& m_link;
    ProgressReport& m_progress;
    HandsetStore* m_stage;
};

} // namespace

int Synchronise(SerialLink& link, ProgressReport& progress)
{
    progress.ShowBar(false);
    {
        std::unique_lock lock(g_handsetStoreMutex);
        ResetHandsetStore();
    }
    int result = ERR_ABORTED;
    try {
        // A cancel also ends the read in progress, so a long stream is not read to its end first.
        PortReadAbortScope abortReads(link, progress.CancelFlag());
        Synchroniser(link, progress).Run();
        result = 0;
    } catch (const Cancelled&) {
    } catch (const Failed&) {
    } catch (...) {
        // A stage text that could not be made, or anything else: the procedure still ends with a result.
    }
    if (result != 0) {
        std::unique_lock lock(g_handsetStoreMutex);
        ResetHandsetStore();
    }
    // The handset may be in the middle of a stream; whatever stage gave up last, a cancelled run tells it
    // the session is over and does not leave its answer on the line for the next exchange.
    if (result != 0 && progress.CancelRequested())
        EndInterruptedSession(link);
    return result;
}
