// Verbs that change or read the handset through the same procedures as the GUI.
#include "app/datafile.h"
#include "app/gpx.h"
#include "app/track_simplify.h"
#include "cli/port_args.h"
#include "cli/verbs.h"
#include "link/device_commands.h"
#include "link/handset_changes.h"
#include "link/handset_check.h"
#include "link/serial_link.h"
#include "link/synchronise.h"
#include "link/track_upload.h"
#include "store/cp1251.h"
#include "store/stores.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Set by the signal handler and read by the main thread while a worker runs: a lock-free atomic is
// safe in the handler and between the threads.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Only stores to the lock-free flag, which keeps the handler within what is allowed in a signal
// handler; the verbs act on the flag later.
void OnInterrupt(int)
{
    g_interrupted = true;
}

// Ctrl+C (and SIGTERM) for the whole of a handset verb only set a flag: the verb stops at its next
// step and still ends the session and closes the port on its way out.
class InterruptScope {
  public:
    InterruptScope()
    {
        // Cleared on entry so a flag left from before the scope cannot cancel the verb at once.
        g_interrupted = false;
        // Zero-initialised, so sa_flags has no SA_RESTART: a blocking system call hit by the
        // signal may fail with EINTR rather than restart.
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        // The previous actions are kept so the destructor can put back whatever was installed
        // before.
        sigaction(SIGINT, &sa, &m_oldInt);
        sigaction(SIGTERM, &sa, &m_oldTerm);
    }
    // After this the old disposition applies again, for example the default one that ends the
    // process.
    ~InterruptScope()
    {
        sigaction(SIGINT, &m_oldInt, nullptr);
        sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    // Read by the verbs between steps and by PortSession's destructor to choose how to end the
    // session.
    static bool Interrupted() { return g_interrupted; }

  private:
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
};

// Stage texts go to stderr as they change; a point count at most every tenth of the way.
class CliProgress : public ProgressReport {
  public:
    void SetStage(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void SetRange(int maximum) override
    {
        m_maximum = maximum;
        // A new range restarts the spacing from zero so its first report is measured against the
        // new maximum.
        m_lastShown = 0;
    }
    void SetPosition(int position) override
    {
        // Prints when the position has moved at least a tenth of the range or reached the end:
        // with maximum 250 it shows 25, 50, ..., 250. With a maximum below 10, m_maximum / 10 is
        // 0, so every call at or past the last shown position prints.
        if (m_maximum > 0 && (position == m_maximum || position - m_lastShown >= m_maximum / 10)) {
            std::fprintf(stderr, "  %d/%d\n", position, m_maximum);
            m_lastShown = position;
        }
    }

  private:
    int m_maximum = 0;
    int m_lastShown = 0;
};

// Runs a long procedure on a worker thread, as the GUI does, and returns its result; Ctrl+C (within an
// InterruptScope) asks it to cancel, also when it came before the procedure started.
int RunOnWorker(ProgressReport& progress, const std::function<int()>& job)
{
    // A Ctrl+C that arrived before the job starts is passed on now, so the job sees the cancel at
    // its first check.
    if (g_interrupted)
        progress.RequestCancel();
    std::atomic<bool> done{false};
    int result = ERR_ABORTED;
    // The lambda captures result and done by reference; this is sound only because the join below
    // comes before the function returns.
    std::thread worker([&] {
        result = job();
        done = true;
    });
    // The main thread polls every 20 ms and turns the flag into RequestCancel, since the handler
    // itself only sets an atomic.
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The CancelRequested test makes "cancelling..." appear once even though the flag stays
        // set.
        if (g_interrupted && !progress.CancelRequested()) {
            std::fprintf(stderr, "cancelling...\n");
            progress.RequestCancel();
        }
    }
    // The result is read only after the join: the worker has finished and what it wrote is seen here.
    worker.join();
    return result;
}

// The link on the port of "--port PORT [--baud N]"; closes it, after ending the session, when done.
class PortSession {
  public:
    bool Open(const PortArgs& args, std::string& error)
    {
        // A return of zero or less is taken as failure, and m_open stays false so the destructor
        // touches nothing.
        if (m_link.OpenPort(args.port.c_str(), args.baud) <= 0) {
            error = "cannot open port " + args.port + " at " + std::to_string(args.baud) + " bit/s";
            return false;
        }
        m_open = true;
        return true;
    }
    // Runs on every return after a successful Open, including the CliFail paths, so the handset is
    // always left out of its session.
    ~PortSession()
    {
        if (m_open) {
            // After Ctrl+C the handset may still be answering the last request; its end-of-session reply
            // is not waited for behind the rest of a stream.
            if (InterruptScope::Interrupted())
                EndInterruptedSession(m_link);
            else
                EndSession(m_link);
            m_link.ClosePort();
        }
    }
    SerialLink& Link() { return m_link; }

