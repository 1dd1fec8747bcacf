// What an import has read, before anything reaches the PC store, and how it is fitted to the records.
//
// Every file reader fills one ImportContent through the Add/Begin/End calls and counts what it had to
// change in Report(); Commit then fits every item to the records (names cut and made unique, long
// routes and tracks continued in further ones or simplified) and appends them all, or nothing.
//
// The content never holds more than the store could take: the calls refuse (returning the reason) as
// soon as the items read could no longer fit, and points past what every slot together could hold are
// only counted. So a hostile file cannot make a reader grow, whatever its size.
#pragma once

#include "app/gpx.h"
#include "app/gpx_fields.h"
#include "store/stores.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct ImportedRoute {
    std::string name;         // Windows-1251, not yet cut to the record
    bool nameChanged = false; // cut or converted: may be given an ending to stay apart
    std::vector<Waypoint> points;
    size_t pointCount = 0; // including points not kept
};

struct ImportedTrack {
    std::string name;
    bool nameChanged = false;
    size_t segmentBreaks = 0; // points that begin a segment after the track's first point
    std::vector<TrackPoint> points;
    size_t pointCount = 0;
    bool hasHeader = false; // molvar's own figures, used when the track is not split
    PackedTime startTime = 0, endTime = 0;
    double distance = 0, maxSpeed = 0;
};

class ImportContent {
  public:
    // The store's free slots bound what is kept. With simplifyTracks a track of more than
    // MAX_TRACK_POINTS points becomes one simplified record instead of several.
    explicit ImportContent(const LocalStore& store, bool simplifyTracks = false);

    // Each returns "" when the item fits, else why not ("the PC store has no room for it: ..."); the
    // reader then stops with that reason and its own place in the file.
    std::string AddWaypoint(const Waypoint& w, bool nameChanged);
    std::string BeginRoute();
    std::string AddRoutePoint(const Waypoint& w);
    // A point after the first that starts a segment gets TRACK_SEGMENT_START: the way to it is not part
    // of the distance.
    std::string BeginTrack();
    std::string AddTrackPoint(const TrackPoint& p, bool startsSegment = false);
    // The name of the route or track begun last, and what the reader saw: whether it had heights the
    // track points cannot keep. Counts splits and joined segments.
    void EndRoute(std::string name, bool nameChanged);
    void EndTrack(std::string name, bool nameChanged, bool anyElevation = false);

    // The import's name rule (gpx::ImportedName) with its changes counted; changed when the record's
    // name is not the file's own text.
    std::string Name(std::string_view utf8, bool& changed);
    // Counts a name's changes; true when it is not the file's own text.
    bool CountName(const gpx::NameChanges& changes, bool shortened);

    // Changes the reader made (dropped fields, unreadable times, ...).
    GpxImportReport& Report() { return m_report; }
    bool SimplifyTracks() const { return m_simplifyTracks; }
    // The track begun last (for readers that carry molvar's own header figures).
    ImportedTrack& CurrentTrack() { return m_tracks.back(); }
    ImportedRoute& CurrentRoute() { return m_routes.back(); }
    size_t TrackCount() const { return m_tracks.size(); }
    size_t RouteCount() const { return m_routes.size(); }
    size_t WaypointCount() const { return m_waypointCount; }

    // Appends every item to store (ticked), all or nothing; sources names the files in the error.
    bool Commit(const std::string& sources, LocalStore& store, GpxImportReport& report,
                std::string& error) const;

  private:
    size_t TrackParts(size_t points) const;
    std::string Room(const char* kind, size_t needed, size_t free) const;

    size_t m_freeWaypoints = 0, m_freeRoutes = 0, m_freeTracks = 0;
    // Route and track slots taken by the items ended so far, splits counted.
    size_t m_routeSlots = 0, m_trackSlots = 0;
    std::vector<Waypoint> m_waypoints;
    std::vector<bool> m_waypointNameChanged; // one per kept waypoint
    size_t m_waypointCount = 0;
    std::vector<ImportedRoute> m_routes;
    std::vector<ImportedTrack> m_tracks;
    size_t m_routePointsKept = 0;
    size_t m_trackPointsKept = 0;
    bool m_simplifyTracks = false;
    GpxImportReport m_report;
};
