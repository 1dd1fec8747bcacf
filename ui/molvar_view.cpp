#include "ui/molvar_view.h"

#include "mapview/fit_view.h"
#include "ui/find_point_dlg.h"
#include "ui/molvar_app.h"
#include "ui/molvar_doc.h"

#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QWheelEvent>
#include <cmath>

namespace {

// However small the window gets, this much of the map stays to drag, zoom and read.
constexpr QSize kMinimumMapSize{120, 90};

// Wheel units of one notch.
constexpr int kWheelNotch = 120;

const QString kPreviewPagesKey = QStringLiteral("Settings/PreviewPages");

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
}

CMolvarView::~CMolvarView() = default;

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
    if (m_ptShowAfterPaint.x() != NO_DRAG && m_geometry.OriginIsSet()) {
        ShowPosition(m_ptShowAfterPaint);
        m_ptShowAfterPaint.setX(NO_DRAG);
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
    ShowPosition(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void CMolvarView::ShowPosition(QPoint at)
{
    // No readout until the first drawn item has set the origin.
    if (std::fabs(m_geometry.originLon) <= 200.0) {
        double lon = 0.0;
        double lat = 0.0;
        ViewToGeo(Geometry(), at.x(), at.y(), &lon, &lat);
        if (std::fabs(lon) <= 180.0 && std::fabs(lat) <= 90.0) {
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

void CMolvarView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Qt keeps sending the mouse to the widget that took the press until the release.
        setCursor(Qt::PointingHandCursor);
        m_ptDragStart = event->position().toPoint();
    }
    QWidget::mousePressEvent(event);
}

void CMolvarView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (m_ptDragStart.x() != NO_DRAG) {
            const QPoint at = event->position().toPoint();
            ViewGeometry view = Geometry();
            PanBy(view, at.x() - m_ptDragStart.x(), at.y() - m_ptDragStart.y());
            unsetCursor();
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
    ViewGeometry view = Geometry();
    FitView(view, extent);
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