  private:
    SerialLink m_link;
    bool m_open = false;
};

// Converts a handset name field of NAME_SIZE bytes from CP1251 to UTF-8 for printing.
std::string Name(const char* name)
{
    return Cp1251FieldToUtf8(name, NAME_SIZE);
}

bool ParseCount(const std::string& text, int& value)
{
    // At most 9 digits keeps std::stoi inside int range (999999999), and digits only shuts out the
    // signs and spaces stoi would accept. Leading zeros pass ("007" gives 7), and "0" passes here
    // for the caller to reject.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return true;
}

} // namespace

int RunSync(int argc, char** argv)
{
    PortArgs args;
    std::string error = ParsePortArgs(argc, argv, args);
    if (!error.empty())
        return CliFail("sync: " + error);
    std::string out;
    // Every remaining argument must belong to an "--out FILE" pair; with two pairs the later file
    // wins.
    for (size_t i = 0; i < args.rest.size(); ++i) {
        if (args.rest[i] == "--out" && i + 1 < args.rest.size())
            out = args.rest[++i];
        else
            return CliFail("sync: unexpected argument '" + args.rest[i] + "'");
    }
    if (out.empty())
        return CliFail("sync: missing --out FILE");

    // Declared before the session, so the session is destroyed first while the handlers are still
    // installed; a Ctrl+C during its end-of-session exchange only sets the flag.
    InterruptScope interrupts;
    PortSession session;
    if (!session.Open(args, error))
        return CliFail("sync: " + error);
    CliProgress progress;
    const int result = RunOnWorker(progress, [&] { return Synchronise(session.Link(), progress); });
    // Any nonzero result ends the verb before the local lists or the file are touched.
    if (result != 0)
        return CliFail(std::string("sync: ") +
                       (progress.CancelRequested()
                            ? "cancelled"
                            : "the handset on " + args.port + " did not deliver everything") +
                       "; nothing was saved");

    // The local lists are emptied before the downloaded items are copied into them, and only then
    // is the file written.
    ClearLocalWaypoints();
    ClearLocalRoutes();
    ClearLocalTracks();
    SaveAllWaypointsToLocal();
    SaveAllRoutesToLocal();
    SaveAllTracksToLocal();
    if (!SaveDataFile(out, error))
        return CliFail("sync: " + error);

    const HandsetStore& h = g_handsetStore;
    std::printf("version: %s\n", Cp1251ToUtf8(h.firmwareVersion).c_str());
    std::printf("capacity: %d waypoints, %d routes, %d tracks\n", h.nWaypointCapacity, h.nRouteCapacity,
                h.nTrackCapacity);
    std::printf("downloaded: %d waypoints, %d routes, %d tracks\n", h.nWaypoints, h.nRoutes, h.nTracks);
    std::printf("saved: %s\n", out.c_str());
    return 0;
}

