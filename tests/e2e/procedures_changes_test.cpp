/*
 * Tests the procedures that change the handset through its mirror g_handsetStore. Each test seeds
 * the simulator with a JSON state, and StartMirrored fills the mirror with matching records keyed
 * by tree item numbers. The test then calls a delete, create, update or upload procedure and
 * checks the return value, the logged requests, the mirror and the simulator's final state.
 * Simulator options make the handset refuse a command, stay silent or leave items out of a stream.
 * Deletion and rewrite first read what the handset holds under the item's number and stop with
 * ITEM_NOT_AS_SHOWN on any difference, which also clears the HandsetMirrorCurrent flag.
 */
#include "e2e/procedures_support.h"
#include "link/handset_changes.h"
#include "link/synchronise.h"

#include <cstring>
#include <functional>
#include <memory>

namespace {

using namespace proctest;
using nlohmann::json;

// The handset holds three waypoints, two routes and two tracks; the mirror knows them under keys
// 11.., 21.., 31.. as a synchronisation and a pane rebuild would have left them.
class ChangesTest : public SimTest {
  protected:
    // The mirror is written straight into g_handsetStore after Start. It must match the JSON
    // record for record in names, positions and point counts, or the check made before a deletion
    // or rewrite finds a difference. The JSON routes hold 2 and 1 points and the tracks
    // TrackPoints(2) and TrackPoints(1), matching the pointCount of 2 - i set below.
    void StartMirrored(const std::vector<std::string>& options = {})
    {
        json state = {
            {"waypoints", {WaypointJson("A", 1, 1), WaypointJson("B", 2, 2), WaypointJson("C", 3, 3)}},
            {"routes",
             {{{"name", "R1"}, {"index", 1}, {"points", {1, 2}}},
              {{"name", "R2"}, {"index", 2}, {"points", {3}}}}},
            {"tracks",
             {{{"name", "T1"},
               {"startTime", 0},
               {"endTime", 0},
               {"distance", 0},
               {"maxSpeed", 0},
               {"index", 1},
               {"points", TrackPoints(2)}},
              {{"name", "T2"},
               {"startTime", 0},
               {"endTime", 0},
               {"distance", 0},
               {"maxSpeed", 0},
               {"index", 2},
               {"points", TrackPoints(1)}}}}};
        Start(state, options);
        const char* names[] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i) {
            Waypoint& w = g_handsetStore.waypoints[i];
            std::strcpy(w.name, names[i]);
            // Positions 1, 2 and 3 match WaypointJson("A", 1, 1) and the rest, and index is the
            // handset's 1-based number.
            w.latitude = w.longitude = i + 1;
            w.index = i + 1;
            // This time is what a rewrite that does not move the point must keep.
            w.time = 0x1234;
            w.treeItem = 11 + i;
        }
        g_handsetStore.nWaypoints = 3;
        for (int i = 0; i < 2; ++i) {
            g_handsetStore.routes[i].treeItem = 21 + i;
            std::snprintf(g_handsetStore.routes[i].name, NAME_SIZE, "R%d", i + 1);
            g_handsetStore.routes[i].pointCount = 2 - i;
            g_handsetStore.tracks[i].treeItem = 31 + i;
            std::snprintf(g_handsetStore.tracks[i].name, NAME_SIZE, "T%d", i + 1);
            g_handsetStore.tracks[i].pointCount = 2 - i;
        }
        g_handsetStore.nRoutes = g_handsetStore.nTracks = 2;
    }
};

