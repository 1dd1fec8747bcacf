/*
 * Carries out the track edits on single Track records and, by slot, on a store's tracks. Every
 * record edit checks its inputs and returns a refusal before writing anything. The store versions
 * validate the slots, run the record edit with the new record held on the heap, and only then
 * change the store's array. Trim and outlier removal go through KeepPoints, which sets the segment
 * flags on a copy and hands it to ApplySimplification. Split, join and reverse call
 * RecomputeTrackHeader themselves. A time counts only when PackedTimeToUnix accepts it.
 */
#include "app/track_edit.h"

#include "app/track_simplify.h"
#include "app/track_stats.h"
#include "store/slots.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// The clamp keeps a corrupt pointCount from indexing outside points: a negative count reads as 0,
// and one above MAX_TRACK_POINTS reads as that limit.
int PointCount(const Track& track)
{
    return std::clamp(track.pointCount, 0, MAX_TRACK_POINTS);
}

void SetSegmentStart(TrackPoint& p, bool starts)
{
    if (starts)
        p.received |= TRACK_SEGMENT_START;
    else
        p.received &= ~TRACK_SEGMENT_START;
}

bool ValidSlot(const LocalStore& store, int slot)
{
    return slot >= 0 && slot < std::clamp(store.nTracks, 0, MAX_TRACKS);
}

// Keeps the points at kept (ascending, not empty); gapAfterDrop makes a kept point that had dropped
// points before it (after the first kept one) start a segment.
void KeepPoints(Track& track, const std::vector<int>& kept, bool gapAfterDrop)
{
    // The flags are set on this copy, and ApplySimplification rewrites the track from it. That
    // call also passes a segment start found among dropped points on to the next kept point.
    // Example: kept {2,3,7} with gapAfterDrop sets the start flag on point 7 and clears it on
    // point 2.
    std::vector<TrackPoint> source(track.points, track.points + PointCount(track));
    for (size_t k = 1; gapAfterDrop && k < kept.size(); ++k)
        if (kept[k] != kept[k - 1] + 1)
            SetSegmentStart(source[static_cast<size_t>(kept[k])], true);
    // The first point starts the track, not a segment of it.
    SetSegmentStart(source[static_cast<size_t>(kept.front())], false);
    ApplySimplification(track, source.data(), kept);
}

} // namespace

// Every point is scanned, since times need not rise along the track. The first accepted time seeds
// both ends and later ones widen them.
std::optional<std::pair<int64_t, int64_t>> TrackTimeSpan(const Track& track)
{
    std::optional<std::pair<int64_t, int64_t>> span;
    for (int i = 0; i < PointCount(track); ++i)
        if (const std::optional<int64_t> t = PackedTimeToUnix(track.points[i].time)) {
            if (!span)
                span.emplace(*t, *t);
            span->first = std::min(span->first, *t);
            span->second = std::max(span->second, *t);
        }
    return span;
}

// The result is the first such point in track order, which need not be the one with the earliest
// qualifying time.
int FirstPointAtOrAfter(const Track& track, int64_t unixTime)
{
    for (int i = 0; i < PointCount(track); ++i)
        if (const std::optional<int64_t> t = PackedTimeToUnix(track.points[i].time); t && *t >= unixTime)
            return i;
    return -1;
}

// The digits, a blank and a terminating zero must fit, so for parts 1 and 2 the base is cut to
// NAME_SIZE - 3 bytes and then loses its trailing blanks. A name that is empty or all blanks
// yields just the digit. The name is copied into base before out is zero-filled, so out may be the
// same array as name.
void PartName(const char (&name)[NAME_SIZE], int part, char (&out)[NAME_SIZE])
{
    const std::string number = std::to_string(part);
    std::string base(name, strnlen(name, NAME_SIZE - 1));
    base.resize(std::min(base.size(), NAME_SIZE - 1 - number.size() - 1));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    const std::string full = base.empty() ? number : base + " " + number;
    std::memset(out, 0, NAME_SIZE);
    std::memcpy(out, full.data(), full.size());
}

