/*
 * Charts one track or route from either store against distance: a speed box over a height box,
 * with a caption line that reads out the hovered point. Follow connects the tree's signals to
 * ShowItem and StoreChanged, which only mark the state stale and ask for a repaint. Update runs
 * from paint, from mouse moves and from every getter. It calls Compute, which reads the record
 * under the store's lock, builds the series and may start a worker for heights, and then Layout,
 * which sets the boxes, ticks and marks. The worker's series replaces m_profile only while its
 * request number is still the latest.
 */
#include "ui/profile_pane.h"

#include "app/elevation_tiles.h"
#include "mapview/map_painter.h"
#include "res/strings.h"
#include "store/slots.h"
#include "store/stores.h"
#include "ui/data_tree.h"
#include "ui/dem_setting.h"
#include "ui/height_worker.h"

#include <QAbstractItemModel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

namespace {

const QColor kPlotBackground(255, 255, 255);
const QColor kGrid(225, 225, 225);
const QColor kFrame(128, 128, 128);
const QColor kSpeedLine(0, 70, 200);
const QColor kHeightLine(0, 120, 0);
const QColor kHeightFill(200, 230, 200);
const QColor kHoverLine(90, 90, 90);
const QColor kClipMark(220, 0, 0);

// The speed axis reaches this far above the robust maximum: ordinary peaks stay on the chart, while a
// bad fix (hundreds of km/h on a walk) runs along its top edge.
constexpr double kSpeedHeadroom = 1.5;

// A height axis never spans less than this, so that a flat track does not look like a climb.
constexpr double kMinHeightSpan = 10; // m

QString Res(int id)
{
    return QString::fromUtf8(LoadResString(id));
}

QString Kilometres(double metres)
{
    return QString::number(metres / 1000, 'f', 2) + QLatin1Char(' ') + Res(IDS_PROFILE_KM);
}

// Two NaNs count as equal, so a value unknown on both sides is not taken for a change.
bool SameValue(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Two series without heights that draw alike.
bool SameSeries(const TrackProfile& a, const TrackProfile& b)
{
    // Compares everything that is drawn except heights. When it holds, the heights already read,
    // or still being read, can be kept.
    if (a.points.size() != b.points.size() || a.lengthM != b.lengthM || a.route != b.route)
        return false;
    for (size_t i = 0; i < a.points.size(); ++i) {
        const ProfilePoint& p = a.points[i];
        const ProfilePoint& q = b.points[i];
        if (!SameValue(p.distanceM, q.distanceM) || !SameValue(p.latitude, q.latitude) ||
            !SameValue(p.longitude, q.longitude) || !SameValue(p.speedKmh, q.speedKmh) || p.time != q.time ||
            p.segmentStart != q.segmentStart)
            return false;
    }
    return true;
}

QString TimeText(PackedTime time)
{
    int year, month, day, hour, minute, second;
    DecodePackedTime(time, year, month, day, hour, minute, second);
    return QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
}

// The record an item stands for, looked up without touching the store (the stores' Find operations
// note the slot in the record). The handset's lock is the caller's.
const Track* TrackOf(const CProfilePane::Item& item)
{
    // FindSlot gives a negative index when the key is absent, which becomes null here.
    if (item.handset) {
        const int i = FindSlot(g_handsetStore.tracks, g_handsetStore.nTracks, item.key);
        return i >= 0 ? &g_handsetStore.tracks[i] : nullptr;
    }
    const int i = FindSlot(g_localStore.tracks, g_localStore.nTracks, item.key);
    return i >= 0 ? &g_localStore.tracks[i] : nullptr;
}

const Route* RouteOf(const CProfilePane::Item& item)
{
    if (item.handset) {
        const int i = FindSlot(g_handsetStore.routes, g_handsetStore.nRoutes, item.key);
        return i >= 0 ? &g_handsetStore.routes[i] : nullptr;
    }
    const int i = FindSlot(g_localStore.routes, g_localStore.nRoutes, item.key);
    return i >= 0 ? &g_localStore.routes[i] : nullptr;
}

} // namespace

CProfilePane::CProfilePane(QWidget* parent) : QWidget(parent)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(1, 1);
}

