/*
 * Tests LocalChange, which records the difference between two images of the local store so that
 * the step can be undone and redone byte for byte. A parameterised test runs each store action on
 * a filled store and builds the change between copies taken before and after. It then checks the
 * change's kind, shape and size bound, and that Undo and Redo restore exact memory images. Further
 * tests cover lookups that refresh indexes between a delete and its undo, a chain of steps undone
 * in reverse, and merging successive changes with Absorb.
 */
#include "store/local_change.h"
#include "store/stores.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

// A store with something in every collection and stale bytes in free slots, as a run leaves it.
void FillStore()
{
    // Clearing first gives every run the same starting bytes, which matters because SameStore
    // compares whole stores with memcmp.
    ClearAllStores();
    LocalStore& s = g_localStore;
    // Six waypoints are written but only five are counted. Keys run from 100 to 105, and
    // visibility alternates starting at 0, so keys 100, 102 and 104 start unticked.
    for (int i = 0; i < 6; ++i) {
        Waypoint& w = s.waypoints[i];
        std::snprintf(w.name, sizeof w.name, "WPT%d", i);
        w.latitude = 55.0 + i;
        w.longitude = 37.0 - i;
        w.time = 0x1000u + static_cast<unsigned>(i);
        w.index = i;
        w.visible = i % 2;
        w.treeItem = 100u + static_cast<unsigned>(i);
    }
    s.nWaypoints = 5; // slot 5 is a free slot with stale bytes
    for (int r = 0; r < 3; ++r) {
        Route& route = s.routes[r];
        std::snprintf(route.name, sizeof route.name, "RTE%d", r);
        route.pointCount = 2 + r;
        route.treeItem = 200u + static_cast<unsigned>(r);
        for (int k = 0; k < route.pointCount; ++k)
            route.points[k].latitude = r + k * 0.5;
    }
    s.nRoutes = 3;
    for (int t = 0; t < 4; ++t) {
        Track& track = s.tracks[t];
        std::snprintf(track.name, sizeof track.name, "TRK%d", t);
        // Every point of every track is set, so a track's whole point array differs from zero.
        track.pointCount = MAX_TRACK_POINTS;
        for (int k = 0; k < MAX_TRACK_POINTS; ++k)
            track.points[k] = {50.0 + t + k * 1e-4, 30.0 + k * 1e-4, 1.5 * k, 0x2000u + k, 1};
        track.treeItem = 300u + static_cast<unsigned>(t);
        track.visible = 1;
    }
    s.nTracks = 4;

    // The handset side holds waypoints keyed 900 to 902 and one track keyed 950, which the
    // save-to-local cases copy from.
    HandsetStore& h = g_handsetStore;
    for (int i = 0; i < 3; ++i) {
        std::snprintf(h.waypoints[i].name, NAME_SIZE, "HS%d", i);
        h.waypoints[i].treeItem = 900u + static_cast<unsigned>(i);
    }
    h.nWaypoints = 3;
    std::snprintf(h.tracks[0].name, NAME_SIZE, "HTRK");
    h.tracks[0].pointCount = 10;
    h.tracks[0].treeItem = 950;
    h.nTracks = 1;
}

// Compares raw images, so stale bytes in free slots beyond the counts must match as well.
bool SameStore(const LocalStore& a, const LocalStore& b)
{
    return std::memcmp(&a, &b, sizeof(LocalStore)) == 0;
}

// One parameter row: an action to run on the filled store, the kind and shape expected of the
// single part of the resulting change, and an upper bound on its ByteSize.
struct ActionCase {
    const char* name;
    std::function<void()> action;
    ItemKind kind;                 // the collection the change names first
    CollectionChange::Shape shape; // how the change is kept
    size_t maxBytes;               // what the step may hold at most
};

void EditWaypoint()
{
    Waypoint w;
    ASSERT_EQ(GetLocalWaypoint(102, w), 1);
    std::snprintf(w.name, sizeof w.name, "EDITED");
    w.latitude = -12.5;
    ASSERT_EQ(UpdateLocalWaypoint(w), 1);
}

void AddWaypoint()
{
    Waypoint w{};
    std::snprintf(w.name, sizeof w.name, "NEW");
    w.latitude = 1.0;
    ASSERT_EQ(AddLocalWaypoint(w), 1);
}

// Track bounds scale with sizeof(Track). A single-track delete may hold one Track plus 1024 bytes,
// and saving a handset track may hold two Tracks plus 1024.
const size_t kTrack = sizeof(Track);