TrackEditResult SplitTrack(const Track& track, int at, Track& first, Track& second)
{
    const int n = PointCount(track);
    // Example: with 5 points, at may be 1 to 3. At 2 the first part gets points 0..2 and the
    // second 2..4, so point 2 is in both. A refusal reports the clamped count.
    if (at < 1 || at > n - 2)
        return {TrackEditRefusal::SplitAtEnd, n};
    // The second part first: first may be the track itself.
    std::memset(&second, 0, sizeof second);
    PartName(track.name, 2, second.name);
    second.index = track.index;
    second.visible = track.visible;
    second.pointCount = n - at;
    std::copy(track.points + at, track.points + n, second.points);
    // The split point opens the second part, so it starts that track, not a segment of it.
    SetSegmentStart(second.points[0], false);
    RecomputeTrackHeader(second);

    if (&first != &track)
        first = track;
    PartName(track.name, 1, first.name);
    first.pointCount = at + 1;
    RecomputeTrackHeader(first);
    return {};
}

TrackEditResult JoinTracks(const Track& a, const Track& b, Track& out)
{
    if (&a == &b)
        return {TrackEditRefusal::JoinSameTrack};
    const int total = PointCount(a) + PointCount(b);
    if (total > MAX_TRACK_POINTS)
        return {TrackEditRefusal::JoinTooLong, total};
    const auto spanA = TrackTimeSpan(a), spanB = TrackTimeSpan(b);
    // b leads only when both tracks have times and b's earliest is strictly earlier. A tie, or a
    // track without times, keeps a first.
    const bool bFirst = spanA && spanB && spanB->first < spanA->first;
    const Track& lead = bFirst ? b : a;
    const Track& tail = bFirst ? a : b;

    // Starting from a gives the result a's name and header fields whatever the order. All reads of
    // a and b finish before out is assigned, so out may be either one.
    auto joined = std::make_unique<Track>(a);
    const int nLead = PointCount(lead);
    std::copy(lead.points, lead.points + nLead, joined->points);
    std::copy(tail.points, tail.points + PointCount(tail), joined->points + nLead);
    joined->pointCount = total;
    if (total > 0)
        SetSegmentStart(joined->points[0], false);
    // The tail's first point starts a segment, so the jump between the tracks adds no distance.
    // When either track is empty there is no seam to mark.
    if (nLead > 0 && nLead < total)
        SetSegmentStart(joined->points[nLead], true);
    RecomputeTrackHeader(*joined);
    out = *joined;
    return {TrackEditRefusal::None, total};
}

