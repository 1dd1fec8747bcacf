#include "ui/molvar_view.h"

#include "app/track_stats.h"
#include "mapview/fit_view.h"
#include "res/strings.h"
#include "store/slots.h"
#include "store/stores.h"
#include "ui/find_point_dlg.h"
#include "ui/local_undo.h"
#include "ui/molvar_app.h"
#include "ui/molvar_doc.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace {

// However small the window gets, this much of the map stays to drag, zoom and read.
constexpr QSize kMinimumMapSize{120, 90};

// Wheel units of one notch.
constexpr int kWheelNotch = 120;

const QString kPreviewPagesKey = QStringLiteral("Settings/PreviewPages");

const QColor kProfileMarkerColour(255, 0, 255);
constexpr int kProfileMarkerRadius = 5;
// The preview of a simplified track: dashed, in a colour the map uses for nothing else.
const QColor kPreviewColour(0xD0, 0x00, 0x90);
constexpr int kPreviewPenWidth = 2;

} // namespace

CMolvarView::CMolvarView(CMolvarDoc& doc, QWidget* parent) : QWidget(parent), m_doc(doc)
{
    // Every paint covers the window itself; nothing is erased first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    setMouseTracking(true);
    setMinimumSize(kMinimumMapSize);
    // A click gives the map the keys; Tab passes it by as before.
    setFocusPolicy(Qt::ClickFocus);
    // The right button opens the map's own menu; nothing is left to the window.
    setContextMenuPolicy(Qt::PreventContextMenu);
}

CMolvarView::~CMolvarView()
{
    // A waypoint still being dragged goes back: only a drop changes the store.
    CancelWaypointDrag();
}

ViewGeometry CMolvarView::Geometry() const
{
    ViewGeometry view = m_geometry;
    view.scaleIndex = m_doc.m_nScaleIndex;
    return view;
}

void CMolvarView::SetGeometry(const ViewGeometry& view)
{
    m_doc.m_nScaleIndex = view.scaleIndex;
    KeepOrigin(view);
    update();
}

void CMolvarView::KeepOrigin(const ViewGeometry& view)
{
    m_geometry.originLon = view.originLon;
    m_geometry.originLat = view.originLat;
    m_geometry.heldCentreLat = view.heldCentreLat;
}

void CMolvarView::CentreOn(double lat, double lon)
{
    ViewGeometry view = Geometry();
    ::CentreOn(view, lat, lon);
    SetGeometry(view);
}

void CMolvarView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The draw pass covers only its square; past it an opaque widget would keep stale pixels.
    const QColor window = palette().color(QPalette::Window);
    for (const QRect& beyond : event->region() - QRegion(0, 0, MAP_GRID_SIZE, MAP_GRID_SIZE))
        painter.fillRect(beyond, window);
    MapDrawOptions options;
    options.view = Geometry();
    options.basemap = m_basemap.get();
    m_painter.Draw(painter, options, event->rect());
    // The first paint with something to draw sets the origin.
    KeepOrigin(options.view);
    // A paint of the whole view follows any change of the stores or ticks: the items may lie elsewhere now.
    if ((QRegion(rect()) - event->region()).isEmpty())
        m_hitStale = true;
    PaintMark(painter);
    if (m_ptShowAfterPaint.x() != NO_DRAG && m_geometry.OriginIsSet()) {
        ShowPosition(m_ptShowAfterPaint);
        m_ptShowAfterPaint.setX(NO_DRAG);
    }
    DrawRuler(painter);
    if (const QRect mark = ProfileMarkerRect(); !mark.isEmpty() && event->rect().intersects(mark)) {
        // Filled, with a dark ring, so that it shows on any basemap and on the track's own line.
        painter.setPen(QPen(Qt::black, 1));
        painter.setBrush(kProfileMarkerColour);
        painter.drawEllipse(mark.center(), kProfileMarkerRadius, kProfileMarkerRadius);
    }
    if (!m_previewTrack.empty()) {
        painter.setPen(QPen(kPreviewColour, kPreviewPenWidth, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(PreviewPolygon());
    }
    if (hasFocus() && m_focusFrame) {
        // Reached with F6: a frame tells where the keys now go. Two pixels wide, as the grid's
        // black lines may run along the edge.
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

QRect CMolvarView::ProfileMarkerRect() const
{
    ViewGeometry view = Geometry();
    if (!m_profileMarker || !view.OriginIsSet())
        return QRect();
    int x = 0, y = 0;
    GeoToView(view, m_profileMarker->first, m_profileMarker->second, &x, &y);
    const int reach = kProfileMarkerRadius + 2;
    return QRect(x - reach, y - reach, 2 * reach + 1, 2 * reach + 1);
}

void CMolvarView::SetProfileMarker(std::optional<std::pair<double, double>> latLon)
{
    if (latLon == m_profileMarker)
        return;
    update(ProfileMarkerRect());
    m_profileMarker = latLon;
    update(ProfileMarkerRect());
}

void CMolvarView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Coming back with its window, the focus shows as it did before.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::MouseFocusReason)
        m_focusFrame = false;
    else if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
        m_focusFrame = true;
    update();
}

void CMolvarView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    // Without the keys, Esc could no longer put a dragged waypoint back.
    CancelWaypointDrag();
    update();
}