TEST_F(ChangesTest, SingleDeletionsSendTheHandsetNumberAndFollowItsAnswer)
{
    struct Case {
        const char* what;
        int32_t (*remove)(SerialLink&, uint32_t, HandsetItemSeen*);
        uint32_t key;
        const char* request;
        // Pointer to the mirror count this case should see drop by one on acceptance.
        int32_t HandsetStore::*count;
    } cases[] = {
        {"waypoint in slot 2", DeleteHandsetWaypoint, 13, "1,3,", &HandsetStore::nWaypoints},
        {"route in slot 0", DeleteHandsetRoute, 21, "2,1,", &HandsetStore::nRoutes},
        {"track in slot 1", DeleteHandsetTrack, 32, "3,2,", &HandsetStore::nTracks},
    };
    for (const Case& c : cases) {
        for (bool accepted : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (accepted ? " accepted" : " refused"));
            SetUp();
            StartMirrored(accepted ? std::vector<std::string>{}
                                   : std::vector<std::string>{"--refuse", "B:2"});
            const int before = g_handsetStore.*c.count;
            // The procedure returns 1 when the handset accepts and 0 when it refuses. A refusal
            // leaves the mirror count as it was.
            EXPECT_EQ(c.remove(TestLink(), c.key, nullptr), accepted ? 1 : 0);
            EXPECT_EQ(Requests('B'), std::vector<std::string>{c.request});
            EXPECT_EQ(g_handsetStore.*c.count, before - (accepted ? 1 : 0));
            Stop();
        }
    }
}

TEST_F(ChangesTest, DeletingAMiddleWaypointKeepsTheRestInOrder)
{
    StartMirrored();
    // Key 12 is B in slot 1. C then moves down to slot 1, and the freed slot 2 has its tree item
    // cleared to 0.
    ASSERT_EQ(DeleteHandsetWaypoint(TestLink(), 12), 1);
    EXPECT_EQ(g_handsetStore.nWaypoints, 2);
    EXPECT_STREQ(g_handsetStore.waypoints[0].name, "A");
    EXPECT_STREQ(g_handsetStore.waypoints[1].name, "C");
    EXPECT_EQ(g_handsetStore.waypoints[2].treeItem, 0u);
    // Key 99 matches no mirror entry, so the call returns 0 before any request.
    EXPECT_EQ(DeleteHandsetWaypoint(TestLink(), 99), 0);
    EXPECT_EQ(Requests('B').size(), 1u) << "an unknown key sends nothing";
    json after = Stop().state;
    ASSERT_EQ(after["waypoints"].size(), 2u);
    EXPECT_EQ(after["waypoints"][1]["name"], "C");
}

TEST_F(ChangesTest, DeleteAllOfAKind)
{
    for (bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "accepted" : "refused");
        SetUp();
        StartMirrored(accepted ? std::vector<std::string>{} : std::vector<std::string>{"--refuse", "B:2"});
        EXPECT_EQ(DeleteAllHandsetRoutes(TestLink()), accepted ? 1 : 0);
        EXPECT_EQ(DeleteAllHandsetTracks(TestLink()), accepted ? 1 : 0);
        EXPECT_EQ(DeleteAllHandsetWaypoints(TestLink()), accepted ? 1 : 0);
        // Each delete-all sends number 0 for its kind, in call order.
        EXPECT_EQ(Requests('B'), (std::vector<std::string>{"2,0,", "3,0,", "1,0,"}));
        EXPECT_EQ(g_handsetStore.nRoutes, accepted ? 0 : 2);
        EXPECT_EQ(g_handsetStore.nTracks, accepted ? 0 : 2);
        EXPECT_EQ(g_handsetStore.nWaypoints, accepted ? 0 : 3);
        EXPECT_EQ(g_handsetStore.routes[1].treeItem, accepted ? 0u : 22u);
        // Nothing kept on the handset: the mirror is emptied without a download.
        EXPECT_TRUE(Requests('E').empty());
        // An accepted deletion of all waypoints is followed by one '3' request; a refused one asks
        // nothing more.
        EXPECT_EQ(Requests('3').size(), accepted ? 1u : 0u);
        Stop();
    }
}

TEST_F(ChangesTest, DeleteAllWaypointsThatCannotBeCountedAfterwardsIsAborted)
{
    // The silent option leaves every '3' request unanswered. The shorter read time-out keeps the
    // retries quick.
    TestLink().SetReadTimeout(SILENT_READ_TIMEOUT_MS);
    StartMirrored({"--silent", "3"});
    EXPECT_EQ(DeleteAllHandsetWaypoints(TestLink()), ERR_ABORTED);
    // The count request is sent six times in all before the procedure gives up with ERR_ABORTED.
    EXPECT_EQ(Requests('3').size(), 6u);
    EXPECT_EQ(g_handsetStore.nWaypoints, 3) << "the mirror keeps its old count";
}

