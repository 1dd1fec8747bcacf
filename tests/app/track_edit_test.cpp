// Track edits on records and on a store: the points each edit leaves and in what order, the gaps between
// segments, part names cut to the 15 bytes of Windows-1251, time-ordered joins, the refusals (which
// leave the record as it was) and the recomputed header figures, against values worked out by hand and
// lengths summed with GeographicLib directly.
#include "app/track_edit.h"
#include "store/cp1251.h"
#include "store/stores.h"

#include <GeographicLib/Geodesic.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// 2005-06-15 12:00:00 UTC in Unix seconds (Python: calendar.timegm((2005, 6, 15, 12, 0, 0))).
constexpr int64_t kNoonUnix = 1118836800;
// Marks a P without a time. MakeTrack stores a packed 0 for it, since AtNoonPlus(-1) would produce
// a negative minute and second.
constexpr int NO_TIME = -1;

// The handset's packing, written out here: second:6 minute:6 hour:5 day:5 month:4 (year-2000):6.
PackedTime Pack(int year, int month, int day, int hour, int minute, int second)
{
    // Each multiply shifts the fields packed so far up by the next field's width: 16 for the 4-bit
    // month, 32 for 5-bit fields, 64 for 6-bit ones. With the arguments of the packing test below:
    // 5·16+6 = 86, ·32+15 = 2767, ·32+12 = 88556, ·64+30 = 5667614, ·64+45 = 362727341, which is
    // 0x159EC7AD.
    return static_cast<PackedTime>(
        (((((year - 2000) * 16 + month) * 32 + day) * 32 + hour) * 64 + minute) * 64 + second);
}

// Seconds after 12:00:00 on 2005-06-15 (below an hour), packed.
PackedTime AtNoonPlus(int seconds)
{
    // The minute must stay below 60, so seconds must be under 3600. For example, 660 packs as
    // minute 11, second 0.
    return Pack(2005, 6, 15, 12, seconds / 60, seconds % 60);
}

// A point of a test track: its latitude on the prime meridian, seconds after noon (NO_TIME for none),
// whether it starts a segment, and its speed field. The index stands in for the point in expectations.
struct P {
    double lat;
    int seconds = NO_TIME;
    bool gap = false;
    double speed = 0;
};

// A string the conversion rejects fails the current test through EXPECT_TRUE, but bytes is still
// returned so that the caller carries on.
std::string Cp1251(const char* utf8)
{
    std::string bytes;
    EXPECT_TRUE(Utf8ToCp1251(utf8, bytes)) << utf8;
    return bytes;
}

std::unique_ptr<Track> MakeTrack(const char* utf8Name, const std::vector<P>& points)
{
    auto t = std::make_unique<Track>();
    // Zeroing the whole record first gives every field a known value and lets SameRecord compare
    // raw bytes.
    std::memset(t.get(), 0, sizeof(Track));
    const std::string name = Cp1251(utf8Name);
    // At most NAME_SIZE - 1 bytes are copied, so a long name is cut and the zeroed final byte
    // still ends it.
    std::memcpy(t->name, name.data(), std::min<size_t>(name.size(), NAME_SIZE - 1));
    t->pointCount = static_cast<int32_t>(points.size());
    t->visible = 1;
    // A recognisable key lets tests tell a kept key (77) from a new record's 0.
    t->treeItem = 77;
    for (size_t i = 0; i < points.size(); ++i) {
        TrackPoint& p = t->points[i];
        p.latitude = points[i].lat;
        p.longitude = 0;
        p.speed = points[i].speed;
        p.time = points[i].seconds == NO_TIME ? 0 : AtNoonPlus(points[i].seconds);
        // A gap sets only the segment-start bit; the other bits of received stay zero.
        p.received = points[i].gap ? TRACK_SEGMENT_START : 0;
    }
    return t;
}

// Each test point has its own latitude on longitude 0, so the list of latitudes identifies the
// points and their order.
std::vector<double> Latitudes(const Track& t)
{
    std::vector<double> out;
    for (int i = 0; i < t.pointCount; ++i)
        out.push_back(t.points[i].latitude);
    return out;
}

std::vector<int> GapIndices(const Track& t)
{
    std::vector<int> out;
    for (int i = 0; i < t.pointCount; ++i)
        if (t.points[i].received & TRACK_SEGMENT_START)
            out.push_back(i);
    return out;
}