void CMolvarView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_geometry.halfWidth = width() * 0.5;
    m_geometry.halfHeight = height() * 0.5;
}

void CMolvarView::mouseMoveEvent(QMouseEvent* event)
{
    m_ptShowAfterPaint.setX(NO_DRAG);
    const QPoint at = event->position().toPoint();
    ShowPosition(at);
    if (m_waypointDrag)
        DragWaypointTo(at);
    else if (event->buttons() == Qt::NoButton)
        HoverAt(at);
    if (m_measuring)
        MoveRulerLabel(at);
    QWidget::mouseMoveEvent(event);
}

void CMolvarView::leaveEvent(QEvent* event)
{
    if (m_measuring)
        MoveRulerLabel(std::nullopt);
    QWidget::leaveEvent(event);
}

void CMolvarView::ShowPosition(QPoint at)
{
    // No readout until the first drawn item has set the origin.
    if (std::fabs(m_geometry.originLon) <= 200.0) {
        double lon = 0.0;
        double lat = 0.0;
        if (PositionAt(at, &lat, &lon)) {
            emit PaneTextChanged(1, lon >= 0 ? QString::asprintf("%.6fE", lon)
                                             : QString::asprintf("%.6fW", -lon));
            emit PaneTextChanged(2, lat >= 0 ? QString::asprintf("%.6fN", lat)
                                             : QString::asprintf("%.6fS", -lat));
        } else {
            // Off the globe: no position to show, and the last one would mislead.
            emit PaneTextChanged(1, QString());
            emit PaneTextChanged(2, QString());
        }
    }
}

bool CMolvarView::PositionAt(QPoint pixel, double* lat, double* lon) const
{
    if (std::fabs(m_geometry.originLon) > 200.0)
        return false;
    ViewToGeo(Geometry(), pixel.x(), pixel.y(), lon, lat);
    return std::fabs(*lon) <= 180.0 && std::fabs(*lat) <= 90.0;
}

void CMolvarView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        // A right click ends the ruler; otherwise it asks what to do here.
        if (m_measuring)
            SetMeasuring(false);
        else
            ShowMapMenu(event->position().toPoint());
        return;
    }
    if (event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        QToolTip::hideText();
        m_hovered.reset();
        // A PC waypoint's circle takes the drag (not while measuring); anywhere else the map does.
        if (!m_measuring && PressOnWaypoint(at)) {
            QWidget::mousePressEvent(event);
            return;
        }
        m_pressItem = ItemAt(at);
        m_ptPress = at;
        // Qt keeps sending the mouse to the widget that took the press until the release.
        setCursor(Qt::PointingHandCursor);
        m_ptDragStart = at;
    }
    QWidget::mousePressEvent(event);
}

void CMolvarView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_waypointDrag) {
        DropWaypoint(event->position().toPoint());
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (event->button() == Qt::LeftButton && m_ptDragStart.x() != NO_DRAG &&
        RulerTakesClick(m_ptDragStart, event->position().toPoint())) {
        m_ptDragStart.setX(NO_DRAG);
        RestoreCursor();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // A click names the item under it; the map redraws as after any press.
        std::optional<MapItemRef> clicked;
        if (m_pressItem &&
            (event->position().toPoint() - m_ptPress).manhattanLength() < QApplication::startDragDistance())
            clicked = m_pressItem;
        m_pressItem.reset();
        if (m_ptDragStart.x() != NO_DRAG) {
            const QPoint at = event->position().toPoint();
            ViewGeometry view = Geometry();
            PanBy(view, at.x() - m_ptDragStart.x(), at.y() - m_ptDragStart.y());
            m_ptDragStart.setX(NO_DRAG);
            RestoreCursor();
            // A click without movement redraws as well.
            SetGeometry(view);
            // The map moved under a resting cursor: its position is another one now. Dragged past
            // the date line, the origin is chosen again by the next paint, which shows it then.
            if (view.OriginIsSet())
                ShowPosition(at);
            else
                m_ptShowAfterPaint = at;
        }
        m_ptDragStart.setX(NO_DRAG);
        if (clicked)
            emit ItemClicked(*clicked);
    }
    QWidget::mouseReleaseEvent(event);
}