CProfilePane::Item CProfilePane::ItemOf(const CDataTree* tree, const QTreeWidgetItem* row, bool handset)
{
    // A row with no parent, or one under any other root, gives an empty item. A row under a route
    // row maps to that route, keyed by its parent row.
    if (!tree || !row || !row->parent())
        return {};
    const QTreeWidgetItem* parent = row->parent();
    if (parent == tree->TracksRoot())
        return {Kind::Track, handset, CDataTree::KeyOf(row)};
    if (parent == tree->RoutesRoot())
        return {Kind::Route, handset, CDataTree::KeyOf(row)};
    if (parent->parent() == tree->RoutesRoot())
        return {Kind::Route, handset, CDataTree::KeyOf(parent)};
    return {};
}

void CProfilePane::Follow(CDataTree* tree, bool handset)
{
    connect(tree, &QTreeWidget::currentItemChanged, this,
            [this, tree, handset](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
                // No row is current after a rebuild, and the next row becomes current when the row
                // shown goes with its record: neither is the user's choice. Whether the item itself
                // went is for its store to say; a row gone in the other pane leaves this one's be.
                const bool shownRowWent =
                    previous && ItemOf(tree, previous, handset) == m_item && !Exists(m_item);
                if (!current || shownRowWent) {
                    // Only the pane side whose store holds the shown item reacts, so a change in
                    // the other store leaves the chart as it is.
                    if (m_item.handset == handset)
                        StoreChanged();
                    return;
                }
                ShowItem(ItemOf(tree, current, handset));
            });
    // A click on the row already current in one pane brings it back after the other pane's.
    connect(tree, &QTreeWidget::itemClicked, this,
            [this, tree, handset](QTreeWidgetItem* row) { ShowItem(ItemOf(tree, row, handset)); });
    // A rebuild follows a change of the store: the record may have changed or gone.
    connect(tree->model(), &QAbstractItemModel::modelReset, this, [this, handset] {
        if (m_item.kind != Kind::None && m_item.handset == handset)
            StoreChanged();
    });
}

void CProfilePane::ShowItem(const Item& item)
{
    // The same item, already computed, is left alone, so a repeated click does not restart the
    // height job.
    if (item == m_item && m_computed)
        return;
    // Cleared while m_profile is still the old series, so the old strip is repainted and HoverLeft
    // goes out before the item changes.
    SetHover(-1);
    m_item = item;
    m_computed = false;
    m_laidOut = false;
    update();
}

bool CProfilePane::Exists(const Item& item)
{
    // Key 0 stands for no record.
    if (item.kind == Kind::None || item.key == 0)
        return false;
    // A default shared_lock owns nothing. Only the handset store is locked here; the local store
    // is read without a lock.
    std::shared_lock<std::shared_mutex> lock;
    if (item.handset)
        lock = std::shared_lock(g_handsetStoreMutex);
    return item.kind == Kind::Track ? TrackOf(item) != nullptr : RouteOf(item) != nullptr;
}

CProfilePane::Item CProfilePane::Shown()
{
    // Update runs first, so an item gone from its store reads back as empty.
    Update();
    return m_item;
}

void CProfilePane::StoreChanged()
{
    // Looked up when next needed: a rebuild calls this before it has handed out its keys.
    SetHover(-1);
    m_computed = false;
    m_laidOut = false;
    update();
}

void CProfilePane::Update()
{
    // The tiles are looked at on every paint: their choice sends no signal.
    if (!m_computed || (m_item.kind != Kind::None && ActiveDem() != m_dem))
        Compute();
    if (!m_laidOut)
        Layout();
}