std::string NameBytes(const Track& t)
{
    // strnlen stops at NAME_SIZE, so a name field without a terminator still yields at most
    // NAME_SIZE bytes.
    return std::string(t.name, strnlen(t.name, NAME_SIZE));
}

// The length the header must give: GeographicLib's geodesic between neighbours, gaps left out.
double ExpectedLength(const Track& t)
{
    double sum = 0;
    for (int i = 1; i < t.pointCount; ++i) {
        // A point that starts a segment adds no distance from the point before it.
        if (t.points[i].received & TRACK_SEGMENT_START)
            continue;
        double s12 = 0;
        // Inverse writes the geodesic distance in metres on the WGS 84 ellipsoid into s12.
        GeographicLib::Geodesic::WGS84().Inverse(t.points[i - 1].latitude, t.points[i - 1].longitude,
                                                 t.points[i].latitude, t.points[i].longitude, s12);
        sum += s12;
    }
    return sum;
}

void ExpectHeader(const Track& t, PackedTime start, PackedTime end, double maxSpeed)
{
    EXPECT_EQ(t.startTime, start);
    EXPECT_EQ(t.endTime, end);
    EXPECT_DOUBLE_EQ(t.maxSpeed, maxSpeed);
    // Times and maximum speed must match exactly, while the length may differ from GeographicLib's
    // sum by up to a millimetre.
    EXPECT_NEAR(t.distance, ExpectedLength(t), 1e-3);
}

bool SameRecord(const Track& a, const Track& b)
{
    // Compares the whole record byte by byte, so any field, point or name byte that a refusal
    // wrote would show up.
    return std::memcmp(&a, &b, sizeof(Track)) == 0;
}

} // namespace

TEST(TrackEditTest, PackingMatchesTheRecordsExample)
{
    EXPECT_EQ(Pack(2005, 6, 15, 12, 30, 45), 0x159EC7ADu);
}