void CMolvarView::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();
        return;
    }
    // A turn the other way starts a new notch.
    if ((delta > 0) != (m_wheelPending > 0))
        m_wheelPending = 0;
    m_wheelPending += delta;
    const int notches = m_wheelPending / kWheelNotch;
    m_wheelPending -= notches * kWheelNotch;
    if (notches != 0) {
        const QPoint at = event->position().toPoint();
        ViewGeometry view = Geometry();
        // Forward, away from the user, zooms in: down the table.
        ZoomAbout(view, -notches, at.x(), at.y());
        SetGeometry(view);
        ShowScale();
        ShowPosition(at);
    }
    event->accept();
}

void CMolvarView::keyPressEvent(QKeyEvent* event)
{
    // The Menu key and Shift+F10 open the map's menu, as the right button does.
    const bool menuKey = event->key() == Qt::Key_Menu ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        ShowMapMenuFromKeys();
        return;
    }
    if (event->key() == Qt::Key_Escape && m_measuring) {
        SetMeasuring(false);
        return;
    }
    if (event->key() == Qt::Key_Escape && CancelWaypointDrag())
        return;
    // Modified keys belong to the window's commands; the keypad's plus and minus count as plain.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (modifiers != Qt::NoModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const bool shifted = event->modifiers().testFlag(Qt::ShiftModifier);
    // Shift with an arrow is left to whatever else may want it.
    const bool arrow = !shifted;
    int dx = 0;
    int dy = 0;
    switch (event->key()) {
    case Qt::Key_Plus:
        Zoom(-1);
        ShowPositionUnderCursor();
        return;
    case Qt::Key_Minus:
        Zoom(+1);
        ShowPositionUnderCursor();
        return;
    // An arrow shows what lies that way: the map moves the other.
    case Qt::Key_Left:
        dx = width() / 4;
        break;
    case Qt::Key_Right:
        dx = -(width() / 4);
        break;
    case Qt::Key_Up:
        dy = height() / 4;
        break;
    case Qt::Key_Down:
        dy = -(height() / 4);
        break;
    default:
        break;
    }
    if ((dx == 0 && dy == 0) || !arrow) {
        QWidget::keyPressEvent(event);
        return;
    }
    ViewGeometry view = Geometry();
    // Before anything is drawn there is no map to move.
    if (view.OriginIsSet()) {
        PanBy(view, dx, dy);
        SetGeometry(view);
        ShowPositionUnderCursor();
    }
}

void CMolvarView::ShowPositionUnderCursor()
{
    const QPoint at = mapFromGlobal(QCursor::pos());
    if (rect().contains(at) && m_geometry.OriginIsSet())
        ShowPosition(at);
}

void CMolvarView::Zoom(int delta)
{
    ViewGeometry view = Geometry();
    ZoomBy(view, delta);
    SetGeometry(view);
    ShowScale();
}

void CMolvarView::ShowScale()
{
    emit PaneTextChanged(3, QString::asprintf("1:%d", ScaleDenominator(m_doc.m_nScaleIndex)));
}

void CMolvarView::OnZoomAll()
{
    const GeoExtent extent = TickedItemsExtent();
    if (extent.empty)
        return;
    // Labels run right of and below their points: room for them as the screen draws them.
    const QFontMetrics metrics(MapLabelFont(MapTarget::Screen));
    const std::vector<FitLabel> labels = TickedLabels([&metrics](const char* name) {
        const QString text = NameText(name);
        if (text.isEmpty())
            return LabelBox();
        return LabelBox{2, 0, 2 + metrics.horizontalAdvance(text), metrics.height()};
    });
    ViewGeometry view = Geometry();
    FitView(view, extent, labels);
    SetGeometry(view);
    ShowScale();
}

void CMolvarView::OnZoomIn()
{
    Zoom(-1);
}

void CMolvarView::OnZoomOut()
{
    Zoom(+1);
}

void CMolvarView::OnSearch()
{
    CFindPointDlg dialog(this);
    dialog.exec();
    // Both buttons end the dialog; only a chosen item leaves a position behind.
    if (std::fabs(dialog.m_dLat) < 90.0 && std::fabs(dialog.m_dLon) < 180.0) {
        CentreOn(dialog.m_dLat, dialog.m_dLon);
    }
}

