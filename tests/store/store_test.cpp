/*
 * Tests the fixed-capacity local and handset stores. It covers decoding packed times, resetting,
 * adding, looking up, updating, deleting, clearing, ticking, and copying handset records into the
 * local store. Records are found by their tree-item key. The functions return 1 on success and 0
 * when the key is absent, the index is out of range or the collection lacks room. Local lookups
 * and handset track lookups renumber a record's index to its slot, while handset waypoints and
 * routes keep the handset's own number.
 */
#include "store/stores.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Every field gets a nonzero value, so tests can see which fields a store function clears or
// keeps. Index 77 and visible 1 are the values later checks look for.
Waypoint MakeWaypoint(const char* name, uint32_t key, PackedTime time = 0x159EC7AD)
{
    Waypoint w{};
    std::snprintf(w.name, sizeof w.name, "%s", name);
    w.latitude = 55.75;
    w.longitude = 37.6;
    w.altitude = 150.0f;
    w.symbol = 3;
    w.time = time;
    w.index = 77;
    w.visible = 1;
    w.treeItem = key;
    return w;
}

// Appends directly, as a load or a synchronisation would, keeping every field as given.
void PutLocal(const Waypoint& w)
{
    // Writes at slot nWaypoints and then counts it, leaving index, time and visible as given,
    // unlike AddLocalWaypoint.
    g_localStore.waypoints[g_localStore.nWaypoints++] = w;
}
void PutHandset(const Waypoint& w)
{
    g_handsetStore.waypoints[g_handsetStore.nWaypoints++] = w;
}

class StoreTest : public ::testing::Test {
  protected:
    // Clearing before each test keeps the global stores from carrying records from one test into
    // the next.
    void SetUp() override { ClearAllStores(); }
};

