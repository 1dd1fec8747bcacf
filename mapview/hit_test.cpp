#include "mapview/hit_test.h"

#include <algorithm>
#include <cmath>

namespace {

// Pixel centres within this of a segment's centre line touch its stroke or lie within the tolerance of it.
constexpr double kLineReach = HIT_LINE_TOLERANCE + HIT_LINE_WIDTH / 2.0;
// Whole pixels around a shape that a cell must reach to hold a pixel that may hit it.
constexpr int kCellReach = HIT_LINE_TOLERANCE + HIT_LINE_WIDTH / 2 + 1;
// Cells start this small and grow while the entries could pass the cap: a screen full of long
// segments crossing it must not take unbounded memory or time. At the cap the grid holds 8 MB of entries;
// both stores full of short segments take well under a tenth of it.
constexpr int kFirstCellSize = 32;
constexpr size_t kMaxEntries = size_t{2} << 20;

int FloorDiv(long long value, int divisor)
{
    long long q = value / divisor;
    if (value % divisor != 0 && value < 0)
        --q;
    return static_cast<int>(q);
}

// Squared distance from the point (px, py) to the segment a-b, and whether a is the nearer end.
double SegmentDistance2(double px, double py, double ax, double ay, double bx, double by, bool* nearA)
{
    const double vx = bx - ax;
    const double vy = by - ay;
    const double wx = px - ax;
    const double wy = py - ay;
    const double length2 = vx * vx + vy * vy;
    double t = 0.0;
    if (length2 > 0.0)
        t = std::clamp((wx * vx + wy * vy) / length2, 0.0, 1.0);
    const double dx = wx - t * vx;
    const double dy = wy - t * vy;
    const double toB = (px - bx) * (px - bx) + (py - by) * (py - by);
    *nearA = wx * wx + wy * wy <= toB;
    return dx * dx + dy * dy;
}

} // namespace

void MapHitIndex::Clear()
{
    m_built = false;
    m_items.clear();
    m_shapes.clear();
    m_cellStart.clear();
    m_entries.clear();
    m_order = 0;
}

void MapHitIndex::Build(const LocalStore& pc, const HandsetStore* handset, const ViewGeometry& view,
                        int width, int height)
{
    Clear();
    m_view = view;
    m_view.unitsPerPixel = 1;
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_built = true;
    // Projecting with no origin would choose one; nothing has been drawn yet, so nothing is there.
    if (!m_view.OriginIsSet() || m_width == 0 || m_height == 0)
        return;
    ViewGeometry projection = m_view;
    AddStore(pc, MapSide::Pc, projection);
    if (handset)
        AddStore(*handset, MapSide::Handset, projection);
    for (m_cellSize = kFirstCellSize;; m_cellSize *= 2) {
        m_columns = (m_width + m_cellSize - 1) / m_cellSize;
        m_rows = (m_height + m_cellSize - 1) / m_cellSize;
        // One cell holds every shape once, whatever the cap.
        if (m_columns == 1 && m_rows == 1)
            break;
        size_t bound = 0;
        for (const Shape& shape : m_shapes)
            bound += CellBound(shape);
        if (bound <= kMaxEntries)
            break;
    }
    Bin();
}

template <typename Store> void MapHitIndex::AddStore(const Store& store, MapSide side, ViewGeometry& view)
{
    // The draw pass's order: tracks, waypoints, routes.
    for (int i = 0; i < store.nTracks && i < MAX_TRACKS; ++i) {
        const Track& t = store.tracks[i];
        if (t.visible != 1)
            continue;
        m_items.push_back(Item{side, MapKind::Track, i});
        AddPolyline(t.points, std::clamp<int>(t.pointCount, 0, MAX_TRACK_POINTS),
                    static_cast<uint32_t>(m_items.size() - 1), view);
    }
    for (int i = 0; i < store.nWaypoints && i < MAX_WAYPOINTS; ++i) {
        const Waypoint& w = store.waypoints[i];
        if (w.visible != 1)
            continue;
        int x = 0, y = 0;
        GeoToView(view, w.latitude, w.longitude, &x, &y);
        m_items.push_back(Item{side, MapKind::Waypoint, i});
        AddWaypoint(x, y, static_cast<uint32_t>(m_items.size() - 1));
    }
    for (int i = 0; i < store.nRoutes && i < MAX_ROUTES; ++i) {
        const Route& r = store.routes[i];
        if (r.visible != 1)
            continue;
        m_items.push_back(Item{side, MapKind::Route, i});
        AddPolyline(r.points, std::clamp<int>(r.pointCount, 0, MAX_ROUTE_POINTS),
                    static_cast<uint32_t>(m_items.size() - 1), view);
    }
}

