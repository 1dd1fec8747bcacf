/*
 * Steps a TrackWalk forward one point per Next call: it measures the geodesic from the point
 * before and decides whether this point's time ends an interval. m_first, m_latest and
 * m_previousTimed carry over between calls, so the points are taken strictly in order from the
 * first.
 */
#include "app/track_walk.h"

#include "app/track_stats.h"

#include <algorithm>
#include <cmath>

TrackWalk::TrackWalk(const Track& track)
    : m_track(track), m_count(std::clamp(track.pointCount, 0, MAX_TRACK_POINTS))
{
}

bool TrackWalk::Next()
{
    // m_step starts with index -1, so the first call reads point 0.
    const int i = m_step.index + 1;
    if (i >= m_count)
        return false;
    const TrackPoint& p = m_track.points[i];
    TrackStep step;
    step.index = i;
    step.segmentStart = i > 0 && StartsSegment(p);
    if (i > 0 && !step.segmentStart) {
        const TrackPoint& q = m_track.points[i - 1];
        const double metres = GeodesicDistance(q.latitude, q.longitude, p.latitude, p.longitude);
        step.known = std::isfinite(metres);
        step.metres = step.known ? metres : 0;
    }
    step.time = PackedTimeToUnix(p.time);
    if (step.time) {
        step.joined = i > 0 && m_previousTimed && !step.segmentStart && step.known;
        if (m_latest) {
            step.clockBack = *step.time < *m_latest;
            // Only a time later than every earlier one ends an interval; an equal or earlier time
            // leaves seconds at 0.
            if (step.joined && *step.time > *m_latest)
                step.seconds = static_cast<double>(*step.time - *m_latest);
        }
        if (!m_first)
            m_first = step.time;
        m_latest = std::max(m_latest.value_or(*step.time), *step.time);
    }
    m_previousTimed = step.time.has_value();
    m_step = step;
    return true;
}
