#include "mapview/map_painter.h"

#include "mapview/basemap.h"

#include "store/cp1251.h"
#include "store/stores.h"

#include <QFontMetrics>
#include <QLine>
#include <QPaintDevice>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace {

constexpr int kTwipsPerPixel = 20;
constexpr int kLabelPad = 8;
// Labels are rendered once per name; a store holds at most 10000 names, so this only guards memory.
constexpr size_t kMaxCachedLabels = 20000;
constexpr int kCircleSlots = 8192; // power of two above twice a track's vertices

// Pens, radius and text placement of one pass.
struct PassStyle {
    bool paper = false;
    QPen marker;
    QPen line;
    QPen text{Qt::black};
    int radius = 3;
    int ascent = 0;
    // Paper positions are scaled by this to fit the page; sizes are not.
    double fit = 1.0;

    QPoint Map(int x, int y) const
    {
        if (!paper)
            return QPoint(x, y);
        if (fit == 1.0)
            return QPoint(x, -y);
        return QPoint(projection_detail::TruncateToInt(std::round(x * fit)),
                      projection_detail::TruncateToInt(std::round(-y * fit)));
    }
};

// With fitPage, places the view's whole area on the page: the painter moves to where the scaled area
// starts and clips to it, and the factor for the positions is returned.
double FitViewOnPage(QPainter& painter, const ViewGeometry& view, double unitsX, double unitsY)
{
    const QPaintDevice* device = painter.device();
    const double areaWidth = 2.0 * view.halfWidth * kTwipsPerPixel;
    const double areaHeight = 2.0 * view.halfHeight * kTwipsPerPixel;
    if (areaWidth <= 0 || areaHeight <= 0)
        return 1.0;
    const double fit =
        std::min(device->width() / (areaWidth * unitsX), device->height() / (areaHeight * unitsY));
    painter.translate((device->width() - areaWidth * unitsX * fit) / 2,
                      (device->height() - areaHeight * unitsY * fit) / 2);
    painter.scale(unitsX, unitsY);
    painter.setClipRect(QRectF(0, 0, areaWidth * fit, areaHeight * fit));
    return fit;
}

// Sets up the painter for a pass and returns its pens; on paper the painter is scaled to twips.
PassStyle BeginPass(QPainter& painter, MapDrawOptions& options)
{
    PassStyle style;
    style.paper = options.target == MapTarget::Paper;
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, false);
    if (style.paper) {
        // Twips, y up: GeoToView yields y values that grow upwards, Map() turns them down again.
        const QPaintDevice* device = painter.device();
        const double unitsX = device->logicalDpiX() / 1440.0;
        const double unitsY = device->logicalDpiY() / 1440.0;
        if (options.fitPage)
            style.fit = FitViewOnPage(painter, options.view, unitsX, unitsY);
        else
            painter.scale(unitsX, unitsY);
        painter.setBackground(QBrush(Qt::white));
        style.marker = QPen(QColor(255, 0, 0), 10);
        style.line = QPen(QColor(0, 0, 0), 40);
        options.view.unitsPerPixel = kTwipsPerPixel;
    } else {
        painter.setBackground(QBrush(kMapBackground));
        style.marker = QPen(QColor(255, 0, 0), 1);
        style.line = QPen(QColor(0, 0, 255), 2);
        options.view.unitsPerPixel = 1;
    }
    // Square ends are stroked without curves, which keeps thousands of short segments cheap.
    style.line.setCapStyle(Qt::SquareCap);
    style.radius = 3 * options.view.unitsPerPixel;
    // The opaque background is for labels only: Qt would also apply it to the circles' outlines.
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.setBrush(QBrush(Qt::white));
    const QFont font = MapLabelFont(options.target);
    painter.setFont(font);
    style.ascent = QFontMetrics(font).ascent();
    return style;
}

// The grid of the square; it stays with the window, not with the map.
void DrawGrid(QPainter& painter)
{
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(0, 0, MAP_GRID_SIZE - 1, MAP_GRID_SIZE - 1));
    for (int i = 0; i < MAP_GRID_SIZE * 0.025; ++i) {
        const int x = static_cast<int>(i * 40.0);
        painter.drawLine(x, 0, x, MAP_GRID_SIZE - 1);
    }
    for (int i = 0; i < MAP_GRID_SIZE * 0.025; ++i) {
        const int y = static_cast<int>(i * 40.0);
        painter.drawLine(0, y, MAP_GRID_SIZE - 1, y);
    }
    painter.setBrush(QBrush(Qt::white));
}

// The pale blue square and its grid.
void DrawBackground(QPainter& painter)
{
    painter.fillRect(QRect(0, 0, MAP_GRID_SIZE, MAP_GRID_SIZE), kMapBackground);
    DrawGrid(painter);
}

