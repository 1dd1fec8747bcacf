// The ruler: points clicked on the map, their line, and the figures beside the cursor. All of it is
// drawn on screen only, over the map, and repainted box by box, never as the whole map.
#include "ui/molvar_view.h"

#include "res/strings.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>

namespace {

const QColor kRulerLine{200, 0, 0};
const QColor kRulerLabelFill{255, 255, 225};
constexpr int kRulerLineWidth = 2;
constexpr int kRulerMarkerHalf = 2; // the vertex marker is a 5 x 5 square
// Room around the line and markers that a repaint must cover.
constexpr int kRulerPad = kRulerMarkerHalf + kRulerLineWidth;
// The line is repainted in boxes of at most this many pixels along it.
constexpr int kRulerBandStep = 16;
// The figures sit this far right of and below the cursor, clear of its arrow.
constexpr int kRulerLabelOffset = 16;

QFont RulerFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    return font;
}

// Clips the segment a-b to box (Liang-Barsky); false when none of it lies inside. Points may lie
// far outside any window, so nothing is drawn or repainted from unclipped coordinates.
bool ClipSegment(QPointF& a, QPointF& b, const QRectF& box)
{
    double t0 = 0, t1 = 1;
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - box.left(), box.right() - a.x(), a.y() - box.top(), box.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const QPointF start = a;
    a = start + QPointF(dx, dy) * t0;
    b = start + QPointF(dx, dy) * t1;
    return true;
}

} // namespace

void CMolvarView::SetMeasuring(bool on)
{
    if (on == m_measuring)
        return;
    if (on) {
        m_measuring = true;
        m_ruler.Clear();
        // Esc must reach the map, wherever the command came from. The ruler is a tool of the
        // mouse: the map takes the keys as from a click, without the keyboard's frame.
        if (!hasFocus())
            setFocus(Qt::MouseFocusReason);
        ShowRulerFigures();
        const QPoint cursor = mapFromGlobal(QCursor::pos());
        MoveRulerLabel(underMouse() && rect().contains(cursor) ? std::optional<QPoint>(cursor)
                                                               : std::nullopt);
    } else {
        QRegion gone = RulerLineRegion(0);
        gone += m_rulerLabel;
        m_measuring = false;
        m_ruler.Clear();
        m_rulerLabel = QRect();
        update(gone);
        emit PaneTextChanged(0, QString::fromUtf8(LoadResString(IDS_IDLE_MESSAGE)));
    }
    RestoreCursor();
    emit MeasuringChanged(on);
}

void CMolvarView::RestoreCursor()
{
    if (m_ptDragStart.x() != NO_DRAG)
        setCursor(Qt::PointingHandCursor);
    else if (m_measuring)
        setCursor(Qt::CrossCursor);
    else
        unsetCursor();
}

bool CMolvarView::RulerTakesClick(QPoint pressed, QPoint released)
{
    // A press and release that moved was a drag: it pans, as ever.
    if (!m_measuring || (released - pressed).manhattanLength() >= QApplication::startDragDistance())
        return false;
    AddRulerPoint(pressed);
    return true;
}

void CMolvarView::AddRulerPoint(QPoint pixel)
{
    double lat = 0, lon = 0;
    if (!PositionAt(pixel, &lat, &lon) || !m_ruler.Add(lat, lon))
        return;
    update(RulerLineRegion(m_ruler.Points().size() < 2 ? 0 : m_ruler.Points().size() - 2));
    // The figures change in place as well as move.
    update(m_rulerLabel);
    ShowRulerFigures();
    MoveRulerLabel(pixel);
}

void CMolvarView::ShowRulerFigures()
{
    emit PaneTextChanged(0, m_ruler.Points().empty() ? QString::fromUtf8(LoadResString(IDS_RULER_HELP))
                                                     : RulerFiguresText(m_ruler));
}

