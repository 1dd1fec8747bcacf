#include "link/synchronise.h"

#include "link/device_commands.h"
#include "link/handset_check.h"
#include "link/transfer_figures.h"
#include "res/strings.h"
#include "store/stores.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace {

constexpr int QUERY_ATTEMPTS = 6; // version and counts
constexpr int STAGE_ATTEMPTS = 5; // everything else
constexpr int ROUTE_LIST_FIRST_REQUEST = 16;
// Bytes of one item's frames before any has come: a waypoint or track point frame is about this long.
constexpr int TYPICAL_ITEM_BYTES = 64;
// The figures are sent to the dialog at most this often from inside a stream.
constexpr auto FIGURES_INTERVAL = std::chrono::milliseconds(200);
// A handset still sending an earlier answer: the line counts as quiet after this long without a byte.
constexpr int QUIET_LINE_MS = 250;
constexpr auto QUIET_LINE_LIMIT = std::chrono::minutes(2);

struct Cancelled {};
struct Failed {};

// The staging copy lives for the whole run: nothing is allocated per synchronisation, so nothing can
// fail to allocate on the worker thread. Only one synchronisation runs at a time.
static_assert(std::is_trivially_copyable_v<HandsetStore>);
HandsetStore g_stagingStore;

// Downloads land in a private copy, published into g_handsetStore under its lock only once all of it has
// come: a reader on another thread never sees a half-filled collection, and a failure changes nothing.
class Synchroniser {
  public:
    Synchroniser(SerialLink& link, ProgressReport& progress)
        : m_link(link), m_progress(progress), m_stage(&g_stagingStore)
    {
    }

    void Run()
    {
        StartStage(LoadResString(IDS_STAGE_VERSION));
        Query([&] { return Note(GetVersion(m_link, m_stage->firmwareVersion, FIRMWARE_VERSION_SIZE)) > 0; });

        StartStage(LoadResString(IDS_STAGE_WAYPOINT_COUNTS));
        m_waypoints = CountStage(GetWaypointCounts, MAX_WAYPOINTS, m_stage->nWaypointCapacity);
        const int n = m_waypoints;
        ReportFigures(true);
        if (n > 0) {
            StartStage(FormatResString(IDS_DOWNLOAD_WAYPOINTS, n));
            Attempt([&] {
                Note(DownloadWaypoints(m_link, m_stage->waypoints, 1, MAX_WAYPOINTS, n));
                return AllNamed(n);
            });
        }
        m_stage->nWaypoints = n;
        m_waypointsDone = true;

        StartStage(LoadResString(IDS_STAGE_ROUTE_COUNTS));
        const int routes = CountStage(GetRouteCounts, MAX_ROUTES, m_stage->nRouteCapacity);
        m_routes = routes;
        ReportFigures(true);
        if (routes > 0)
            StartStage(LoadResString(IDS_DOWNLOAD_ROUTES));
        for (int r = 1; r <= routes; ++r) {
            StartStage(FormatResString(IDS_DOWNLOAD_ROUTE_N, r, routes));
            DownloadRoute(r, n);
            m_routesDone = r;
        }
        m_stage->nRoutes = routes;

        const int tracks = CountStage(GetTrackCounts, MAX_TRACKS, m_stage->nTrackCapacity);
        m_tracks = tracks;
        ReportFigures(true);
        if (tracks > 0)
            StartStage(LoadResString(IDS_DOWNLOAD_TRACKS));
        for (int t = 1; t <= tracks; ++t) {
            StartStage(FormatResString(IDS_DOWNLOAD_TRACK_N, t, tracks));
            DownloadTrack(t);
            m_tracksDone = t;
            m_currentTrackPoints = -1;
        }
        m_stage->nTracks = tracks;
        ReportFigures(true);

        // Only now, complete, does the download replace what the handset store held.
        Publish([&] {
            HandsetStore& h = g_handsetStore;
            ResetHandsetStore();
            std::memcpy(h.firmwareVersion, m_stage->firmwareVersion, sizeof h.firmwareVersion);
            h.firmwareVersion[sizeof h.firmwareVersion - 1] = 0;
            h.nWaypointCapacity = m_stage->nWaypointCapacity;
            h.nRouteCapacity = m_stage->nRouteCapacity;
            h.nTrackCapacity = m_stage->nTrackCapacity;
            std::copy_n(m_stage->waypoints, n, h.waypoints);
            h.nWaypoints = n;
            std::copy_n(m_stage->routes, routes, h.routes);
            h.nRoutes = routes;
            std::copy_n(m_stage->tracks, tracks, h.tracks);
            h.nTracks = tracks;
        });
    }