TEST_F(ChangesTest, CreatedWaypointsCarryNoTimeAndRewrittenOnesKeepItUntilMoved)
{
    StartMirrored();
    Waypoint w{};
    std::strcpy(w.name, "New");
    w.latitude = 55.75;
    w.longitude = -37.6;
    w.altitude = 150;
    w.symbol = 27;
    // A time set by the caller is ignored for a new waypoint. The procedure zeroes it in the
    // caller's record and sends eight zero digits.
    w.time = 0xABCDEF;
    w.treeItem = 14;
    ASSERT_EQ(CreateHandsetWaypoint(TestLink(), w), 1);
    EXPECT_EQ(w.time, 0u);
    ASSERT_EQ(g_handsetStore.nWaypoints, 4);
    EXPECT_EQ(g_handsetStore.waypoints[3].time, 0u);
    // A new waypoint goes out under number 0, followed by name, six-decimal position, one-decimal
    // altitude, symbol and time in eight hex digits.
    EXPECT_EQ(Requests('<'), std::vector<std::string>{"0,New,55.750000,-37.600000,150.0,27,00000000,"});

    // Name and altitude changed, the position not: the time the handset gave the point stays.
    Waypoint edit = g_handsetStore.waypoints[1];
    std::strcpy(edit.name, "B2");
    edit.altitude = 321;
    // Slot 1 goes out under its handset number 2. Only name and altitude differ, so the time
    // 0x1234 is sent again and kept in the mirror.
    ASSERT_EQ(UpdateHandsetWaypoint(TestLink(), edit), 1);
    EXPECT_EQ(g_handsetStore.waypoints[1].time, 0x1234u);
    EXPECT_STREQ(g_handsetStore.waypoints[1].name, "B2");
    EXPECT_EQ(Requests('<').back().substr(0, 5), "2,B2,");
    EXPECT_EQ(Requests('<').back().substr(Requests('<').back().size() - 9), "00001234,");

    // Moved: the time no longer says when the point was taken there.
    Waypoint moved = g_handsetStore.waypoints[2];
    moved.latitude += 0.001;
    // A changed latitude makes the update clear the time. It does so both in the record passed by
    // reference and in the mirror slot.
    ASSERT_EQ(UpdateHandsetWaypoint(TestLink(), moved), 1);
    EXPECT_EQ(moved.time, 0u);
    EXPECT_EQ(g_handsetStore.waypoints[2].time, 0u);
    EXPECT_EQ(Requests('<').back().substr(Requests('<').back().size() - 9), "00000000,");

    json after = Stop().state;
    ASSERT_EQ(after["waypoints"].size(), 4u);
    EXPECT_EQ(after["waypoints"][1]["name"], "B2");
    EXPECT_EQ(after["waypoints"][1]["time"], 0x1234) << "the handset keeps the time too";
    EXPECT_EQ(after["waypoints"][2]["time"], 0);
    EXPECT_EQ(after["waypoints"][3]["name"], "New");
    EXPECT_EQ(after["waypoints"][3]["symbol"], 27);
}

TEST_F(ChangesTest, RefusedOrImpossibleWritesLeaveTheMirrorAlone)
{
    // With '<' refused, both a create and a rewrite of slot 1 return 0 and the mirror keeps count
    // and name.
    StartMirrored({"--refuse", "<:2"});
    Waypoint w{};
    std::strcpy(w.name, "X");
    w.treeItem = 12;
    EXPECT_EQ(CreateHandsetWaypoint(TestLink(), w), 0);
    EXPECT_EQ(UpdateHandsetWaypoint(TestLink(), w), 0);
    EXPECT_EQ(g_handsetStore.nWaypoints, 3);
    EXPECT_STREQ(g_handsetStore.waypoints[1].name, "B");

    // With the mirror count at MAX_WAYPOINTS, the create stops before sending. The only '<'
    // requests logged are the two refused above.
    g_handsetStore.nWaypoints = MAX_WAYPOINTS;
    EXPECT_EQ(CreateHandsetWaypoint(TestLink(), w), 0);
    EXPECT_EQ(Requests('<').size(), 2u) << "a full mirror sends nothing";
}