QPrinter& CMolvarView::Printer()
{
    if (!m_printer)
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *m_printer;
}

void CMolvarView::PrintTo(QPagedPaintDevice& device)
{
    QPainter painter(&device);
    if (!painter.isActive())
        return;
    MapDrawOptions options;
    options.target = MapTarget::Paper;
    options.view = Geometry();
    options.fitPage = true;
    options.basemap = m_basemap.get();
    m_painter.DrawPlain(painter, options);
    // Printed before any paint, the page has set the origin the screen goes on from.
    KeepOrigin(options.view);
}

bool CMolvarView::SetBasemap(const BasemapSource& source, BasemapOpenError* error)
{
    // The old source's tiles and late answers go with it.
    m_basemap.reset();
    if (source.kind != BasemapKind::None) {
        m_basemap = CBasemap::Open(source, error);
        if (m_basemap) {
            // Tiles come in off the user-interface thread; each batch asks for one paint.
            connect(m_basemap.get(), &CBasemap::TilesArrived, this, qOverload<>(&QWidget::update));
            connect(m_basemap.get(), &CBasemap::SourceFailed, this, &CMolvarView::BasemapFailed);
        }
    }
    update();
    return m_basemap || source.kind == BasemapKind::None;
}

void CMolvarView::OnPrint()
{
    QPrinter& printer = Printer();
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        PrintTo(printer);
}

void CMolvarView::OnPrintPreview()
{
    QPrinter& printer = Printer();
    QPrintPreviewDialog dialog(&printer, this);
    connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { PrintTo(*p); });
    QPrintPreviewWidget* preview = dialog.findChild<QPrintPreviewWidget*>();
    // One or two pages side by side, as the user last left it.
    if (preview && AppSettings().value(kPreviewPagesKey, 1).toInt() == 2)
        preview->setViewMode(QPrintPreviewWidget::FacingPagesView);
    dialog.exec();
    if (preview)
        AppSettings().setValue(kPreviewPagesKey,
                               preview->viewMode() == QPrintPreviewWidget::SinglePageView ? 1 : 2);
}

void CMolvarView::OnPrintSetup()
{
    QPageSetupDialog dialog(&Printer(), this);
    dialog.exec();
}

// ---- Items under the pointer: hover, click, the mark of the pane's selection ----

namespace {

// The mark: a ring around a waypoint, a wide translucent band over a route or track.
const QColor kMarkColour{255, 128, 0};
constexpr int kMarkRingRadius = 7;
constexpr int kMarkBandWidth = 7;
// Lines are cut this far outside the view, so that the band's ends never show.
constexpr int kMarkMargin = 16;

// The record of an item, or null when its store no longer holds it where the index saw it.
template <typename Store> const Waypoint* WaypointOf(const Store& store, int index)
{
    return index >= 0 && index < store.nWaypoints && index < MAX_WAYPOINTS ? &store.waypoints[index]
                                                                           : nullptr;
}
template <typename Store> const Route* RouteOf(const Store& store, int index)
{
    return index >= 0 && index < store.nRoutes && index < MAX_ROUTES ? &store.routes[index] : nullptr;
}
template <typename Store> const Track* TrackOf(const Store& store, int index)
{
    return index >= 0 && index < store.nTracks && index < MAX_TRACKS ? &store.tracks[index] : nullptr;
}

// The visible flag and key of an item's record, or none when it is not there.
template <typename Store>
std::optional<std::pair<int32_t, uint32_t>> FlagAndKey(const Store& store, MapKind kind, int index)
{
    switch (kind) {
    case MapKind::Waypoint:
        if (const Waypoint* w = WaypointOf(store, index))
            return std::make_pair(w->visible, w->treeItem);
        break;
    case MapKind::Route:
        if (const Route* r = RouteOf(store, index))
            return std::make_pair(r->visible, r->treeItem);
        break;
    case MapKind::Track:
        if (const Track* t = TrackOf(store, index))
            return std::make_pair(t->visible, t->treeItem);
        break;
    }
    return std::nullopt;
}

// Where the record of a key lies now: index if it still holds the key there, else the first that does.
template <typename Store> int IndexOfKey(const Store& store, MapKind kind, uint32_t key, int index)
{
    auto find = [&](const auto* records, int32_t count) {
        if (index >= 0 && index < count && records[index].treeItem == key)
            return index;
        return key == 0 ? -1 : FindSlot(records, count, key);
    };
    switch (kind) {
    case MapKind::Waypoint:
        return find(store.waypoints, std::min<int32_t>(store.nWaypoints, MAX_WAYPOINTS));
    case MapKind::Route:
        return find(store.routes, std::min<int32_t>(store.nRoutes, MAX_ROUTES));
    case MapKind::Track:
        return find(store.tracks, std::min<int32_t>(store.nTracks, MAX_TRACKS));
    }
    return -1;
}

// A segment cut to a rectangle (Liang-Barsky); false when none of it lies inside.
bool ClipSegment(QPointF& a, QPointF& b, const QRectF& area)
{
    double t0 = 0.0, t1 = 1.0;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - area.left(), area.right() - a.x(), a.y() - area.top(),
                         area.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const QPointF from = a;
    if (t0 > 0.0)
        a = from + QPointF(dx * t0, dy * t0);
    if (t1 < 1.0)
        b = from + QPointF(dx * t1, dy * t1);
    return true;
}

quint64 LengthKey(const MapItemRef& item)
{
    return (static_cast<quint64>(item.side) << 40) | (static_cast<quint64>(item.kind) << 32) |
           static_cast<quint32>(item.index);
}

} // namespace

