// Lengths and statistics of tracks and routes, on the WGS 84 ellipsoid (GeographicLib's geodesics).
//
// Rules (the README's "molvar-cli stats" says the same for users):
// - Length: the sum of the geodesics between consecutive points; the gap before a point that starts a
//   new segment (TRACK_SEGMENT_START) is not part of it, nor is a step to or from a broken position.
//   One walk (app/track_walk.h) measures the steps and intervals for the length, these figures and
//   the profile alike.
// - Times: a point's packed time counts only when it is non-zero and a real date-time (month 1..12,
//   day within the month, hour < 24, minute and second < 60); others are as if absent. The start is
//   the first such time in point order, the end the latest; the total time is end - start. A time
//   earlier than one before it (a clock gone back, a track whose times run backwards) is set aside and
//   counted in timesBack: the times say when the way was walked only as far as they run forward, so a
//   track whose times all run backwards has a total time of 0 and no speeds, never a start after its
//   end or an average beside a moving time of nothing.
// - An interval is two consecutive timed points of one segment whose second time is later than every
//   time before it; it lasts from that latest earlier time, so a clock that jumps back adds nothing
//   twice. Its speed is its geodesic over its time. A run of intervals each slower than kPauseSpeed
//   that lasts at least kPauseMinSeconds in all is a pause; every other interval is moving time. A run
//   ends at a point without a time, a segment start or a broken position, so two short halts either
//   side of one never make a pause. Stretches without intervals are neither; the moving time is
//   unknown when there is no interval at all.
// - Average speed: length / total time (when it is above 0); moving average: length / moving time.
// - Maximum speed: the largest median of kSpeedWindow consecutive interval speeds (all of them when
//   there are fewer; of an even count, the lower middle one), and never below the moving average,
//   which is a speed kept up over the whole moving time. One bad position spoils the two intervals
//   around it, which a median of five outvotes; the handset's own per-point speed field is not used.
// - Heights come from a look-up (the records hold none); NaN means unknown and is counted as missing.
//   Ascent and descent follow the known heights with a hysteresis of kClimbHysteresis metres: a climb
//   or descent counts once the height has moved that far from the last turning point, and then in
//   full from it. ±3 m of noise (6 m from top to bottom) never crosses it, so a flat track climbs 0.
#pragma once

#include "store/records.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

constexpr double kPauseSpeed = 0.5;      // m/s
constexpr int64_t kPauseMinSeconds = 10; // s
constexpr int kSpeedWindow = 5;          // intervals
constexpr double kClimbHysteresis = 7.0; // m

// Geodesic distance in metres between two points given in degrees.
double GeodesicDistance(double lat1, double lon1, double lat2, double lon2);

double TrackLength(const Track& track);
// The header figures of a PC track from its points: start and end time are the statistics' start and
// end (the first and last non-zero times in point order when no time counts), the distance is
// TrackLength, the maximum speed the largest point speed. Every change of a track's points ends here.
void RecomputeTrackHeader(Track& track);
double RouteLength(const Route& route);
// The length of every leg, point i to point i + 1.
std::vector<double> RouteLegs(const Route& route);

// Seconds since 1970-01-01 of a packed time taken as UTC; none when it is 0 or not a real date-time.
std::optional<int64_t> PackedTimeToUnix(PackedTime time);

// The height in metres at a place, NaN when it is not known.
using HeightLookup = std::function<double(double latitude, double longitude)>;

struct TrackStats {
    int points = 0;
    double lengthM = 0;
    std::optional<int64_t> start, end; // Unix seconds
    std::optional<double> durationS, movingS;
    std::optional<double> avgMps, movingAvgMps, maxMps;
    std::optional<double> minEleM, maxEleM, ascentM, descentM;
    int eleMissing = 0; // points whose height was asked for and not known
    int timesBack = 0;  // timed points earlier than a time before them, set aside
};

// heights may be empty: then no height is asked for and the height figures stay empty.
TrackStats ComputeTrackStats(const Track& track, const HeightLookup& heights = {});