    // What the failure was, worked out from the last attempt of the stage that gave up.
    void Describe(SyncFailure& failure) const
    {
        failure.stage = m_stageText;
        int cause = IDS_CAUSE_INCOMPLETE;
        const int code = m_lastCode;
        if (!m_link.IsOpen())
            cause = IDS_CAUSE_PORT_CLOSED;
        else if (code < 0 && (code > ERR_ABORTED || code < ERR_BAD_REQUEST)) {
            failure.cause = FormatResString(IDS_CAUSE_REFUSED, -code);
            return;
        } else if (m_link.BadFrames() > m_badFramesBefore)
            cause = IDS_CAUSE_CHECKSUM;
        else if (code == ERR_NO_DATA || code == ERR_NO_FRAME || m_link.BytesRead() == m_bytesBefore)
            cause = IDS_CAUSE_NO_ANSWER;
        else if (code == ERR_WRONG_REPLY || code == ERR_ROUTE_MISMATCH || code == ERR_TRACK_MISMATCH)
            cause = IDS_CAUSE_WRONG_REPLY;
        failure.cause = LoadResString(cause);
    }

    // Progress from inside a stream: items received so far, throttled.
    void OnRead() { ReportFigures(false); }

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
            BeginAttempt();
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
            BeginAttempt();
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
        Query([&] { return Note(counts(m_link, first, second)) >= 0 && first <= limit; });
        long long sum = static_cast<long long>(first) + second;
        capacity = static_cast<int32_t>(std::clamp<long long>(sum, INT32_MIN, INT32_MAX));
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
            return Note(GetRouteHeader(m_link, r, route)) == 0 && route.pointCount >= 0 &&
                   route.pointCount <= MAX_ROUTE_POINTS;
        });

        int list[MAX_ROUTE_POINTS];
        std::fill(std::begin(list), std::end(list), -1);
        const int n = route.pointCount;
        Attempt([&] {
            if (n <= ROUTE_LIST_FIRST_REQUEST) {
                Note(GetRouteWaypointNumbers(m_link, r, 1, n, list, MAX_ROUTE_POINTS));
            } else {
                Note(GetRouteWaypointNumbers(m_link, r, 1, ROUTE_LIST_FIRST_REQUEST, list, MAX_ROUTE_POINTS));
                Note(GetRouteWaypointNumbers(m_link, r, ROUTE_LIST_FIRST_REQUEST + 1,
                                             n - ROUTE_LIST_FIRST_REQUEST, list + ROUTE_LIST_FIRST_REQUEST,
                                             MAX_ROUTE_POINTS - ROUTE_LIST_FIRST_REQUEST));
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
            return Note(GetTrackHeader(m_link, t, track)) == 0 && track.pointCount >= 0 &&
                   track.pointCount <= MAX_TRACK_POINTS;
        });
        m_currentTrackPoints = track.pointCount;
        ReportFigures(true);
        Attempt([&] {
            Note(DownloadTrackPoints(m_link, t, 1, track.points, MAX_TRACK_POINTS, track.pointCount));
            for (int i = 0; i < track.pointCount; ++i)
                if (track.points[i].received != 1)
                    return false;
            return true;
        });
    }

    void StartStage(const std::string& text)
    {
        m_stageText = text;
        m_progress.SetStage(text);
    }

    void BeginAttempt()
    {
        m_lastCode = 0;
        m_badFramesBefore = m_link.BadFrames();
        m_bytesBefore = m_link.BytesRead();
    }

    // Keeps a command's result for the failure message; the first failure of an attempt is the one told.
    int Note(int code)
    {
        if (m_lastCode >= 0)
            m_lastCode = code;
        return code;
    }

    // Items are waypoints, routes and track points; a track counts as one item until its header tells
    // how many points it has.
    int ItemsDone() const
    {
        int done = 0;
        if (m_waypointsDone)
            done += m_waypoints;
        else
            for (int i = 0; i < m_waypoints; ++i)
                done += m_stage->waypoints[i].name[0] != 0;
        done += m_routesDone;
        for (int t = 0; t < m_tracksDone; ++t)
            done += std::max(m_stage->tracks[t].pointCount, 1);
        if (m_tracksDone < m_tracks && m_currentTrackPoints > 0) {
            const Track& track = m_stage->tracks[m_tracksDone];
            for (int i = 0; i < m_currentTrackPoints; ++i)
                done += track.points[i].received == 1;
        }
        return done;
    }

    int ItemsTotal() const
    {
        int total = m_waypoints + m_routes;
        for (int t = 0; t < m_tracks; ++t) {
            const bool known = t < m_tracksDone || (t == m_tracksDone && m_currentTrackPoints >= 0);
            const int points = t < m_tracksDone ? m_stage->tracks[t].pointCount : m_currentTrackPoints;
            total += known ? std::max(points, 1) : 1;
        }
        return total;
    }

    void ReportFigures(bool now)
    {
        const auto time = std::chrono::steady_clock::now();
        if (!now && time - m_lastFigures < FIGURES_INTERVAL)
            return;
        m_lastFigures = time;
        const int total = ItemsTotal();
        const int done = ItemsDone();
        if (!m_barShown && total > 0) {
            m_progress.ShowBar(true);
            m_barShown = true;
        }
        if (total != m_shownTotal) {
            m_progress.SetRange(total);
            m_shownTotal = total;
        }
        m_progress.SetPosition(std::min(done, total));
        m_progress.SetDetail(TransferText(EstimateTransfer(done, total, m_link.BytesRead() - m_bytesAtStart,
                                                           m_link.Speed(), TYPICAL_ITEM_BYTES)));
    }

    SerialLink& m_link;
    ProgressReport& m_progress;
    HandsetStore* m_stage;
    std::string m_stageText;
    int m_lastCode = 0;
    int m_badFramesBefore = 0;
    uint64_t m_bytesBefore = 0;
    const uint64_t m_bytesAtStart = m_link.BytesRead();
    int m_waypoints = 0;
    bool m_waypointsDone = false;
    int m_routes = 0;
    int m_routesDone = 0;
    int m_tracks = 0;
    int m_tracksDone = 0;
    int m_currentTrackPoints = -1; // the point count of the track being read, once its header is in
    bool m_barShown = false;
    int m_shownTotal = -1;
    std::chrono::steady_clock::time_point m_lastFigures{};
};

} // namespace