// Walks the six collections in drawing order and hands each drawn record, already projected, to
// the sink. Counts are read again before every record; a point count is kept within its array.
template <typename Sink> class StoreWalker {
  public:
    StoreWalker(MapDrawOptions& options, const PassStyle& style, Sink& sink)
        : m_options(options), m_style(style), m_sink(sink)
    {
    }

    // storeNumber numbers the waypoint slots of the two stores apart.
    template <typename Store> void Walk(Store& store, int storeNumber)
    {
        Polylines(store.tracks, store.nTracks, MAX_TRACKS, MAX_TRACK_POINTS);
        Waypoints(store.waypoints, store.nWaypoints, storeNumber * MAX_WAYPOINTS);
        Polylines(store.routes, store.nRoutes, MAX_ROUTES, MAX_ROUTE_POINTS);
    }

  private:
    bool Shown(int32_t visible) const { return m_options.everyRecord || visible == 1; }

    QPoint Project(double lat, double lon)
    {
        int x = 0;
        int y = 0;
        GeoToView(m_options.view, lat, lon, &x, &y);
        return m_style.Map(x, y);
    }

    template <typename Record>
    void Polylines(const Record* records, const int32_t& count, int capacity, int maxPoints)
    {
        for (int i = 0; i < count && i < capacity; ++i) {
            const Record& r = records[i];
            if (!Shown(r.visible))
                continue;
            const int n = std::clamp<int>(r.pointCount, 0, maxPoints);
            // Vertex 0 is projected even without points: it may choose the origin.
            const int projected = std::max(n, 1);
            GeoToViewEach(m_options.view, r.points, projected,
                          [this](int j, int x, int y) { m_points[j] = m_style.Map(x, y); });
            m_sink.Polyline(m_points, n);
        }
    }

    void Waypoints(const Waypoint* records, const int32_t& count, int firstSlot)
    {
        for (int i = 0; i < count && i < MAX_WAYPOINTS; ++i) {
            const Waypoint& w = records[i];
            if (Shown(w.visible))
                m_sink.Waypoint(Project(w.latitude, w.longitude), w.name, firstSlot + i);
        }
    }

    // Not const: the first position drawn may set the origin of options.view.
    MapDrawOptions& m_options;
    const PassStyle& m_style;
    Sink& m_sink;
    QPoint m_points[MAX_TRACK_POINTS];
};

template <typename Sink> void WalkAll(MapDrawOptions& options, const PassStyle& style, Sink& sink)
{
    auto walker = std::make_unique<StoreWalker<Sink>>(options, style, sink);
    walker->Walk(g_localStore, 0);
    if (options.includeHandset) {
        // A synchronisation may be publishing into the handset store from its worker.
        std::shared_lock lock(g_handsetStoreMutex);
        walker->Walk(g_handsetStore, 1);
    }
}

// Projects and draws nothing: lets the first drawn position choose the origin before anything is painted.
struct NullSink {
    void Polyline(const QPoint*, int) {}
    void Waypoint(QPoint, const char*, int) {}
};

// The area of the view in the painter's coordinates of the pass: pixels on screen, scaled twips on paper.
QRectF ViewArea(const MapDrawOptions& options, const PassStyle& style)
{
    const double units = style.paper ? kTwipsPerPixel * style.fit : 1.0;
    return QRectF(0, 0, 2.0 * options.view.halfWidth * units, 2.0 * options.view.halfHeight * units);
}

// The basemap in place of the pale square, the grid over it on screen. The origin is settled first, as
// the walk would settle it, because the basemap is painted before anything projects.
void DrawUnderlay(QPainter& painter, MapDrawOptions& options, const PassStyle& style)
{
    if (!options.view.OriginIsSet()) {
        NullSink none;
        WalkAll(options, style, none);
    }
    if (!options.basemap->Draw(painter, options.view, ViewArea(options, style)) && !style.paper)
        painter.fillRect(QRect(0, 0, MAP_GRID_SIZE, MAP_GRID_SIZE), kMapBackground);
    if (!style.paper)
        DrawGrid(painter);
}

struct PlainSink {
    QPainter& painter;
    const PassStyle& style;

    void Polyline(const QPoint* v, int n)
    {
        painter.setPen(style.line);
        for (int j = 1; j < n; ++j) {
            painter.setPen(style.marker);
            painter.drawEllipse(CircleBox(v[j - 1], style.radius));
            painter.setPen(style.line);
            painter.drawLine(v[j - 1], v[j]);
        }
    }