void CProfilePane::Compute()
{
    // Layout must follow any recompute, because boxes and ticks depend on the series.
    m_computed = true;
    m_laidOut = false;
    m_name.clear();
    m_message.clear();
    m_speedTopKmh = 0;
    ElevationTiles* dem = m_item.kind != Kind::None ? ActiveDem() : nullptr;

    TrackProfile base;
    bool found = false, same = false;
    std::shared_ptr<const Track> track;
    std::shared_ptr<const Route> route;
    if (m_item.kind != Kind::None && m_item.key != 0) {
        // The handset store is replaced by a synchronisation's worker.
        std::shared_lock<std::shared_mutex> lock;
        if (m_item.handset)
            lock = std::shared_lock(g_handsetStoreMutex);
        if (m_item.kind == Kind::Track) {
            if (const Track* t = TrackOf(m_item)) {
                m_name = NameText(t->name);
                base = BuildTrackProfile(*t);
                // Example: a robust maximum of 10 m/s is 36 km/h, and 1.5 times that is 54 km/h. A
                // raw maximum of 200 km/h then gives an axis top of 54, while a raw maximum of 40
                // gives 40.
                if (const std::optional<double> robust = ComputeTrackStats(*t).maxMps;
                    robust && std::isfinite(*robust))
                    m_speedTopKmh = std::min(base.maxSpeedKmh, kSpeedHeadroom * *robust * 3.6);
                else
                    m_speedTopKmh = base.maxSpeedKmh;
                found = true;
                // The same item, the same tiles and a series that draws alike mean nothing visible
                // changed. The heights in m_profile and any job still running are then kept.
                same = m_item == m_baseItem && dem == m_dem && SameSeries(base, m_base);
                // The copy is taken under the lock, so the worker reads its own record after the
                // lock is released, even if a synchronisation replaces the store meanwhile.
                if (!same && dem)
                    track = std::make_shared<const Track>(*t);
            }
        } else if (const Route* r = RouteOf(m_item)) {
            m_name = NameText(r->name);
            base = BuildRouteProfile(*r);
            found = true;
            same = m_item == m_baseItem && dem == m_dem && SameSeries(base, m_base);
            if (!same && dem)
                route = std::make_shared<const Route>(*r);
        }
    }
    // Gone from its store: the pane clears.
    if (!found)
        m_item = {};

    if (!same) {
        if (m_hover >= 0) {
            m_hover = -1;
            emit HoverLeft();
        }
        // Whatever the worker still reads is for another series.
        if (m_heightsJob)
            m_heightsJob->store(true);
        m_heightsJob.reset();
        m_heightsPending = false;
        // No tiles are recorded for an item that was not found, so the next Update does not
        // recompute only because tiles became active.
        m_dem = found ? dem : nullptr;
        m_baseItem = m_item;
        // m_base keeps the series without heights for the next SameSeries check, while m_profile
        // gets heights later from the worker.
        m_base = base;
        m_profile = std::move(base);
        if (track || route)
            AskHeights(track, route);
    }
    UpdateMessage(found);
}

// Each request gets a new number. A result arriving after a newer request, or after Compute
// dropped this job, is ignored. The worker builds the series from the copies it captured and never
// reads a store.
void CProfilePane::AskHeights(std::shared_ptr<const Track> track, std::shared_ptr<const Route> route)
{
    m_heightsPending = true;
    const int asked = ++m_heightsAsked;
    m_heightsJob = RunHeightJob(
        this, SharedDem(),
        [track, route](const HeightLookup& heights) {
            return track ? BuildTrackProfile(*track, heights) : BuildRouteProfile(*route, heights);
        },
        [this, asked](TrackProfile profile) {
            if (asked != m_heightsAsked)
                return;
            m_heightsJob.reset();
            m_heightsPending = false;
            // The same points as before, heights added: a hovered point stays where it is.
            m_profile = std::move(profile);
            UpdateMessage(true);
            m_laidOut = false;
            update();
        });
}