QRect CMolvarView::RulerLabelAt(QPoint cursor) const
{
    const QFontMetrics metrics(RulerFont());
    const int w = metrics.horizontalAdvance(RulerFiguresText(m_ruler)) + 8;
    const int h = metrics.height() + 4;
    int x = cursor.x() + kRulerLabelOffset;
    int y = cursor.y() + kRulerLabelOffset;
    // Near the right or bottom edge the figures go to the other side of the cursor.
    if (x + w > width())
        x = std::max(0, cursor.x() - kRulerLabelOffset / 2 - w);
    if (y + h > height())
        y = std::max(0, cursor.y() - kRulerLabelOffset / 2 - h);
    return QRect(x, y, w, h);
}

void CMolvarView::MoveRulerLabel(std::optional<QPoint> cursor)
{
    const QRect next = cursor ? RulerLabelAt(*cursor) : QRect();
    if (next == m_rulerLabel)
        return;
    update(m_rulerLabel);
    update(next);
    m_rulerLabel = next;
}

QRegion CMolvarView::RulerLineRegion(size_t first) const
{
    QRegion region;
    const std::vector<CMapRuler::Point>& points = m_ruler.Points();
    if (first >= points.size() || !m_geometry.OriginIsSet())
        return region;
    ViewGeometry view = Geometry();
    const QRectF box = QRectF(rect()).adjusted(-kRulerPad, -kRulerPad, kRulerPad, kRulerPad);
    QPoint previous;
    for (size_t i = first; i < points.size(); ++i) {
        int x = 0, y = 0;
        GeoToView(view, points[i].lat, points[i].lon, &x, &y);
        const QPoint at(x, y);
        if (box.contains(at))
            region += QRect(at, at).adjusted(-kRulerPad, -kRulerPad, kRulerPad, kRulerPad);
        if (i > first) {
            QPointF a = previous;
            QPointF b = at;
            if (ClipSegment(a, b, box)) {
                const double length = std::max(std::fabs(b.x() - a.x()), std::fabs(b.y() - a.y()));
                const int pieces = std::max(1, static_cast<int>(std::ceil(length / kRulerBandStep)));
                for (int k = 0; k < pieces; ++k) {
                    const QPointF p0 = a + (b - a) * (double(k) / pieces);
                    const QPointF p1 = a + (b - a) * (double(k + 1) / pieces);
                    region += QRectF(p0, p1).normalized().toAlignedRect().adjusted(-kRulerPad, -kRulerPad,
                                                                                   kRulerPad, kRulerPad);
                }
            }
        }
        previous = at;
    }
    return region;
}

void CMolvarView::DrawRuler(QPainter& painter)
{
    if (!m_measuring)
        return;
    const std::vector<CMapRuler::Point>& points = m_ruler.Points();
    if (!points.empty() && m_geometry.OriginIsSet()) {
        ViewGeometry view = Geometry();
        const QRectF box = QRectF(rect()).adjusted(-kRulerPad, -kRulerPad, kRulerPad, kRulerPad);
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(kRulerLine, kRulerLineWidth));
        QPoint previous;
        for (size_t i = 0; i < points.size(); ++i) {
            int x = 0, y = 0;
            GeoToView(view, points[i].lat, points[i].lon, &x, &y);
            const QPoint at(x, y);
            QPointF a = previous;
            QPointF b = at;
            if (i > 0 && ClipSegment(a, b, box))
                painter.drawLine(a, b);
            previous = at;
        }
        for (const CMapRuler::Point& point : points) {
            int x = 0, y = 0;
            GeoToView(view, point.lat, point.lon, &x, &y);
            if (box.contains(QPoint(x, y)))
                painter.fillRect(x - kRulerMarkerHalf, y - kRulerMarkerHalf, 2 * kRulerMarkerHalf + 1,
                                 2 * kRulerMarkerHalf + 1, kRulerLine);
        }
        painter.restore();
    }
    if (!m_rulerLabel.isEmpty()) {
        painter.save();
        painter.setRenderHint(QPainter::TextAntialiasing, false);
        painter.setPen(Qt::black);
        painter.setBrush(kRulerLabelFill);
        painter.drawRect(m_rulerLabel.adjusted(0, 0, -1, -1));
        painter.setFont(RulerFont());
        painter.drawText(m_rulerLabel, Qt::AlignCenter, RulerFiguresText(m_ruler));
        painter.restore();
    }
}
