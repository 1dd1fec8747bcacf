// Douglas–Peucker simplification of tracks on the WGS 84 ellipsoid.
//
// The search runs on a sphere (unit normal vectors, a cross-track distance per point), which is fast and
// differs from the ellipsoid's geodesic distance by well under 1 %. Every point gets the distance at
// which Douglas–Peucker would first drop it (never more than its parent split's), so the kept set for any
// tolerance is read off one best-first pass, and "at most N points" is the smallest tolerance that gives
// no more. The deviation reported is then computed on the ellipsoid with GeographicLib for every dropped
// point whose spherical deviation could, within a bound on the sphere's error, be the largest; so the
// figure is the true maximum.
//
// The first and last points are always kept, and so are the two ends of every gap between segments
// (TRACK_SEGMENT_START) unless that alone would exceed the point limit. The same input always gives the
// same output.
#pragma once

#include "store/records.h"

#include <vector>

struct Simplification {
    std::vector<int> kept;    // indices of the kept points, ascending
    double maxDeviationM = 0; // largest distance of a dropped point from the kept segment spanning it
};

// Keeps the fewest points such that every dropped one lies within maxErrorM metres of its segment.
Simplification SimplifyToError(const TrackPoint* points, int count, double maxErrorM);
// Keeps at most maxPoints (>= 2) points with the smallest tolerance that allows it.
Simplification SimplifyToCount(const TrackPoint* points, int count, int maxPoints);

// The exact (ellipsoidal) distance in metres from p to the geodesic segment a-b.
double GeodesicSegmentDistance(const TrackPoint& p, const TrackPoint& a, const TrackPoint& b);

// Keeps only the points at kept (ascending) and recomputes the header figures (RecomputeTrackHeader).
// A gap between segments among the dropped points marks the next kept one.
void ApplySimplification(Track& track, const std::vector<int>& kept);
// The same with the points taken from source (which may be track.points) instead.
void ApplySimplification(Track& track, const TrackPoint* source, const std::vector<int>& kept);