// The first case that matches wins: not found gives the hint; fewer than 2 points gives "too few";
// nothing drawable with no heights on the way gives "no data". An empty message means the boxes
// are drawn. A series that may still become drawable through its heights gets no message while
// they are read.
void CProfilePane::UpdateMessage(bool found)
{
    m_message.clear();
    const QByteArray name = m_name.toUtf8();
    if (!found)
        m_message = Res(IDS_PROFILE_HINT);
    else if (m_profile.points.size() < 2)
        m_message = QString::fromStdString(FormatResString(IDS_PROFILE_TOO_FEW_POINTS, name.constData()));
    else if (!m_profile.Drawable() && !m_heightsPending)
        m_message = QString::fromStdString(FormatResString(
            m_profile.route ? IDS_PROFILE_NO_ROUTE_DATA : IDS_PROFILE_NO_TRACK_DATA, name.constData()));
}

const TrackProfile& CProfilePane::Profile()
{
    Update();
    return m_profile;
}

QString CProfilePane::Message()
{
    Update();
    return m_message;
}

QRect CProfilePane::SpeedPlotRect()
{
    Update();
    return m_speedRect;
}

QRect CProfilePane::HeightPlotRect()
{
    Update();
    return m_heightRect;
}

const AxisTicks& CProfilePane::SpeedTicks()
{
    Update();
    return m_speedTicks;
}

const AxisTicks& CProfilePane::HeightTicks()
{
    Update();
    return m_heightTicks;
}

const std::vector<int>& CProfilePane::ClipMarks()
{
    Update();
    return m_clipMarks;
}

// With no point hovered, the caption shows the name and length; for example 12340 m reads "12.34"
// followed by the km unit. It stays empty while a message is shown, since the message says it all.
QString CProfilePane::Readout()
{
    Update();
    if (m_hover < 0 || m_hover >= static_cast<int>(m_profile.points.size()))
        return m_message.isEmpty() ? m_name + QStringLiteral("   ") + Kilometres(m_profile.lengthM)
                                   : QString();
    const ProfilePoint& p = m_profile.points[static_cast<size_t>(m_hover)];
    const QString none = Res(IDS_PROFILE_NO_VALUE);
    QStringList parts;
    parts << Res(IDS_PROFILE_DISTANCE) + QLatin1Char(' ') + Kilometres(p.distanceM);
    // Speed and time are shown only for tracks; a route series has neither.
    if (!m_profile.route)
        parts << Res(IDS_PROFILE_SPEED) + QLatin1Char(' ') +
                     (std::isfinite(p.speedKmh)
                          ? QString::number(p.speedKmh, 'f', 1) + QLatin1Char(' ') + Res(IDS_PROFILE_KMH)
                          : none);
    if (m_heightsPending)
        parts << Res(IDS_PROFILE_HEIGHT) + QLatin1Char(' ') + Res(IDS_HEIGHT_PENDING);
    else if (m_profile.HasHeight())
        parts << Res(IDS_PROFILE_HEIGHT) + QLatin1Char(' ') +
                     (std::isfinite(p.heightM)
                          ? QString::number(p.heightM, 'f', 0) + QLatin1Char(' ') + Res(IDS_PROFILE_M)
                          : none);
    if (!m_profile.route)
        parts << Res(IDS_PROFILE_TIME) + QLatin1Char(' ') + (p.time != 0 ? TimeText(p.time) : none);
    return parts.join(QStringLiteral("   "));
}

QString CProfilePane::TickText(double value, double step) const
{
    // Decimals follow the step: 0.1 gives 1 and 0.05 gives 2. The 1e-9 keeps an exact power of
    // ten, such as 0.1, from gaining an extra digit.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    // No "-0" at the origin of an axis.
    if (std::abs(value) < step * 1e-6)
        value = 0;
    return QString::number(value, 'f', std::clamp(decimals, 0, 6));
}

