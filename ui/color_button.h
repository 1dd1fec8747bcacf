// A push button drawn in its own face and text colours with a bevelled edge of a chosen width.
#pragma once

#include <QColor>
#include <QPushButton>

class CColorButton : public QPushButton {
    Q_OBJECT
  public:
    explicit CColorButton(const QString& text, QWidget* parent = nullptr);

    // Takes over the look: face, text and disabled-text colours and the bevel width in pixels.
    void AttachButton(const QColor& face, const QColor& text, const QColor& disabledText, int edgeWidth);

    // The whole button as drawn for the given state, independent of the widget's own state.
    void DrawItem(QPainter& painter, const QRect& rect, bool focused, bool pressed, bool disabled) const;

    QColor m_crText = Qt::black;
    QColor m_crFace = QColor(221, 221, 225);
    QColor m_crDisabledText = QColor(128, 128, 128);
    int m_nEdgeWidth = 1;

  protected:
    void paintEvent(QPaintEvent* event) override;
};