void CMolvarView::EnsureHitIndex() const
{
    const ViewGeometry view = Geometry();
    const ViewGeometry& built = m_hitIndex.View();
    const bool sameView = built.scaleIndex == view.scaleIndex && built.originLon == view.originLon &&
                          built.originLat == view.originLat && m_hitIndex.Width() == width() &&
                          m_hitIndex.Height() == height();
    if (!m_hitStale && m_hitIndex.Built() && sameView)
        return;
    {
        std::shared_lock lock(g_handsetStoreMutex);
        m_hitIndex.Build(g_localStore, &g_handsetStore, view, width(), height());
    }
    m_hitStale = false;
    m_lengths.clear();
}

std::optional<MapItemRef> CMolvarView::ItemAt(QPoint pixel) const
{
    EnsureHitIndex();
    std::optional<MapItemRef> item = m_hitIndex.ItemAt(pixel.x(), pixel.y());
    if (!item)
        return item;
    // A store changed without a repaint yet: an item no longer there, or hidden, is nothing to point at.
    std::shared_lock lock(g_handsetStoreMutex);
    const auto flag = item->side == MapSide::Pc ? FlagAndKey(g_localStore, item->kind, item->index)
                                                : FlagAndKey(g_handsetStore, item->kind, item->index);
    if (!flag || flag->first != 1)
        return std::nullopt;
    return item;
}

double CMolvarView::CachedLength(const MapItemRef& item) const
{
    const quint64 key = LengthKey(item);
    if (auto found = m_lengths.constFind(key); found != m_lengths.constEnd())
        return found.value();
    double length = 0.0;
    std::shared_lock lock(g_handsetStoreMutex);
    if (item.kind == MapKind::Route) {
        const Route* r = item.side == MapSide::Pc ? RouteOf(g_localStore, item.index)
                                                  : RouteOf(g_handsetStore, item.index);
        if (r)
            length = RouteLength(*r);
    } else if (item.kind == MapKind::Track) {
        const Track* t = item.side == MapSide::Pc ? TrackOf(g_localStore, item.index)
                                                  : TrackOf(g_handsetStore, item.index);
        if (t)
            length = TrackLength(*t);
    }
    m_lengths.insert(key, length);
    return length;
}

QString CMolvarView::ItemTipText(const MapItemRef& item) const
{
    const std::string side = LoadResString(item.side == MapSide::Pc ? IDS_SIDE_PC : IDS_SIDE_HANDSET);
    std::string name;
    int points = 0;
    {
        std::shared_lock lock(g_handsetStoreMutex);
        auto read = [&](const auto& store) {
            if (item.kind == MapKind::Waypoint) {
                if (const Waypoint* w = WaypointOf(store, item.index))
                    name = NameText(w->name).toStdString();
            } else if (item.kind == MapKind::Route) {
                if (const Route* r = RouteOf(store, item.index)) {
                    name = NameText(r->name).toStdString();
                    points = std::clamp<int>(r->pointCount, 0, MAX_ROUTE_POINTS);
                }
            } else if (const Track* t = TrackOf(store, item.index)) {
                name = NameText(t->name).toStdString();
                points = std::clamp<int>(t->pointCount, 0, MAX_TRACK_POINTS);
            }
        };
        if (item.side == MapSide::Pc)
            read(g_localStore);
        else
            read(g_handsetStore);
    }
    if (item.kind == MapKind::Waypoint)
        return QString::fromStdString(FormatResString(IDS_TIP_WAYPOINT, side.c_str(), name.c_str()));
    const std::string km = QString::number(CachedLength(item) / 1000.0, 'f', 2).toStdString();
    return QString::fromStdString(FormatResString(item.kind == MapKind::Route ? IDS_TIP_ROUTE : IDS_TIP_TRACK,
                                                  side.c_str(), name.c_str(), points, km.c_str()));
}

