// The map view: the central widget that draws both stores and serves the map commands.
#pragma once

#include "mapview/map_painter.h"
#include "mapview/projection.h"

#include <QPoint>
#include <QWidget>

#include <memory>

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

    // The scale in force and half the client size, as the projection needs them.
    ViewGeometry Geometry() const;
    // The one page of paper output: the map as it stands, one pixel to one point.
    void PrintTo(QPagedPaintDevice& device);
    // The printer that print set-up configures and printing uses.
    QPrinter& Printer();

  public slots:
    void OnZoomIn();
    void OnZoomOut();
    void OnSearch();
    void OnPrint();
    void OnPrintPreview();
    void OnPrintSetup();

  signals:
    // Status bar pane texts: 1 longitude, 2 latitude, 3 scale.
    void PaneTextChanged(int pane, const QString& text);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    void Zoom(int delta);

    CMolvarDoc& m_doc;
    CMapPainter m_painter;
    double m_dHalfWidth = 0.0;
    double m_dHalfHeight = 0.0;
    QPoint m_ptDragStart{NO_DRAG, 0};
    std::unique_ptr<QPrinter> m_printer;
};