template <typename Record>
void MapHitIndex::AddPolyline(const Record* points, int count, uint32_t item, ViewGeometry& view)
{
    // A polyline of fewer than two points leaves nothing on the screen.
    if (count < 2)
        return;
    int lastX = 0, lastY = 0;
    GeoToViewEach(view, points, count, [&](int j, int x, int y) {
        if (j > 0) {
            const int minX = std::min(lastX, x), maxX = std::max(lastX, x);
            const int minY = std::min(lastY, y), maxY = std::max(lastY, y);
            if (maxX >= -kCellReach && minX < m_width + kCellReach && maxY >= -kCellReach &&
                minY < m_height + kCellReach)
                m_shapes.push_back(Shape{lastX, lastY, x, y, item, j - 1, m_order});
            ++m_order;
        }
        lastX = x;
        lastY = y;
    });
}

void MapHitIndex::AddWaypoint(int x, int y, uint32_t item)
{
    if (x >= -kCellReach && x < m_width + kCellReach && y >= -kCellReach && y < m_height + kCellReach)
        m_shapes.push_back(Shape{x, y, x, y, item, -1, m_order});
    ++m_order;
}

size_t MapHitIndex::CellBound(const Shape& s) const
{
    // As CellsOf walks: the box, or per strip along the major axis the span of the minor one.
    const int c = m_cellSize;
    const long long minX = std::min(s.ax, s.bx) - kCellReach, maxX = std::max(s.ax, s.bx) + kCellReach;
    const long long minY = std::min(s.ay, s.by) - kCellReach, maxY = std::max(s.ay, s.by) + kCellReach;
    const long long cols = std::min(FloorDiv(maxX, c), m_columns - 1) - std::max(FloorDiv(minX, c), 0) + 1;
    const long long rows = std::min(FloorDiv(maxY, c), m_rows - 1) - std::max(FloorDiv(minY, c), 0) + 1;
    if (cols <= 0 || rows <= 0)
        return 0;
    const long long box = cols * rows;
    if (box <= 4)
        return static_cast<size_t>(box);
    const double dx = std::fabs(static_cast<double>(s.bx) - s.ax),
                 dy = std::fabs(static_cast<double>(s.by) - s.ay);
    const bool byColumn = dx >= dy;
    const double slope = byColumn ? dy / dx : dx / dy;
    const double span = (c - 1 + 2.0 * kCellReach) * slope + 2.0 * kCellReach;
    const double perStrip = std::floor(span / c) + 2;
    return static_cast<size_t>(
        std::min<double>(static_cast<double>(box), (byColumn ? cols : rows) * perStrip));
}

template <typename Visit> void MapHitIndex::CellsOf(const Shape& s, Visit&& visit) const
{
    const int c = m_cellSize;
    const long long minX = std::min(s.ax, s.bx) - kCellReach, maxX = std::max(s.ax, s.bx) + kCellReach;
    const long long minY = std::min(s.ay, s.by) - kCellReach, maxY = std::max(s.ay, s.by) + kCellReach;
    const int firstCol = std::max(FloorDiv(minX, c), 0), lastCol = std::min(FloorDiv(maxX, c), m_columns - 1);
    const int firstRow = std::max(FloorDiv(minY, c), 0), lastRow = std::min(FloorDiv(maxY, c), m_rows - 1);
    if (firstCol > lastCol || firstRow > lastRow)
        return;
    const long long dx = static_cast<long long>(s.bx) - s.ax;
    const long long dy = static_cast<long long>(s.by) - s.ay;
    // Short shapes take their box; a long one the cells along it, a strip of columns or rows at a time:
    // within one column (widened by the reach) the segment spans only the rows between its ends there.
    if ((lastCol - firstCol + 1) * (lastRow - firstRow + 1) <= 4) {
        for (int row = firstRow; row <= lastRow; ++row)
            for (int col = firstCol; col <= lastCol; ++col)
                visit(row * m_columns + col);
        return;
    }
    const bool byColumn = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
    const int first = byColumn ? firstCol : firstRow;
    const int last = byColumn ? lastCol : lastRow;
    // Along the major axis u, the minor axis v = v0 + (u - u0) * slope.
    const double u0 = byColumn ? s.ax : s.ay;
    const double v0 = byColumn ? s.ay : s.ax;
    const double slope = byColumn ? static_cast<double>(dy) / static_cast<double>(dx)
                                  : static_cast<double>(dx) / static_cast<double>(dy);
    const double uMin = byColumn ? std::min(s.ax, s.bx) : std::min(s.ay, s.by);
    const double uMax = byColumn ? std::max(s.ax, s.bx) : std::max(s.ay, s.by);
    const int minorCount = byColumn ? m_rows : m_columns;
    for (int strip = first; strip <= last; ++strip) {
        const double from = std::max(uMin, static_cast<double>(strip) * c - kCellReach);
        const double to = std::min(uMax, static_cast<double>(strip) * c + c - 1 + kCellReach);
        if (from > to)
            continue;
        const double vFrom = v0 + (from - u0) * slope;
        const double vTo = v0 + (to - u0) * slope;
        const double vLow = std::min(vFrom, vTo) - kCellReach, vHigh = std::max(vFrom, vTo) + kCellReach;
        const int low = std::max(static_cast<int>(std::floor(vLow / c)), 0);
        const int high = std::min(static_cast<int>(std::floor(vHigh / c)), minorCount - 1);
        for (int minor = low; minor <= high; ++minor)
            visit(byColumn ? minor * m_columns + strip : strip * m_columns + minor);
    }
}

