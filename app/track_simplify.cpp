#include "app/track_simplify.h"

#include "app/track_stats.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <queue>

namespace {

constexpr double kRadians = std::numbers::pi / 180.0;
constexpr double kMeanRadius = 6371008.8; // m

struct Vec {
    double x, y, z;
};

Vec Cross(const Vec& a, const Vec& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Dot(const Vec& a, const Vec& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

double Norm(const Vec& a)
{
    return std::sqrt(Dot(a, a));
}

Vec Normal(const TrackPoint& p)
{
    const double lat = p.latitude * kRadians, lon = p.longitude * kRadians;
    return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}

// A monotone measure of the angle t between two unit vectors, cheap to compare: sin t up to 90°, 2 - sin t
// beyond.
double AngleMeasure(const Vec& p, const Vec& a)
{
    const double s = Norm(Cross(p, a));
    return Dot(p, a) >= 0 ? s : 2 - s;
}

double MeasureToMetres(double m)
{
    const double angle =
        m <= 1 ? std::asin(std::min(1.0, m)) : std::numbers::pi - std::asin(std::max(0.0, 2 - m));
    return angle * kMeanRadius;
}

// The great-circle arc between two points, set up once for the cross-track measure of many.
struct Arc {
    Vec a, b, c, towardB, towardA;
    bool degenerate;

    Arc(const Vec& from, const Vec& to) : a(from), b(to)
    {
        c = Cross(a, b);
        const double n = Norm(c);
        degenerate = n < 1e-15;
        if (!degenerate) {
            c = {c.x / n, c.y / n, c.z / n};
            towardB = Cross(c, a);
            towardA = Cross(b, c);
        }
    }

    // The angle measure of p from the arc (AngleMeasure's scale).
    double Measure(const Vec& p) const
    {
        if (degenerate)
            return AngleMeasure(p, a);
        if (Dot(towardB, p) >= 0 && Dot(towardA, p) >= 0)
            return std::abs(Dot(p, c));
        return std::min(AngleMeasure(p, a), AngleMeasure(p, b));
    }
};

struct Span {
    int a, b;   // kept ends
    int far;    // the point farthest from a-b
    double key; // its distance, never more than the parent span's
};

struct SpanOrder {
    bool operator()(const Span& x, const Span& y) const
    {
        if (x.key != y.key)
            return x.key < y.key;
        return x.a > y.a; // equal distances: the earlier span first, so the result never depends on chance
    }
};

struct Searcher {
    const TrackPoint* points;
    int count;
    std::vector<Vec> normals;
    std::vector<char> forced;
    std::priority_queue<Span, std::vector<Span>, SpanOrder> queue;

    Searcher(const TrackPoint* p, int n, int maxPoints) : points(p), count(n), normals(static_cast<size_t>(n))
    {
        for (int i = 0; i < n; ++i)
            normals[static_cast<size_t>(i)] = Normal(p[i]);
        forced.assign(static_cast<size_t>(n), 0);
        if (n == 0)
            return;
        forced[0] = forced[static_cast<size_t>(n - 1)] = 1;
        // Both ends of every gap stay, so the gap stays out of the distance; when that alone would exceed
        // the limit, the track is taken as one line.
        int ends = n > 1 ? 2 : 1;
        for (int i = 1; i < n; ++i)
            if (StartsSegment(p[i]))
                ends += 2;
        if (ends <= maxPoints)
            for (int i = 1; i < n; ++i)
                if (StartsSegment(p[i]))
                    forced[static_cast<size_t>(i - 1)] = forced[static_cast<size_t>(i)] = 1;
        int last = 0;
        for (int i = 1; i < n; ++i)
            if (forced[static_cast<size_t>(i)]) {
                Push(last, i, std::numeric_limits<double>::infinity());
                last = i;
            }
    }

    int Forced() const { return static_cast<int>(std::count(forced.begin(), forced.end(), 1)); }

    void Push(int a, int b, double parentKey)
    {
        if (b - a < 2)
            return;
        const Arc arc(normals[static_cast<size_t>(a)], normals[static_cast<size_t>(b)]);
        int far = a + 1;
        double best = -1;
        for (int i = a + 1; i < b; ++i) {
            const double m = arc.Measure(normals[static_cast<size_t>(i)]);
            if (m > best) {
                best = m;
                far = i;
            }
        }
        queue.push(Span{a, b, far, std::min(parentKey, MeasureToMetres(best))});
    }

    // Takes points while the next one's distance is above tolerance and fewer than limit are kept.
    // Returns the kept indices.
    std::vector<int> Run(double tolerance, int limit)
    {
        std::vector<std::pair<int, double>> taken; // point, its distance
        int kept = Forced();
        while (!queue.empty() && queue.top().key > tolerance && kept < limit) {
            const Span s = queue.top();
            queue.pop();
            taken.emplace_back(s.far, s.key);
            ++kept;
            Push(s.a, s.far, s.key);
            Push(s.far, s.b, s.key);
        }
        // Stopped by the limit: points as far as the next one would also have to go, so they go together.
        if (!queue.empty() && queue.top().key > tolerance) {
            const double next = queue.top().key;
            std::erase_if(taken, [next](const auto& t) { return t.second <= next; });
        }
        std::vector<int> result;
        for (int i = 0; i < count; ++i)
            if (forced[static_cast<size_t>(i)])
                result.push_back(i);
        for (const auto& t : taken)
            result.push_back(t.first);
        std::sort(result.begin(), result.end());
        return result;
    }

    double Deviation(const std::vector<int>& kept) const
    {
        // Spherical distances with a bound on how far the ellipsoid's may be from them; only the points
        // that could be the farthest on the ellipsoid are measured there.
        struct Candidate {
            int point, a, b;
            double approx, slack;
        };
        std::vector<Candidate> candidates;
        double floor = 0;
        for (size_t k = 0; k + 1 < kept.size(); ++k) {
            const int a = kept[k], b = kept[k + 1];
            if (b - a < 2)
                continue;
            const Arc arc(normals[static_cast<size_t>(a)], normals[static_cast<size_t>(b)]);
            const double length = MeasureToMetres(AngleMeasure(arc.a, arc.b));
            for (int i = a + 1; i < b; ++i) {
                const double d = MeasureToMetres(arc.Measure(normals[static_cast<size_t>(i)]));
                // The sphere's radius is within 0.7 % of the ellipsoid's everywhere; a great circle and a
                // geodesic through the same ends part by far less than 1 % of length² / radius.
                const double slack = 0.02 * d + 0.01 * length * length / kMeanRadius + 0.01;
                floor = std::max(floor, d - slack);
                if (d + slack >= floor)
                    candidates.push_back({i, a, b, d, slack});
            }
        }
        double result = 0;
        for (const Candidate& c : candidates)
            if (c.approx + c.slack >= floor)
                result = std::max(result, GeodesicSegmentDistance(points[c.point], points[c.a], points[c.b]));
        return result;
    }
};

Simplification Finish(Searcher& searcher, std::vector<int> kept)
{
    Simplification result;
    result.maxDeviationM = searcher.Deviation(kept);
    result.kept = std::move(kept);
    return result;
}

} // namespace

double GeodesicSegmentDistance(const TrackPoint& p, const TrackPoint& a, const TrackPoint& b)
{
    const GeographicLib::Geodesic& g = GeographicLib::Geodesic::WGS84();
    double length = 0, azi1 = 0, azi2 = 0;
    g.Inverse(a.latitude, a.longitude, b.latitude, b.longitude, length, azi1, azi2);
    double toA = 0;
    g.Inverse(p.latitude, p.longitude, a.latitude, a.longitude, toA);
    if (length == 0)
        return toA;
    const GeographicLib::GeodesicLine line = g.Line(a.latitude, a.longitude, azi1);
    // Newton's steps along the line: the foot of the perpendicular is where the way to p leaves the line
    // at a right angle; a step moves along by the projection of that way on the line.
    const Arc arc(Normal(a), Normal(b));
    const Vec pn = Normal(p);
    const double along = arc.degenerate ? 0 : std::atan2(Dot(arc.towardB, pn), Dot(arc.a, pn)) * kMeanRadius;
    double s = std::clamp(along, 0.0, length);
    double best = toA;
    for (int step = 0; step < 50; ++step) {
        double lat = 0, lon = 0, aziLine = 0, d = 0, aziToP = 0, unused = 0;
        line.Position(s, lat, lon, aziLine);
        g.Inverse(lat, lon, p.latitude, p.longitude, d, aziToP, unused);
        best = std::min(best, d);
        const double next = std::clamp(s + d * std::cos((aziToP - aziLine) * kRadians), 0.0, length);
        if (std::abs(next - s) < 1e-6)
            break;
        s = next;
    }
    double toB = 0;
    g.Inverse(p.latitude, p.longitude, b.latitude, b.longitude, toB);
    return std::min(best, toB);
}

Simplification SimplifyToError(const TrackPoint* points, int count, double maxErrorM)
{
    // The search measures on the sphere; where the ellipsoid puts a dropped point beyond the error after
    // all, the search is run again a little tighter (a tolerance below 0 keeps every point).
    double tolerance = maxErrorM;
    Simplification result;
    for (int attempt = 0; attempt < 8; ++attempt) {
        Searcher searcher(points, count, std::max(count, 2));
        result = Finish(searcher, searcher.Run(tolerance, std::max(count, 2)));
        if (result.maxDeviationM <= maxErrorM)
            break;
        tolerance = attempt == 6 || tolerance <= 0 ? -1 : tolerance * 0.98 * maxErrorM / result.maxDeviationM;
    }
    return result;
}

Simplification SimplifyToCount(const TrackPoint* points, int count, int maxPoints)
{
    maxPoints = std::max(maxPoints, 2);
    Searcher searcher(points, count, maxPoints);
    return Finish(searcher, searcher.Run(0, maxPoints));
}

void ApplySimplification(Track& track, const std::vector<int>& kept)
{
    ApplySimplification(track, track.points, kept);
}

void ApplySimplification(Track& track, const TrackPoint* source, const std::vector<int>& kept)
{
    // Kept indices ascend, so in place every write lands below every point still to be read.
    int next = 0, from = 0;
    for (int k : kept) {
        TrackPoint p = source[k];
        // A gap among the dropped points is a gap before the next kept one.
        for (int i = from; i < k; ++i)
            if (next > 0 && StartsSegment(source[i]))
                p.received |= TRACK_SEGMENT_START;
        from = k + 1;
        track.points[next++] = p;
    }
    track.pointCount = next;
    RecomputeTrackHeader(track);
}