void CMolvarView::HoverAt(QPoint at)
{
    const std::optional<MapItemRef> item = ItemAt(at);
    // The same item under the pointer keeps its tip where it is; a point of the same line is the same item.
    const auto same = [](const std::optional<MapItemRef>& a, const std::optional<MapItemRef>& b) {
        return a.has_value() == b.has_value() &&
               (!a || (a->side == b->side && a->kind == b->kind && a->index == b->index));
    };
    if (same(item, m_hovered))
        return;
    m_hovered = item;
    ShowItemTip(at, true);
}

void CMolvarView::ShowItemTip(QPoint at, bool always)
{
    if (!m_hovered) {
        QToolTip::hideText();
        return;
    }
    if (always || !QToolTip::isVisible())
        QToolTip::showText(mapToGlobal(at), ItemTipText(*m_hovered), this);
}

bool CMolvarView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        // The pointer rests again after the tip timed out.
        const QPoint at = static_cast<QHelpEvent*>(event)->pos();
        if (!m_waypointDrag && m_ptDragStart.x() == NO_DRAG) {
            m_hovered = ItemAt(at);
            ShowItemTip(at, false);
        }
        return true;
    }
    case QEvent::Leave:
        m_hovered.reset();
        QToolTip::hideText();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void CMolvarView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !m_waypointDrag) {
        if (const std::optional<MapItemRef> item = ItemAt(event->position().toPoint())) {
            QToolTip::hideText();
            emit ItemDoubleClicked(*item);
            event->accept();
            return;
        }
    }
    QWidget::mouseDoubleClickEvent(event);
}

void CMolvarView::SetMarkedItem(const std::optional<MapItemRef>& item)
{
    std::optional<Mark> mark;
    if (item) {
        std::shared_lock lock(g_handsetStoreMutex);
        const auto flag = item->side == MapSide::Pc ? FlagAndKey(g_localStore, item->kind, item->index)
                                                    : FlagAndKey(g_handsetStore, item->kind, item->index);
        if (flag)
            mark = Mark{item->side, item->kind, flag->second, item->index};
    }
    const bool same = mark.has_value() == m_mark.has_value() &&
                      (!mark || (mark->side == m_mark->side && mark->kind == m_mark->kind &&
                                 mark->key == m_mark->key && mark->index == m_mark->index));
    if (same)
        return;
    // Only where the mark was and where it comes.
    const QRect before = MarkBounds();
    m_mark = mark;
    const QRect after = MarkBounds();
    if (!before.isEmpty())
        update(before);
    if (!after.isEmpty())
        update(after);
}

std::optional<MapItemRef> CMolvarView::MarkedItem() const
{
    if (!m_mark)
        return std::nullopt;
    std::shared_lock lock(g_handsetStoreMutex);
    const int index = m_mark->side == MapSide::Pc
                          ? IndexOfKey(g_localStore, m_mark->kind, m_mark->key, m_mark->index)
                          : IndexOfKey(g_handsetStore, m_mark->kind, m_mark->key, m_mark->index);
    if (index < 0)
        return std::nullopt;
    return MapItemRef{m_mark->side, m_mark->kind, index};
}

