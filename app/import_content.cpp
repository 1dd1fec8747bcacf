/*
 * Collects the waypoints, routes and tracks a file reader hands over and fits them to the store's
 * fixed-size records. A reader calls BeginRoute or BeginTrack, then an Add call per point, then
 * EndRoute or EndTrack with the name; each Begin and Add checks the slots counted at construction
 * and returns a refusal text once the items read could no longer fit. Commit rechecks the room
 * against the store's current counts and builds one name per record part. It makes changed names
 * unique against the store's own names, writes every record, and raises the store's counts only at
 * the end. GpxChangeLines turns the report's change counters into printable lines.
 */
#include "app/import_content.h"

#include "app/gpx_fields.h"
#include "app/prefault.h"
#include "app/track_simplify.h"
#include "app/track_stats.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

using namespace gpx;

namespace {

// Beyond these the store could never take the points: a file that reaches them is refused anyway,
// so their points are only counted, never kept (a hostile file cannot make the reader grow).
constexpr size_t kMaxKeptRoutePoints = static_cast<size_t>(MAX_ROUTES) * MAX_ROUTE_POINTS;
constexpr size_t kMaxKeptTrackPoints = static_cast<size_t>(MAX_TRACKS) * MAX_TRACK_POINTS;

// Ceiling division, except that an empty item still takes one record: 250 points at 100 per part
// gives (250 + 99) / 100 = 3, and 0 points gives 1.
size_t Parts(size_t points, size_t perPart)
{
    return points == 0 ? 1 : (points + perPart - 1) / perPart;
}

// Clamping first keeps a negative or oversized count from giving a wrong result: a count of -3
// reads as 0, so all slots are free, and a count above capacity leaves 0 free.
size_t FreeSlots(int32_t count, int capacity)
{
    return static_cast<size_t>(capacity - std::clamp(count, 0, capacity));
}

// The name of part k of n: as much of the name as leaves room for " k/n".
std::string PartName(const std::string& name, size_t k, size_t n)
{
    if (n == 1)
        return name;
    std::string suffix = std::to_string(k) + "/" + std::to_string(n);
    // Keeps NAME_SIZE - 1 bytes minus the suffix and one space; were that limit 15, the suffix
    // "2/3" would leave at most 11 bytes of the name.
    std::string base = name.substr(0, std::min(name.size(), NAME_SIZE - 1 - suffix.size() - 1));
    // Trailing spaces of the cut are dropped, so no double space comes before the suffix.
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    // A name that was empty, or only spaces within the kept bytes, becomes just "k/n".
    return base.empty() ? suffix : base + " " + suffix;
}

// Copies points [first, first + count) of the parsed track into a record. The header figures read
// from the file are used only when the record holds the whole track; a part, or a track without
// such figures, gets its header from RecomputeTrackHeader over the copied points.
void FillTrack(Track& t, const ImportedTrack& parsed, size_t first, size_t count, bool whole)
{
    std::copy_n(parsed.points.begin() + static_cast<std::ptrdiff_t>(first), count, t.points);
    t.pointCount = static_cast<int32_t>(count);
    if (whole && parsed.hasHeader) {
        t.startTime = parsed.startTime;
        t.endTime = parsed.endTime;
        t.distance = parsed.distance;
        t.maxSpeed = parsed.maxSpeed;
        return;
    }
    RecomputeTrackHeader(t);
}

// The bytes a record's name field keeps of name.
std::string CutName(std::string_view name)
{
    // Stops at an embedded NUL, as a C string field would, then keeps at most NAME_SIZE - 1 bytes,
    // leaving room for the terminator.
    name = name.substr(0, name.find('\0'));
    return std::string(name.substr(0, std::min<size_t>(name.size(), NAME_SIZE - 1)));
}

// Names of one collection: those already in the store, then the import's in order. A name the import
// cut or converted that would equal another of the collection gets the ending "~2", "~3", ... within
// the 15 bytes; names taken from the file unchanged stay as they are, even when equal. Returns how many
// got an ending.
int MakeNamesUnique(std::vector<std::string>& names, const std::vector<bool>& changed,
                    std::unordered_set<std::string>& taken)
{
    // Every unchanged name is reserved first, so a changed name later in the list can never take
    // it, while equal unchanged names are all kept.
    for (size_t i = 0; i < names.size(); ++i)
        if (!changed[i])
            taken.insert(names[i]);
    std::unordered_map<std::string, int> nextEnding;
    int renamed = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!changed[i])
            continue;
        // A changed name that is still free is kept as it is and reserved for later names.
        if (taken.insert(names[i]).second)
            continue;
        // The ending to try is kept per name across the loop, so a later duplicate of the same
        // name starts from the last ending that worked rather than from 2.
        int& n = nextEnding.try_emplace(names[i], 2).first->second;
        for (;; ++n) {
            const std::string ending = "~" + std::to_string(n);
            // Cuts the name so that name plus ending fits in NAME_SIZE - 1 bytes; were that limit
            // 15, "~2" would leave the name 13 bytes.
            std::string candidate = names[i].substr(0, NAME_SIZE - 1 - ending.size());
            while (!candidate.empty() && candidate.back() == ' ')
                candidate.pop_back();
            candidate += ending;
            // Each new name is reserved as well, so no two renamed items can end up equal.
            if (taken.insert(candidate).second) {
                names[i] = std::move(candidate);
                break;
            }
        }
        ++renamed;
    }
    return renamed;
}

