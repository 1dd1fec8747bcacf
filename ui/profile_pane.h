// The "Профиль" pane: for the track or route selected in either data pane, speed over distance and,
// where heights are known (the elevation tiles of ActiveDem()), height over distance. The series
// (app/track_profile.h) is worked out once per selection and again after every change of the stores,
// when it is next drawn; a paint only draws. Heights come from the worker of ui/height_worker.h: the
// pane shows the rest at once and the heights when they have been read.
//
// The speed axis reaches a little above the track's robust maximum speed (ComputeTrackStats), so that
// one bad fix does not flatten the rest; faster stretches run along the top edge under a red mark.
//
// Moving the mouse over it picks the point nearest along the distance under the cursor: its values
// show in the line at the top and PointHovered tells where it lies; a click reports it through
// PointClicked; leaving the pane ends it with HoverLeft.
#pragma once

#include "app/track_profile.h"
#include "store/records.h"
#include "ui/height_worker.h"

#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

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
    // The item shown; None once it has gone from its store.
    Item Shown();

    // A store may have changed under the item shown: it is looked up and worked out again when next
    // needed, and the pane clears if it has gone. The main frame calls it for every step of the PC
    // store's history (done, undone, redone); a rebuild of a pane calls it for its own store.
    void StoreChanged();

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
    // The columns of the marks over stretches too fast for the speed axis, one per run of them.
    const std::vector<int>& ClipMarks();
    // Heights are being read for the item shown.
    bool HeightsPending() const { return m_heightsPending; }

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
    // Whether the item's record is in its store.
    static bool Exists(const Item& item);
    // Works the series out again when the selection or the elevation tiles changed.
    void Update();
    void Compute();
    // Has the worker read the heights along the item's points.
    void AskHeights(std::shared_ptr<const Track> track, std::shared_ptr<const Route> route);
    // The text shown instead of a plot, for the series as it now is.
    void UpdateMessage(bool found);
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
    // The series without heights as last worked out, and for which item: a change of the stores that
    // leaves it as it was (a tick) keeps the heights already read.
    TrackProfile m_base;
    Item m_baseItem;
    TrackProfile m_profile;
    // The top of the speed axis before rounding: the robust maximum with some room, never above the
    // fastest interval.
    double m_speedTopKmh = 0;
    bool m_heightsPending = false;
    int m_heightsAsked = 0; // numbers the requests: only the last one's answer is taken
    HeightJobCancel m_heightsJob;
    std::vector<int> m_clipMarks;
    QString m_name;
    QString m_message;
    int m_hover = -1;

    QRect m_captionRect, m_speedRect, m_heightRect;
    AxisTicks m_xTicks, m_speedTicks, m_heightTicks;
};
