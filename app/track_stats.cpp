#include "app/track_stats.h"

#include "app/track_walk.h"

#include <GeographicLib/Geodesic.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

int PointCount(const Track& track)
{
    return std::clamp(track.pointCount, 0, MAX_TRACK_POINTS);
}

int PointCount(const Route& route)
{
    return std::clamp(route.pointCount, 0, MAX_ROUTE_POINTS);
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int DaysInMonth(int year, int month)
{
    static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

double Median(std::array<double, kSpeedWindow> values, int n)
{
    // Insertion sort: at most five values (std::sort here draws a false -Warray-bounds from GCC 12).
    for (int i = 1; i < n; ++i) {
        const double v = values[static_cast<size_t>(i)];
        int j = i;
        for (; j > 0 && values[static_cast<size_t>(j - 1)] > v; --j)
            values[static_cast<size_t>(j)] = values[static_cast<size_t>(j - 1)];
        values[static_cast<size_t>(j)] = v;
    }
    return values[static_cast<size_t>((n - 1) / 2)];
}

} // namespace

double GeodesicDistance(double lat1, double lon1, double lat2, double lon2)
{
    // Track steps are mostly metres long, and GeographicLib's solution costs about 0.6 µs. Within
    // kShortStep and away from the poles, the distance in the plane of the meridian and prime-vertical
    // radii of curvature at the middle latitude differs from the geodesic by well under a millimetre
    // (about L³·tan²φ / 24N², 0.3 mm at 2 km and 80°) and costs a tenth of it.
    constexpr double kShortStep = 2000; // m
    constexpr double kDegree = 3.14159265358979323846 / 180;
    constexpr double kA = 6378137.0, kF = 1 / 298.257223563, kE2 = kF * (2 - kF);
    if (std::abs(lat1) < 80 && std::abs(lat2) < 80) {
        double dLon = lon2 - lon1;
        if (dLon > 180)
            dLon -= 360;
        else if (dLon < -180)
            dLon += 360;
        const double mid = (lat1 + lat2) / 2 * kDegree;
        const double sinMid = std::sin(mid);
        const double w2 = 1 - kE2 * sinMid * sinMid;
        const double n = kA / std::sqrt(w2); // prime vertical
        const double m = n * (1 - kE2) / w2; // meridian
        const double d = std::hypot(m * (lat2 - lat1) * kDegree, n * std::cos(mid) * dLon * kDegree);
        if (d < kShortStep)
            return d;
    }
    double s12 = 0;
    GeographicLib::Geodesic::WGS84().Inverse(lat1, lon1, lat2, lon2, s12);
    return s12;
}

double TrackLength(const Track& track)
{
    double length = 0;
    for (TrackWalk walk(track); walk.Next();)
        length += walk.Step().metres;
    return length;
}

void RecomputeTrackHeader(Track& track)
{
    // Start and end as the statistics take them, so the dialog never shows a start after the end.
    track.startTime = track.endTime = 0;
    track.maxSpeed = 0;
    double length = 0;
    std::optional<int64_t> latest;
    PackedTime firstAny = 0, lastAny = 0; // when no time counts: the first and last that are not 0
    for (TrackWalk walk(track); walk.Next();) {
        const TrackStep& step = walk.Step();
        const TrackPoint& p = track.points[step.index];
        length += step.metres;
        track.maxSpeed = std::max(track.maxSpeed, p.speed);
        if (p.time != 0) {
            firstAny = firstAny != 0 ? firstAny : p.time;
            lastAny = p.time;
        }
        if (!step.time)
            continue;
        if (track.startTime == 0)
            track.startTime = p.time;
        if (!latest || *step.time >= *latest) {
            latest = step.time;
            track.endTime = p.time;
        }
    }
    if (!latest) {
        track.startTime = firstAny;
        track.endTime = lastAny;
    }
    track.distance = length;
}

std::vector<double> RouteLegs(const Route& route)
{
    std::vector<double> legs;
    for (int i = 1; i < PointCount(route); ++i) {
        const Waypoint& a = route.points[i - 1];
        const Waypoint& b = route.points[i];
        legs.push_back(GeodesicDistance(a.latitude, a.longitude, b.latitude, b.longitude));
    }
    return legs;
}

double RouteLength(const Route& route)
{
    double length = 0;
    for (double leg : RouteLegs(route))
        length += leg;
    return length;
}

std::optional<int64_t> PackedTimeToUnix(PackedTime time)
{
    if (time == 0)
        return std::nullopt;
    int year, month, day, hour, minute, second;
    DecodePackedTime(time, year, month, day, hour, minute, second);
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return std::nullopt;
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
           hour * 3600 + minute * 60 + second;
}

TrackStats ComputeTrackStats(const Track& track, const HeightLookup& heights)
{
    TrackStats stats;
    const int n = PointCount(track);
    stats.points = n;

    // Interval speeds in order feed the maximum; slow runs of joined intervals are pauses.
    std::vector<double> speeds;
    speeds.reserve(static_cast<size_t>(n));
    double moving = 0, slowRun = 0;
    const auto endSlowRun = [&] {
        if (slowRun < static_cast<double>(kPauseMinSeconds))
            moving += slowRun;
        slowRun = 0;
    };
    TrackWalk walk(track);
    while (walk.Next()) {
        const TrackStep& step = walk.Step();
        stats.lengthM += step.metres;
        stats.timesBack += step.clockBack ? 1 : 0;
        if (!step.joined)
            endSlowRun();
        if (!step.EndsInterval())
            continue;
        const double speed = step.metres / step.seconds;
        speeds.push_back(speed);
        if (speed < kPauseSpeed) {
            slowRun += step.seconds;
        } else {
            endSlowRun();
            moving += step.seconds;
        }
    }
    endSlowRun();

    stats.start = walk.FirstTime();
    stats.end = walk.LatestTime();
    if (stats.start && stats.end) {
        stats.durationS = static_cast<double>(*stats.end - *stats.start);
        if (*stats.durationS > 0)
            stats.avgMps = stats.lengthM / *stats.durationS;
    }
    if (!speeds.empty()) {
        stats.movingS = moving;
        if (moving > 0)
            stats.movingAvgMps = stats.lengthM / moving;
        const int count = static_cast<int>(speeds.size());
        const int window = std::min(count, kSpeedWindow);
        double best = 0;
        for (int first = 0; first + window <= count; ++first) {
            std::array<double, kSpeedWindow> values{};
            std::copy(speeds.begin() + first, speeds.begin() + first + window, values.begin());
            best = std::max(best, Median(values, window));
        }
        // A median of few intervals can lie below the speed kept up over the whole moving time.
        stats.maxMps = std::max(best, stats.movingAvgMps.value_or(0));
    }

    if (heights) {
        double low = 0, high = 0, ascent = 0, descent = 0;
        bool any = false;
        double turn = 0;   // the last turning point of the hysteresis
        int direction = 0; // +1 climbing, -1 descending, 0 not yet known
        for (int i = 0; i < n; ++i) {
            const double h = heights(track.points[i].latitude, track.points[i].longitude);
            if (!std::isfinite(h)) {
                ++stats.eleMissing;
                continue;
            }
            if (!any) {
                any = true;
                low = high = turn = h;
                continue;
            }
            low = std::min(low, h);
            high = std::max(high, h);
            if (direction == 0) {
                // Until the first turn, measure from the lowest or highest height so far.
                if (h - low >= kClimbHysteresis) {
                    ascent += h - low;
                    turn = h;
                    direction = 1;
                } else if (high - h >= kClimbHysteresis) {
                    descent += high - h;
                    turn = h;
                    direction = -1;
                }
            } else if (direction > 0) {
                if (h > turn) {
                    ascent += h - turn;
                    turn = h;
                } else if (turn - h >= kClimbHysteresis) {
                    descent += turn - h;
                    turn = h;
                    direction = -1;
                }
            } else {
                if (h < turn) {
                    descent += turn - h;
                    turn = h;
                } else if (h - turn >= kClimbHysteresis) {
                    ascent += h - turn;
                    turn = h;
                    direction = 1;
                }
            }
        }
        if (any) {
            stats.minEleM = low;
            stats.maxEleM = high;
            stats.ascentM = ascent;
            stats.descentM = descent;
        }
    }
    return stats;
}
