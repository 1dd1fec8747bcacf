// Files dragged from a file manager and dropped on a widget, as the window system delivers them.
#pragma once

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPoint>
#include <QStringList>
#include <QUrl>
#include <QWidget>

namespace guitest {

// Whether the widget took the files when they came over it, and when they were let go.
struct DropTaken {
    bool entered = false;
    bool dropped = false;
};

// Sends the drag's entry, then the drop, both at the point; the drop comes whatever the entry's answer,
// so a widget that refuses the files at entry can be seen to refuse the drop too.
inline DropTaken DropFiles(QWidget* target, const QStringList& paths, QPoint at = QPoint(100, 100))
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    enter.setAccepted(false);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    drop.setAccepted(false);
    QApplication::sendEvent(target, &drop);
    return {enter.isAccepted(), drop.isAccepted()};
}

} // namespace guitest