    void Waypoint(QPoint at, const char* name, int)
    {
        painter.setPen(style.marker);
        painter.drawEllipse(CircleBox(at, style.radius));
        const QString text = NameText(name);
        if (!text.isEmpty()) {
            painter.setPen(style.text);
            painter.setBackgroundMode(Qt::OpaqueMode);
            painter.drawText(at + QPoint(2, style.ascent), text);
            painter.setBackgroundMode(Qt::TransparentMode);
        }
    }
};

// The non-transparent part of an image and whether all of it is opaque.
QRect OpaqueBounds(const QImage& image, bool* fullyOpaque)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(row[x]) != 0)
                bounds |= QRect(x, y, 1, 1);
    }
    *fullyOpaque = true;
    for (int y = bounds.top(); y <= bounds.bottom() && *fullyOpaque; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = bounds.left(); x <= bounds.right(); ++x)
            if (qAlpha(row[x]) != 255) {
                *fullyOpaque = false;
                break;
            }
    }
    return bounds;
}

} // namespace

QString NameText(const char* name, int length)
{
    return QString::fromStdString(Cp1251FieldToUtf8(name, length));
}

struct CMapPainter::FastSink {
    CMapPainter& owner;
    QPainter& painter;

    void Polyline(const QPoint* v, int n) { owner.FastPolyline(painter, v, n); }
    void Waypoint(QPoint at, const char* name, int slot) { owner.FastWaypoint(painter, at, name, slot); }
};

QFont MapLabelFont(MapTarget target)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(target == MapTarget::Paper ? MAP_LABEL_PIXELS * kTwipsPerPixel : MAP_LABEL_PIXELS);
    // Aliased text stays identical wherever it is drawn, so a label can be rendered once and reused.
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

void CMapPainter::SettleOrigin(MapDrawOptions& options)
{
    if (options.view.OriginIsSet())
        return;
    PassStyle style;
    NullSink none;
    WalkAll(options, style, none);
}

void CMapPainter::DrawPlain(QPainter& painter, MapDrawOptions& options)
{
    painter.save();
    const PassStyle style = BeginPass(painter, options);
    if (options.basemap)
        DrawUnderlay(painter, options, style);
    else if (!style.paper)
        DrawBackground(painter);
    PlainSink sink{painter, style};
    WalkAll(options, style, sink);
    if (options.basemap)
        options.basemap->DrawAttribution(painter, ViewArea(options, style));
    painter.restore();
}

void CMapPainter::Draw(QPainter& painter, MapDrawOptions& options, const QRect& clip)
{
    // Prepared images are made for one device pixel per pixel.
    if (options.target == MapTarget::Paper || painter.device()->devicePixelRatio() != 1.0) {
        DrawPlain(painter, options);
        return;
    }
    painter.save();
    const PassStyle style = BeginPass(painter, options);
    if (options.basemap)
        DrawUnderlay(painter, options, style);
    else
        DrawBackground(painter);
    PrepareStamps();
    m_cullRect = clip;
    painter.setPen(style.line);
    FastSink sink{*this, painter};
    WalkAll(options, style, sink);
    if (options.basemap)
        options.basemap->DrawAttribution(painter, ViewArea(options, style));
    painter.restore();
}

void CMapPainter::PrepareStamps()
{
    if (!m_circleStamp.isNull())
        return;
    // The circle exactly as the straightforward pass draws it, on a transparent ground.
    const int half = 5;
    QImage image(2 * half + 1, 2 * half + 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(QColor(255, 0, 0), 1));
        p.setBrush(QBrush(Qt::white));
        p.drawEllipse(CircleBox(QPoint(half, half), 3));
    }
    bool opaque = false;
    const QRect bounds = OpaqueBounds(image, &opaque);
    m_circleStamp = image.copy(bounds);
    m_circleOffset = bounds.topLeft() - QPoint(half, half);
    m_circleRect = QRect(m_circleOffset, bounds.size());
    m_labelSlots.assign(2 * MAX_WAYPOINTS, LabelSlot{});
    m_slotStamp.assign(kCircleSlots, 0);
    m_slotKey.assign(kCircleSlots, 0);
}

