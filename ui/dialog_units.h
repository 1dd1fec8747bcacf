// Dialog templates are laid out in dialog units: a quarter of the font's average character width
// across, an eighth of its height down.
#pragma once

#include <QFontMetrics>
#include <QRect>
#include <QWidget>

class DialogUnits {
  public:
    explicit DialogUnits(const QWidget* dialog)
    {
        const QFontMetrics metrics(dialog->font());
        m_baseX = metrics.horizontalAdvance(
                      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                  52.0;
        m_baseY = metrics.height();
    }
    int X(int units) const { return qRound(units * m_baseX / 4.0); }
    int Y(int units) const { return qRound(units * m_baseY / 8.0); }
    QRect Rect(int x, int y, int width, int height) const { return QRect(X(x), Y(y), X(width), Y(height)); }

  private:
    double m_baseX;
    double m_baseY;
};
