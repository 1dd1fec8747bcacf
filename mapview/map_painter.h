// The one draw pass of both stores, for the screen, paper and the command line.
#pragma once

#include "mapview/projection.h"
#include "store/records.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <string>
#include <unordered_map>
#include <vector>

class CBasemap;
class QPainter;

// Size in pixels of the pale blue square with its grid, fixed to the window.
constexpr int MAP_GRID_SIZE = 2000;
// Label text height in pixels on screen; on paper the same number of points.
constexpr int MAP_LABEL_PIXELS = 12;

inline const QColor kMapBackground{221, 221, 255};

enum class MapTarget { Screen, Paper };

struct MapDrawOptions {
    MapTarget target = MapTarget::Screen;
    // The geometry of the pass. The pass sets its units per pixel for the target and, when its origin
    // is not set, the origin the first position drawn chooses: the caller keeps that origin from here.
    ViewGeometry view;
    // Draw hidden records as well (the command line's --all).
    bool everyRecord = false;
    // The command line draws the PC store alone.
    bool includeHandset = true;
    // Paper only: the whole area of the view (twice the half sizes) scaled onto the page, aspect kept
    // and centred; pens, circles and labels keep their sizes in points. Otherwise one pixel is one point.
    bool fitPage = false;
    // The map beneath, or none: then the pale square shows as it always has.
    CBasemap* basemap = nullptr;
};

// A record's name (Windows-1251 bytes up to the NUL, at most length of them) as text.
QString NameText(const char* name, int length = NAME_SIZE);

// The box a circle of radius r around at is drawn in: at - r .. at + r - 1 on both axes, as a
// bounding box that leaves out its right and bottom edges.
inline QRect CircleBox(QPoint at, int r)
{
    return QRect(at.x() - r, at.y() - r, 2 * r - 1, 2 * r - 1);
}

// The label font, fixed so that pictures do not depend on the machine's default font.
QFont MapLabelFont(MapTarget target);

class CMapPainter {
  public:
    // The straightforward pass: one painter call per circle, segment and label. On paper the
    // painter's device units are scaled to twips here, so callers pass a plain painter.
    void DrawPlain(QPainter& painter, MapDrawOptions& options);

    // The same pixels with far fewer calls: skips what lies wholly outside clip (device pixels),
    // drops vertices on the pixel of the one before and circles that a later identical circle
    // repaints, batches segments, and stamps circles and labels from prepared images.
    // Paper goes through the straightforward pass.
    void Draw(QPainter& painter, MapDrawOptions& options, const QRect& clip);

    // Sets the origin as a draw pass would, from the first position it draws, when it is not set yet:
    // the basemap needs it before anything is drawn.
    static void SettleOrigin(MapDrawOptions& options);

  private:
    struct FastSink;
    struct Label {
        QImage image;
        QRect rect; // where the image goes, relative to the waypoint's (x, y)
    };
    struct Op {
        bool circle;
        bool dropped;
        QPoint a;
        QPoint b;
    };

    void FastPolyline(QPainter& painter, const QPoint* points, int count);
    void FastWaypoint(QPainter& painter, QPoint at, const char* name, int slot);
    const Label& LabelFor(const char* name);
    void PrepareStamps();

    QRect m_cullRect;
    QImage m_circleStamp;
    QPoint m_circleOffset;
    QRect m_circleRect;
    struct LabelSlot {
        char name[NAME_SIZE] = {};
        const Label* label = nullptr;
    };
    std::unordered_map<std::string, Label> m_labels;
    // One per waypoint of both stores: the label it showed last time.
    std::vector<LabelSlot> m_labelSlots;
    std::vector<Op> m_ops;
    std::vector<QLine> m_lines;
    std::vector<uint32_t> m_slotStamp;
    std::vector<uint64_t> m_slotKey;
    uint32_t m_generation = 0;
};