std::optional<CMolvarView::MarkShape> CMolvarView::MarkedShape() const
{
    const std::optional<MapItemRef> item = MarkedItem();
    ViewGeometry view = Geometry();
    if (!item || !view.OriginIsSet())
        return std::nullopt;
    view.unitsPerPixel = 1;
    MarkShape shape;
    const QRectF area = QRectF(rect()).adjusted(-kMarkMargin, -kMarkMargin, kMarkMargin, kMarkMargin);
    // The same positions as the draw pass, on the corners of pixels: a circle lies around its point.
    auto polyline = [&](const auto* points, int count) {
        if (count < 2)
            return;
        std::vector<QPointF> projected(static_cast<size_t>(count));
        GeoToViewEach(view, points, count, [&](int j, int x, int y) { projected[j] = QPointF(x, y); });
        QPolygonF run;
        for (int j = 1; j < count; ++j) {
            QPointF a = projected[j - 1], b = projected[j];
            if (!ClipSegment(a, b, area)) {
                if (!run.isEmpty())
                    shape.runs.push_back(std::move(run));
                run = QPolygonF();
                continue;
            }
            if (!run.isEmpty() && run.last() != a) {
                shape.runs.push_back(std::move(run));
                run = QPolygonF();
            }
            if (run.isEmpty())
                run << a;
            run << b;
        }
        if (!run.isEmpty())
            shape.runs.push_back(std::move(run));
    };
    std::shared_lock lock(g_handsetStoreMutex);
    auto fill = [&](const auto& store) {
        switch (item->kind) {
        case MapKind::Waypoint:
            if (const Waypoint* w = WaypointOf(store, item->index); w && w->visible == 1) {
                int x = 0, y = 0;
                GeoToView(view, w->latitude, w->longitude, &x, &y);
                shape.waypoint = true;
                shape.centre = QPointF(x, y);
            }
            break;
        case MapKind::Route:
            if (const Route* r = RouteOf(store, item->index); r && r->visible == 1)
                polyline(r->points, std::clamp<int>(r->pointCount, 0, MAX_ROUTE_POINTS));
            break;
        case MapKind::Track:
            if (const Track* t = TrackOf(store, item->index); t && t->visible == 1)
                polyline(t->points, std::clamp<int>(t->pointCount, 0, MAX_TRACK_POINTS));
            break;
        }
    };
    if (item->side == MapSide::Pc)
        fill(g_localStore);
    else
        fill(g_handsetStore);
    if (!shape.waypoint && shape.runs.empty())
        return std::nullopt;
    return shape;
}

QRect CMolvarView::MarkBounds() const
{
    const std::optional<MarkShape> shape = MarkedShape();
    if (!shape)
        return QRect();
    const int reach = std::max(kMarkRingRadius + 2, kMarkBandWidth / 2 + 2);
    QRectF bounds;
    if (shape->waypoint)
        bounds = QRectF(shape->centre, QSizeF(0, 0));
    for (const QPolygonF& run : shape->runs)
        bounds |= run.boundingRect();
    if (shape->waypoint)
        bounds |= QRectF(shape->centre - QPointF(1, 1), QSizeF(2, 2));
    return bounds.toAlignedRect().adjusted(-reach, -reach, reach, reach) & rect();
}

