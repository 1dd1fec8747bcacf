// The map and the panes share one selection: a click on an item of the map selects its row, a double
// click opens its information dialog, and the row selected in a pane is marked on the map.
#pragma once

#include "mapview/hit_test.h"

#include <optional>

class CDataTree;
class CMainFrame;
class QTreeWidgetItem;

// Wires the frame's map view to its two panes.
void ConnectMapSelection(CMainFrame& frame);

// Selects an item's row in its pane, expanding its branch and scrolling to it; the pane, or null when
// the pane shows no row for it.
CDataTree* SelectInPane(CMainFrame& frame, const MapItemRef& item);

// The item a pane's row stands for: a waypoint, route or track row, or a route's point (its route).
// None for the roots and for no row.
std::optional<MapItemRef> ItemOfRow(const CMainFrame& frame, const CDataTree* pane,
                                    const QTreeWidgetItem* row);