const CMapPainter::Label& CMapPainter::LabelFor(const char* name)
{
    std::string key(name, strnlen(name, NAME_SIZE));
    auto found = m_labels.find(key);
    if (found != m_labels.end())
        return found->second;
    if (m_labels.size() >= kMaxCachedLabels) {
        m_labels.clear();
        m_labelSlots.assign(m_labelSlots.size(), LabelSlot{});
    }

    // The label exactly as the straightforward pass writes it, on a transparent ground.
    const QString text = NameText(name);
    const QFont font = MapLabelFont(MapTarget::Screen);
    const QFontMetrics metrics(font);
    QImage image(metrics.horizontalAdvance(text) + metrics.maxWidth() + 2 * kLabelPad,
                 metrics.height() + 2 * kLabelPad, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setRenderHint(QPainter::TextAntialiasing, false);
        p.setFont(font);
        p.setPen(QPen(Qt::black));
        p.setBackgroundMode(Qt::OpaqueMode);
        p.setBackground(QBrush(kMapBackground));
        p.drawText(QPoint(kLabelPad, kLabelPad + metrics.ascent()), text);
    }
    bool opaque = false;
    const QRect bounds = OpaqueBounds(image, &opaque);
    Label label;
    if (!bounds.isEmpty()) {
        label.image = image.copy(bounds);
        // A wholly opaque label is copied rather than blended, which is much faster.
        if (opaque)
            label.image = label.image.convertToFormat(QImage::Format_RGB32);
        label.rect = QRect(QPoint(2, 0) + bounds.topLeft() - QPoint(kLabelPad, kLabelPad), bounds.size());
    }
    return m_labels.emplace(std::move(key), std::move(label)).first->second;
}

void CMapPainter::FastPolyline(QPainter& painter, const QPoint* v, int n)
{
    if (n < 2)
        return;
    // Segments are at most 2 pixels wide: a margin of 2 keeps every painted pixel inside the test.
    const QRect lineCull = m_cullRect.adjusted(-2, -2, 2, 2);

    // The draw order of the straightforward pass is C0 S1 C1 S2 ... C(n-2) S(n-1).
    m_ops.clear();
    for (int j = 1; j < n; ++j) {
        const QPoint a = v[j - 1];
        const QPoint b = v[j];
        // A vertex on the pixel of the next: its circle and the empty segment are repainted by
        // the next circle. The last segment has no circle after it and stays.
        if (a == b && j < n - 1)
            continue;
        if (m_circleRect.translated(a).intersects(m_cullRect))
            m_ops.push_back(Op{true, false, a, a});
        if (std::min(a.x(), b.x()) <= lineCull.right() && std::max(a.x(), b.x()) >= lineCull.left() &&
            std::min(a.y(), b.y()) <= lineCull.bottom() && std::max(a.y(), b.y()) >= lineCull.top())
            m_ops.push_back(Op{false, false, a, b});
    }

    // A circle that a later circle of this polyline repaints on the same spot adds nothing.
    if (++m_generation == 0) {
        std::fill(m_slotStamp.begin(), m_slotStamp.end(), 0);
        m_generation = 1;
    }
    for (auto op = m_ops.rbegin(); op != m_ops.rend(); ++op) {
        if (!op->circle)
            continue;
        const uint64_t key = (static_cast<uint64_t>(static_cast<uint32_t>(op->a.x())) << 32) |
                             static_cast<uint32_t>(op->a.y());
        size_t slot = (key * 0x9E3779B97F4A7C15ull) >> 51; // top 13 bits: 8192 slots
        bool seen = false;
        while (m_slotStamp[slot] == m_generation) {
            if (m_slotKey[slot] == key) {
                seen = true;
                break;
            }
            slot = (slot + 1) & (kCircleSlots - 1);
        }
        if (seen) {
            op->dropped = true;
        } else {
            m_slotStamp[slot] = m_generation;
            m_slotKey[slot] = key;
        }
    }

    // Segments between two circles go to the painter in one call.
    m_lines.clear();
    for (const Op& op : m_ops) {
        if (!op.circle) {
            m_lines.emplace_back(op.a, op.b);
            continue;
        }
        if (op.dropped)
            continue;
        if (!m_lines.empty()) {
            painter.drawLines(m_lines.data(), static_cast<int>(m_lines.size()));
            m_lines.clear();
        }
        painter.drawImage(op.a + m_circleOffset, m_circleStamp);
    }
    if (!m_lines.empty())
        painter.drawLines(m_lines.data(), static_cast<int>(m_lines.size()));
}

void CMapPainter::FastWaypoint(QPainter& painter, QPoint at, const char* name, int slot)
{
    if (m_circleRect.translated(at).intersects(m_cullRect))
        painter.drawImage(at + m_circleOffset, m_circleStamp);
    if (name[0] == 0)
        return;
    // Most paints show the same names in the same slots: a byte compare instead of a look-up.
    LabelSlot& cached = m_labelSlots[slot];
    if (!cached.label || std::memcmp(cached.name, name, NAME_SIZE) != 0) {
        cached.label = &LabelFor(name);
        std::memcpy(cached.name, name, NAME_SIZE);
    }
    const Label& label = *cached.label;
    if (!label.rect.isEmpty() && label.rect.translated(at).intersects(m_cullRect))
        painter.drawImage(at + label.rect.topLeft(), label.image);
}