TEST_F(ChangesTest, UploadedPcWaypointIsAppendedUntickedWithTheHandsetsNumber)
{
    StartMirrored();
    Waypoint pc{};
    std::strcpy(pc.name, "PC1");
    pc.latitude = 10;
    pc.longitude = 20;
    pc.time = 0x159EC7AD;
    pc.visible = 1;
    pc.treeItem = 500;
    g_localStore.waypoints[0] = pc;
    g_localStore.nWaypoints = 1;

    // UploadWaypoint finds the local record by tree item 500 in g_localStore and sends it with its
    // own time. It appends the copy to the mirror with visible cleared and returns the handset's
    // number for it.
    EXPECT_EQ(UploadWaypoint(TestLink(), 500), 4) << "the simulator numbers it after its three waypoints";
    ASSERT_EQ(g_handsetStore.nWaypoints, 4);
    EXPECT_STREQ(g_handsetStore.waypoints[3].name, "PC1");
    EXPECT_EQ(g_handsetStore.waypoints[3].visible, 0);
    EXPECT_EQ(g_handsetStore.waypoints[3].time, 0x159EC7ADu) << "sent with the PC record's time";
    EXPECT_EQ(Requests('<').back().substr(Requests('<').back().size() - 9), "159EC7AD,");
    // Tree item 501 is in no local record, so nothing is uploaded and 0 comes back.
    EXPECT_EQ(UploadWaypoint(TestLink(), 501), 0);
    Stop();

    SetUp();
    g_localStore.waypoints[0] = pc;
    g_localStore.nWaypoints = 1;
    // When the handset refuses '<', the upload returns 0 and the mirror keeps three waypoints.
    StartMirrored({"--refuse", "<:3"});
    EXPECT_EQ(UploadWaypoint(TestLink(), 500), 0);
    EXPECT_EQ(g_handsetStore.nWaypoints, 3);
}

} // namespace

namespace {

using namespace proctest;

TEST_F(ChangesTest, DeleteAllWaypointsReReadsTheOnesTheHandsetKept)
{
    // The handset keeps two waypoints after delete-all, and the first stream leaves out waypoint
    // 2.
    StartMirrored({"--keep-waypoints", "2", "--drop-waypoint", "2"});
    // A wrong name in slot 1 makes the name check below pass only if B was read again.
    std::strcpy(g_handsetStore.waypoints[1].name, "stale");
    ASSERT_EQ(DeleteAllHandsetWaypoints(TestLink()), 1);
    // The first stream misses waypoint 2; an old name in its slot must not pass for it.
    EXPECT_EQ(Requests('E').size(), 2u);
    ASSERT_EQ(g_handsetStore.nWaypoints, 2);
    EXPECT_STREQ(g_handsetStore.waypoints[0].name, "A");
    EXPECT_STREQ(g_handsetStore.waypoints[1].name, "B");
    EXPECT_EQ(g_handsetStore.waypoints[1].index, 2);
}

TEST_F(ChangesTest, DeleteAllWaypointsWhoseKeptOnesNeverArriveIsAborted)
{
    // The handset keeps two waypoints but never answers 'E'. The stream is asked for five times
    // before ERR_ABORTED.
    TestLink().SetReadTimeout(SILENT_READ_TIMEOUT_MS);
    StartMirrored({"--keep-waypoints", "2", "--silent", "E"});
    EXPECT_EQ(DeleteAllHandsetWaypoints(TestLink()), ERR_ABORTED);
    EXPECT_EQ(Requests('E').size(), 5u);
    EXPECT_EQ(g_handsetStore.nWaypoints, 3) << "the mirror keeps what it held";
    EXPECT_STREQ(g_handsetStore.waypoints[2].name, "C");
}

} // namespace

