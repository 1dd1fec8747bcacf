// GPS records. Their layout is the data file's format and must not change:
// little-endian, no padding, every offset fixed.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

constexpr int NAME_SIZE = 16;
constexpr int MAX_ROUTE_POINTS = 100;
constexpr int MAX_TRACK_POINTS = 2000;

// Packed date-time of the handset: second:6 minute:6 hour:5 day:5 month:4 (year-2000):6, 0 = none.
using PackedTime = uint32_t;

// Kind code of the device's delete command, the search results and the pane refreshes.
enum ItemKind : int32_t { ITEM_NONE = 0, ITEM_WAYPOINT = 1, ITEM_ROUTE = 2, ITEM_TRACK = 3 };

struct Waypoint {
    char name[NAME_SIZE];
    double latitude;
    double longitude;
    float altitude;
    int32_t symbol;
    PackedTime time;
    int32_t index;
    int32_t visible;
    uint32_t treeItem;
};

struct Route {
    char name[NAME_SIZE];
    int32_t pointCount;
    int32_t reserved1;
    int32_t index;
    uint32_t treeItem;
    int32_t visible;
    int32_t reserved2;
    Waypoint points[MAX_ROUTE_POINTS];
};

struct TrackPoint {
    double latitude;
    double longitude;
    double speed;
    PackedTime time;
    int32_t received;
};

// A PC track keeps the segments of a recording (GPX <trkseg>) as one track: the first point of every
// segment after the first carries this bit in `received`, which the PC side has no other use for, so
// the record and the data file keep their layout. Gaps between segments are not part of `distance`.
constexpr int32_t TRACK_SEGMENT_START = 0x100;
inline bool StartsSegment(const TrackPoint& p)
{
    return (p.received & TRACK_SEGMENT_START) != 0;
}

struct Track {
    char name[NAME_SIZE];
    PackedTime startTime;
    PackedTime endTime;
    double distance;
    double maxSpeed;
    int32_t pointCount;
    int32_t index;
    TrackPoint points[MAX_TRACK_POINTS];
    int32_t visible;
    uint32_t treeItem;
};

static_assert(sizeof(Waypoint) == 56);
static_assert(offsetof(Waypoint, name) == 0);
static_assert(offsetof(Waypoint, latitude) == 16);
static_assert(offsetof(Waypoint, longitude) == 24);
static_assert(offsetof(Waypoint, altitude) == 32);
static_assert(offsetof(Waypoint, symbol) == 36);
static_assert(offsetof(Waypoint, time) == 40);
static_assert(offsetof(Waypoint, index) == 44);
static_assert(offsetof(Waypoint, visible) == 48);
static_assert(offsetof(Waypoint, treeItem) == 52);

static_assert(sizeof(Route) == 5640);
static_assert(offsetof(Route, name) == 0);
static_assert(offsetof(Route, pointCount) == 16);
static_assert(offsetof(Route, reserved1) == 20);
static_assert(offsetof(Route, index) == 24);
static_assert(offsetof(Route, treeItem) == 28);
static_assert(offsetof(Route, visible) == 32);
static_assert(offsetof(Route, reserved2) == 36);
static_assert(offsetof(Route, points) == 40);

static_assert(sizeof(TrackPoint) == 32);
static_assert(offsetof(TrackPoint, latitude) == 0);
static_assert(offsetof(TrackPoint, longitude) == 8);
static_assert(offsetof(TrackPoint, speed) == 16);
static_assert(offsetof(TrackPoint, time) == 24);
static_assert(offsetof(TrackPoint, received) == 28);

static_assert(sizeof(Track) == 64056);
static_assert(offsetof(Track, name) == 0);
static_assert(offsetof(Track, startTime) == 16);
static_assert(offsetof(Track, endTime) == 20);
static_assert(offsetof(Track, distance) == 24);
static_assert(offsetof(Track, maxSpeed) == 32);
static_assert(offsetof(Track, pointCount) == 40);
static_assert(offsetof(Track, index) == 44);
static_assert(offsetof(Track, points) == 48);
static_assert(offsetof(Track, visible) == 64048);
static_assert(offsetof(Track, treeItem) == 64052);

void DecodePackedTime(PackedTime value, int& year, int& month, int& day, int& hour, int& minute, int& second);

// Whether two waypoints lie at the same place, bit for bit (an edit that keeps the position keeps
// the point's time).
bool SamePosition(const Waypoint& a, const Waypoint& b);