void CProfilePane::Layout()
{
    m_laidOut = true;
    const QFontMetrics fm(font());
    const int line = fm.height();
    m_captionRect = QRect(4, 2, std::max(width() - 8, 1), line);
    m_speedRect = m_heightRect = QRect();
    m_xTicks = m_speedTicks = m_heightTicks = AxisTicks();
    m_clipMarks.clear();
    // With a message no boxes are made, and the rect getters return empty rects.
    if (!m_message.isEmpty())
        return;
    const bool speed = m_profile.HasSpeed();
    // While the heights are read, their box stands empty.
    const bool height = m_profile.HasHeight() || m_heightsPending;
    const int plots = (speed ? 1 : 0) + (height ? 1 : 0);
    const int top = m_captionRect.bottom() + 4;
    const int bottom = this->height() - (line + 4);
    const int titles = plots * (line + 2) + (plots - 1) * 6;
    const int boxHeight = std::max((bottom - top - titles) / std::max(plots, 1), 4);
    const int yTicks = std::max(2, boxHeight / (line + 4) + 1);
    if (speed)
        m_speedTicks = NiceTicks(0, m_speedTopKmh, yTicks);
    // A box kept for pending heights gets no ticks until the heights arrive.
    if (m_profile.HasHeight()) {
        double low = m_profile.minHeightM, high = m_profile.maxHeightM;
        // Example: heights 100 to 104 centre on 102 and are widened to 97 to 107.
        if (high - low < kMinHeightSpan) {
            const double middle = (low + high) / 2;
            low = middle - kMinHeightSpan / 2;
            high = middle + kMinHeightSpan / 2;
        }
        m_heightTicks = NiceTicks(low, high, yTicks);
    }
    // The left margin fits the widest tick label of either axis, so both boxes start at the same
    // x.
    int labels = 0;
    for (const AxisTicks* ticks : {&m_speedTicks, &m_heightTicks})
        if (ticks->values.size() > 0)
            for (double v : ticks->values)
                labels = std::max(labels, fm.horizontalAdvance(TickText(v, ticks->step)));
    const int left = 6 + labels + 4;
    const int right = fm.horizontalAdvance(Res(IDS_PROFILE_KM)) + 10;
    const int boxWidth = std::max(width() - left - right, 4);
    int y = top;
    if (speed) {
        y += line + 2;
        m_speedRect = QRect(left, y, boxWidth, boxHeight);
        y += boxHeight + 6;
    }
    if (height) {
        y += line + 2;
        m_heightRect = QRect(left, y, boxWidth, boxHeight);
    }
    const double lengthKm = m_profile.lengthM / 1000;
    // As many distance ticks as "0000.00"-wide labels with 12 px gaps fit in the box, but at least
    // 2.
    const int xTicks = std::max(2, boxWidth / (fm.horizontalAdvance(QStringLiteral("0000.00")) + 12) + 1);
    m_xTicks = NiceTicks(0, lengthKm, xTicks);
    // The axis ends at the length itself, not at the next round value.
    std::erase_if(m_xTicks.values, [&](double v) { return v > lengthKm * (1 + 1e-9); });

    // One mark over the middle of each run of intervals faster than the axis.
    const std::vector<ProfilePoint>& points = m_profile.points;
    // Tested against the top of the ticked speed axis, not against the raw maximum.
    auto clipped = [&](size_t i) {
        return std::isfinite(points[i].speedKmh) && points[i].speedKmh > m_speedTicks.high;
    };
    // Interval i runs from point i-1 to point i. Adjacent clipped intervals merge into one run
    // with one mark: intervals 3, 4 and 5 give a mark midway between the x of point 2 and the x of
    // point 5.
    for (size_t i = 1; speed && i < points.size(); ++i) {
        if (!clipped(i))
            continue;
        const double from = XOf(points[i - 1].distanceM);
        while (i + 1 < points.size() && clipped(i + 1))
            ++i;
        m_clipMarks.push_back(static_cast<int>(std::lround((from + XOf(points[i].distanceM)) / 2)));
    }
}