// Reads each stored name within NAME_SIZE bytes via strnlen, so a field without a terminator is
// still bounded; the count is clamped as in FreeSlots.
template <typename Record>
std::unordered_set<std::string> NamesInStore(const Record* records, int32_t count, int capacity)
{
    std::unordered_set<std::string> names;
    for (int i = 0; i < std::clamp(count, 0, capacity); ++i)
        names.insert(CutName(std::string_view(records[i].name, strnlen(records[i].name, NAME_SIZE))));
    return names;
}

} // namespace

// The free slots are fixed here for the Begin and Add checks; Commit reads the store's counts
// again rather than using these.
ImportContent::ImportContent(const LocalStore& store, bool simplifyTracks)
    : m_freeWaypoints(FreeSlots(store.nWaypoints, MAX_WAYPOINTS)),
      m_freeRoutes(FreeSlots(store.nRoutes, MAX_ROUTES)), m_freeTracks(FreeSlots(store.nTracks, MAX_TRACKS)),
      m_simplifyTracks(simplifyTracks)
{
}

// With simplification a track of any length takes one record; otherwise it takes one per
// MAX_TRACK_POINTS points, and an empty track still takes one.
size_t ImportContent::TrackParts(size_t points) const
{
    return m_simplifyTracks ? 1 : Parts(points, MAX_TRACK_POINTS);
}

// Empty when needed fits in free; otherwise the text picks singular or plural, so needed 3 and
// free 1 reads "at least 3 route slots; 1 is free".
std::string ImportContent::Room(const char* kind, size_t needed, size_t free) const
{
    if (needed <= free)
        return {};
    return "the PC store has no room for it: it needs at least " + std::to_string(needed) + " " + kind +
           (needed == 1 ? " slot; " : " slots; ") + std::to_string(free) + " " + (free == 1 ? "is" : "are") +
           " free";
}

std::string ImportContent::AddWaypoint(const Waypoint& w, bool nameChanged)
{
    // m_waypointCount counts every waypoint offered, so the first waypoint past the free slots is
    // refused.
    std::string refusal = Room("waypoint", m_waypointCount + 1, m_freeWaypoints);
    if (!refusal.empty())
        return refusal;
    // The first waypoint reserves the full capacity at once, so later pushes never reallocate.
    if (m_waypointCount++ == 0)
        m_waypoints.reserve(MAX_WAYPOINTS);
    if (m_waypoints.size() < static_cast<size_t>(MAX_WAYPOINTS)) {
        m_waypoints.push_back(w);
        m_waypointNameChanged.push_back(nameChanged);
    }
    return {};
}