void MapHitIndex::Bin()
{
    const size_t cells = static_cast<size_t>(m_columns) * m_rows;
    m_cellStart.assign(cells + 1, 0);
    size_t total = 0;
    for (const Shape& s : m_shapes) {
        CellsOf(s, [&](int cell) {
            ++m_cellStart[cell + 1];
            ++total;
        });
    }
    for (size_t i = 0; i < cells; ++i)
        m_cellStart[i + 1] += m_cellStart[i];
    m_entries.resize(total);
    std::vector<uint32_t> fill(m_cellStart.begin(), m_cellStart.end() - 1);
    for (uint32_t i = 0; i < m_shapes.size(); ++i)
        CellsOf(m_shapes[i], [&](int cell) { m_entries[fill[cell]++] = i; });
}

std::optional<MapItemRef> MapHitIndex::ItemAt(int x, int y) const
{
    if (!m_built || m_shapes.empty() || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return std::nullopt;
    const int cell = (y / m_cellSize) * m_columns + x / m_cellSize;
    const double px = x + 0.5, py = y + 0.5;
    constexpr int kCircleReach2 = (2 * HIT_CIRCLE_RADIUS) * (2 * HIT_CIRCLE_RADIUS);
    const Shape* waypoint = nullptr;
    const Shape* line = nullptr;
    double lineDistance2 = 0.0;
    bool lineNearA = true;
    for (uint32_t e = m_cellStart[cell]; e < m_cellStart[cell + 1]; ++e) {
        const Shape& s = m_shapes[m_entries[e]];
        if (s.point < 0) {
            // In half pixels: the pixel's centre against the circle's radius around the projected point.
            const long long hx = 2LL * (x - s.ax) + 1, hy = 2LL * (y - s.ay) + 1;
            if (hx * hx + hy * hy <= kCircleReach2 && (!waypoint || s.order > waypoint->order))
                waypoint = &s;
            continue;
        }
        if (waypoint)
            continue;
        bool nearA = true;
        const double d2 = SegmentDistance2(px, py, s.ax, s.ay, s.bx, s.by, &nearA);
        if (d2 > kLineReach * kLineReach)
            continue;
        if (!line || d2 < lineDistance2 || (d2 == lineDistance2 && s.order > line->order)) {
            line = &s;
            lineDistance2 = d2;
            lineNearA = nearA;
        }
    }
    const Shape* hit = waypoint ? waypoint : line;
    if (!hit)
        return std::nullopt;
    const Item& item = m_items[hit->item];
    MapItemRef ref{item.side, item.kind, item.index};
    if (hit->point >= 0)
        ref.point = lineNearA ? hit->point : hit->point + 1;
    return ref;
}

MapHitIndex::Figures MapHitIndex::Measure() const
{
    Figures f;
    for (const Shape& s : m_shapes)
        (s.point < 0 ? f.waypoints : f.segments)++;
    f.entries = m_entries.size();
    f.cellSize = m_cellSize;
    return f;
}