// Both boxes share left and width, so either gives the same x; the height box is used only when
// there is no speed box. A zero length or a NaN distance puts the point at the left edge.
double CProfilePane::XOf(double distanceM) const
{
    const QRect& box = m_speedRect.isEmpty() ? m_heightRect : m_speedRect;
    double share = m_profile.lengthM > 0 ? distanceM / m_profile.lengthM : 0;
    if (!std::isfinite(share))
        share = 0;
    return box.left() + share * (box.width() - 1);
}

namespace {

// The axis top maps to the box top and the axis bottom to the last row; a zero span puts every
// value on the last row.
double YOf(const QRect& box, const AxisTicks& ticks, double value)
{
    const double span = ticks.high - ticks.low;
    return box.top() + (span > 0 ? (ticks.high - value) / span : 1) * (box.height() - 1);
}

} // namespace

// Grid lines go first and labels next; the frame goes last, so it lies over the ends of the grid
// lines.
void CProfilePane::DrawAxes(QPainter& painter, const QRect& box, const AxisTicks& ticks,
                            const QString& title) const
{
    const QFontMetrics fm(font());
    painter.fillRect(box, kPlotBackground);
    painter.setPen(kGrid);
    for (double v : ticks.values) {
        const int y = static_cast<int>(std::lround(YOf(box, ticks, v)));
        painter.drawLine(box.left(), y, box.right(), y);
    }
    for (double km : m_xTicks.values) {
        const int x = static_cast<int>(std::lround(XOf(km * 1000)));
        painter.drawLine(x, box.top(), x, box.bottom());
    }
    painter.setPen(palette().color(QPalette::WindowText));
    for (double v : ticks.values) {
        const int y = static_cast<int>(std::lround(YOf(box, ticks, v)));
        const QString text = TickText(v, ticks.step);
        // Labels are right-aligned in the margin, 4 px left of the box and centred on their grid
        // line.
        painter.drawText(QRect(0, y - fm.height() / 2, box.left() - 4, fm.height()),
                         Qt::AlignRight | Qt::AlignVCenter, text);
    }
    painter.drawText(QRect(box.left(), box.top() - fm.height() - 2, box.width(), fm.height()),
                     Qt::AlignLeft | Qt::AlignBottom, title);
    painter.setPen(kFrame);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
}

