// Counts the paint events a widget receives, to see that a change had the map drawn again.
#pragma once

#include <QEvent>
#include <QObject>

class PaintCounter : public QObject {
  public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};