int RunUpload(int argc, char** argv)
{
    PortArgs args;
    std::string error = ParsePortArgs(argc, argv, args);
    if (!error.empty())
        return CliFail("upload: " + error);
    // --simplify: a track the handset has no room for goes as a copy simplified to fit.
    const auto simplifyOption = std::find(args.rest.begin(), args.rest.end(), std::string("--simplify"));
    const bool simplify = simplifyOption != args.rest.end();
    if (simplify)
        args.rest.erase(simplifyOption);
    if (args.rest.size() != 1)
        return CliFail("upload: expected one data file or GPX file");
    const std::string file = args.rest[0];

    // Emptied before loading so the upload holds only what this file brings.
    ClearAllStores();
    if (IsGpxFile(file)) {
        GpxImportReport report;
        if (!ImportGpxFiles({file}, g_localStore, report, error))
            return CliFail("upload: " + error);
        for (const std::string& line : GpxChangeLines(report))
            std::fprintf(stderr, "warning: %s\n", line.c_str());
    } else if (!LoadDataFile(file, error)) {
        return CliFail("upload: " + error);
    }
    // Keys as a pane rebuild would give them: unique across the store.
    LocalStore& pc = g_localStore;
    // Waypoint keys run 1..n and are the keys UploadWaypoint is given below; track keys start at
    // MAX_WAYPOINTS + 1, which FindLocalTrack uses. With 3 waypoints and 2 tracks the keys are 1,
    // 2, 3 and MAX_WAYPOINTS + 1, MAX_WAYPOINTS + 2.
    for (int i = 0; i < pc.nWaypoints; ++i)
        pc.waypoints[i].treeItem = 1 + i;
    for (int i = 0; i < pc.nRoutes; ++i)
        pc.routes[i].treeItem = 0;
    for (int i = 0; i < pc.nTracks; ++i)
        pc.tracks[i].treeItem = MAX_WAYPOINTS + 1 + i;

    InterruptScope interrupts;
    PortSession session;
    if (!session.Open(args, error))
        return CliFail("upload: " + error);

    int failed = 0;
    int tracksSent = 0;
    bool cancelled = false;
    const int waypoints = pc.nWaypoints;
    // The flag is checked before each waypoint, so Ctrl+C stops between items and cancelled
    // records it for the track loop and the exit code.
    for (int i = 0; i < waypoints && !(cancelled = InterruptScope::Interrupted()); ++i) {
        const std::string name = Name(pc.waypoints[i].name);
        int number = UploadWaypoint(session.Link(), 1 + i);
        // A positive return is the number the handset gave the waypoint; anything else counts as a
        // refusal.
        if (number > 0) {
            std::printf("waypoint %d \"%s\": uploaded as handset waypoint %d\n", i + 1, name.c_str(), number);
        } else {
            std::printf("waypoint %d \"%s\": refused\n", i + 1, name.c_str());
            ++failed;
        }
    }
    const int tracks = pc.nTracks;
    for (int i = 0; i < tracks && !cancelled && !(cancelled = InterruptScope::Interrupted()); ++i) {
        const std::string name = Name(pc.tracks[i].name);
        const Track* track = FindLocalTrack(MAX_WAYPOINTS + 1 + i);
        CliProgress progress;
        // Stays -1 unless UploadTrack reports how many points the handset accepted before refusing
        // more.
        int taken = -1;
        if (RunOnWorker(progress, [&] { return UploadTrack(session.Link(), track, progress, &taken); }) ==
            0) {
            std::printf("track %d \"%s\": uploaded, %d points\n", i + 1, name.c_str(),
                        pc.tracks[i].pointCount);
            ++tracksSent;
        } else if (taken >= 2 && simplify && !InterruptScope::Interrupted()) {
            // The handset had room for what it took before it refused more; the part-track is gone again.
            auto copy = std::make_unique<Track>(*track);
            // Reduces the track to the count the handset took: 1200 points with 800 taken gives a
            // copy of about 800 points, which is reported with its largest deviation.
            const Simplification fit = SimplifyToCount(track->points, track->pointCount, taken);
            ApplySimplification(*copy, track->points, fit.kept);
            std::fprintf(stderr, "track %d: the handset took %d of %d points; sending %d\n", i + 1, taken,
                         track->pointCount, copy->pointCount);
            CliProgress again;
            if (RunOnWorker(again, [&] { return UploadTrack(session.Link(), copy.get(), again); }) == 0) {
                std::printf("track %d \"%s\": uploaded simplified, points: %d -> %d, max deviation: %.1f m\n",
                            i + 1, name.c_str(), track->pointCount, copy->pointCount, fit.maxDeviationM);
                ++tracksSent;
            } else {
                std::printf("track %d \"%s\": %s\n", i + 1, name.c_str(),
                            again.CancelRequested() ? "cancelled" : "refused");
                ++failed;
                cancelled = again.CancelRequested();
            }
        } else if (taken >= 0 && !progress.CancelRequested()) {
            std::printf("track %d \"%s\": refused: the handset took %d of %d points and no more%s\n", i + 1,
                        name.c_str(), taken, track->pointCount,
                        taken >= 2 && !simplify ? " (--simplify sends a copy that fits)" : "");
            ++failed;
        } else {
            std::printf("track %d \"%s\": %s\n", i + 1, name.c_str(),
                        progress.CancelRequested() ? "cancelled" : "refused");
            ++failed;
            cancelled = progress.CancelRequested();
        }
    }
    // Said once, of every track: the file keeps its point times, the handset does not.
    if (tracksSent > 0)
        std::printf("note: the handset keeps no time of a track point: only each track's start and end "
                    "remain (the file keeps its times)\n");
    // Checked before the route notice and the failure count, so a cancel always gives the cancel
    // message.
    if (cancelled)
        return CliFail("upload: cancelled; what was uploaded before stays on the handset");
    // Routes are reported but not counted in failed, so a file with only routes besides uploaded
    // items can still end with 0.
    if (pc.nRoutes > 0)
        std::fprintf(stderr, "%d route(s) not sent: routes cannot be uploaded\n", pc.nRoutes);
    if (failed)
        return CliFail("upload: " + std::to_string(failed) + " item(s) of " + file + " were not uploaded");
    return 0;
}