int ReverseTrack(Track& track)
{
    const int n = PointCount(track);
    if (n < 2)
        return 0;
    // Walked the other way the times would run backwards: they no longer say when anything was
    // passed, so they go, and every figure built on them with them.
    int dropped = 0;
    for (int i = 0; i < n; ++i) {
        dropped += track.points[i].time != 0 ? 1 : 0;
        track.points[i].time = 0;
    }
    std::vector<char> starts(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        starts[static_cast<size_t>(i)] = StartsSegment(track.points[i]);
    // The flags were read before this move. Example: with 4 points where old point 2 starts a
    // segment, old point 1 lands at 2 and old point 2 at 1. So k = 2 takes starts[2], and the gap
    // stays between the same two points.
    std::reverse(track.points, track.points + n);
    // The gap before old point s lies between old points s-1 and s, which now stand at n-s and n-s+1.
    for (int k = 0; k < n; ++k)
        SetSegmentStart(track.points[k], k > 0 && starts[static_cast<size_t>(n - k)]);
    RecomputeTrackHeader(track);
    return dropped;
}

TrackEditResult TrimTrack(Track& track, int64_t fromUnix, int64_t toUnix)
{
    if (!TrackTimeSpan(track))
        return {TrackEditRefusal::NoTimes};
    if (fromUnix > toUnix)
        return {TrackEditRefusal::BadRange};
    const int n = PointCount(track);
    // -1 no time, 0 out of the range, 1 in it.
    std::vector<signed char> verdict(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::optional<int64_t> t = PackedTimeToUnix(track.points[i].time);
        verdict[static_cast<size_t>(i)] = !t ? -1 : *t >= fromUnix && *t <= toUnix ? 1 : 0;
    }
    // A point without a time goes with its timed neighbours on both sides.
    std::vector<char> keepBefore(static_cast<size_t>(n));
    // keepBefore holds the verdict of the nearest timed point at or before each index. It is 0
    // before the first timed point, so leading untimed points are never kept.
    for (int i = 0, last = 0; i < n; ++i) {
        const signed char v = verdict[static_cast<size_t>(i)];
        if (v >= 0)
            last = v;
        keepBefore[static_cast<size_t>(i)] = static_cast<char>(last);
    }
    std::vector<int> kept;
    // Walking backwards, next is the nearest timed verdict at or after i. Example: verdicts
    // 1,-1,1,-1,0 keep points 0, 1 and 2. Point 1 lies between two kept times, while point 3 is
    // followed by a time out of range.
    for (int i = n - 1, next = 0; i >= 0; --i) {
        const signed char v = verdict[static_cast<size_t>(i)];
        if (v >= 0)
            next = v;
        if (v == 1 || (v < 0 && next == 1 && keepBefore[static_cast<size_t>(i)]))
            kept.push_back(i);
    }
    if (kept.empty())
        return {TrackEditRefusal::NothingInRange};
    std::reverse(kept.begin(), kept.end());
    const int dropped = n - static_cast<int>(kept.size());
    if (dropped > 0)
        KeepPoints(track, kept, true);
    return {TrackEditRefusal::None, dropped};
}

TrackEditResult DropOutliers(Track& track, double maxSpeed)
{
    // Written as a negated test so that a NaN limit is refused too.
    if (!(maxSpeed > 0))
        return {TrackEditRefusal::BadSpeedLimit};
    if (!TrackTimeSpan(track))
        return {TrackEditRefusal::NoTimes};
    const int n = PointCount(track);
    std::vector<int> kept{0};
    for (int i = 1; i < n; ++i) {
        // The reference is always the last kept point, so a dropped outlier never judges the
        // points after it.
        const TrackPoint& from = track.points[kept.back()];
        const TrackPoint& to = track.points[i];
        const std::optional<int64_t> t0 = PackedTimeToUnix(from.time), t1 = PackedTimeToUnix(to.time);
        if (t0 && t1 && *t1 > *t0) {
            const double metres = GeodesicDistance(from.latitude, from.longitude, to.latitude, to.longitude);
            // Example: limit 10 m/s, with the last kept point at t 0. A point 500 m off at t 10
            // runs 50 m/s and goes; one 150 m off at t 20 runs 7.5 m/s and stays. A NaN distance
            // fails the comparison, so the point is kept.
            if (metres / static_cast<double>(*t1 - *t0) > maxSpeed)
                continue;
        }
        kept.push_back(i);
    }
    const int dropped = n - static_cast<int>(kept.size());
    if (dropped > 0)
        KeepPoints(track, kept, false);
    return {TrackEditRefusal::None, dropped};
}

TrackEditResult SplitStoreTrack(LocalStore& store, int slot, int at)
{
    if (!ValidSlot(store, slot))
        return {TrackEditRefusal::NoSuchTrack};
    // This check comes before SplitTrack's own, so a full store reports StoreFull even for a bad
    // at. It also guarantees a free slot for the memmove below.
    if (store.nTracks >= MAX_TRACKS)
        return {TrackEditRefusal::StoreFull};
    auto second = std::make_unique<Track>();
    Track& track = store.tracks[slot];
    const TrackEditResult result = SplitTrack(track, at, track, *second);
    if (!result.Done())
        return result;
    Track* after = store.tracks + slot + 1;
    // This moves the nTracks - slot - 1 tracks after slot up one place to open slot + 1. Only the
    // new part's index is set here.
    std::memmove(after + 1, after, sizeof(Track) * static_cast<size_t>(store.nTracks - slot - 1));
    *after = *second;
    after->index = slot + 1;
    ++store.nTracks;
    return result;
}

TrackEditResult JoinStoreTracks(LocalStore& store, int slot, int otherSlot)
{
    if (!ValidSlot(store, slot) || !ValidSlot(store, otherSlot))
        return {TrackEditRefusal::NoSuchTrack};
    if (slot == otherSlot)
        return {TrackEditRefusal::JoinSameTrack};
    auto joined = std::make_unique<Track>();
    const TrackEditResult result = JoinTracks(store.tracks[slot], store.tracks[otherSlot], *joined);
    if (!result.Done())
        return result;
    // The joined track goes into slot before otherSlot is removed, while slot still names the
    // track joined onto.
    store.tracks[slot] = *joined;
    RemoveSlot(store.tracks, store.nTracks, otherSlot);
    return result;
}
