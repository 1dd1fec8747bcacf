// The "Профиль" pane: for the track or route selected in either data pane, speed over distance and,
// where heights are known (the elevation tiles of ActiveDem()), height over distance. The series
// (app/track_profile.h) is worked out once per selection, when it is first drawn; a paint only draws.
//
// Moving the mouse over it picks the point nearest along the distance under the cursor: its values
// show in the line at the top and PointHovered tells where it lies; a click reports it through
// PointClicked; leaving the pane ends it with HoverLeft.
#pragma once

#include "app/track_profile.h"

#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>

class CDataTree;
class ElevationTiles;
class QTreeWidgetItem;

class CProfilePane : public QWidget {
    Q_OBJECT
  public:
    enum class Kind { None, Track, Route };
    struct Item {
        Kind kind = Kind::None;
        bool handset = false;
        uint32_t key = 0; // the record's treeItem

        bool operator==(const Item&) const = default;
    };

    explicit CProfilePane(QWidget* parent = nullptr);

    // The pane shows what is selected in tree (the handset's when handset is true) whenever the
    // selection there changes or an item there is clicked; a rebuild of the tree under the item shown
    // takes it away.
    void Follow(CDataTree* tree, bool handset);
    // The item a tree row stands for: a track row, a route row or one of a route's point rows.
    static Item ItemOf(const CDataTree* tree, const QTreeWidgetItem* row, bool handset);

    // Shows the profile of item (Kind::None: the hint), worked out when it is next needed.
    void ShowItem(const Item& item);
    Item Shown() const { return m_item; }

    // The series of the item shown, worked out now if it is not yet.
    const TrackProfile& Profile();
    // The text shown instead of a plot ("" while a plot shows).
    QString Message();
    // The line at the top: the hovered point's values, else the item's name and length.
    QString Readout();
    // The point under the cursor, -1 for none.
    int HoverPoint() const { return m_hover; }

    // The plot boxes, empty when not drawn. Distance 0 lies on the box's left pixel column and the
    // whole length on its right one; the axis's lowest tick on the bottom pixel row and its highest on
    // the top one.
    QRect SpeedPlotRect();
    QRect HeightPlotRect();
    // The axes' tick values.
    const AxisTicks& SpeedTicks();
    const AxisTicks& HeightTicks();

    // Draws the whole pane as a paint does (the benchmark calls it).
    void Draw(QPainter& painter);

    QSize sizeHint() const override { return {600, 220}; }

  signals:
    void PointHovered(double latitude, double longitude);
    void HoverLeft();
    void PointClicked(double latitude, double longitude);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // Works the series out again when the selection or the elevation tiles changed.
    void Update();
    void Compute();
    // Plot boxes and ticks for the widget's size and the series.
    void Layout();
    void SetHover(int point);
    // The strip a hover mark at a point covers, to repaint only that.
    QRect HoverStrip(int point) const;
    double XOf(double distanceM) const;
    void DrawPlots(QPainter& painter) const;
    void DrawAxes(QPainter& painter, const QRect& box, const AxisTicks& ticks, const QString& title) const;
    QString TickText(double value, double step) const;

    Item m_item;
    bool m_computed = false;
    bool m_laidOut = false;
    ElevationTiles* m_dem = nullptr; // the tiles the heights came from
    TrackProfile m_profile;
    QString m_name;
    QString m_message;
    int m_hover = -1;

    QRect m_captionRect, m_speedRect, m_heightRect;
    AxisTicks m_xTicks, m_speedTicks, m_heightTicks;
};
