/*
 * Records what turned one store into another, collection by collection, and plays it back. Between
 * runs Compare on waypoints, routes and tracks, each adding at most one part in the cheapest shape
 * that fits: one slot removed, only keys changed, or runs of differing bytes over the whole array,
 * free slots included. Undo applies the parts in reverse with their before bytes, Redo in order
 * with their after bytes, and both then set the collection's count from the part. Absorb folds a
 * following change of the same runs into this one.
 */
#include "store/local_change.h"

#include "store/slots.h"

#include <cstring>

namespace {

template <typename T> const unsigned char* Bytes(const T* records)
{
    return reinterpret_cast<const unsigned char*>(records);
}

template <typename T> unsigned char* Bytes(T* records)
{
    return reinterpret_cast<unsigned char*>(records);
}

// Whether two records are equal apart from their treeItem.
template <typename T> bool SameButKey(const T& a, const T& b)
{
    // For a Waypoint, whose treeItem ends the record, the second memcmp compares nothing.
    constexpr size_t key = offsetof(T, treeItem);
    constexpr size_t end = key + sizeof(uint32_t);
    const auto* pa = reinterpret_cast<const unsigned char*>(&a);
    const auto* pb = reinterpret_cast<const unsigned char*>(&b);
    return std::memcmp(pa, pb, key) == 0 && std::memcmp(pa + end, pb + end, sizeof(T) - end) == 0;
}

template <typename T> bool Same(const T& a, const T& b)
{
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// after is before with slot i removed by RemoveSlot: the tail one slot down, the vacated slot
// keeping its bytes without its key, every slot above untouched.
template <typename T> bool IsRemoval(const T* before, int32_t nBefore, const T* after, int capacity, int i)
{
    // Example: five records, slot 1 removed: after[1..3] must equal before[2..4], after[4] must be
    // before[4] with treeItem 0, and slots 5 on unchanged.
    const int nAfter = nBefore - 1;
    for (int j = i; j < nAfter; ++j)
        if (!Same(after[j], before[j + 1]))
            return false;
    if (after[nAfter].treeItem != 0 || !SameButKey(after[nAfter], before[nAfter]))
        return false;
    const size_t rest = sizeof(T) * static_cast<size_t>(capacity - nBefore);
    return std::memcmp(after + nBefore, before + nBefore, rest) == 0;
}

template <typename T>
void Compare(ItemKind kind, const T* before, int32_t nBefore, const T* after, int32_t nAfter, int capacity,
             std::vector<CollectionChange>& parts)
{
    const size_t size = sizeof(T) * static_cast<size_t>(capacity);
    // Counts equal and every slot, free ones too, unchanged: no part.
    if (nBefore == nAfter && std::memcmp(before, after, size) == 0)
        return;
    CollectionChange part;
    part.kind = kind;
    part.countBefore = nBefore;
    part.countAfter = nAfter;

    int first = 0;
    // first is the lowest differing slot; it equals capacity when only the count changed.
    while (first < capacity && Same(before[first], after[first]))
        ++first;
    if (nAfter == nBefore - 1 && first < nBefore && IsRemoval(before, nBefore, after, capacity, first)) {
        part.shape = CollectionChange::Shape::Remove;
        part.slot = first;
        part.record.assign(Bytes(before + first), Bytes(before + first) + sizeof(T));
        for (int j = first + 1; j < nBefore; ++j)
            part.tailIndex.push_back(before[j].index);
        parts.push_back(std::move(part));
        return;
    }

    // Also reached with first equal to capacity, which gives a Keys part without keys that only
    // sets the count.
    bool keysOnly = true;
    for (int i = first; i < capacity && keysOnly; ++i)
        keysOnly = SameButKey(before[i], after[i]);
    if (keysOnly) {
        part.shape = CollectionChange::Shape::Keys;
        for (int i = first; i < capacity; ++i)
            if (before[i].treeItem != after[i].treeItem)
                part.keys.push_back({i, before[i].treeItem, after[i].treeItem});
        parts.push_back(std::move(part));
        return;
    }

    // Runs of differing bytes; a gap shorter than kJoinGap costs less kept inside a run than as a
    // run of its own (a tick of a record whose index is also rewritten stays two small runs).
    constexpr size_t kJoinGap = 2 * sizeof(CollectionChange::Run);
    const unsigned char* b = Bytes(before);
    const unsigned char* a = Bytes(after);
    part.shape = CollectionChange::Shape::Bytes;
    size_t at = sizeof(T) * static_cast<size_t>(first);
    while (at < size) {
        while (at < size && b[at] == a[at])
            ++at;
        if (at == size)
            break;
        size_t end = at + 1;
        // The run grows until kJoinGap equal bytes in a row or the array's end; the trim below
        // drops those equal bytes and stops at at + 1 at the latest, since byte at differs.
        // Example: differences only at offsets 100 and 105 give one run over 100..105.
        for (size_t same = 0; end < size && same < kJoinGap; ++end)
            same = b[end] == a[end] ? same + 1 : 0;
        while (b[end - 1] == a[end - 1])
            --end;
        part.runs.push_back(
            {at, std::vector<unsigned char>(b + at, b + end), std::vector<unsigned char>(a + at, a + end)});
        at = end;
    }
    parts.push_back(std::move(part));
}

template <typename T> void Apply(const CollectionChange& part, T* records, int32_t& count, bool undo)
{
    switch (part.shape) {
    case CollectionChange::Shape::Bytes:
        for (const CollectionChange::Run& run : part.runs) {
            const std::vector<unsigned char>& bytes = undo ? run.before : run.after;
            std::memcpy(Bytes(records) + run.offset, bytes.data(), bytes.size());
        }
        break;
    case CollectionChange::Shape::Remove:
        if (undo) {
            // The reverse of RemoveSlot: the tail goes back up over the vacated slot, which thereby
            // gets its key back, and the record returns to its slot.
            const int32_t moved = part.countAfter - part.slot;
            std::memmove(&records[part.slot + 1], &records[part.slot],
                         sizeof(T) * static_cast<size_t>(moved));
            std::memcpy(&records[part.slot], part.record.data(), sizeof(T));
            for (size_t k = 0; k < part.tailIndex.size(); ++k)
                records[part.slot + 1 + static_cast<int32_t>(k)].index = part.tailIndex[k];
        } else {
            // RemoveSlot gets a local copy of countBefore; the store's count is set after the
            // switch.
            int32_t n = part.countBefore;
            RemoveSlot(records, n, part.slot);
        }
        break;
    case CollectionChange::Shape::Keys:
        for (const CollectionChange::KeyChange& key : part.keys)
            records[key.slot].treeItem = undo ? key.before : key.after;
        break;
    }
    // Set after every shape, so a Keys part without keys still moves the count.
    count = undo ? part.countBefore : part.countAfter;
}

void ApplyPart(const CollectionChange& part, LocalStore& store, bool undo)
{
    switch (part.kind) {
    case ITEM_WAYPOINT:
        Apply(part, store.waypoints, store.nWaypoints, undo);
        break;
    case ITEM_ROUTE:
        Apply(part, store.routes, store.nRoutes, undo);
        break;
    case ITEM_TRACK:
        Apply(part, store.tracks, store.nTracks, undo);
        break;
    case ITEM_NONE:
        break;
    }
}

} // namespace

// Parts come out in the order waypoints, routes, tracks, and only for collections that differ.
LocalChange LocalChange::Between(const LocalStore& before, const LocalStore& after)
{
    LocalChange change;
    Compare(ITEM_WAYPOINT, before.waypoints, before.nWaypoints, after.waypoints, after.nWaypoints,
            MAX_WAYPOINTS, change.m_parts);
    Compare(ITEM_ROUTE, before.routes, before.nRoutes, after.routes, after.nRoutes, MAX_ROUTES,
            change.m_parts);
    Compare(ITEM_TRACK, before.tracks, before.nTracks, after.tracks, after.nTracks, MAX_TRACKS,
            change.m_parts);
    return change;
}

size_t LocalChange::ByteSize() const
{
    // Capacities rather than sizes, since they are what the vectors hold; byte vectors count one
    // per element.
    size_t size = sizeof(*this) + m_parts.capacity() * sizeof(CollectionChange);
    for (const CollectionChange& part : m_parts) {
        size += part.record.capacity() + part.tailIndex.capacity() * sizeof(int32_t) +
                part.keys.capacity() * sizeof(CollectionChange::KeyChange) +
                part.runs.capacity() * sizeof(CollectionChange::Run);
        for (const CollectionChange::Run& run : part.runs)
            size += run.before.capacity() + run.after.capacity();
    }
    return size;
}

void LocalChange::Undo(LocalStore& store) const
{
    for (auto part = m_parts.rbegin(); part != m_parts.rend(); ++part)
        ApplyPart(*part, store, true);
}

void LocalChange::Redo(LocalStore& store) const
{
    for (const CollectionChange& part : m_parts)
        ApplyPart(part, store, false);
}

bool LocalChange::Absorb(const LocalChange& next)
{
    // Only single-part changes merge; next must be the change made right after this one, and only
    // offsets and lengths are checked against it.
    if (m_parts.size() != 1 || next.m_parts.size() != 1)
        return false;
    CollectionChange& mine = m_parts.front();
    const CollectionChange& theirs = next.m_parts.front();
    bool sameRuns = mine.shape == CollectionChange::Shape::Bytes &&
                    theirs.shape == CollectionChange::Shape::Bytes && mine.kind == theirs.kind &&
                    mine.countBefore == mine.countAfter && theirs.countBefore == theirs.countAfter &&
                    mine.countAfter == theirs.countBefore && mine.runs.size() == theirs.runs.size();
    for (size_t i = 0; sameRuns && i < mine.runs.size(); ++i)
        sameRuns = mine.runs[i].offset == theirs.runs[i].offset &&
                   mine.runs[i].after.size() == theirs.runs[i].before.size();
    if (!sameRuns)
        return false;
    // Example: a waypoint's visible field set from 1 to 0 and then back gives runs of equal offset
    // and length; after the merge before equals after, so the parts are cleared and Empty() turns
    // true, while Absorb still returns true.
    bool nothingLeft = true;
    for (size_t i = 0; i < mine.runs.size(); ++i) {
        mine.runs[i].after = theirs.runs[i].after;
        nothingLeft = nothingLeft && mine.runs[i].before == mine.runs[i].after;
    }
    if (nothingLeft)
        m_parts.clear();
    return true;
}