// Single deletes are expected as Remove and whole-collection clears as Keys. Creations, edits,
// tick changes and copies from the handset are expected as Bytes, and tick changes are held to 512
// bytes.
const ActionCase kActions[] = {
    {"delete the first waypoint", [] { ASSERT_EQ(DeleteLocalWaypoint(100), 1); }, ITEM_WAYPOINT,
     CollectionChange::Shape::Remove, 1024},
    {"delete a middle waypoint", [] { ASSERT_EQ(DeleteLocalWaypoint(102), 1); }, ITEM_WAYPOINT,
     CollectionChange::Shape::Remove, 1024},
    {"delete the last waypoint", [] { ASSERT_EQ(DeleteLocalWaypoint(104), 1); }, ITEM_WAYPOINT,
     CollectionChange::Shape::Remove, 1024},
    {"delete the first track", [] { ASSERT_EQ(DeleteLocalTrack(300), 1); }, ITEM_TRACK,
     CollectionChange::Shape::Remove, kTrack + 1024},
    {"delete a route", [] { ASSERT_EQ(DeleteLocalRoute(201), 1); }, ITEM_ROUTE,
     CollectionChange::Shape::Remove, sizeof(Route) + 1024},
    {"delete all waypoints", [] { ClearLocalWaypoints(); }, ITEM_WAYPOINT, CollectionChange::Shape::Keys,
     1024},
    {"delete all routes", [] { ClearLocalRoutes(); }, ITEM_ROUTE, CollectionChange::Shape::Keys, 1024},
    {"delete all tracks", [] { ClearLocalTracks(); }, ITEM_TRACK, CollectionChange::Shape::Keys, 1024},
    {"create a waypoint over a free slot", AddWaypoint, ITEM_WAYPOINT, CollectionChange::Shape::Bytes, 1024},
    {"edit a waypoint", EditWaypoint, ITEM_WAYPOINT, CollectionChange::Shape::Bytes, 1024},
    {"tick a waypoint", [] { SetLocalVisible(100, 1); }, ITEM_WAYPOINT, CollectionChange::Shape::Bytes, 512},
    {"untick a track", [] { SetLocalVisible(302, 0); }, ITEM_TRACK, CollectionChange::Shape::Bytes, 512},
    {"save one handset waypoint", [] { ASSERT_EQ(SaveWaypointToLocal(901), 1); }, ITEM_WAYPOINT,
     CollectionChange::Shape::Bytes, 1024},
    {"save all handset waypoints", [] { ASSERT_EQ(SaveAllWaypointsToLocal(), 1); }, ITEM_WAYPOINT,
     CollectionChange::Shape::Bytes, 1024},
    {"save a handset track", [] { ASSERT_EQ(SaveTrackToLocal(950), 1); }, ITEM_TRACK,
     CollectionChange::Shape::Bytes, 2 * kTrack + 1024},
};

class LocalChangeTest : public ::testing::TestWithParam<ActionCase> {
  protected:
    void SetUp() override { FillStore(); }
    void TearDown() override { ClearAllStores(); }
};

TEST_P(LocalChangeTest, UndoAndRedoGiveBackEveryByte)
{
    const ActionCase& c = GetParam();
    const auto before = std::make_unique<LocalStore>(g_localStore);
    c.action();
    const auto after = std::make_unique<LocalStore>(g_localStore);
    // An action that left the store unchanged would make the round trip prove nothing, so this is
    // checked first.
    ASSERT_FALSE(SameStore(*before, *after)) << "the action changed nothing";

    // At this point the live store equals the after image, which is the state Undo starts from.
    const LocalChange change = LocalChange::Between(*before, *after);
    ASSERT_EQ(change.Parts().size(), 1u);
    EXPECT_EQ(change.FirstKind(), c.kind);
    EXPECT_EQ(change.Parts().front().shape, c.shape);
    EXPECT_LE(change.ByteSize(), c.maxBytes);

    // Undo, Redo and a second Undo run in turn on the live store, each compared with a whole saved
    // image. So a change must replay in both directions more than once.
    change.Undo(g_localStore);
    EXPECT_TRUE(SameStore(g_localStore, *before)) << "undo";
    change.Redo(g_localStore);
    EXPECT_TRUE(SameStore(g_localStore, *after)) << "redo";
    change.Undo(g_localStore);
    EXPECT_TRUE(SameStore(g_localStore, *before)) << "undo after redo";
}

