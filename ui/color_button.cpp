/*
 * Paints a push button by hand: a face fill, a bevel, a centred single-line label and an inverting
 * dotted focus frame. AttachButton stores the colours and bevel width and asks for a repaint.
 * paintEvent reads the focus, pressed and enabled state from the widget and hands them to
 * DrawItem, which picks the layering. A positive edge width gives a raised bevel, a negative one a
 * sunken bevel, and zero gives none.
 */
#include "ui/color_button.h"

#include <QPainter>

#include <cstdlib>

namespace {

// Rectangles here follow the exclusive right and bottom of the original drawing code: a line's
// end pixel is not drawn, so every line is one filled row or column of pixels.
void DrawLine(QPainter& p, QPoint from, QPoint to, const QColor& colour)
{
    // Only left-to-right horizontal lines and top-to-bottom vertical lines are drawn; any other
    // direction, or zero length, draws nothing. From (2,5) to (6,5) fills x 2 to 5.
    if (from.y() == to.y() && to.x() > from.x())
        p.fillRect(QRect(from.x(), from.y(), to.x() - from.x(), 1), colour);
    else if (from.x() == to.x() && to.y() > from.y())
        p.fillRect(QRect(from.x(), from.y(), 1, to.y() - from.y()), colour);
}

void DrawEdges(QPainter& p, QRect r, int width)
{
    const int n = std::abs(width);
    // r holds left, top and the exclusive right and bottom.
    int left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
    for (int i = 0; i < n; ++i) {
        QColor light, dark;
        if (n == 1) {
            light = QColor(255, 255, 255);
            dark = QColor(128, 128, 128);
        } else {
            // Each ring steps one pixel inward and darkens: ring 0 gets 255 and 127, ring 1 gets
            // 223 and 85, ring 2 gets 213 and 63.
            const int l = 192 + 63 / (i + 1);
            const int d = 255 / (i + 2);
            light = QColor(l, l, l);
            dark = QColor(d, d, d);
        }
        QColor topLeft = width > 0 ? light : dark;
        QColor bottomRight = width > 0 ? dark : light;
        // The innermost ring of a sunken bevel wider than one pixel gets a near-black bottom-right
        // edge.
        if (width < 0 && n > 1 && i == n - 1)
            bottomRight = QColor(1, 1, 1);
        DrawLine(p, {left, top}, {right, top}, topLeft);
        DrawLine(p, {left, top}, {left, bottom}, topLeft);
        DrawLine(p, {left + 1, bottom - 1}, {right, bottom - 1}, bottomRight);
        DrawLine(p, {right - 1, top + 1}, {right - 1, bottom}, bottomRight);
        ++left, ++top, --right, --bottom;
    }
}

void DrawFocus(QPainter& p, const QRect& r)
{
    // A dotted rectangle that inverts what lies under it.
    p.save();
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    for (int x = r.left(); x <= r.right(); x += 2) {
        p.fillRect(QRect(x, r.top(), 1, 1), Qt::white);
        p.fillRect(QRect(x, r.bottom(), 1, 1), Qt::white);
    }
    // Starting at top + 2 and stopping before bottom skips the corners the first loop already
    // flipped; flipping them again under XOR would undo them.
    for (int y = r.top() + 2; y < r.bottom(); y += 2) {
        p.fillRect(QRect(r.left(), y, 1, 1), Qt::white);
        p.fillRect(QRect(r.right(), y, 1, 1), Qt::white);
    }
    p.restore();
}

} // namespace

CColorButton::CColorButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void CColorButton::AttachButton(const QColor& face, const QColor& text, const QColor& disabledText,
                                int edgeWidth)
{
    m_crFace = face;
    m_crText = text;
    m_crDisabledText = disabledText;
    m_nEdgeWidth = edgeWidth;
    update();
}

void CColorButton::DrawItem(QPainter& p, const QRect& rect, bool focused, bool pressed, bool disabled) const
{
    const QRect focusRect = rect.adjusted(4, 4, -4, -4);
    auto drawLabel = [&](const QColor& colour) {
        p.setPen(colour);
        p.setFont(font());
        p.drawText(rect, Qt::AlignCenter | Qt::TextSingleLine, text());
    };
    p.fillRect(rect, m_crFace);
    DrawEdges(p, rect, m_nEdgeWidth);
    drawLabel(m_crText);
    if (focused) {
        DrawFocus(p, focusRect);
        if (pressed) {
            // When pressed, the face is repainted over the first pass, so the second focus frame
            // XORs onto fresh pixels. The bevel is then always a 1-pixel sunken one, whatever
            // m_nEdgeWidth holds.
            p.fillRect(rect, m_crFace);
            DrawEdges(p, rect, -1);
            drawLabel(m_crText);
            DrawFocus(p, focusRect);
        }
    } else if (disabled) {
        drawLabel(m_crDisabledText);
    }
}

void CColorButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    DrawItem(p, rect(), hasFocus(), isDown(), !isEnabled());
}
