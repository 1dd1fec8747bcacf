// The map view: the central widget of the window that draws both stores and serves the map commands.
#pragma once

#include "mapview/basemap.h"
#include "mapview/map_painter.h"
#include "mapview/projection.h"

#include <QPoint>
#include <QPolygon>
#include <QWidget>

#include <memory>
#include <vector>

class CMolvarDoc;
class QPagedPaintDevice;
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

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // The wheel zooms about the cursor, a notch a step; touchpad deltas add up to notches.
    void wheelEvent(QWheelEvent* event) override;
    // With the focus on the map: arrows pan by a quarter of the view, + and - zoom about the centre.
    void keyPressEvent(QKeyEvent* event) override;
    // The map takes the focus from a click, F6 and Shift+F6. Focus from the keyboard shows a frame;
    // after a click the pointer already says where the keys go.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    void Zoom(int delta);
    // Takes the origin of view, which a draw pass may have just chosen; units and sizes stay ours.
    void KeepOrigin(const ViewGeometry& view);
    void ShowScale();
    // The position under the resting cursor, after the map moved beneath it.
    void ShowPositionUnderCursor();
    // The position under a client point in the status bar, once there is an origin.
    void ShowPosition(QPoint at);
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
    std::vector<TrackPoint> m_previewTrack;
};