std::string ImportContent::BeginRoute()
{
    // Even an empty route takes a slot.
    std::string refusal = Room("route", m_routeSlots + 1, m_freeRoutes);
    if (!refusal.empty())
        return refusal;
    m_routes.emplace_back();
    // Only the first MAX_ROUTES routes get room for a full record up front; more could never be
    // stored.
    if (m_routes.size() <= static_cast<size_t>(MAX_ROUTES))
        m_routes.back().points.reserve(MAX_ROUTE_POINTS);
    return {};
}

std::string ImportContent::AddRoutePoint(const Waypoint& w)
{
    // Uses the route begun last, so BeginRoute must have been called first.
    ImportedRoute& route = m_routes.back();
    // The count grows before the check, so the slots the route would need with this point are
    // tested: the point that takes it past MAX_ROUTE_POINTS needs one slot more.
    ++route.pointCount;
    std::string refusal =
        Room("route", m_routeSlots + Parts(route.pointCount, MAX_ROUTE_POINTS), m_freeRoutes);
    // Once kMaxKeptRoutePoints points are kept, later points are counted but dropped without a
    // refusal.
    if (!refusal.empty() || m_routePointsKept >= kMaxKeptRoutePoints)
        return refusal;
    ++m_routePointsKept;
    route.points.push_back(w);
    return {};
}

std::string ImportContent::BeginTrack()
{
    std::string refusal = Room("track", m_trackSlots + 1, m_freeTracks);
    if (!refusal.empty())
        return refusal;
    m_tracks.emplace_back();
    // Room for one track record up front: no regrowth copies the points of the common track, and the
    // few tracks a store can take bound what is set aside.
    if (m_tracks.size() <= static_cast<size_t>(MAX_TRACKS)) {
        std::vector<TrackPoint>& points = m_tracks.back().points;
        points.reserve(MAX_TRACK_POINTS);
        PrefaultForWriting(points.data(), sizeof(TrackPoint) * MAX_TRACK_POINTS);
    }
    return {};
}

std::string ImportContent::AddTrackPoint(const TrackPoint& point, bool startsSegment)
{
    ImportedTrack& track = m_tracks.back();
    ++track.pointCount;
    // Checked with this point counted; with simplification a track needs one slot whatever its
    // length, so only the kept-point bound below stops it.
    std::string refusal = Room("track", m_trackSlots + TrackParts(track.pointCount), m_freeTracks);
    if (!refusal.empty())
        return refusal;
    if (m_trackPointsKept >= kMaxKeptTrackPoints) {
        // Simplified, such a file would fit: it is refused here instead, before it can grow.
        if (m_simplifyTracks)
            return "more than " + std::to_string(kMaxKeptTrackPoints) + " track points to simplify";
        // Without simplification the point is counted but not kept.
        return {};
    }
    ++m_trackPointsKept;
    TrackPoint p = point;
    // The reader's segment flag is cleared and set again only for a segment start after the
    // track's first point, since nothing leads to the first point that could be left out of the
    // distance.
    p.received &= ~TRACK_SEGMENT_START;
    if (startsSegment && track.pointCount > 1) {
        p.received |= TRACK_SEGMENT_START;
        // segmentBreaks feeds the joined-segments count in EndTrack.
        ++track.segmentBreaks;
    }
    track.points.push_back(p);
    return {};
}

