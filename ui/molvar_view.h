// The map view: the central widget of the window that draws both stores and serves the map commands.
#pragma once

#include "mapview/basemap.h"
#include "mapview/hit_test.h"
#include "mapview/map_painter.h"
#include "mapview/projection.h"
#include "store/records.h"
#include "ui/map_ruler.h"

#include <QHash>
#include <QPoint>
#include <QPolygon>
#include <QPolygonF>
#include <QRect>
#include <QWidget>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CMolvarDoc;
class QPagedPaintDevice;
class QPainter;
class QRegion;
class QPrinter;

// m_ptDragStart.x while no drag is under way.
constexpr int NO_DRAG = -10000;

class CMolvarView : public QWidget {
    Q_OBJECT
  public:
    explicit CMolvarView(CMolvarDoc& doc, QWidget* parent = nullptr);
    ~CMolvarView() override;

    // The scale in force, half the client size and the origin, as the projection needs them.
    ViewGeometry Geometry() const;
    // Shows the map at view's scale and origin (the half sizes stay the window's) and repaints.
    void SetGeometry(const ViewGeometry& view);
    // Moves the map so that the position lies at the centre of the view, and repaints.
    void CentreOn(double lat, double lon);
    // The one page of paper output: the whole visible area of the view, scaled to the page with its
    // aspect kept, drawn with the paper pens.
    void PrintTo(QPagedPaintDevice& device);
    // The printer that print set-up configures and printing uses.
    QPrinter& Printer();

    // Draws the map over source from now on (None: the pale square as ever). False, with the basemap
    // off, when the source cannot be opened; error then says which file and why.
    bool SetBasemap(const BasemapSource& source, BasemapOpenError* error = nullptr);
    // The basemap in use, or null.
    CBasemap* Basemap() const { return m_basemap.get(); }

    // The drawn item under a client pixel: a waypoint's circle, or within 4 pixels of a route or track line.
    std::optional<MapItemRef> ItemAt(QPoint pixel) const;
    // What the tooltip over an item says: kind, side and name, and for routes and tracks the number of
    // points and the length in km.
    QString ItemTipText(const MapItemRef& item) const;
    // Marks an item on the screen (never on paper): the item selected in a pane. None: no mark.
    void SetMarkedItem(const std::optional<MapItemRef>& item);
    // The item marked now, by its present place in its store; none when it has gone.
    std::optional<MapItemRef> MarkedItem() const;
    // The ruler: while on, a click without drag adds a point; the figures follow the cursor and show
    // in the status bar. Esc, a right click or turning it off ends it and forgets the points.
    bool IsMeasuring() const { return m_measuring; }
    void SetMeasuring(bool on);
    const CMapRuler& Ruler() const { return m_ruler; }
    // Where the ruler's figures are drawn beside the cursor now; empty when they are not shown.
    QRect RulerLabelRect() const { return m_rulerLabel; }
    // A mark on the screen only (never on paper) at a (latitude, longitude): the point the mouse
    // points at in the profile pane; none removes it. Repaints only where it was and where it goes.
    void SetProfileMarker(std::optional<std::pair<double, double>> latLon);
    std::optional<std::pair<double, double>> ProfileMarker() const { return m_profileMarker; }
    // Where the mark is drawn now; empty when there is none or no map to place it on yet.
    QRect ProfileMarkerRect() const;
    // A track drawn dashed over the map, on screen only (never on paper), as the simplify dialog
    // previews its result; no points removes it. Repaints only where the old and the new line lie.
    void SetPreviewTrack(std::vector<TrackPoint> points);
    const std::vector<TrackPoint>& PreviewTrack() const { return m_previewTrack; }

  public slots:
    void OnZoomIn();
    void OnZoomOut();
    // "Показать всё": the largest scale at which every ticked item of both stores fits, centred on
    // them. With nothing ticked nothing happens.
    void OnZoomAll();
    void OnSearch();
    void OnPrint();
    void OnPrintPreview();
    void OnPrintSetup();

  signals:
    // Status bar pane texts: 1 longitude, 2 latitude, 3 scale.
    void PaneTextChanged(int pane, const QString& text);
    // The basemap's source stopped giving tiles: one line for the status bar.
    void BasemapFailed(const QString& statusLine);
    // A click without dragging on an item, and a double click on one.
    void ItemClicked(const MapItemRef& item);
    void ItemDoubleClicked(const MapItemRef& item);
    void MeasuringChanged(bool on);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // On an item: its information dialog, as in its pane. Elsewhere a press as before.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Tooltips over items; leaving the map hides them.
    bool event(QEvent* event) override;
    // The wheel zooms about the cursor, a notch a step; touchpad deltas add up to notches.
    void wheelEvent(QWheelEvent* event) override;
    // With the focus on the map: arrows pan by a quarter of the view, + and - zoom about the centre.
    void keyPressEvent(QKeyEvent* event) override;
    // The map takes the focus from a click, F6 and Shift+F6. Focus from the keyboard shows a frame;
    // after a click the pointer already says where the keys go.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void Zoom(int delta);
    // Takes the origin of view, which a draw pass may have just chosen; units and sizes stay ours.
    void KeepOrigin(const ViewGeometry& view);
    void ShowScale();
    // The position under the resting cursor, after the map moved beneath it.
    void ShowPositionUnderCursor();
    // The position under a client point in the status bar, once there is an origin.
    void ShowPosition(QPoint at);
    // The position the readout shows for a client pixel; false where it shows none.
    bool PositionAt(QPoint pixel, double* lat, double* lon) const;

