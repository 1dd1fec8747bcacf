/*
 * Translates between map items and pane rows. A map item is named by its side, kind and index into
 * a store, and a pane row by a key that the store entry keeps as treeItem. A map click goes from
 * item to key to row through SelectInPane. A change of current row goes from row to key to index
 * through ItemOfRow and marks that item on the view. Both directions read the stores under a
 * shared lock on g_handsetStoreMutex.
 */
#include "ui/map_selection.h"

#include "store/slots.h"
#include "store/stores.h"
#include "ui/handset_tree.h"
#include "ui/local_tree.h"
#include "ui/main_frame.h"
#include "ui/molvar_view.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace {

template <typename Store> uint32_t KeyOfItem(const Store& store, const MapItemRef& item)
{
    const int i = item.index;
    switch (item.kind) {
    case MapKind::Waypoint:
        return i >= 0 && i < std::min<int32_t>(store.nWaypoints, MAX_WAYPOINTS) ? store.waypoints[i].treeItem
                                                                                : 0;
    case MapKind::Route:
        return i >= 0 && i < std::min<int32_t>(store.nRoutes, MAX_ROUTES) ? store.routes[i].treeItem : 0;
    case MapKind::Track:
        return i >= 0 && i < std::min<int32_t>(store.nTracks, MAX_TRACKS) ? store.tracks[i].treeItem : 0;
    }
    return 0;
}

template <typename Store> int IndexOfKey(const Store& store, MapKind kind, uint32_t key)
{
    switch (kind) {
    case MapKind::Waypoint:
        return FindSlot(store.waypoints, std::min<int32_t>(store.nWaypoints, MAX_WAYPOINTS), key);
    case MapKind::Route:
        return FindSlot(store.routes, std::min<int32_t>(store.nRoutes, MAX_ROUTES), key);
    case MapKind::Track:
        return FindSlot(store.tracks, std::min<int32_t>(store.nTracks, MAX_TRACKS), key);
    }
    return -1;
}

CDataTree* PaneOf(const CMainFrame& frame, MapSide side)
{
    return side == MapSide::Pc ? static_cast<CDataTree*>(frame.LocalTree())
                               : static_cast<CDataTree*>(frame.HandsetTree());
}

} // namespace

CDataTree* SelectInPane(CMainFrame& frame, const MapItemRef& item)
{
    CDataTree* pane = PaneOf(frame, item.side);
    uint32_t key = 0;
    {
        // The lock covers only the key lookup; the tree is searched and changed after it is
        // released.
        std::shared_lock lock(g_handsetStoreMutex);
        key = item.side == MapSide::Pc ? KeyOfItem(g_localStore, item) : KeyOfItem(g_handsetStore, item);
    }
    QTreeWidgetItem* row = key ? pane->ItemOfKey(key) : nullptr;
    if (!row)
        return nullptr;
    // Every ancestor is expanded so the row is visible before it becomes current and is scrolled
    // to.
    for (QTreeWidgetItem* parent = row->parent(); parent; parent = parent->parent())
        parent->setExpanded(true);
    pane->setCurrentItem(row);
    pane->scrollToItem(row);
    return pane;
}

std::optional<MapItemRef> ItemOfRow(const CMainFrame& frame, const CDataTree* pane,
                                    const QTreeWidgetItem* row)
{
    if (!pane || !row || !row->parent())
        return std::nullopt;
    const MapSide side = pane == frame.LocalTree() ? MapSide::Pc : MapSide::Handset;
    // A route's point stands for its route.
    if (row->parent()->parent())
        row = row->parent();
    // After that step the row's parent must be one of the pane's three roots, or there is no item.
    const QTreeWidgetItem* root = row->parent();
    MapKind kind;
    if (root == pane->PointsRoot())
        kind = MapKind::Waypoint;
    else if (root == pane->RoutesRoot())
        kind = MapKind::Route;
    else if (root == pane->TracksRoot())
        kind = MapKind::Track;
    else
        return std::nullopt;
    const uint32_t key = CDataTree::KeyOf(row);
    std::shared_lock lock(g_handsetStoreMutex);
    // The key becomes an index only by being found in the live store, so a row whose entry has
    // gone since the last rebuild yields none.
    const int index =
        side == MapSide::Pc ? IndexOfKey(g_localStore, kind, key) : IndexOfKey(g_handsetStore, kind, key);
    if (index < 0)
        return std::nullopt;
    return MapItemRef{side, kind, index};
}

void ConnectMapSelection(CMainFrame& frame)
{
    CMolvarView* view = frame.View();
    QObject::connect(view, &CMolvarView::ItemClicked, &frame,
                     [&frame](const MapItemRef& item) { SelectInPane(frame, item); });
    QObject::connect(view, &CMolvarView::ItemDoubleClicked, &frame, [&frame](const MapItemRef& item) {
        if (CDataTree* pane = SelectInPane(frame, item))
            pane->OnItemDblClk();
    });
    // The current-row changes of each pane drive the view's mark; side is fixed for each pane when
    // the connection is made.
    for (CDataTree* pane : {PaneOf(frame, MapSide::Pc), PaneOf(frame, MapSide::Handset)}) {
        const MapSide side = pane == frame.LocalTree() ? MapSide::Pc : MapSide::Handset;
        QObject::connect(pane, &QTreeWidget::currentItemChanged, view,
                         [&frame, view, pane, side](QTreeWidgetItem* current) {
                             const std::optional<MapItemRef> item = ItemOfRow(frame, pane, current);
                             // A pane that loses its row (a rebuild, say) takes away only its own mark.
                             if (item)
                                 view->SetMarkedItem(item);
                             else if (const auto marked = view->MarkedItem(); !marked || marked->side == side)
                                 view->SetMarkedItem(std::nullopt);
                         });
    }
}