void ImportContent::EndRoute(std::string name, bool nameChanged)
{
    ImportedRoute& route = m_routes.back();
    route.name = std::move(name);
    route.nameChanged = nameChanged;
    // The bool adds 0 or 1, so each route needing more than one record counts once.
    m_report.changes[GPX_ROUTES_SPLIT] += route.pointCount > MAX_ROUTE_POINTS;
    // Only ended routes join m_routeSlots, which later Begin and Add checks add their own needs
    // to.
    m_routeSlots += Parts(route.pointCount, MAX_ROUTE_POINTS);
}

void ImportContent::EndTrack(std::string name, bool nameChanged, bool anyElevation)
{
    auto& changes = m_report.changes;
    ImportedTrack& track = m_tracks.back();
    track.name = std::move(name);
    track.nameChanged = nameChanged;
    // A long track counts as split only when it is not simplified into a single record instead.
    changes[GPX_TRACKS_SPLIT] += track.pointCount > MAX_TRACK_POINTS && !m_simplifyTracks;
    m_trackSlots += TrackParts(track.pointCount);
    // molvar's own tracks were one track already: nothing changed for them.
    changes[GPX_SEGMENTS_JOINED] += track.segmentBreaks > 0 && !track.hasHeader;
    // The reader says whether heights were seen; each track whose heights are dropped counts once.
    changes[GPX_TRACK_ELEVATIONS] += anyElevation;
}

bool ImportContent::CountName(const NameChanges& changes, bool shortened)
{
    auto& c = m_report.changes;
    // Each flag adds 0 or 1 to its counter; the result marks a name that differs from the file's
    // text, which lets Commit give it a numeric ending.
    c[GPX_NAMES_SHORTENED] += shortened;
    c[GPX_NAMES_UNMAPPED] += changes.unmapped;
    c[GPX_NAMES_PLAIN] += changes.plain;
    c[GPX_NAMES_COMMAS] += changes.commas;
    return shortened || changes.unmapped || changes.plain || changes.commas;
}

std::string ImportContent::Name(std::string_view utf8, bool& changed)
{
    NameChanges changes;
    std::string name = ImportedName(utf8, changes);
    // A name longer than NAME_SIZE - 1 bytes is cut when stored, so it counts as shortened here
    // although the returned string is still whole.
    changed = CountName(changes, name.size() > NAME_SIZE - 1);
    return name;
}