namespace {

using namespace proctest;

// Any kind that is neither waypoint nor route is treated as a track.
int32_t RemoveItem(ItemKind kind, uint32_t key, HandsetItemSeen* seen)
{
    return kind == ITEM_WAYPOINT ? DeleteHandsetWaypoint(TestLink(), key, seen)
           : kind == ITEM_ROUTE  ? DeleteHandsetRoute(TestLink(), key, seen)
                                 : DeleteHandsetTrack(TestLink(), key, seen);
}

// A deletion goes by the item's number: what the handset holds under it is read first, and anything but
// the record the mirror shows there stops the deletion before it is sent.
TEST_F(ChangesTest, DeletionStopsWhenTheHandsetHoldsAnotherItemUnderTheNumber)
{
    struct Case {
        const char* what;
        // Applied to the mirror after StartMirrored, so the mirror differs from the simulator only
        // as this case says.
        std::function<void(HandsetStore&)> skew; // how the mirror differs from the handset
        ItemKind kind;
        uint32_t key;
        bool same;            // the deletion goes
        const char* heldName; // what the handset holds there; nullptr: nothing
        std::vector<std::string> options;
    } cases[] = {
        {"the same waypoint", [](HandsetStore&) {}, ITEM_WAYPOINT, 13, true, "C", {}},
        {"a waypoint the first stream missed",
         [](HandsetStore&) {},
         ITEM_WAYPOINT,
         13,
         true,
         "C",
         {"--drop-waypoint", "3"}},
        {"a waypoint 5e-6 degrees off (the handset's six decimals)",
         [](HandsetStore& h) { h.waypoints[2].latitude += 5e-6; },
         ITEM_WAYPOINT,
         13,
         true,
         "C",
         {}},
        {"a waypoint of another name",
         [](HandsetStore& h) { std::strcpy(h.waypoints[2].name, "X"); },
         ITEM_WAYPOINT,
         13,
         false,
         "C",
         {}},
        {"a waypoint moved 1e-4 degrees",
         [](HandsetStore& h) { h.waypoints[2].longitude -= 1e-4; },
         ITEM_WAYPOINT,
         13,
         false,
         "C",
         {}},
        {"a waypoint the handset no longer holds",
         [](HandsetStore& h) {
             // Waypoint D exists only in the mirror under key 14. The handset holds nothing under
             // number 4, so seen.held stays false.
             h.waypoints[3] = h.waypoints[2];
             std::strcpy(h.waypoints[3].name, "D");
             h.waypoints[3].treeItem = 14;
             h.nWaypoints = 4;
         },
         ITEM_WAYPOINT,
         14,
         false,
         nullptr,
         {}},
        {"the same route", [](HandsetStore&) {}, ITEM_ROUTE, 21, true, "R1", {}},
        {"a route of another point count",
         [](HandsetStore& h) { h.routes[0].pointCount = 3; },
         ITEM_ROUTE,
         21,
         false,
         "R1",
         {}},
        {"a route of another name",
         [](HandsetStore& h) { std::strcpy(h.routes[1].name, "R9"); },
         ITEM_ROUTE,
         22,
         false,
         "R2",
         {}},
        {"the same track", [](HandsetStore&) {}, ITEM_TRACK, 32, true, "T2", {}},
        {"a track of another start",
         [](HandsetStore& h) { h.tracks[1].startTime = 1; },
         ITEM_TRACK,
         32,
         false,
         "T2",
         {}},
        {"a track of another end",
         [](HandsetStore& h) { h.tracks[0].endTime = 1; },
         ITEM_TRACK,
         31,
         false,
         "T1",
         {}},
        {"a track of another point count",
         [](HandsetStore& h) { h.tracks[0].pointCount = 5; },
         ITEM_TRACK,
         31,
         false,
         "T1",
         {}},
        {"a track of another name",
         [](HandsetStore& h) { std::strcpy(h.tracks[0].name, "T"); },
         ITEM_TRACK,
         31,
         false,
         "T1",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        StartMirrored(c.options);
        c.skew(g_handsetStore);
        // Setting the flag first lets each case check whether a difference clears it.
        SetHandsetMirrorCurrent(TestLink(), true);
        // A full copy of the mirror, compared byte for byte with memcmp when the deletion stops,
        // shows the mirror was left untouched.
        const auto before = std::make_unique<HandsetStore>(g_handsetStore);
        HandsetItemSeen seen;
        const int32_t result = RemoveItem(c.kind, c.key, &seen);
        EXPECT_EQ(seen.held, c.heldName != nullptr);
        EXPECT_STREQ(seen.name, c.heldName ? c.heldName : "");
        if (c.same) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(Requests('B').size(), 1u);
            EXPECT_TRUE(HandsetMirrorCurrent(TestLink()));
        } else {
            EXPECT_EQ(result, ITEM_NOT_AS_SHOWN);
            EXPECT_TRUE(Requests('B').empty()) << "nothing is deleted";
            EXPECT_EQ(std::memcmp(before.get(), &g_handsetStore, sizeof(HandsetStore)), 0);
            EXPECT_FALSE(HandsetMirrorCurrent(TestLink())) << "the list is no longer taken for the handset's";
        }
        Stop();
    }
}

TEST_F(ChangesTest, RewriteStopsWhenTheHandsetHoldsAnotherWaypointUnderTheNumber)
{
    StartMirrored();
    std::strcpy(g_handsetStore.waypoints[1].name, "Old");
    // The check compares the handset's record with the mirror's old record, named "Old", not with
    // the edit. The handset holds "B" under number 2, so the rewrite stops, seen reports "B" and
    // nothing is sent.
    Waypoint edit = g_handsetStore.waypoints[1];
    std::strcpy(edit.name, "New");
    HandsetItemSeen seen;
    EXPECT_EQ(UpdateHandsetWaypoint(TestLink(), edit, &seen), ITEM_NOT_AS_SHOWN);
    EXPECT_STREQ(seen.name, "B");
    EXPECT_TRUE(Requests('<').empty());
    EXPECT_STREQ(g_handsetStore.waypoints[1].name, "Old");
    json after = Stop().state;
    EXPECT_EQ(after["waypoints"][1]["name"], "B");
}

TEST_F(ChangesTest, AHandsetThatCannotBeReadForTheCheckIsNotChanged)
{
    TestLink().SetReadTimeout(SILENT_READ_TIMEOUT_MS);
    // With '4' requests left unanswered, the check cannot read the route. The deletion returns 0
    // without sending 'B', and the flag stays set.
    StartMirrored({"--silent", "4"});
    SetHandsetMirrorCurrent(TestLink(), true);
    EXPECT_EQ(DeleteHandsetRoute(TestLink(), 21), 0);
    EXPECT_TRUE(Requests('B').empty());
    EXPECT_EQ(g_handsetStore.nRoutes, 2);
    EXPECT_TRUE(HandsetMirrorCurrent(TestLink())) << "nothing was found to differ";
}

TEST_F(ChangesTest, TheMirrorIsCurrentFromASynchronisationUntilThePortOpensAgain)
{
    StartMirrored();
    EXPECT_FALSE(HandsetMirrorCurrent(TestLink())) << "a new connection";
    RecordingProgress progress;
    // Synchronise runs on a worker thread through RunOnWorker and returns 0 on success.
    ASSERT_EQ(RunOnWorker([&] { return Synchronise(TestLink(), progress); }), 0);
    EXPECT_TRUE(HandsetMirrorCurrent(TestLink()));
    TestLink().ClosePort();
    EXPECT_TRUE(HandsetMirrorCurrent(TestLink())) << "closing keeps the last handset's list as it was";
    ASSERT_EQ(TestLink().OpenPort(m_sim->Path().c_str(), 38400), 1);
    EXPECT_FALSE(HandsetMirrorCurrent(TestLink())) << "the same port may now reach another handset";
}

} // namespace