TEST(TrackEditTest, PartNamesAreCutToFifteenBytes)
{
    struct Case {
        const char* what;
        const char* name;
        const char* part1;
        const char* part2;
    };
    // A part name keeps at most 13 bytes of the name, then a blank and the part number, for 15
    // bytes in all, and blanks left at the end of the cut are removed. For example, "Big loop
    // Z" cut to 13 bytes is "Big loop" plus five blanks, and dropping those gives "Big loop 1". An
    // empty name gets the bare digit with no blank.
    const Case cases[] = {
        {"short name", "Утро", "Утро 1", "Утро 2"},
        {"13 bytes fit whole", "Lunch at noon", "Lunch at noon 1", "Lunch at noon 2"},
        {"15 Cyrillic letters are 15 bytes, not 30", "Длинноеназвание", "Длинноеназван 1", "Длинноеназван 2"},
        {"a blank left at the cut goes", "Big loop     Z", "Big loop 1", "Big loop 2"},
        {"no name", "", "1", "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The zeroed field ends any name shorter than NAME_SIZE; a 15-byte name fills every byte
        // except the last.
        char field[NAME_SIZE] = {};
        const std::string bytes = Cp1251(c.name);
        std::memcpy(field, bytes.data(), bytes.size());
        char out[NAME_SIZE];
        PartName(field, 1, out);
        EXPECT_EQ(std::string(out, strnlen(out, NAME_SIZE)), Cp1251(c.part1));
        // Even when the part name is 15 bytes long, the last byte must be the terminator.
        EXPECT_EQ(out[NAME_SIZE - 1], '\0');
        PartName(field, 2, out);
        EXPECT_EQ(std::string(out, strnlen(out, NAME_SIZE)), Cp1251(c.part2));
    }
}

TEST(TrackEditTest, SplitKeepsThePointInBothParts)
{
    // Five points a minute apart; a gap before point 3 and one before the split point 2.
    const auto track = MakeTrack("Утро", {{0.000, 0, false, 1.0},
                                          {0.001, 60, false, 4.0},
                                          {0.002, 120, true, 2.0},
                                          {0.003, 180, true, 3.0},
                                          {0.004, 240, false, 1.5}});
    auto first = std::make_unique<Track>(), second = std::make_unique<Track>();
    // Splitting at 2 gives points 0..2 to the first part and points 2..4 to the second, so the
    // split point appears in both.
    ASSERT_TRUE(SplitTrack(*track, 2, *first, *second).Done());

    EXPECT_EQ(NameBytes(*first), Cp1251("Утро 1"));
    EXPECT_EQ(first->pointCount, 3);
    EXPECT_EQ(Latitudes(*first), (std::vector<double>{0.000, 0.001, 0.002}));
    // The gap before point 2 stays on the first part's last point.
    EXPECT_EQ(GapIndices(*first), (std::vector<int>{2}));
    // Each header comes from its part's own points: speeds 1, 4 and 2 give 4.0 for the first part,
    // and 2, 3 and 1.5 give 3.0 for the second.
    ExpectHeader(*first, AtNoonPlus(0), AtNoonPlus(120), 4.0);
    // The first part keeps the source record's key.
    EXPECT_EQ(first->treeItem, 77u);

    EXPECT_EQ(NameBytes(*second), Cp1251("Утро 2"));
    EXPECT_EQ(second->pointCount, 3);
    EXPECT_EQ(Latitudes(*second), (std::vector<double>{0.002, 0.003, 0.004}));
    // Its first point starts the track; the gap before the old point 3 stays.
    EXPECT_EQ(GapIndices(*second), (std::vector<int>{1}));
    ExpectHeader(*second, AtNoonPlus(120), AtNoonPlus(240), 3.0);
    EXPECT_EQ(second->treeItem, 0u) << "a new record gets its key from the pane";
    EXPECT_EQ(second->visible, 1);

    // In place: the first part is the track itself.
    auto inPlace = MakeTrack("Утро", {{0.0, 0}, {0.001, 60}, {0.002, 120}, {0.003, 180}});
    // Here the first output is the same record as the input. Splitting 4 points at point 1 leaves
    // it with points 0..1, and the second part gets points 1..3.
    ASSERT_TRUE(SplitTrack(*inPlace, 1, *inPlace, *second).Done());
    EXPECT_EQ(Latitudes(*inPlace), (std::vector<double>{0.0, 0.001}));
    EXPECT_EQ(Latitudes(*second), (std::vector<double>{0.001, 0.002, 0.003}));
}

TEST(TrackEditTest, SplitRefusesTheEnds)
{
    struct Case {
        const char* what;
        int points;
        int at;
    };
    // Only an inner point can be split at: at must run from 1 to pointCount - 2, so a track of two
    // points or fewer has none. Every case, including an index outside the track, gives the same
    // refusal, SplitAtEnd.
    const Case cases[] = {
        {"first point", 5, 0},
        {"last point", 5, 4},
        {"before the first", 5, -1},
        {"past the last", 5, 5},
        {"two points have no inner one", 2, 1},
        {"one point", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<P> points;
        for (int i = 0; i < c.points; ++i)
            points.push_back({0.001 * i, 60 * i});
        const auto track = MakeTrack("T", points);
        const auto before = std::make_unique<Track>(*track);
        auto second = std::make_unique<Track>();
        // The track is both the input and the first output, so a refusal that wrote anything would
        // change it.
        EXPECT_EQ(SplitTrack(*track, c.at, *track, *second).refusal, TrackEditRefusal::SplitAtEnd);
        EXPECT_TRUE(SameRecord(*track, *before));
    }
}

TEST(TrackEditTest, SplitInAStorePutsThePartsSideBySide)
{
    auto store = std::make_unique<LocalStore>();
    // The store is zeroed so that the byte comparison further down compares known bytes.
    std::memset(store.get(), 0, sizeof(LocalStore));
    const char* names[] = {"A", "B", "C"};
    for (const char* name : names)
        store->tracks[store->nTracks++] = *MakeTrack(name, {{0.0, 0}, {0.001, 60}, {0.002, 120}});
    // Splitting track 1 at point 1 puts "B 1" in slot 1 and "B 2" right after it, so C moves from
    // slot 2 to slot 3.
    ASSERT_TRUE(SplitStoreTrack(*store, 1, 1).Done());
    ASSERT_EQ(store->nTracks, 4);
    const char* expected[] = {"A", "B 1", "B 2", "C"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(NameBytes(store->tracks[i]), expected[i]) << i;
    // B's three points split at 1 leave 0.001 and 0.002 for the second part.
    EXPECT_EQ(Latitudes(store->tracks[2]), (std::vector<double>{0.001, 0.002}));
    EXPECT_EQ(Latitudes(store->tracks[3]), (std::vector<double>{0.0, 0.001, 0.002}));

    // Full: nothing changes.
    for (int i = store->nTracks; i < MAX_TRACKS; ++i)
        store->tracks[store->nTracks++] = *MakeTrack("F", {{0.0, 0}, {0.001, 60}, {0.002, 120}});
    const auto before = std::make_unique<LocalStore>(*store);
    // With all MAX_TRACKS slots in use there is no room for the second part, and the byte
    // comparison shows that nothing was written.
    EXPECT_EQ(SplitStoreTrack(*store, 0, 1).refusal, TrackEditRefusal::StoreFull);
    EXPECT_EQ(std::memcmp(store.get(), before.get(), sizeof(LocalStore)), 0);
    // Slot MAX_TRACKS lies past the last track, even in a full store.
    EXPECT_EQ(SplitStoreTrack(*store, MAX_TRACKS, 1).refusal, TrackEditRefusal::NoSuchTrack);
}

TEST(TrackEditTest, JoinOrdersByTimeWhenBothHaveTimes)
{
    struct Case {
        const char* what;
        std::vector<P> a, b; // a: the track joined onto; b: the chosen one
        std::vector<double> order;
        std::vector<int> gaps;
        PackedTime start, end;
    };
    // The chosen track goes first only when both tracks have times and its earliest time is
    // strictly before the other's; equal starts, or times on one side only, append it. The first
    // point of the later part becomes a segment start, so the gap index equals the earlier part's
    // point count.
    const Case cases[] = {
        {"the chosen track is earlier: it goes first",
         {{1.0, 600}, {1.001, 660}},
         {{2.0, 0}, {2.001, 60}, {2.002, 120}},
         {2.0, 2.001, 2.002, 1.0, 1.001},
         {3},
         AtNoonPlus(0),
         AtNoonPlus(660)},
        {"the chosen track is later: appended",
         {{1.0, 0}, {1.001, 60}},
         {{2.0, 600}, {2.001, 660}},
         {1.0, 1.001, 2.0, 2.001},
         {2},
         AtNoonPlus(0),
         AtNoonPlus(660)},
        {"only the track joined onto has times: the chosen one is appended",
         {{1.0, 600}, {1.001, 660}},
         {{2.0}, {2.001}},
         {1.0, 1.001, 2.0, 2.001},
         {2},
         AtNoonPlus(600),
         AtNoonPlus(660)},
        {"only the chosen one has times: still appended",
         {{1.0}, {1.001}},
         {{2.0, 0}, {2.001, 60}},
         {1.0, 1.001, 2.0, 2.001},
         {2},
         AtNoonPlus(0),
         AtNoonPlus(60)},
        {"the same start: the track joined onto first",
         {{1.0, 0}, {1.001, 60}},
         {{2.0, 0}, {2.001, 30}},
         {1.0, 1.001, 2.0, 2.001},
         {2},
         AtNoonPlus(0),
         AtNoonPlus(60)}, // the end is the latest time, as in the statistics
        {"a stale mark on the first point goes, the chosen track's own gaps stay",
         {{1.0, 0, true}, {1.001, 60}},
         {{2.0, 600, true}, {2.001, 660}, {2.002, 720, true}},
         {1.0, 1.001, 2.0, 2.001, 2.002},
         {2, 4},
         AtNoonPlus(0),
         AtNoonPlus(720)},
        {"the earliest time counts, not the first point's",
         {{1.0, 500}, {1.001, 100}},
         {{2.0, 300}, {2.001, 400}},
         {1.0, 1.001, 2.0, 2.001},
         {2},
         AtNoonPlus(500),
         AtNoonPlus(500)}, // the times after 500 s run back: the header never ends before it starts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto a = MakeTrack("Утро", c.a), b = MakeTrack("Вечер", c.b);
        auto out = std::make_unique<Track>();
        const TrackEditResult r = JoinTracks(*a, *b, *out);
        ASSERT_TRUE(r.Done());
        // On success, points is the joined track's point count.
        EXPECT_EQ(r.points, static_cast<int>(c.order.size()));
        // In the last case the earliest times, 100 s against 300 s, put the track joined onto
        // first, even though its first point is at 500 s.
        EXPECT_EQ(Latitudes(*out), c.order);
        EXPECT_EQ(GapIndices(*out), c.gaps);
        EXPECT_EQ(NameBytes(*out), Cp1251("Утро"));
        // Every speed field in these tracks is zero, so the maximum speed is 0.
        ExpectHeader(*out, c.start, c.end, 0);
    }
}

TEST(TrackEditTest, JoinRefusesMoreThanATrackHolds)
{
    // 1500 + 501 = 2001 points, one more than a joined track can hold; dropping one point later
    // gives exactly 2000.
    std::vector<P> many(1500, P{0.5}), rest(501, P{0.6});
    const auto a = MakeTrack("A", many), b = MakeTrack("B", rest);
    auto out = std::make_unique<Track>();
    std::memset(out.get(), 0, sizeof(Track));
    // The zeroed output is copied so the test can show that the refusal leaves it untouched.
    const auto before = std::make_unique<Track>(*out);
    const TrackEditResult r = JoinTracks(*a, *b, *out);
    EXPECT_EQ(r.refusal, TrackEditRefusal::JoinTooLong);
    // On a refusal, points reports the count the join would have produced.
    EXPECT_EQ(r.points, 2001);
    EXPECT_TRUE(SameRecord(*out, *before));

    rest.pop_back();
    const auto exact = MakeTrack("B", rest);
    EXPECT_TRUE(JoinTracks(*a, *exact, *out).Done()) << "2000 points fit";
    EXPECT_EQ(out->pointCount, 2000);
    // Joining a with itself would also exceed 2000 points, yet the refusal is JoinSameTrack, so
    // that check comes first.
    EXPECT_EQ(JoinTracks(*a, *a, *out).refusal, TrackEditRefusal::JoinSameTrack);
}

TEST(TrackEditTest, JoinInAStoreKeepsTheTrackJoinedOntoAndDropsTheOther)
{
    auto store = std::make_unique<LocalStore>();
    std::memset(store.get(), 0, sizeof(LocalStore));
    store->tracks[store->nTracks++] = *MakeTrack("A", {{1.0, 0}, {1.001, 60}});
    store->tracks[store->nTracks++] = *MakeTrack("B", {{2.0, 0}});
    store->tracks[store->nTracks++] = *MakeTrack("C", {{3.0, 600}, {3.001, 660}});
    // A key on C lets the test follow C through the join.
    store->tracks[2].treeItem = 99;
    // C (slot 2) takes A (slot 0), which is earlier: the joined track stands where C stood, less A's slot.
    ASSERT_TRUE(JoinStoreTracks(*store, 2, 0).Done());
    // A's slot is removed and later slots shift down: B moves from 1 to 0, and the joined C from 2
    // to 1.
    ASSERT_EQ(store->nTracks, 2);
    EXPECT_EQ(NameBytes(store->tracks[0]), "B");
    EXPECT_EQ(NameBytes(store->tracks[1]), "C");
    EXPECT_EQ(store->tracks[1].treeItem, 99u);
    // A's points lead because A starts at 0 s and C at 600 s.
    EXPECT_EQ(Latitudes(store->tracks[1]), (std::vector<double>{1.0, 1.001, 3.0, 3.001}));
    EXPECT_EQ(store->tracks[2].treeItem, 0u) << "the vacated slot holds no key";
    EXPECT_EQ(JoinStoreTracks(*store, 1, 1).refusal, TrackEditRefusal::JoinSameTrack);
    // With only two tracks left, slot 2 no longer exists.
    EXPECT_EQ(JoinStoreTracks(*store, 0, 2).refusal, TrackEditRefusal::NoSuchTrack);
}

TEST(TrackEditTest, ReverseKeepsTheGapsBetweenTheSamePointsAndDropsTheTimes)
{
    struct Case {
        const char* what;
        std::vector<P> points;
        std::vector<double> order;
        std::vector<int> gaps;
        int timesDropped;
    };
    // A gap on original point g, between g-1 and g, lands on index n-g after reversing n points.
    // With n = 5 the gap at 3 moves to 2; with n = 6 the gaps at 1 and 4 move to 5 and 2. The
    // return value counts only points that had a time: the last case has one timed point out of
    // two.
    const Case cases[] = {
        // A B C | D E: the gap between C and D lies before C once reversed (E D | C B A).
        {"one gap",
         {{0.0, 0, false, 1.5}, {0.001, 60}, {0.002, 120}, {0.003, 180, true}, {0.004, 240, false, 2.5}},
         {0.004, 0.003, 0.002, 0.001, 0.0},
         {2},
         5},
        // P0 | P1 P2 P3 | P4 P5 reversed: P5 P4 | P3 P2 P1 | P0.
        {"gaps next to both ends",
         {{0.0}, {0.001, NO_TIME, true}, {0.002}, {0.003}, {0.004, NO_TIME, true}, {0.005}},
         {0.005, 0.004, 0.003, 0.002, 0.001, 0.0},
         {2, 5},
         0},
        {"two points, one timed", {{0.0, 0}, {0.001}}, {0.001, 0.0}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto track = MakeTrack("R", c.points);
        EXPECT_EQ(ReverseTrack(*track), c.timesDropped);
        EXPECT_EQ(Latitudes(*track), c.order);
        EXPECT_EQ(GapIndices(*track), c.gaps);
        // Backwards the times would run from the end to the start: none is left, so no figure says
        // the track began after it ended. The speed field stays with its point.
        for (int i = 0; i < track->pointCount; ++i)
            EXPECT_EQ(track->points[i].time, 0u) << i;
        // The reversed track's first point is the original last point, with its speed field.
        EXPECT_EQ(track->points[0].speed, c.points.back().speed);
        // In these cases only the end points carry nonzero speeds, so the maximum is the larger of
        // the two.
        ExpectHeader(*track, 0, 0, std::max(c.points.front().speed, c.points.back().speed));
        // Twice is the way again, gaps included.
        EXPECT_EQ(ReverseTrack(*track), 0);
        const auto original = MakeTrack("R", c.points);
        EXPECT_EQ(Latitudes(*track), Latitudes(*original));
        EXPECT_EQ(GapIndices(*track), GapIndices(*original));
    }
    // One point has no direction: it keeps its time.
    auto single = MakeTrack("S", {{0.0, 30}});
    EXPECT_EQ(ReverseTrack(*single), 0);
    EXPECT_EQ(single->points[0].time, AtNoonPlus(30));
}

TEST(TrackEditTest, TrimKeepsTheTimeRange)
{
    struct Case {
        const char* what;
        std::vector<P> points;
        int from, to; // seconds after noon
        std::vector<double> kept;
        std::vector<int> gaps;
    };
    // Times are seconds after noon, and the range is inclusive at both ends. In the clock-jump
    // case the point at 100 s goes and the next point, back at 30 s, starts a segment at index 3.
    // Of the untimed points, the one between the kept 10 s and 20 s fixes stays, while those after
    // 0 s and after 20 s go.
    const Case cases[] = {
        {"the middle of a steady track",
         {{0.0, 0}, {0.001, 10}, {0.002, 20}, {0.003, 30}, {0.004, 40}, {0.005, 50}},
         10,
         30,
         {0.001, 0.002, 0.003},
         {}},
        {"the ends of the range are inside it",
         {{0.0, 0}, {0.001, 10}, {0.002, 20}},
         0,
         20,
         {0.0, 0.001, 0.002},
         {}},
        {"a clock that jumps out of the range and back leaves a gap",
         {{0.0, 0}, {0.001, 10}, {0.002, 20}, {0.003, 100}, {0.004, 30}, {0.005, 40}},
         0,
         50,
         {0.0, 0.001, 0.002, 0.004, 0.005},
         {3}},
        {"points without a time go with their timed neighbours",
         {{0.0, 0}, {0.001}, {0.002, 10}, {0.003}, {0.004, 20}, {0.005}},
         10,
         30,
         {0.002, 0.003, 0.004},
         {}},
        {"a gap before the first kept point goes",
         {{0.0, 0}, {0.001, 10, true}, {0.002, 20}, {0.003, 30}},
         20,
         30,
         {0.002, 0.003},
         {}},
        {"a gap inside the range stays",
         {{0.0, 0}, {0.001, 10}, {0.002, 20, true}, {0.003, 30}},
         10,
         30,
         {0.001, 0.002, 0.003},
         {1}},
        {"one point is enough", {{0.0, 0}, {0.001, 10}, {0.002, 20}}, 10, 10, {0.001}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto track = MakeTrack("T", c.points);
        const auto before = std::make_unique<Track>(*track);
        // The bounds are Unix seconds: kNoonUnix plus the offset, which matches the times
        // AtNoonPlus packed.
        const TrackEditResult r = TrimTrack(*track, kNoonUnix + c.from, kNoonUnix + c.to);
        ASSERT_TRUE(r.Done());
        // On success, points counts the points dropped.
        EXPECT_EQ(r.points, static_cast<int>(c.points.size() - c.kept.size()));
        EXPECT_EQ(Latitudes(*track), c.kept);
        EXPECT_EQ(GapIndices(*track), c.gaps);
        // When nothing is dropped the header stays as MakeTrack wrote it, with distance 0, so the
        // record is compared whole instead of against the summed length.
        if (r.points > 0)
            EXPECT_NEAR(track->distance, ExpectedLength(*track), 1e-3);
        else
            EXPECT_TRUE(SameRecord(*track, *before)) << "nothing dropped, nothing touched";
    }
}

TEST(TrackEditTest, TrimRefusals)
{
    struct Case {
        const char* what;
        std::vector<P> points;
        int64_t from, to;
        TrackEditRefusal refusal;
    };
    // NoTimes holds even for an unbounded range. A range with from equal to to is allowed (see the
    // one-point case above), but from after to is BadRange. A range that holds no point's time is
    // NothingInRange, even when it lies between two points.
    const Case cases[] = {
        {"no times", {{0.0}, {0.001}}, 0, std::numeric_limits<int64_t>::max(), TrackEditRefusal::NoTimes},
        {"from after to", {{0.0, 0}, {0.001, 10}}, kNoonUnix + 10, kNoonUnix, TrackEditRefusal::BadRange},
        {"a range between two points",
         {{0.0, 0}, {0.001, 10}},
         kNoonUnix + 1,
         kNoonUnix + 9,
         TrackEditRefusal::NothingInRange},
        {"a range before the track",
         {{0.0, 0}},
         kNoonUnix - 100,
         kNoonUnix - 1,
         TrackEditRefusal::NothingInRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto track = MakeTrack("T", c.points);
        const auto before = std::make_unique<Track>(*track);
        EXPECT_EQ(TrimTrack(*track, c.from, c.to).refusal, c.refusal);
        EXPECT_TRUE(SameRecord(*track, *before));
    }
    // A packed value that names no date (month 13) is no time.
    auto track = MakeTrack("T", {{0.0}, {0.001}});
    // Month 13 fits the 4-bit field but names no month, so this point counts as untimed, like the
    // other one.
    track->points[0].time = Pack(2005, 13, 1, 0, 0, 0);
    EXPECT_EQ(TrimTrack(*track, 0, std::numeric_limits<int64_t>::max()).refusal, TrackEditRefusal::NoTimes);
}

TEST(TrackEditTest, OutliersAboveTheLimitGo)
{
    // 0.001° of latitude at the equator is about 110.6 m: 10 s apart that is about 40 km/h, well below
    // 200 km/h (55.6 m/s); a point 0.5° away is 55 km off, 5500 m/s.
    const double limit = 200 / 3.6;
    struct Case {
        const char* what;
        std::vector<P> points;
        std::vector<double> kept;
        std::vector<int> gaps;
        double maxSpeed;
    };
    // Each point is judged by its speed from the last kept timed point. In the two-in-a-row case,
    // 0.5 at 20 s and 0.6 at 30 s are both judged from 0.001 at 10 s and go, while 0.004 at 40 s
    // (0.003°, about 332 m in 30 s, about 11 m/s) stays. In the one-spike case the spike's speed
    // field of 99 goes with it, so the new maximum is 4.
    const Case cases[] = {
        {"one spike",
         {{0.0, 0, false, 1},
          {0.001, 10, false, 2},
          {0.002, 20, false, 3},
          {0.5, 30, false, 99},
          {0.004, 40, false, 4},
          {0.005, 50, false, 1}},
         {0.0, 0.001, 0.002, 0.004, 0.005},
         {},
         4},
        {"two in a row, judged from the last kept point",
         {{0.0, 0}, {0.001, 10}, {0.5, 20}, {0.6, 30}, {0.004, 40}},
         {0.0, 0.001, 0.004},
         {},
         0},
        {"a gap on a dropped point moves to the next kept one",
         {{0.0, 0}, {0.001, 10}, {0.5, 20, true}, {0.003, 30}},
         {0.0, 0.001, 0.003},
         {2},
         0},
        {"a point without a time is not judged, nor the one after it",
         {{0.0, 0}, {0.5}, {0.9, 20}, {0.901, 30}},
         {0.0, 0.5, 0.9, 0.901},
         {},
         0},
        {"the same second is not judged", {{0.0, 0}, {0.5, 0}, {0.5, 10}}, {0.0, 0.5, 0.5}, {}, 0},
        {"a clock going back is not judged", {{0.0, 10}, {0.5, 0}}, {0.0, 0.5}, {}, 0},
        {"just below the limit stays: 0.004° (442 m) in 10 s is 159 km/h",
         {{0.0, 0}, {0.004, 10}},
         {0.0, 0.004},
         {},
         0},
        {"just above: 0.006° (663 m) in 10 s is 239 km/h", {{0.0, 0}, {0.006, 10}}, {0.0}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto track = MakeTrack("O", c.points);
        const auto before = std::make_unique<Track>(*track);
        // The limit is in metres per second.
        const TrackEditResult r = DropOutliers(*track, limit);
        ASSERT_TRUE(r.Done());
        EXPECT_EQ(r.points, static_cast<int>(c.points.size() - c.kept.size()));
        EXPECT_EQ(Latitudes(*track), c.kept);
        EXPECT_EQ(GapIndices(*track), c.gaps);
        // The header is recomputed only when a point is dropped, so it is checked only then.
        if (r.points > 0) {
            EXPECT_NEAR(track->distance, ExpectedLength(*track), 1e-3);
            EXPECT_DOUBLE_EQ(track->maxSpeed, c.maxSpeed);
        } else {
            EXPECT_TRUE(SameRecord(*track, *before)) << "nothing dropped, nothing touched";
        }
    }
}

TEST(TrackEditTest, OutlierRefusalsAndNothingFound)
{
    const auto untimed = MakeTrack("O", {{0.0}, {0.5}});
    auto track = std::make_unique<Track>(*untimed);
    EXPECT_EQ(DropOutliers(*track, 10).refusal, TrackEditRefusal::NoTimes);
    for (double bad : {0.0, -5.0, std::nan("")})
        EXPECT_EQ(DropOutliers(*track, bad).refusal, TrackEditRefusal::BadSpeedLimit) << bad;
    EXPECT_TRUE(SameRecord(*track, *untimed));

    // Nothing above the limit: the record is left exactly as it was, stale header included.
    auto steady = MakeTrack("O", {{0.0, 0}, {0.001, 10}});
    // A stale distance shows that nothing is recomputed when no point goes.
    steady->distance = 12345;
    const auto before = std::make_unique<Track>(*steady);
    const TrackEditResult r = DropOutliers(*steady, 200 / 3.6);
    EXPECT_TRUE(r.Done());
    EXPECT_EQ(r.points, 0);
    EXPECT_TRUE(SameRecord(*steady, *before));
}

TEST(TrackEditTest, TimeLookUps)
{
    // The times 300, 100 and 200 s run out of order, and the first point has none.
    const auto track = MakeTrack("T", {{0.0}, {0.001, 300}, {0.002, 100}, {0.003, 200}});
    const auto span = TrackTimeSpan(*track);
    ASSERT_TRUE(span.has_value());
    // The span runs from the smallest to the largest time, 100..300 s, not from the first timed
    // point to the last.
    EXPECT_EQ(span->first, kNoonUnix + 100);
    EXPECT_EQ(span->second, kNoonUnix + 300);
    // The scan follows track order: point 1 at 300 s comes before point 3 at 200 s, so 150 s gives
    // 1.
    EXPECT_EQ(FirstPointAtOrAfter(*track, kNoonUnix + 150), 1) << "in track order";
    EXPECT_EQ(FirstPointAtOrAfter(*track, kNoonUnix + 300), 1);
    // No point is at or after 301 s, so the result is -1.
    EXPECT_EQ(FirstPointAtOrAfter(*track, kNoonUnix + 301), -1);
    // A track with no timed point has no span.
    EXPECT_FALSE(TrackTimeSpan(*MakeTrack("T", {{0.0}})).has_value());
}