bool ImportContent::Commit(const std::string& sources, LocalStore& store, GpxImportReport& report,
                           std::string& error) const
{
    // Slots are recounted from the kept items and checked against the store's current counts, so
    // nothing is written unless all of it fits.
    size_t routesNeeded = 0, tracksNeeded = 0;
    for (const ImportedRoute& r : m_routes)
        routesNeeded += Parts(r.pointCount, MAX_ROUTE_POINTS);
    for (const ImportedTrack& t : m_tracks)
        tracksNeeded += TrackParts(t.pointCount);
    const size_t freeWaypoints =
        static_cast<size_t>(MAX_WAYPOINTS - std::clamp(store.nWaypoints, 0, MAX_WAYPOINTS));
    const size_t freeRoutes = static_cast<size_t>(MAX_ROUTES - std::clamp(store.nRoutes, 0, MAX_ROUTES));
    const size_t freeTracks = static_cast<size_t>(MAX_TRACKS - std::clamp(store.nTracks, 0, MAX_TRACKS));
    if (m_waypointCount > freeWaypoints || routesNeeded > freeRoutes || tracksNeeded > freeTracks) {
        error = sources + ": the PC store has no room for it: it needs " + std::to_string(m_waypointCount) +
                " waypoint, " + std::to_string(routesNeeded) + " route and " + std::to_string(tracksNeeded) +
                " track slots; " + std::to_string(freeWaypoints) + ", " + std::to_string(freeRoutes) +
                " and " + std::to_string(freeTracks) + " are free";
        return false;
    }

    // The final names of every record, made unique where the import's changes made them equal.
    std::vector<std::string> waypointNames, routeNames, trackNames;
    // One name per kept waypoint, and one per record part for routes and tracks, each part
    // inheriting its item's changed flag.
    std::vector<bool> waypointChanged = m_waypointNameChanged, routeChanged, trackChanged;
    for (const Waypoint& w : m_waypoints)
        waypointNames.push_back(CutName(std::string_view(w.name, strnlen(w.name, NAME_SIZE))));
    for (const ImportedRoute& r : m_routes) {
        const size_t parts = Parts(r.pointCount, MAX_ROUTE_POINTS);
        for (size_t k = 0; k < parts; ++k) {
            // Cut again because a single-part name comes back from PartName whole.
            routeNames.push_back(CutName(PartName(r.name, k + 1, parts)));
            routeChanged.push_back(r.nameChanged);
        }
    }
    for (const ImportedTrack& t : m_tracks) {
        const size_t parts = TrackParts(t.pointCount);
        for (size_t k = 0; k < parts; ++k) {
            trackNames.push_back(CutName(PartName(t.name, k + 1, parts)));
            trackChanged.push_back(t.nameChanged);
        }
    }
    // Each collection is made unique only against its own stored names, so a waypoint may share a
    // route's name.
    auto takenWaypoints = NamesInStore(store.waypoints, store.nWaypoints, MAX_WAYPOINTS);
    auto takenRoutes = NamesInStore(store.routes, store.nRoutes, MAX_ROUTES);
    auto takenTracks = NamesInStore(store.tracks, store.nTracks, MAX_TRACKS);

    report = m_report;
    // Renames in all three collections add up to one counter.
    report.changes[GPX_NAMES_UNIQUE] = MakeNamesUnique(waypointNames, waypointChanged, takenWaypoints) +
                                       MakeNamesUnique(routeNames, routeChanged, takenRoutes) +
                                       MakeNamesUnique(trackNames, trackChanged, takenTracks);
    report.waypoints = static_cast<int>(m_waypointCount);
    report.routes = static_cast<int>(routesNeeded);
    report.tracks = static_cast<int>(tracksNeeded);
    // Records beyond one per item: two routes needing 3 and 1 parts give 4 slots and 2 extra.
    report.extraRoutes = static_cast<int>(routesNeeded - m_routes.size());
    report.extraTracks = static_cast<int>(tracksNeeded - m_tracks.size());

    // Local counters advance as records are written; the store's counts stay as they were until
    // every record is in place.
    int32_t nWaypoints = store.nWaypoints, nRoutes = store.nRoutes, nTracks = store.nTracks;
    PrefaultForWriting(store.waypoints + nWaypoints, sizeof(Waypoint) * m_waypoints.size());
    PrefaultForWriting(store.routes + nRoutes, sizeof(Route) * routesNeeded);
    PrefaultForWriting(store.tracks + nTracks, sizeof(Track) * tracksNeeded);
    bool unused = false;
    size_t next = 0;
    for (const Waypoint& w : m_waypoints) {
        Waypoint& slot = store.waypoints[nWaypoints];
        slot = w;
        StoreName(slot.name, waypointNames[next++], unused);
        slot.index = nWaypoints++;
        slot.visible = 1;
    }
    next = 0;
    for (const ImportedRoute& r : m_routes) {
        const size_t parts = Parts(r.pointCount, MAX_ROUTE_POINTS);
        for (size_t k = 0; k < parts; ++k) {
            Route& slot = store.routes[nRoutes];
            // Each slot is zeroed first, so fields no import sets, and the unused tail of the
            // points array, hold zeros.
            std::memset(&slot, 0, sizeof slot);
            StoreName(slot.name, routeNames[next++], unused);
            const size_t first = k * MAX_ROUTE_POINTS;
            // The inner min keeps the subtraction from wrapping when fewer points were kept than
            // counted: with 250 counted, 120 kept and 100 per part, part 2 gets 20 points and part
            // 3 none.
            const size_t count =
                std::min<size_t>(MAX_ROUTE_POINTS, r.points.size() - std::min(first, r.points.size()));
            std::copy_n(r.points.begin() + static_cast<std::ptrdiff_t>(first), count, slot.points);
            slot.pointCount = static_cast<int32_t>(count);
            slot.index = nRoutes++;
            slot.visible = 1;
        }
    }
    next = 0;
    for (const ImportedTrack& t : m_tracks) {
        const size_t parts = TrackParts(t.pointCount);
        for (size_t k = 0; k < parts; ++k) {
            Track& slot = store.tracks[nTracks];
            std::memset(&slot, 0, sizeof slot);
            StoreName(slot.name, trackNames[next++], unused);
            // With simplification parts is 1, so a longer track is reduced to MAX_TRACK_POINTS
            // points picked by SimplifyToCount; a track that already fits goes through FillTrack
            // unchanged.
            if (m_simplifyTracks && t.points.size() > MAX_TRACK_POINTS) {
                const Simplification result =
                    SimplifyToCount(t.points.data(), static_cast<int>(t.points.size()), MAX_TRACK_POINTS);
                ApplySimplification(slot, t.points.data(), result.kept);
                // Records the track's store index, its point counts before and after, and the
                // largest deviation.
                report.simplified.push_back(
                    {nTracks, static_cast<int>(t.points.size()), slot.pointCount, result.maxDeviationM});
            } else {
                const size_t first = k * MAX_TRACK_POINTS;
                const size_t count =
                    std::min<size_t>(MAX_TRACK_POINTS, t.points.size() - std::min(first, t.points.size()));
                // parts == 1 lets the file's header figures stand only when this record holds the
                // whole track.
                FillTrack(slot, t, first, count, parts == 1);
            }
            slot.index = nTracks++;
            slot.visible = 1;
        }
    }
    // The counts last: a reader never sees a count ahead of its records.
    store.nWaypoints = nWaypoints;
    store.nRoutes = nRoutes;
    store.nTracks = nTracks;
    return true;
}

