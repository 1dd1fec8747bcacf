// Stores and comparisons shared by the KML, KMZ and GeoJSON tests.
#pragma once

#include "app/file_formats.h"
#include "app/gpx_fields.h"
#include "store/stores.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace mapformats {

// Packs a calendar time with gpx::DateToPackedTime. The tests compare packed times with ==, so
// TimeOf gives them a single way to build the same value.
inline PackedTime TimeOf(int year, int month, int day, int hour, int minute, int second)
{
    return gpx::DateToPackedTime({year, month, day, hour, minute, second});
}

// Every slot filled with values these formats carry: names of Latin and Cyrillic letters, digits and
// the characters XML and JSON escape, positions of full precision anywhere on the globe, altitudes of
// any finite float, times of 2000..2063 or none. Tracks are timed throughout or not at all (KML keeps
// times only for the former), and some have segments.
inline std::unique_ptr<LocalStore> FullStore(uint64_t seed)
{
    // One seed gives one store: every value is drawn from this generator in a fixed order, so
    // FullStore(30) is the same store in every run on a given standard library.
    std::mt19937_64 random(seed);
    const auto uniform = [&](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    const auto anyTime = [&]() -> PackedTime {
        // One time in four is 0, the value for no time. Days stop at 28, so every month and day
        // drawn makes a real date.
        if (random() % 4 == 0)
            return 0;
        return TimeOf(2000 + static_cast<int>(random() % 64), 1 + static_cast<int>(random() % 12),
                      1 + static_cast<int>(random() % 28), static_cast<int>(random() % 24),
                      static_cast<int>(random() % 60), static_cast<int>(random() % 60));
    };
    // Windows-1251 bytes: 0xC0..0xFF are А..я.
    static const char kLetters[] = "abcXYZ019 &<>\"'\\\xC0\xC1\xC6\xDF\xE0\xE6\xEF\xFF-_";
    // A name is its serial, then '_', then 1 to NAME_SIZE − 1 − prefix random letters. The total
    // stays at or below NAME_SIZE − 1, so the terminating zero always fits, and the serial makes
    // names unique within a kind.
    const auto anyName = [&](char(&name)[NAME_SIZE], int serial) {
        std::memset(name, 0, NAME_SIZE);
        std::string text = std::to_string(serial) + "_";
        const size_t length = 1 + random() % (NAME_SIZE - 1 - text.size());
        for (size_t i = 0; i < length; ++i)
            text += kLetters[random() % (sizeof kLetters - 1)];
        // A trailing blank is replaced because a reader may trim names (the KML test reads "
        // Spring " as "Spring"), and the round trip must give back the same name.
        while (text.back() == ' ')
            text.back() = 'q';
        std::memcpy(name, text.data(), std::min<size_t>(text.size(), NAME_SIZE - 1));
    };
    const auto anyPoint = [&](Waypoint& w, int serial) {
        anyName(w.name, serial);
        w.latitude = uniform(-90, 90);
        w.longitude = uniform(-180, 180);
        w.altitude = static_cast<float>(uniform(-500, 9000));
        w.time = anyTime();
    };

    auto store = std::make_unique<LocalStore>();
    // The whole store is zeroed first, so fields no loop below sets, and any padding, hold zero
    // bytes.
    std::memset(store.get(), 0, sizeof(LocalStore));
    LocalStore& s = *store;
    s.nWaypoints = MAX_WAYPOINTS;
    for (int i = 0; i < MAX_WAYPOINTS; ++i)
        anyPoint(s.waypoints[i], i);
    // Edge values are set by hand: a pole, the date line, a zero altitude, and the last second of
    // the time range.
    s.waypoints[0].latitude = 90;
    s.waypoints[1].longitude = -180;
    s.waypoints[2].altitude = 0;
    s.waypoints[3].time = TimeOf(2063, 12, 31, 23, 59, 59);
    s.nRoutes = MAX_ROUTES;
    for (int r = 0; r < MAX_ROUTES; ++r) {
        anyName(s.routes[r].name, r);
        // Every tenth route (r = 0, 10, ...) is empty. The others hold between MAX_ROUTE_POINTS −
        // 6 and MAX_ROUTE_POINTS points.
        s.routes[r].pointCount = r % 10 == 0 ? 0 : MAX_ROUTE_POINTS - r % 7;
        for (int j = 0; j < s.routes[r].pointCount; ++j)
            anyPoint(s.routes[r].points[j], j);
    }
    s.nTracks = MAX_TRACKS;
    for (int t = 0; t < MAX_TRACKS; ++t) {
        Track& track = s.tracks[t];
        anyName(track.name, t);
        // Every tenth track holds t / 10 points, so track 0 is empty and track 10 has one point.
        // The others are within six points of full.
        track.pointCount = t % 10 == 0 ? static_cast<int>(t / 10) : MAX_TRACK_POINTS - t % 7;
        // Tracks whose index is a multiple of 3 carry no times at all; the others have a time at
        // every point.
        const bool timed = t % 3 != 0;
        for (int j = 0; j < track.pointCount; ++j) {
            TrackPoint& p = track.points[j];
            p.latitude = uniform(-90, 90);
            p.longitude = uniform(-180, 180);
            // Seconds and minutes roll over in the packed fields: step through valid ones only.
            p.time = timed ? TimeOf(2010 + t, 3, 4, 5 + j / 3600, (j / 60) % 60, j % 60) : 0;
            // Tracks with t mod 4 == 1 start a new segment every 500 points (j = 500, 1000, ...).
            // The first point is never marked.
            if (j > 0 && t % 4 == 1 && j % 500 == 0)
                p.received |= TRACK_SEGMENT_START;
        }
    }
    return store;
}

inline std::unique_ptr<LocalStore> EmptyStore()
{
    auto store = std::make_unique<LocalStore>();
    std::memset(store.get(), 0, sizeof(LocalStore));
    return store;
}

inline std::string NameOf(const char (&name)[NAME_SIZE])
{
    // strnlen stops at NAME_SIZE, so a name that fills its array without a zero byte is still read
    // within bounds.
    return std::string(name, strnlen(name, NAME_SIZE));
}

// Positions that come back within 1e-7 degrees count as equal; a smaller difference than that is
// not told apart.
constexpr double kDegrees = 1e-7;

// Positions to 1e-7 degrees, names and times; what else each kind carries when asked.
struct Carried {
    bool altitudes = true; // of waypoints and route points
    bool segments = true;  // track segment starts
    bool routePointNames = true;
};

inline ::testing::AssertionResult SamePoint(const Waypoint& a, const Waypoint& b, bool names, bool altitude)
{
    // Times must match exactly. Altitudes may differ by 1e-3 of their size, but by no less than
    // 1e-3: an altitude of 9000 is allowed an error of 9. Names and altitudes are compared only
    // when asked for.
    if ((names && NameOf(a.name) != NameOf(b.name)) || std::fabs(a.latitude - b.latitude) > kDegrees ||
        std::fabs(a.longitude - b.longitude) > kDegrees || a.time != b.time ||
        (altitude && std::fabs(a.altitude - b.altitude) > 1e-3f * std::max(1.0f, std::fabs(a.altitude))))
        return ::testing::AssertionFailure()
               << "\"" << NameOf(a.name) << "\" " << a.latitude << "," << a.longitude << " alt " << a.altitude
               << " t " << a.time << " vs \"" << NameOf(b.name) << "\" " << b.latitude << "," << b.longitude
               << " alt " << b.altitude << " t " << b.time;
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SameTrack(const Track& a, const Track& b, bool segments, bool times = true)
{
    // Names and counts are compared first, so the point loop never indexes past the shorter track.
    if (NameOf(a.name) != NameOf(b.name) || a.pointCount != b.pointCount)
        return ::testing::AssertionFailure() << "track \"" << NameOf(a.name) << "\" of " << a.pointCount
                                             << " points vs \"" << NameOf(b.name) << "\" of " << b.pointCount;
    // Segment starts and times are compared only when asked for, since some formats keep neither.
    for (int j = 0; j < a.pointCount; ++j) {
        const TrackPoint &p = a.points[j], &q = b.points[j];
        if (std::fabs(p.latitude - q.latitude) > kDegrees ||
            std::fabs(p.longitude - q.longitude) > kDegrees || (times && p.time != q.time) ||
            (segments && StartsSegment(p) != StartsSegment(q)))
            return ::testing::AssertionFailure()
                   << "track \"" << NameOf(a.name) << "\" point " << j << ": " << p.latitude << ","
                   << p.longitude << " t " << p.time << " seg " << StartsSegment(p) << " vs " << q.latitude
                   << "," << q.longitude << " t " << q.time << " seg " << StartsSegment(q);
    }
    return ::testing::AssertionSuccess();
}

inline void ExpectSameContent(const LocalStore& expected, const LocalStore& actual, Carried carried = {})
{
    // These ASSERTs leave only this helper, not the calling test. Checking the counts first keeps
    // the loops inside the bounds of both stores.
    ASSERT_EQ(actual.nWaypoints, expected.nWaypoints);
    ASSERT_EQ(actual.nRoutes, expected.nRoutes);
    ASSERT_EQ(actual.nTracks, expected.nTracks);
    for (int i = 0; i < expected.nWaypoints; ++i)
        ASSERT_TRUE(SamePoint(expected.waypoints[i], actual.waypoints[i], true, carried.altitudes))
            << "waypoint " << i;
    for (int r = 0; r < expected.nRoutes; ++r) {
        const Route &a = expected.routes[r], &b = actual.routes[r];
        ASSERT_EQ(NameOf(a.name), NameOf(b.name)) << "route " << r;
        ASSERT_EQ(a.pointCount, b.pointCount) << "route " << r;
        for (int j = 0; j < a.pointCount; ++j)
            ASSERT_TRUE(SamePoint(a.points[j], b.points[j], carried.routePointNames, carried.altitudes))
                << "route " << r << " point " << j;
    }
    for (int t = 0; t < expected.nTracks; ++t)
        ASSERT_TRUE(SameTrack(expected.tracks[t], actual.tracks[t], carried.segments)) << "track " << t;
}

// Imports bytes in the format into an empty store.
inline std::unique_ptr<LocalStore> Imported(const std::string& bytes, const char* format,
                                            GpxImportReport& report, std::string& error,
                                            const std::string& source = "in")
{
    // Returns nullptr when the import fails; error then holds the reader's message.
    auto store = EmptyStore();
    if (!ImportBytes(bytes, source, *FindFormat(format), *store, report, error))
        return nullptr;
    return store;
}

} // namespace mapformats