    // The map's context menu (ui/molvar_view_menu.cpp): opened at a pixel by the right button, or
    // from the keys at the cursor (the centre when the cursor is elsewhere).
    void ShowMapMenu(QPoint pixel);
    void ShowMapMenuFromKeys();
    void RunMapCommand(int command, QPoint pixel);

    // The ruler (ui/molvar_view_ruler.cpp).
    // Takes a left click that did not drag as a ruler point; false when the ruler is off.
    bool RulerTakesClick(QPoint pressed, QPoint released);
    void AddRulerPoint(QPoint pixel);
    // The figures beside the cursor follow it: only their old and new boxes are repainted.
    void MoveRulerLabel(std::optional<QPoint> cursor);
    QRect RulerLabelAt(QPoint cursor) const;
    // The pixels the ruler's line covers from point first on, as a band of small boxes.
    QRegion RulerLineRegion(size_t first) const;
    void DrawRuler(QPainter& painter);
    void ShowRulerFigures();
    // The hand while dragging, the cross while measuring, else the window's own.
    void RestoreCursor();

    // Hover: the item under the resting pointer names itself in a tooltip; nothing is repainted.
    void HoverAt(QPoint at);
    void ShowItemTip(QPoint at, bool always);
    // The hit index follows the stores and the geometry; a paint of the whole view may show a change of
    // either, so it is built afresh at the next look-up.
    void EnsureHitIndex() const;
    double CachedLength(const MapItemRef& item) const;

    // The mark of the item selected in a pane, drawn over the map on screen only.
    struct Mark {
        MapSide side;
        MapKind kind;
        uint32_t key; // the record's treeItem: the mark stays on it while others come and go
        int index;    // where it was last seen, for records without a key
    };
    struct MarkShape {
        bool waypoint = false;
        QPointF centre;
        std::vector<QPolygonF> runs; // a route's or track's line, cut to the view
    };
    std::optional<MarkShape> MarkedShape() const;
    QRect MarkBounds() const;
    void PaintMark(QPainter& painter) const;

    // A PC waypoint dragged with the left button: the store shows it where it is dragged; the drop is
    // one undo step, Esc puts it back.
    bool PressOnWaypoint(QPoint at);
    void DragWaypointTo(QPoint at);
    void DropWaypoint(QPoint at);
    // Puts the dragged waypoint back where it was; true when a drag was under way.
    bool CancelWaypointDrag();
    // Where the dragged waypoint lies for a pointer at, or none when the store no longer holds it.
    Waypoint* DraggedRecord() const;
    void MoveDraggedTo(QPoint at);
    QRect WaypointBounds(const Waypoint& w) const;
    // The preview track in client pixels; empty while there is none or no origin yet.
    QPolygon PreviewPolygon() const;
    // The client area the preview line covers, its pen included.
    QRect PreviewArea() const;

    CMolvarDoc& m_doc;
    CMapPainter m_painter;
    // Half sizes and origin; the scale index is the document's.
    ViewGeometry m_geometry;
    QPoint m_ptDragStart{NO_DRAG, 0};
    // A release point whose position the next paint shows, once it has chosen an origin; x NO_DRAG: none.
    QPoint m_ptShowAfterPaint{NO_DRAG, 0};
    // Whether the focus, while the map has it, came from the keyboard and shows its frame.
    bool m_focusFrame = false;
    // Wheel units not yet making up a notch.
    int m_wheelPending = 0;
    std::unique_ptr<QPrinter> m_printer;
    std::unique_ptr<CBasemap> m_basemap;

    mutable MapHitIndex m_hitIndex;
    mutable bool m_hitStale = true;
    // Lengths in metres of the routes and tracks hovered since the index was built, by item.
    mutable QHash<quint64, double> m_lengths;
    std::optional<MapItemRef> m_hovered;
    // The item under the left button's press, for a click that does not drag.
    std::optional<MapItemRef> m_pressItem;
    QPoint m_ptPress;
    std::optional<Mark> m_mark;
    struct WaypointDrag {
        int index;
        Waypoint original;
        QPoint start;
        bool moving = false;
        bool cancelled = false;
    };
    std::optional<WaypointDrag> m_waypointDrag;
    bool m_measuring = false;
    CMapRuler m_ruler;
    QRect m_rulerLabel;
    std::optional<std::pair<double, double>> m_profileMarker;
    std::vector<TrackPoint> m_previewTrack;
};
