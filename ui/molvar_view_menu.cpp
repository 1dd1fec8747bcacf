// The map's context menu: what can be done at a place on the map, and, over an item, what its pane
// offers for it.
#include "ui/molvar_view.h"

#include "res/commands.h"
#include "res/strings.h"
#include "store/stores.h"
#include "ui/handset_tree.h"
#include "ui/local_tree.h"
#include "ui/main_frame.h"

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>

#include <cmath>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace {

// The key of the record an item stands for, 0 when the store holds no such record.
uint32_t RecordKey(const MapItemRef& item)
{
    auto key = [&item](const auto& store) -> uint32_t {
        switch (item.kind) {
        case MapKind::Waypoint:
            return item.index >= 0 && item.index < store.nWaypoints ? store.waypoints[item.index].treeItem
                                                                    : 0;
        case MapKind::Route:
            return item.index >= 0 && item.index < store.nRoutes ? store.routes[item.index].treeItem : 0;
        case MapKind::Track:
            return item.index >= 0 && item.index < store.nTracks ? store.tracks[item.index].treeItem : 0;
        }
        return 0;
    };
    if (item.side == MapSide::Pc)
        return key(g_localStore);
    std::shared_lock lock(g_handsetStoreMutex);
    return key(g_handsetStore);
}

// Six decimals, as the readout shows; a value that rounds to nothing reads 0, not -0.
QString Decimal6(double degrees)
{
    return QString::asprintf("%.6f", std::fabs(degrees) < 0.5e-6 ? 0.0 : degrees);
}

} // namespace

void CMolvarView::ShowMapMenuFromKeys()
{
    QPoint at = mapFromGlobal(QCursor::pos());
    if (!rect().contains(at))
        at = QPoint(width() / 2, height() / 2);
    ShowMapMenu(at);
}

void CMolvarView::ShowMapMenu(QPoint pixel)
{
    double lat = 0, lon = 0;
    const bool onGlobe = PositionAt(pixel, &lat, &lon);
    CMainFrame* frame = MainFrame();

    QMenu menu(this);
    QHash<QAction*, int> own;
    for (size_t i = 0; i < kMapMenuSize; ++i) {
        const MenuEntry& entry = kMapMenu[i];
        if (entry.kind == MenuEntryKind::Separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromUtf8(entry.text));
        action->setStatusTip(QString::fromUtf8(LoadResString(entry.command)));
        own.insert(action, entry.command);
        switch (entry.command) {
        case ID_MAP_CREATE_POINT:
            action->setEnabled(onGlobe && frame && frame->LocalTree());
            break;
        case ID_MAP_COPY_POSITION:
        case ID_MAP_CENTRE_HERE:
            action->setEnabled(onGlobe);
            break;
        case ID_MEASURE:
            action->setCheckable(true);
            action->setChecked(m_measuring);
            break;
        }
    }

    // Over an item, its row is selected in its pane and the pane's own entries follow, whatever the
    // pane offers for it.
    CDataTree* pane = nullptr;
    std::unique_ptr<QMenu> paneMenu;
    if (const std::optional<MapItemRef> item = frame ? ItemAt(pixel) : std::nullopt) {
        pane = item->side == MapSide::Pc ? static_cast<CDataTree*>(frame->LocalTree())
                                         : static_cast<CDataTree*>(frame->HandsetTree());
        QTreeWidgetItem* row = pane ? pane->ItemOfKey(RecordKey(*item)) : nullptr;
        if (row) {
            pane->setCurrentItem(row);
            pane->scrollToItem(row);
            paneMenu.reset(pane->CreateContextMenu(row));
            if (!paneMenu->actions().isEmpty()) {
                menu.addSeparator();
                menu.addActions(paneMenu->actions());
            }
        } else {
            pane = nullptr;
        }
    }

    QAction* chosen = menu.exec(mapToGlobal(pixel));
    if (!chosen)
        return;
    if (own.contains(chosen)) {
        RunMapCommand(own.value(chosen), pixel);
        return;
    }
    const int command = chosen->data().toInt();
    // The command runs once the menus are gone, as it does from the pane.
    paneMenu.reset();
    if (pane && command != 0)
        pane->RunCommand(command);
}

void CMolvarView::RunMapCommand(int command, QPoint pixel)
{
    double lat = 0, lon = 0;
    const bool onGlobe = PositionAt(pixel, &lat, &lon);
    switch (command) {
    case ID_MAP_CREATE_POINT:
        if (CMainFrame* frame = MainFrame(); frame && frame->LocalTree() && onGlobe)
            frame->LocalTree()->CreatePointAt(lat, lon);
        break;
    case ID_MAP_COPY_POSITION:
        if (onGlobe)
            QGuiApplication::clipboard()->setText(Decimal6(lat) + QLatin1Char(' ') + Decimal6(lon));
        break;
    case ID_MAP_CENTRE_HERE:
        if (onGlobe) {
            CentreOn(lat, lon);
            ShowPositionUnderCursor();
        }
        break;
    case ID_MEASURE:
        // Begun from the menu, the ruler starts where the menu was opened.
        SetMeasuring(!m_measuring);
        if (m_measuring)
            AddRulerPoint(pixel);
        break;
    }
}