void WaitForQuietLine(SerialLink& link, ProgressReport& progress)
{
    // The common case, a quiet line, costs one short look.
    int drained = link.DrainPortInput(50, 50);
    if (drained == 0)
        return;
    const auto until = std::chrono::steady_clock::now() + QUIET_LINE_LIMIT;
    for (;;) {
        progress.SetStage(FormatResString(IDS_WAITING_FOR_HANDSET, (drained + 1023) / 1024));
        if (progress.CancelRequested() || std::chrono::steady_clock::now() >= until)
            return;
        const int more = link.DrainPortInput(QUIET_LINE_MS, QUIET_LINE_MS);
        if (more == 0)
            return;
        drained += more;
    }
}

int Synchronise(SerialLink& link, ProgressReport& progress, SyncFailure* failure)
{
    progress.ShowBar(false);
    // Whatever the handset is still sending answers a request nobody waits for; the first stage would
    // otherwise sit behind it without a word.
    WaitForQuietLine(link, progress);

    // Empty names and nothing received, so completeness tests count only what this run brought.
    std::memset(&g_stagingStore, 0, sizeof g_stagingStore);
    int result = ERR_ABORTED;
    bool cancelled = false;
    {
        Synchroniser sync(link, progress);
        try {
            // A cancel also ends the read in progress, so a long stream is not read to its end first.
            PortReadAbortScope abortReads(link, progress.CancelFlag());
            link.SetReadObserver([&sync] { sync.OnRead(); });
            sync.Run();
            SetHandsetMirrorCurrent(link, true);
            result = 0;
        } catch (const Cancelled&) {
            cancelled = true;
        } catch (const Failed&) {
        } catch (...) {
            // A stage text that could not be made, or anything else: the procedure still ends with a result.
        }
        link.SetReadObserver({});
        cancelled = cancelled || (result != 0 && progress.CancelRequested());
        if (result != 0 && failure) {
            failure->cancelled = cancelled;
            if (!cancelled)
                sync.Describe(*failure);
        }
    }
    // The handset may be in the middle of a stream; whatever stage gave up last, a cancelled run tells it
    // the session is over and does not leave its answer on the line for the next exchange.
    if (cancelled)
        EndInterruptedSession(link);
    return result;
}