// One line per nonzero change counter, in counter order; the text array is indexed by change kind,
// so its order must follow those constants.
std::vector<std::string> GpxChangeLines(const GpxImportReport& report)
{
    static const char* const kTexts[GPX_CHANGE_KINDS] = {
        "names cut to 15 bytes: %d",
        "names with characters outside Windows-1251, which became '?': %d",
        "names whose ',' became '.': %d",
        "tracks whose point elevations were not kept (track points have none): %d",
        "tracks of more than 2000 points continued in further tracks: %d (%d tracks added)",
        "routes of more than 100 points continued in further routes: %d (%d routes added)",
        "points whose symbol is not known, given symbol 0: %d",
        "times unreadable or outside 2000..2063, left out: %d",
        "elevations or speeds that are not numbers, left out: %d",
        // One text over two lines: the parentheses tell the compiler no comma is missing.
        ("points, routes and tracks whose other GPX fields (description, comment, links, ...) were not kept: "
         "%d"),
        "names whose accented letters became plain ones: %d",
        "names that would have been equal after cutting or converting, given a numeric ending: %d",
        "tracks of several segments kept as one track (gaps left out of the distance): %d",
        "files not in UTF-8, read as Windows-1251: %d",
        "polygons and other shapes no record keeps, left out: %d",
        "points without a position, left out: %d",
    };
    std::vector<std::string> lines;
    for (int kind = 0; kind < GPX_CHANGE_KINDS; ++kind) {
        if (report.changes[kind] == 0)
            continue;
        // 200 bytes holds the longest text with both numbers; snprintf would cut anything longer.
        char line[200];
        // Every text is given the extra-record count as a second argument; only the two split
        // texts print it, and a format with one %d ignores it.
        const int extra = kind == GPX_TRACKS_SPLIT ? report.extraTracks : report.extraRoutes;
        std::snprintf(line, sizeof line, kTexts[kind], report.changes[kind], extra);
        lines.push_back(line);
    }
    return lines;
}
