// The handset's fourteen commands. Each formats its request, sends it over the link it is given, waits
// for the reply and fills the caller's records from its fields. Results: 0 or the value named below on
// success, a negative code of link_errors.h otherwise (the destination then keeps what it held).
#pragma once

#include "link/link_errors.h"
#include "link/serial_link.h"
#include "store/records.h"
#include "store/stores.h"

// '0': the version number (callers test its sign); the version text, cut to textSize - 1 bytes, goes to text.
int GetVersion(SerialLink& link, char* text, int textSize);
// '2': sent before the port is closed.
int EndSession(SerialLink& link);
// '2' after a cancelled procedure, whose last request the handset may still be answering: the reply is
// not waited for; what the line still brings is drained, for a bounded time, so that it is not taken
// for the answer to a later request.
void EndInterruptedSession(SerialLink& link);
// '3', '4', '5': the number of items held and a second figure; first + second is the capacity shown.
int GetWaypointCounts(SerialLink& link, int& first, int& second);
int GetRouteCounts(SerialLink& link, int& first, int& second);
int GetTrackCounts(SerialLink& link, int& first, int& second);
// '6', '7': headers of route / track number n (1-based). pointCount is stored as the handset sent it.
int GetRouteHeader(SerialLink& link, int route, Route& out);
int GetTrackHeader(SerialLink& link, int track, Track& out);
// '9': count waypoint numbers of a route from point first on. A count above capacity is refused
// (ERR_BAD_REQUEST) before sending. A reply for another route or start is a late answer to an earlier
// request and is passed over for the one behind it; ERR_ROUTE_MISMATCH when no matching one follows.
// Numbers missing from a short reply leave their entries untouched.
int GetRouteWaypointNumbers(SerialLink& link, int route, int first, int count, int* numbers, int capacity);
// '<': number 0 appends a new waypoint, k overwrites waypoint k. Returns the handset's number.
int WriteWaypoint(SerialLink& link, const Waypoint& waypoint, int number);
// '@': the header of a new track; returns the track's number on the handset.
int CreateTrack(SerialLink& link, const Track& track);
// 'A': count points (the array starts at the first to send) as points first.. of the track. Returns how
// many the handset accepted. Replies echoing another track or start are passed over like route lists';
// ERR_TRACK_MISMATCH when no matching one follows.
int WriteTrackPoints(SerialLink& link, int track, int first, int count, const TrackPoint* points);
// 'B': one item of a kind, or every item of it with number 0.
int DeleteItem(SerialLink& link, int kind, int number);
// 'B' after a cancelled upload: its reply is waited for with a shortened read time-out (about 1.2 s at
// most), passing over the answer to the request that was abandoned. The result is not examined.
void DeleteItemInterrupted(SerialLink& link, int kind, int number);

// 'E': every waypoint, one frame each, stored at its own 1-based number. Frames numbered outside
// 1..capacity are skipped. Neither clears the destination; callers test completeness.
// expected >= 0: the stream ends as soon as it has brought every number 1..expected (0: at once after the
// request), instead of waiting for the line to fall silent; a stream still missing one waits as before.
int DownloadWaypoints(SerialLink& link, Waypoint* destination, int argument, int capacity = MAX_WAYPOINTS,
                      int expected = -1);
// 'F': every point of a track, stored at its 1-based number with received = 1. Frames of another track or
// numbered outside 1..capacity are skipped. expected as for DownloadWaypoints.
int DownloadTrackPoints(SerialLink& link, int track, int argument, TrackPoint* destination,
                        int capacity = MAX_TRACK_POINTS, int expected = -1);
