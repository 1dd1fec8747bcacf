// Which drawn item lies under a pixel of the screen map. No Qt.
//
// The index projects the ticked items of both stores exactly as the screen's draw pass places them
// (GeoToView with the view's geometry) and sorts them into a grid of screen cells, so that a mouse move
// looks at one cell instead of every record. It is built for one geometry and one state of the stores;
// the view builds it again after either changed.
//
// What counts as under the pixel:
// - a waypoint's circle: the pixels the draw pass paints for it, whose centres lie within the circle's
//   radius (3) of the projected point;
// - a route or track line: the pixel lies within HIT_LINE_TOLERANCE pixels of the drawn stroke, that is
//   its centre within that distance plus half the 2-pixel pen of the segment between projected vertices.
// A waypoint wins over any line; among waypoints the one drawn last (on top); among lines the nearest,
// and at equal distance the one drawn last.
#pragma once

#include "mapview/projection.h"
#include "store/stores.h"

#include <cstdint>
#include <optional>
#include <vector>

enum class MapSide : uint8_t { Pc, Handset };
enum class MapKind : uint8_t { Waypoint, Route, Track };

struct MapItemRef {
    MapSide side;
    MapKind kind;
    int index;      // store index
    int point = -1; // nearest point of a route/track, -1 for a waypoint

    bool operator==(const MapItemRef&) const = default;
};

// How far beside a drawn line the pointer still names it, in pixels.
constexpr int HIT_LINE_TOLERANCE = 4;
// The drawn circle of a waypoint and the width of a route or track line on screen.
constexpr int HIT_CIRCLE_RADIUS = 3;
constexpr int HIT_LINE_WIDTH = 2;

class MapHitIndex {
  public:
    // Projects what the screen pass draws of the stores (records whose visible flag is 1; handset may be
    // null when it is not drawn) for a view of width x height pixels. Items wholly outside the view are
    // left out. With the origin not set nothing has been drawn, and the index stays empty.
    // The caller holds whatever lock the handset store needs.
    void Build(const LocalStore& pc, const HandsetStore* handset, const ViewGeometry& view, int width,
               int height);
    // Forgets everything: Built() is false until the next Build.
    void Clear();
    bool Built() const { return m_built; }
    // The geometry and size the index was built for.
    const ViewGeometry& View() const { return m_view; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    // The item under the client pixel (x, y), if any.
    std::optional<MapItemRef> ItemAt(int x, int y) const;

    // Figures for the benchmark: segments and waypoints kept, cell entries, and the cell size in pixels.
    struct Figures {
        size_t segments = 0;
        size_t waypoints = 0;
        size_t entries = 0;
        int cellSize = 0;
    };
    Figures Measure() const;

  private:
    struct Item {
        MapSide side;
        MapKind kind;
        int index;
    };
    // One drawn segment (or a waypoint when a == b and point is -1), in pixel corner coordinates.
    struct Shape {
        int32_t ax, ay, bx, by;
        uint32_t item;  // into m_items
        int32_t point;  // the segment's first vertex; -1 for a waypoint
        uint32_t order; // draw order: later ones lie on top
    };

    template <typename Store> void AddStore(const Store& store, MapSide side, ViewGeometry& view);
    template <typename Record>
    void AddPolyline(const Record* points, int count, uint32_t item, ViewGeometry& view);
    void AddWaypoint(int x, int y, uint32_t item);
    // Sorts the shapes into cells of m_cellSize pixels.
    void Bin();
    // At least as many cells as CellsOf visits for a shape, worked out without visiting them.
    size_t CellBound(const Shape& shape) const;
    template <typename Visit> void CellsOf(const Shape& shape, Visit&& visit) const;

    bool m_built = false;
    ViewGeometry m_view;
    int m_width = 0;
    int m_height = 0;
    std::vector<Item> m_items;
    std::vector<Shape> m_shapes;
    uint32_t m_order = 0;
    int m_cellSize = 32;
    int m_columns = 0;
    int m_rows = 0;
    // Cell c holds m_entries[m_cellStart[c] .. m_cellStart[c + 1]), indexes into m_shapes.
    std::vector<uint32_t> m_cellStart;
    std::vector<uint32_t> m_entries;
};