void CMolvarView::PaintMark(QPainter& painter) const
{
    const std::optional<MarkShape> shape = MarkedShape();
    if (!shape)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    if (shape->waypoint) {
        painter.setPen(QPen(kMarkColour, 2));
        painter.drawEllipse(shape->centre, kMarkRingRadius, kMarkRingRadius);
    }
    QColor band = kMarkColour;
    band.setAlpha(130);
    painter.setPen(QPen(band, kMarkBandWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    for (const QPolygonF& run : shape->runs)
        painter.drawPolyline(run);
    painter.restore();
}

// ---- Dragging a PC waypoint ----

bool CMolvarView::PressOnWaypoint(QPoint at)
{
    const std::optional<MapItemRef> item = ItemAt(at);
    if (!item || item->side != MapSide::Pc || item->kind != MapKind::Waypoint)
        return false;
    m_waypointDrag = WaypointDrag{item->index, g_localStore.waypoints[item->index], at};
    return true;
}

Waypoint* CMolvarView::DraggedRecord() const
{
    if (!m_waypointDrag)
        return nullptr;
    const int index = m_waypointDrag->index;
    if (index < 0 || index >= g_localStore.nWaypoints || index >= MAX_WAYPOINTS)
        return nullptr;
    Waypoint& w = g_localStore.waypoints[index];
    // Anything else that changed the record meanwhile (an undo, say) wins: the drag lets go of it.
    if (w.treeItem != m_waypointDrag->original.treeItem ||
        std::memcmp(w.name, m_waypointDrag->original.name, NAME_SIZE) != 0)
        return nullptr;
    return &w;
}

QRect CMolvarView::WaypointBounds(const Waypoint& w) const
{
    ViewGeometry view = Geometry();
    if (!view.OriginIsSet())
        return QRect();
    view.unitsPerPixel = 1;
    int x = 0, y = 0;
    GeoToView(view, w.latitude, w.longitude, &x, &y);
    const QFontMetrics metrics(MapLabelFont(MapTarget::Screen));
    // The circle, the label right of it and the ring of a mark around it.
    const QRect circle(x - kMarkRingRadius - 2, y - kMarkRingRadius - 2, 2 * kMarkRingRadius + 4,
                       2 * kMarkRingRadius + 4);
    const QRect label(x, y - 2, metrics.horizontalAdvance(NameText(w.name)) + metrics.maxWidth() + 4,
                      metrics.height() + 4);
    return circle | label;
}

void CMolvarView::MoveDraggedTo(QPoint at)
{
    Waypoint* w = DraggedRecord();
    if (!w)
        return;
    const QRect before = WaypointBounds(*w);
    const Waypoint& original = m_waypointDrag->original;
    const int scale = m_doc.m_nScaleIndex;
    // The waypoint moves as far as the pointer did, by the readout's conversion of pixels.
    double lon = original.longitude + PixelsToDegreesUncapped(at.x() - m_waypointDrag->start.x(), scale);
    double lat = original.latitude - PixelsToDegreesUncapped(at.y() - m_waypointDrag->start.y(), scale);
    lat = std::clamp(lat, -90.0, 90.0);
    if (lon > 180.0)
        lon -= 360.0;
    else if (lon < -180.0)
        lon += 360.0;
    lon = std::clamp(lon, -180.0, 180.0);
    w->latitude = lat;
    w->longitude = lon;
    m_hitStale = true;
    update(before);
    update(WaypointBounds(*w));
}

void CMolvarView::DragWaypointTo(QPoint at)
{
    WaypointDrag& drag = *m_waypointDrag;
    if (drag.cancelled)
        return;
    if (!drag.moving) {
        if ((at - drag.start).manhattanLength() < QApplication::startDragDistance())
            return;
        drag.moving = true;
        setCursor(Qt::ClosedHandCursor);
    }
    MoveDraggedTo(at);
}

void CMolvarView::DropWaypoint(QPoint at)
{
    WaypointDrag drag = *m_waypointDrag;
    if (drag.cancelled) {
        m_waypointDrag.reset();
        return;
    }
    if (!drag.moving) {
        // A click on the waypoint: it is selected, and stays where it is.
        m_waypointDrag.reset();
        emit ItemClicked(MapItemRef{MapSide::Pc, MapKind::Waypoint, drag.index});
        return;
    }
    MoveDraggedTo(at);
    Waypoint* w = DraggedRecord();
    m_waypointDrag.reset();
    unsetCursor();
    if (!w)
        return;
    // The store is given back as it was, so that the step records the move and nothing else.
    Waypoint moved = *w;
    *w = drag.original;
    m_hitStale = true;
    if (SamePosition(moved, drag.original)) {
        update(WaypointBounds(*w));
        return;
    }
    const QByteArray name(w->name, static_cast<int>(strnlen(w->name, NAME_SIZE)));
    CLocalEdit edit(StepText(IDS_STEP_MOVE_WAYPOINT, name.constData()));
    moved.index = drag.index;
    // As the edit dialog's change of position: the point's time goes with its old place.
    if (UpdateLocalWaypoint(moved))
        LocalStoreChanged();
}

bool CMolvarView::CancelWaypointDrag()
{
    if (!m_waypointDrag || m_waypointDrag->cancelled)
        return false;
    const bool moving = m_waypointDrag->moving;
    if (Waypoint* w = DraggedRecord(); w && moving) {
        const QRect before = WaypointBounds(*w);
        *w = m_waypointDrag->original;
        update(before);
        update(WaypointBounds(*w));
        m_hitStale = true;
    }
    m_waypointDrag->cancelled = true;
    unsetCursor();
    return true;
}

// ---- The simplify dialog's preview ----

QPolygon CMolvarView::PreviewPolygon() const
{
    ViewGeometry view = Geometry();
    if (!view.OriginIsSet() || m_previewTrack.empty())
        return {};
    QPolygon line(static_cast<int>(m_previewTrack.size()));
    GeoToViewEach(view, m_previewTrack.data(), static_cast<int>(m_previewTrack.size()),
                  [&line](int j, int x, int y) { line.setPoint(j, x, y); });
    return line;
}

QRect CMolvarView::PreviewArea() const
{
    const QPolygon line = PreviewPolygon();
    if (line.isEmpty())
        return {};
    const int pad = kPreviewPenWidth + 1;
    return line.boundingRect().adjusted(-pad, -pad, pad, pad) & rect();
}

void CMolvarView::SetPreviewTrack(std::vector<TrackPoint> points)
{
    const QRect before = PreviewArea();
    m_previewTrack = std::move(points);
    if (!Geometry().OriginIsSet()) {
        update(); // the first paint chooses where the line lies
        return;
    }
    const QRect dirty = before | PreviewArea();
    if (!dirty.isEmpty())
        update(dirty);
}