// Fields are decoded as stored even outside calendar ranges: the all-bits row gives a month of 15
// and a minute of 63. Zero yields all zeros, while a value of 1 gives year 2000.
TEST(PackedTime, DecodesEveryFieldWithoutClamping)
{
    struct Case {
        const char* what;
        PackedTime value;
        int y, mo, d, h, mi, s;
    } cases[] = {
        {"zero means no time", 0, 0, 0, 0, 0, 0, 0},
        {"ordinary date", 0x159EC7AD, 2005, 6, 15, 12, 30, 45},
        {"all bits set", 0xFFFFFFFF, 2063, 15, 31, 31, 63, 63},
        {"only the second", 1, 2000, 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        // Outputs start at -1, so any field the decoder did not write would show up.
        int y = -1, mo = -1, d = -1, h = -1, mi = -1, s = -1;
        DecodePackedTime(c.value, y, mo, d, h, mi, s);
        EXPECT_EQ((std::array{y, mo, d, h, mi, s}), (std::array{c.y, c.mo, c.d, c.h, c.mi, c.s})) << c.what;
    }
}

// Besides the counts, reset must set every capacity to -1, clear the firmware string, and zero far
// slots such as point 1999 of track 49 and route 99's key.
TEST_F(StoreTest, ResetLeavesHandsetStoreEmptyWithUnknownCapacities)
{
    g_handsetStore.nWaypoints = 3;
    g_handsetStore.nWaypointCapacity = 500;
    std::strcpy(g_handsetStore.firmwareVersion, "v1");
    g_handsetStore.tracks[49].points[1999].received = 1;
    g_handsetStore.tracks[0].points[0].received = 1;
    g_handsetStore.routes[99].treeItem = 5;
    ResetHandsetStore();
    EXPECT_EQ(g_handsetStore.firmwareVersion[0], 0);
    EXPECT_EQ(g_handsetStore.nWaypointCapacity, -1);
    EXPECT_EQ(g_handsetStore.nRouteCapacity, -1);
    EXPECT_EQ(g_handsetStore.nTrackCapacity, -1);
    EXPECT_EQ(g_handsetStore.nWaypoints + g_handsetStore.nRoutes + g_handsetStore.nTracks, 0);
    // Every point of every track is checked, so a received flag left anywhere would fail.
    for (const Track& t : g_handsetStore.tracks)
        for (const TrackPoint& p : t.points)
            ASSERT_EQ(p.received, 0);
    EXPECT_EQ(g_handsetStore.routes[99].treeItem, 0u);
}

// Fills to one short of capacity, so the add lands in slot 4999. Adding clears the time in both
// the stored copy and the caller's record and sets the index to the slot. A further add returns 0
// and leaves both the last slot and the refused record untouched.
TEST_F(StoreTest, AddClearsTimeAndRefusesWhenFull)
{
    for (int i = 0; i < MAX_WAYPOINTS - 1; ++i)
        PutLocal(MakeWaypoint("x", 1000 + i));
    Waypoint w = MakeWaypoint("last", 42);
    ASSERT_EQ(AddLocalWaypoint(w), 1);
    EXPECT_EQ(w.time, 0u) << "the caller's record is cleared too";
    const Waypoint& stored = g_localStore.waypoints[4999];
    EXPECT_EQ(stored.time, 0u);
    EXPECT_EQ(stored.index, 4999);
    EXPECT_STREQ(stored.name, "last");

    Waypoint extra = MakeWaypoint("extra", 43);
    Waypoint before = g_localStore.waypoints[4999];
    EXPECT_EQ(AddLocalWaypoint(extra), 0);
    EXPECT_EQ(g_localStore.nWaypoints, MAX_WAYPOINTS);
    EXPECT_EQ(std::memcmp(&before, &g_localStore.waypoints[4999], sizeof before), 0);
    EXPECT_NE(extra.time, 0u) << "a refused record is not touched";
}

// GetLocalWaypoint copies the record out and rewrites its index to the slot, in both the copy and
// the store. UpdateLocalWaypoint then writes back into the slot named by that index.
TEST_F(StoreTest, GetRefreshesIndexAndUpdateWritesBackIntoThatSlot)
{
    PutLocal(MakeWaypoint("a", 10));
    PutLocal(MakeWaypoint("b", 11));
    Waypoint w{};
    EXPECT_EQ(GetLocalWaypoint(99, w), 0);
    ASSERT_EQ(GetLocalWaypoint(11, w), 1);
    EXPECT_EQ(w.index, 1);
    EXPECT_EQ(g_localStore.waypoints[1].index, 1);

    // Same position: the point keeps the time it was taken at.
    const PackedTime taken = g_localStore.waypoints[1].time;
    ASSERT_NE(taken, 0u);
    std::strcpy(w.name, "edited");
    w.altitude = 250;
    ASSERT_EQ(UpdateLocalWaypoint(w), 1);
    EXPECT_EQ(w.time, taken);
    EXPECT_STREQ(g_localStore.waypoints[1].name, "edited");
    EXPECT_EQ(g_localStore.waypoints[1].time, taken);
    EXPECT_EQ(g_localStore.waypoints[1].altitude, 250.0f);
    // Moved, even by the last bit of the longitude: the time goes.
    w.longitude = std::nextafter(w.longitude, 1000.0);
    ASSERT_EQ(UpdateLocalWaypoint(w), 1);
    EXPECT_EQ(w.time, 0u);
    EXPECT_EQ(g_localStore.waypoints[1].time, 0u);
    EXPECT_EQ(g_localStore.waypoints[1].treeItem, 11u);
    EXPECT_EQ(g_localStore.waypoints[1].visible, 1);

    // An index of -1, or one past the last record (2 with two records), is rejected, and the
    // rejected record's time stays as given.
    for (int bad : {-1, 2}) {
        Waypoint b = w;
        b.index = bad;
        b.time = 5;
        EXPECT_EQ(UpdateLocalWaypoint(b), 0) << bad;
        EXPECT_EQ(b.time, 5u);
    }
}

// Deleting shifts later records down in order and zeroes the key of the vacated slot. An unknown
// key returns 0 and leaves the count alone.
TEST_F(StoreTest, DeleteMovesTailDownInOrderAndZeroesVacatedKey)
{
    for (uint32_t k : {1u, 2u, 3u})
        PutLocal(MakeWaypoint(std::to_string(k).c_str(), k));
    EXPECT_EQ(DeleteLocalWaypoint(7), 0);
    EXPECT_EQ(g_localStore.nWaypoints, 3);

    ASSERT_EQ(DeleteLocalWaypoint(1), 1);
    EXPECT_EQ(g_localStore.nWaypoints, 2);
    EXPECT_STREQ(g_localStore.waypoints[0].name, "2");
    EXPECT_STREQ(g_localStore.waypoints[1].name, "3");
    EXPECT_EQ(g_localStore.waypoints[2].treeItem, 0u);

    // Deleting the last record moves nothing but still zeroes the key of its vacated slot.
    ASSERT_EQ(DeleteLocalWaypoint(3), 1) << "the last record";
    EXPECT_EQ(g_localStore.nWaypoints, 1);
    EXPECT_STREQ(g_localStore.waypoints[0].name, "2");
    EXPECT_EQ(g_localStore.waypoints[1].treeItem, 0u);
}

TEST_F(StoreTest, DeleteRoutesAndTracksByKey)
{
    // Route keys are 1 to 3 and track keys 11 to 13, so key 2 finds a route but no track. The
    // speed of point 1999 marks which track moved into each slot.
    for (uint32_t k : {1u, 2u, 3u}) {
        Route& r = g_localStore.routes[g_localStore.nRoutes++];
        r.treeItem = k;
        r.pointCount = static_cast<int32_t>(k);
        Track& t = g_localStore.tracks[g_localStore.nTracks++];
        t.treeItem = k + 10;
        t.pointCount = static_cast<int32_t>(k);
        t.points[1999].speed = k;
    }
    ASSERT_EQ(DeleteLocalRoute(2), 1);
    // A second delete of the same key fails because the first one removed it.
    EXPECT_EQ(DeleteLocalRoute(2), 0);
    EXPECT_EQ(g_localStore.nRoutes, 2);
    EXPECT_EQ(g_localStore.routes[1].pointCount, 3);
    EXPECT_EQ(g_localStore.routes[2].treeItem, 0u);

    ASSERT_EQ(DeleteLocalTrack(11), 1);
    EXPECT_EQ(g_localStore.nTracks, 2);
    EXPECT_EQ(g_localStore.tracks[0].pointCount, 2);
    // Track 13 moved into slot 1 with its entire point array, down to the last point.
    EXPECT_EQ(g_localStore.tracks[1].points[1999].speed, 3.0);
    EXPECT_EQ(g_localStore.tracks[2].treeItem, 0u);
    EXPECT_EQ(DeleteLocalTrack(2), 0) << "a route's key finds no track";
}

TEST_F(StoreTest, ClearsEmptyCollectionsAndDropKeys)
{
    PutLocal(MakeWaypoint("a", 5));
    g_localStore.nRoutes = 1;
    g_localStore.routes[0].treeItem = 6;
    g_localStore.routes[99].treeItem = 9;
    g_localStore.nTracks = 1;
    g_localStore.tracks[0].treeItem = 7;
    // Each clear returns 1, drops the count, and zeroes keys even in slots beyond the count, such
    // as route 99.
    EXPECT_EQ(ClearLocalWaypoints(), 1);
    EXPECT_EQ(ClearLocalRoutes(), 1);
    EXPECT_EQ(ClearLocalTracks(), 1);
    EXPECT_EQ(g_localStore.nWaypoints + g_localStore.nRoutes + g_localStore.nTracks, 0);
    EXPECT_EQ(g_localStore.waypoints[0].treeItem, 0u);
    EXPECT_EQ(g_localStore.routes[0].treeItem, 0u);
    EXPECT_EQ(g_localStore.routes[99].treeItem, 0u);
    EXPECT_EQ(g_localStore.tracks[0].treeItem, 0u);
}

TEST_F(StoreTest, FindRefreshesIndexWhereTheStoreSaysSo)
{
    // Every index starts at 9. Local finders and FindHandsetTrack rewrite it to the slot, while
    // FindHandsetRoute and GetHandsetWaypoint leave it. A finder of one kind never matches another
    // kind's key.
    for (int i = 0; i < 2; ++i) {
        g_localStore.routes[i].treeItem = 20 + i;
        g_localStore.routes[i].index = 9;
        g_localStore.tracks[i].treeItem = 30 + i;
        g_localStore.tracks[i].index = 9;
        g_handsetStore.routes[i] = g_localStore.routes[i];
        g_handsetStore.tracks[i] = g_localStore.tracks[i];
    }
    g_localStore.nRoutes = g_localStore.nTracks = g_handsetStore.nRoutes = g_handsetStore.nTracks = 2;

    EXPECT_EQ(FindLocalRoute(21)->index, 1);
    EXPECT_EQ(FindLocalTrack(31)->index, 1);
    EXPECT_EQ(FindHandsetTrack(31)->index, 1);
    EXPECT_EQ(FindHandsetRoute(21)->index, 9) << "handset routes keep the handset's number";
    EXPECT_EQ(FindLocalRoute(31), nullptr);
    EXPECT_EQ(FindHandsetTrack(21), nullptr);

    Waypoint hw = MakeWaypoint("h", 40);
    PutHandset(hw);
    Waypoint out{};
    ASSERT_EQ(GetHandsetWaypoint(40, out), 1);
    EXPECT_EQ(out.index, 77) << "handset waypoints keep the handset's number";
    EXPECT_EQ(GetHandsetWaypoint(41, out), 0);
}

TEST_F(StoreTest, SetVisibleChangesOnlyTheFlagOfTheFirstMatch)
{
    PutLocal(MakeWaypoint("a", 5));
    Route& r = g_localStore.routes[g_localStore.nRoutes++];
    // SetLocalVisible stops at the first match, which is the waypoint; the route keeps its cleared
    // flag of 0.
    r.treeItem = 5; // same key as the waypoint: the waypoint wins
    r.pointCount = 1;
    r.points[0].treeItem = 6;
    Waypoint before = g_localStore.waypoints[0];

    SetLocalVisible(5, 0);
    Waypoint after = g_localStore.waypoints[0];
    EXPECT_EQ(after.visible, 0);
    after.visible = before.visible;
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "time and every other field stay";
    EXPECT_EQ(r.visible, 0);

    // A full-store comparison shows that a route point's key and an unknown key change nothing.
    LocalStore* snapshot = new LocalStore(g_localStore);
    SetLocalVisible(6, 1); // a route point's key
    SetLocalVisible(99, 1);
    EXPECT_EQ(std::memcmp(snapshot, &g_localStore, sizeof(LocalStore)), 0);
    delete snapshot;

    PutHandset(MakeWaypoint("h", 8));
    g_handsetStore.tracks[0].treeItem = 9;
    g_handsetStore.nTracks = 1;
    // Handset ticking works on waypoints and tracks alike, and it leaves the waypoint's time as it
    // was.
    SetHandsetVisible(8, 0);
    SetHandsetVisible(9, 1);
    EXPECT_EQ(g_handsetStore.waypoints[0].visible, 0);
    EXPECT_EQ(g_handsetStore.waypoints[0].time, 0x159EC7ADu);
    EXPECT_EQ(g_handsetStore.tracks[0].visible, 1);
}

TEST_F(StoreTest, CopiesToLocalKeepHandsetFieldsButUntick)
{
    // Copies keep the time, index, reserved fields and every point slot, but arrive unticked. A
    // key that is unknown or belongs to another kind returns 0.
    PutHandset(MakeWaypoint("h", 8));
    ASSERT_EQ(SaveWaypointToLocal(8), 1);
    const Waypoint& c = g_localStore.waypoints[0];
    EXPECT_EQ(c.visible, 0);
    EXPECT_EQ(c.time, 0x159EC7ADu);
    EXPECT_EQ(c.index, 77);
    EXPECT_EQ(SaveWaypointToLocal(9), 0);

    Route& hr = g_handsetStore.routes[g_handsetStore.nRoutes++];
    hr.treeItem = 20;
    hr.visible = 1;
    hr.points[99].symbol = 12;
    hr.reserved1 = 0x5A5A;
    ASSERT_EQ(SaveRouteToLocal(20), 1);
    EXPECT_EQ(g_localStore.routes[0].visible, 0);
    EXPECT_EQ(g_localStore.routes[0].points[99].symbol, 12) << "all 100 point slots are copied";
    EXPECT_EQ(g_localStore.routes[0].reserved1, 0x5A5A);

    Track& ht = g_handsetStore.tracks[g_handsetStore.nTracks++];
    ht.treeItem = 30;
    ht.visible = 1;
    ht.points[1999].received = 1;
    ASSERT_EQ(SaveTrackToLocal(30), 1);
    EXPECT_EQ(g_localStore.tracks[0].visible, 0);
    EXPECT_EQ(g_localStore.tracks[0].points[1999].received, 1);
    EXPECT_EQ(SaveTrackToLocal(20), 0);
}

TEST_F(StoreTest, CopiesToLocalRefuseWhenTheCollectionIsFull)
{
    PutHandset(MakeWaypoint("h", 8));
    g_handsetStore.routes[0].treeItem = 20;
    g_handsetStore.nRoutes = 1;
    g_handsetStore.tracks[0].treeItem = 30;
    g_handsetStore.nTracks = 1;
    // With every local count at its maximum, each single copy and each save-all returns 0 and the
    // counts stay unchanged.
    g_localStore.nWaypoints = MAX_WAYPOINTS;
    g_localStore.nRoutes = MAX_ROUTES;
    g_localStore.nTracks = MAX_TRACKS;
    EXPECT_EQ(SaveWaypointToLocal(8), 0);
    EXPECT_EQ(SaveRouteToLocal(20), 0);
    EXPECT_EQ(SaveTrackToLocal(30), 0);
    EXPECT_EQ(SaveAllWaypointsToLocal(), 0);
    EXPECT_EQ(SaveAllRoutesToLocal(), 0);
    EXPECT_EQ(SaveAllTracksToLocal(), 0);
    EXPECT_EQ(g_localStore.nWaypoints, MAX_WAYPOINTS);
    EXPECT_EQ(g_localStore.nRoutes, MAX_ROUTES);
    EXPECT_EQ(g_localStore.nTracks, MAX_TRACKS);
}

TEST_F(StoreTest, SaveAllIsAllOrNothingAndMayReachCapacityExactly)
{
    struct Case {
        int handset, local;
        int32_t result;
        int countAfter;
    } cases[] = {{3000, 2000, 1, 5000}, {3001, 2000, 0, 2000}, {0, 5000, 1, 5000}, {0, 0, 1, 0}};
    for (const Case& c : cases) {
        ClearAllStores();
        for (int i = 0; i < c.handset; ++i)
            PutHandset(MakeWaypoint(std::to_string(i).c_str(), 100 + i));
        g_localStore.nWaypoints = c.local;
        EXPECT_EQ(SaveAllWaypointsToLocal(), c.result) << c.handset << "+" << c.local;
        EXPECT_EQ(g_localStore.nWaypoints, c.countAfter);
        if (c.result && c.handset) {
            EXPECT_STREQ(g_localStore.waypoints[c.local].name, "0");
            EXPECT_STREQ(g_localStore.waypoints[c.countAfter - 1].name,
                         std::to_string(c.handset - 1).c_str());
            EXPECT_EQ(g_localStore.waypoints[c.local].visible, 0);
        }
    }

    ClearAllStores();
    // Routes: 60 plus 40 reaches 100 exactly and succeeds. Tracks: 26 plus 25 exceeds the capacity
    // and fails, leaving 25.
    g_handsetStore.nRoutes = 60;
    g_localStore.nRoutes = 40;
    g_handsetStore.nTracks = 26;
    g_localStore.nTracks = 25;
    EXPECT_EQ(SaveAllRoutesToLocal(), 1);
    EXPECT_EQ(g_localStore.nRoutes, 100);
    EXPECT_EQ(SaveAllTracksToLocal(), 0);
    EXPECT_EQ(g_localStore.nTracks, 25);
}

} // namespace