void CProfilePane::DrawPlots(QPainter& painter) const
{
    const std::vector<ProfilePoint>& points = m_profile.points;
    const size_t n = points.size();
    const QFontMetrics fm(font());

    if (!m_speedRect.isEmpty()) {
        DrawAxes(painter, m_speedRect, m_speedTicks,
                 Res(IDS_PROFILE_SPEED) + QStringLiteral(", ") + Res(IDS_PROFILE_KMH));
        painter.save();
        painter.setClipRect(m_speedRect);
        painter.setPen(QPen(kSpeedLine, 2));
        // Each interval a step over its stretch; a point without a speed breaks the line.
        QPolygonF run;
        // The loop runs to n inclusive so that the last run is flushed after the final point.
        for (size_t i = 1; i <= n; ++i) {
            // Each interval is a flat step at its end point's speed; the polyline joins
            // neighbouring steps with vertical edges.
            if (i < n && std::isfinite(points[i].speedKmh)) {
                // Faster than the axis: along its top edge, under a mark.
                const double y =
                    YOf(m_speedRect, m_speedTicks, std::min(points[i].speedKmh, m_speedTicks.high));
                run << QPointF(XOf(points[i - 1].distanceM), y) << QPointF(XOf(points[i].distanceM), y);
                continue;
            }
            if (!run.isEmpty())
                painter.drawPolyline(run);
            run.clear();
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(kClipMark);
        for (int x : m_clipMarks) {
            const int top = m_speedRect.top() + 1;
            // A red triangle 8 px wide and 6 px high, its tip at the top edge.
            const QPointF mark[3] = {{x - 4.0, top + 6.0}, {x + 4.0, top + 6.0}, {double(x), double(top)}};
            painter.drawPolygon(mark, 3);
        }
        painter.restore();
    }

    if (!m_heightRect.isEmpty()) {
        QString title = Res(IDS_PROFILE_HEIGHT) + QStringLiteral(", ") + Res(IDS_PROFILE_M);
        // While heights are read the title says so; otherwise it notes how many of the n points
        // lack a height.
        if (m_heightsPending)
            title += QLatin1Char(' ') + Res(IDS_HEIGHT_PENDING);
        else if (m_profile.heightMissing > 0)
            title += QStringLiteral(" (") +
                     QString::fromStdString(FormatResString(IDS_PROFILE_HEIGHTS_MISSING,
                                                            m_profile.heightMissing, static_cast<int>(n))) +
                     QLatin1Char(')');
        DrawAxes(painter, m_heightRect, m_heightTicks, title);
        painter.save();
        painter.setClipRect(m_heightRect);
        // Runs of known heights within a segment, filled beneath and then outlined.
        const double base = m_heightRect.bottom();
        QPolygonF run;
        auto flush = [&] {
            if (run.size() >= 2) {
                QPolygonF area = run;
                area << QPointF(run.last().x(), base) << QPointF(run.first().x(), base);
                painter.setPen(Qt::NoPen);
                painter.setBrush(kHeightFill);
                painter.drawPolygon(area);
                painter.setPen(QPen(kHeightLine, 2));
                painter.drawPolyline(run);
            } else if (run.size() == 1) {
                painter.setPen(QPen(kHeightLine, 2));
                painter.drawPoint(run.first());
            }
            run.clear();
        };
        // A segment start or an unknown height closes the current run, so the fill never bridges a
        // gap. A run of one point is drawn as a dot.
        for (size_t i = 0; i < n; ++i) {
            if (points[i].segmentStart || !std::isfinite(points[i].heightM))
                flush();
            if (std::isfinite(points[i].heightM))
                run << QPointF(XOf(points[i].distanceM), YOf(m_heightRect, m_heightTicks, points[i].heightM));
        }
        flush();
        painter.restore();
    }

    // Distance along the bottom of the lower box.
    const QRect& lower = m_heightRect.isEmpty() ? m_speedRect : m_heightRect;
    painter.setPen(palette().color(QPalette::WindowText));
    const int labelTop = lower.bottom() + 2;
    for (double km : m_xTicks.values) {
        const int x = static_cast<int>(std::lround(XOf(km * 1000)));
        const QString text = TickText(km, m_xTicks.step);
        const int w = fm.horizontalAdvance(text);
        painter.drawText(QRect(x - w / 2 - 1, labelTop, w + 2, fm.height()), Qt::AlignCenter, text);
    }
    // The unit sits to the right of the lower box, level with the tick labels.
    painter.drawText(QRect(lower.right() + 6, labelTop, width() - lower.right() - 6, fm.height()),
                     Qt::AlignLeft | Qt::AlignTop, Res(IDS_PROFILE_KM));
}

void CProfilePane::Draw(QPainter& painter)
{
    // Update first, so the layout matches the current size, font and series.
    Update();
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QString caption = Readout();
    if (!caption.isEmpty())
        painter.drawText(m_captionRect, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(font()).elidedText(caption, Qt::ElideRight, m_captionRect.width()));
    if (!m_message.isEmpty()) {
        const QRect area = rect().adjusted(12, m_captionRect.bottom() + 8, -12, -8);
        painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, m_message);
        return;
    }
    DrawPlots(painter);
    // Compute clears the hover whenever the series changes, and the height result keeps the same
    // points, so m_hover indexes m_profile here.
    if (m_hover < 0)
        return;
    const ProfilePoint& p = m_profile.points[static_cast<size_t>(m_hover)];
    const double x = XOf(p.distanceM);
    painter.setPen(QPen(kHoverLine, 1, Qt::DashLine));
    for (const QRect& box : {m_speedRect, m_heightRect})
        if (!box.isEmpty())
            painter.drawLine(QPointF(x, box.top()), QPointF(x, box.bottom()));
    painter.setPen(Qt::NoPen);
    if (!m_speedRect.isEmpty() && std::isfinite(p.speedKmh)) {
        painter.setBrush(kSpeedLine);
        painter.drawEllipse(QPointF(x, YOf(m_speedRect, m_speedTicks, p.speedKmh)), 3.5, 3.5);
    }
    if (!m_heightRect.isEmpty() && std::isfinite(p.heightM)) {
        painter.setBrush(kHeightLine);
        painter.drawEllipse(QPointF(x, YOf(m_heightRect, m_heightTicks, p.heightM)), 3.5, 3.5);
    }
}