int RunDelete(int argc, char** argv)
{
    PortArgs args;
    std::string error = ParsePortArgs(argc, argv, args);
    if (!error.empty())
        return CliFail("delete: " + error);
    // --expect NAME: the item must bear that name on the handset, or nothing is deleted.
    std::string expected;
    bool expecting = false;
    // Removes the "--expect NAME" pair from rest and steps i back so the item that moved into its
    // place is checked. For example, [track, --expect, Home, 3] at i = 1 becomes [track, 3] and
    // the loop continues at i = 1, the "3".
    for (size_t i = 0; i < args.rest.size(); ++i) {
        if (args.rest[i] != "--expect")
            continue;
        if (expecting || i + 1 >= args.rest.size())
            return CliFail("delete: --expect takes one NAME");
        expecting = true;
        // Converted to CP1251 so it can be compared byte for byte with the handset's name field.
        if (!Utf8ToCp1251(args.rest[i + 1], expected))
            return CliFail("delete: '" + args.rest[i + 1] + "' has characters a handset name cannot hold");
        args.rest.erase(args.rest.begin() + static_cast<std::ptrdiff_t>(i),
                        args.rest.begin() + static_cast<std::ptrdiff_t>(i + 2));
        --i;
    }
    if (args.rest.size() != 2)
        return CliFail("delete: expected waypoint|route|track and a number or all");
    const std::string& what = args.rest[0];
    const std::string& which = args.rest[1];
    ItemKind kind;
    int (*counts)(SerialLink&, int&, int&);
    if (what == "waypoint") {
        kind = ITEM_WAYPOINT;
        counts = GetWaypointCounts;
    } else if (what == "route") {
        kind = ITEM_ROUTE;
        counts = GetRouteCounts;
    } else if (what == "track") {
        kind = ITEM_TRACK;
        counts = GetTrackCounts;
    } else {
        return CliFail("delete: unknown kind '" + what + "' (waypoint, route or track)");
    }
    int number = 0;
    // Argument checks come before the port is opened, so a bad argument never reaches the handset.
    if (which != "all" && (!ParseCount(which, number) || number < 1))
        return CliFail("delete: '" + which + "' is neither a handset number (1, 2, ...) nor all");
    if (which == "all" && expecting)
        return CliFail("delete: --expect names one item; it does not go with all");

    InterruptScope interrupts;
    PortSession session;
    if (!session.Open(args, error))
        return CliFail("delete: " + error);
    // A Ctrl+C during the opening still stops the verb before anything is deleted.
    if (InterruptScope::Interrupted())
        return CliFail("delete: cancelled; nothing was deleted");

    if (which == "all") {
        int result = kind == ITEM_WAYPOINT ? DeleteAllHandsetWaypoints(session.Link())
                     : kind == ITEM_ROUTE  ? DeleteAllHandsetRoutes(session.Link())
                                           : DeleteAllHandsetTracks(session.Link());
        // 1 means success; ERR_ABORTED gets its own message, and any other value is reported as a
        // refusal.
        if (result == ERR_ABORTED)
            return CliFail(
                "delete: the handset deleted its waypoints but the ones it kept could not be read back");
        if (result != 1)
            return CliFail("delete: the handset on " + args.port + " refused to delete every " + what);
        // The handset may keep some waypoints; the count after the delete is taken from
        // g_handsetStore.
        if (kind == ITEM_WAYPOINT && g_handsetStore.nWaypoints > 0)
            std::printf("deleted every waypoint the handset allows; %d kept\n", g_handsetStore.nWaypoints);
        else
            std::printf("deleted every %s\n", what.c_str());
        return 0;
    }

    int held = 0, second = 0;
    // Only the held count is used here; a negative result is a link error code.
    int result = counts(session.Link(), held, second);
    if (result < 0)
        return CliFail("delete: the handset on " + args.port +
                       " did not say how many items it holds: " + LinkErrorText(result));
    if (InterruptScope::Interrupted())
        return CliFail("delete: cancelled; nothing was deleted");
    if (number > held)
        return CliFail("delete: the handset holds " + std::to_string(held) + " " + what +
                       "(s); there is no " + what + " " + which);
    if (expecting) {
        HandsetItemSeen seen;
        result = ReadHandsetItemName(session.Link(), kind, number, seen);
        if (result < 0)
            return CliFail("delete: " + what + " " + which +
                           " on the handset could not be read to check its name: " + LinkErrorText(result) +
                           "; nothing was deleted");
        // The comparison covers at most NAME_SIZE bytes, the size of the handset field; a result
        // of 0 means the item is no longer there.
        if (result == 0 || std::strncmp(seen.name, expected.c_str(), NAME_SIZE) != 0)
            return CliFail("delete: " + what + " " + which + " on the handset is " +
                           (result == 0 ? "gone" : "\"" + Name(seen.name) + "\"") + ", not \"" +
                           Cp1251ToUtf8(expected) + "\"; nothing was deleted");
        if (InterruptScope::Interrupted())
            return CliFail("delete: cancelled; nothing was deleted");
    }
    // A Ctrl+C from here on no longer stops the delete; it only changes how the session is ended.
    result = DeleteItem(session.Link(), kind, number);
    if (result < 0)
        return CliFail("delete: the handset refused to delete " + what + " " + which + ": " +
                       LinkErrorText(result));
    std::printf("deleted %s %d\n", what.c_str(), number);
    return 0;
}