INSTANTIATE_TEST_SUITE_P(Actions, LocalChangeTest, ::testing::ValuesIn(kActions),
                         [](const ::testing::TestParamInfo<ActionCase>& info) {
                             // Spaces become underscores because gtest parameter names may hold
                             // only letters, digits and underscores.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

TEST(LocalChangeSequence, ALookupBetweenADeleteAndItsUndoLeavesNoTrace)
{
    // Opening a moved item's information refreshes its index in place; undoing the delete must still
    // give back the store the delete found.
    FillStore();
    // Track 2 holds its own slot number, while waypoint 3 holds 7. The deletes below move both
    // down one slot.
    g_localStore.tracks[2].index = 2;
    g_localStore.waypoints[3].index = 7; // a stale index, as a file may hold
    const auto before = std::make_unique<LocalStore>(g_localStore);
    ASSERT_EQ(DeleteLocalTrack(300), 1);
    ASSERT_EQ(DeleteLocalWaypoint(101), 1);
    const auto after = std::make_unique<LocalStore>(g_localStore);
    // Between compares whole stores, so this change spans both deletes, not only the track one.
    LocalChange tracks = LocalChange::Between(*before, *after);
    // These lookups rewrite the index fields of the moved records in the live store, so the store
    // no longer matches the after image when Undo runs.
    ASSERT_NE(FindLocalTrack(302), nullptr); // now in slot 1
    Waypoint w;
    ASSERT_EQ(GetLocalWaypoint(103, w), 1); // now in slot 2
    EXPECT_EQ(g_localStore.tracks[1].index, 1);
    EXPECT_EQ(g_localStore.waypoints[2].index, 2);
    // Undo must still yield the before image exactly, including the stale 7, despite the refreshed
    // indexes.
    tracks.Undo(g_localStore);
    EXPECT_TRUE(SameStore(g_localStore, *before));
    tracks.Redo(g_localStore);
    // Redo gives back the image taken right after the deletes, not one with the refreshed indexes.
    EXPECT_TRUE(SameStore(g_localStore, *after));
    ClearAllStores();
}

TEST(LocalChangeSequence, ManyStepsUndoneInOrderRestoreTheStart)
{
    FillStore();
    const auto start = std::make_unique<LocalStore>(g_localStore);
    // Each step's change is taken against the store as it was just before that step, so every
    // later step builds on the earlier ones.
    const std::function<void()> steps[] = {
        [] { DeleteLocalTrack(301); },    [] { SetLocalVisible(100, 1); },
        [] { DeleteLocalWaypoint(100); }, AddWaypoint,
        [] { ClearLocalRoutes(); },       [] { SaveAllWaypointsToLocal(); },
        [] { DeleteLocalTrack(300); },    EditWaypoint,
    };
    std::vector<LocalChange> history;
    std::vector<std::unique_ptr<LocalStore>> states;
    for (const auto& step : steps) {
        const auto prior = std::make_unique<LocalStore>(g_localStore);
        step();
        history.push_back(LocalChange::Between(*prior, g_localStore));
        states.push_back(std::make_unique<LocalStore>(g_localStore));
    }
    // The i-- > 0 form walks from the last index down to 0 without the unsigned counter going
    // below zero, undoing the newest step first.
    for (size_t i = history.size(); i-- > 0;)
        history[i].Undo(g_localStore);
    EXPECT_TRUE(SameStore(g_localStore, *start));
    // Redoing oldest first must pass through each recorded intermediate state in order.
    for (size_t i = 0; i < history.size(); ++i) {
        history[i].Redo(g_localStore);
        EXPECT_TRUE(SameStore(g_localStore, *states[i])) << "redo of step " << i;
    }
    ClearAllStores();
}

TEST(LocalChangeMerge, TicksOfOneItemBecomeOneStepAndTickUntickLeavesNothing)
{
    FillStore();
    const auto start = std::make_unique<LocalStore>(g_localStore);
    // Absorb merges a later change into an earlier one. A tick and then an untick of key 100
    // cancel out, leaving an Empty change.
    SetLocalVisible(100, 1);
    LocalChange first = LocalChange::Between(*start, g_localStore);
    const auto ticked = std::make_unique<LocalStore>(g_localStore);
    SetLocalVisible(100, 0);
    const LocalChange second = LocalChange::Between(*ticked, g_localStore);
    ASSERT_TRUE(first.Absorb(second));
    EXPECT_TRUE(first.Empty());

    // Ticks of two items stay two steps.
    FillStore();
    // FillStore rebuilds the same image as start, so start remains the right base for the next
    // change.
    SetLocalVisible(100, 1);
    LocalChange one = LocalChange::Between(*start, g_localStore);
    const auto mid = std::make_unique<LocalStore>(g_localStore);
    SetLocalVisible(102, 1);
    // A tick on key 102 after one on key 100 is refused by Absorb, so the two stay separate steps.
    EXPECT_FALSE(one.Absorb(LocalChange::Between(*mid, g_localStore)));
    ClearAllStores();
}

} // namespace