void CProfilePane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Draw(painter);
}

void CProfilePane::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The boxes are laid out again on the next Update.
    m_laidOut = false;
}

void CProfilePane::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        m_laidOut = false;
}

// A 14 px strip around the point's x, from the caption down, wide enough for the dashed line and
// both 3.5 px dots. An index out of range gives an empty rect, and an update of an empty rect
// repaints nothing.
QRect CProfilePane::HoverStrip(int point) const
{
    if (point < 0 || point >= static_cast<int>(m_profile.points.size()))
        return QRect();
    const int x = static_cast<int>(std::floor(XOf(m_profile.points[static_cast<size_t>(point)].distanceM)));
    return QRect(x - 6, m_captionRect.bottom(), 14, height());
}

// Repaints the old strip, the new strip and the caption. It emits HoverLeft for -1 and otherwise
// the hovered point's coordinates.
void CProfilePane::SetHover(int point)
{
    if (point == m_hover)
        return;
    update(HoverStrip(m_hover));
    m_hover = point;
    update(HoverStrip(m_hover));
    update(QRect(0, 0, width(), m_captionRect.bottom() + 3));
    if (point < 0) {
        emit HoverLeft();
        return;
    }
    const ProfilePoint& p = m_profile.points[static_cast<size_t>(point)];
    emit PointHovered(p.latitude, p.longitude);
}

void CProfilePane::mouseMoveEvent(QMouseEvent* event)
{
    Update();
    const QRect& box = m_speedRect.isEmpty() ? m_heightRect : m_speedRect;
    if (box.isEmpty() || m_profile.points.empty()) {
        SetHover(-1);
        return;
    }
    // The pointer is clamped into the box, so the margins pick the ends. Example: box left 50,
    // width 401, pointer at 250 gives share 0.5, half the length.
    const int x = std::clamp(static_cast<int>(event->position().x()), box.left(), box.right());
    const double share = box.width() > 1 ? double(x - box.left()) / (box.width() - 1) : 0;
    SetHover(NearestProfilePoint(m_profile, share * m_profile.lengthM));
}

void CProfilePane::mousePressEvent(QMouseEvent* event)
{
    // A click acts only on a hovered point; any other press goes to QWidget.
    if (event->button() == Qt::LeftButton && m_hover >= 0) {
        const ProfilePoint& p = m_profile.points[static_cast<size_t>(m_hover)];
        emit PointClicked(p.latitude, p.longitude);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CProfilePane::leaveEvent(QEvent* event)
{
    // Listeners get HoverLeft when the pointer leaves the pane.
    SetHover(-1);
    QWidget::leaveEvent(event);
}

void CProfilePane::hideEvent(QHideEvent* event)
{
    // Hiding the pane also ends the hover, so no hovered point is left reported after the pane is
    // gone.
    SetHover(-1);
    QWidget::hideEvent(event);
}
