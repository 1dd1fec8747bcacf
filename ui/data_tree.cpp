/*
 * Shows the store returned by Store() as three branches, for waypoints, routes and tracks, with
 * route points under their routes. Each item carries a key in its data, which is written back to
 * the record's treeItem field and indexed in m_items, so a record's key leads to its item. Rebuild
 * recreates every item, while SyncTicks and RelabelRoots refresh ticks and root counts in place.
 * Boxes change only through OnCheckClick. The right button, the menu key or Shift+F10 open a menu
 * whose choice goes to RunCommand, and double-click or Enter open a record's info dialog.
 */
#include "ui/data_tree.h"

#include "res/strings.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/point_info_dlg.h"
#include "ui/route_info_dlg.h"
#include "ui/track_info_dlg.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

namespace {

// Zero is the no-key value: KeyOf gives it for a null item, and NextKey never returns it.
constexpr int KEY_ROLE = Qt::UserRole;

// Keys are unique for the whole run, like the handles of a native tree: a stale key never finds a
// new item.
uint32_t NextKey()
{
    static uint32_t s_nLastKey = 0;
    // On wrap-around, 0 is skipped, which keeps it free as the no-key value.
    if (++s_nLastKey == 0)
        ++s_nLastKey;
    return s_nLastKey;
}

} // namespace

QString ShortNameText(const char* name)
{
    return NameText(name, 7);
}

CDataTree::CDataTree(QWidget* parent, const int rootTextIds[3], const MenuEntry menu[4]) : QTreeWidget(parent)
{
    // The two arrays must hold at least 3 and 4 entries; the root texts are in waypoint, route,
    // track order.
    std::copy_n(rootTextIds, 3, m_rootTextIds);
    std::copy_n(menu, 4, m_menu);
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // The right button opens our own menu; the main window's dock menu must not follow it.
    setContextMenuPolicy(Qt::PreventContextMenu);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Base, QColor(221, 221, 255));
    colours.setColor(QPalette::Window, QColor(221, 221, 255));
    colours.setColor(QPalette::Text, QColor(92, 107, 171));
    setPalette(colours);
}

uint32_t CDataTree::KeyOf(const QTreeWidgetItem* item)
{
    return item ? item->data(0, KEY_ROLE).toUInt() : 0;
}

bool CDataTree::IsTicked(const QTreeWidgetItem* item)
{
    return item && item->checkState(0) == Qt::Checked;
}

QTreeWidgetItem* CDataTree::AddItem(QTreeWidgetItem* parent, const QString& text, uint32_t& treeItem,
                                    bool record)
{
    auto* item = new QTreeWidgetItem(QStringList(text));
    // Not user-checkable: our click handler is the only thing that toggles a box.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(0, Qt::Unchecked);
    // A record's old key is reused only in key-keeping mode, only if it was handed out in that
    // mode, and only if no live item holds it; otherwise a fresh key is drawn. If two records both
    // carry 42 after a clear, the first gets 42 back and the second gets a new key.
    const bool keep = m_bKeepKeys && record && m_keptKeys.contains(treeItem) && !m_items.contains(treeItem);
    const uint32_t key = keep ? treeItem : NextKey();
    // Keys enter m_keptKeys here, and nothing in this code removes them.
    if (m_bKeepKeys && record)
        m_keptKeys.insert(key);
    item->setData(0, KEY_ROLE, key);
    m_items.insert(key, item);
    treeItem = key;
    // With no parent the item stays unattached; Rebuild adds the roots as top-level items
    // afterwards.
    if (parent)
        parent->addChild(item);
    return item;
}

QString CDataTree::RootLabel(int which) const
{
    const StoreView s = Store();
    // The counts follow the root order, so which values 0 to 2 pick waypoints, routes or tracks,
    // giving for example the root text followed by "(5)".
    const int counts[3] = {*s.nWaypoints, *s.nRoutes, *s.nTracks};
    return QString::fromStdString(LoadResString(m_rootTextIds[which])) +
           QStringLiteral("(%1)").arg(counts[which]);
}

void CDataTree::Rebuild(int kind)
{
    clear();
    // m_items holds pointers to the items clear() just deleted, so it is emptied along with them.
    m_items.clear();
    const StoreView s = Store();

    QTreeWidgetItem* roots[3];
    for (int i = 0; i < 3; ++i) {
        uint32_t unused = 0;
        // Roots pass record = false, so their fresh keys never enter m_keptKeys.
        roots[i] = AddItem(nullptr, QString(), unused, false);
        roots[i]->setText(0, RootLabel(i));
    }
    m_hPointsRoot = roots[0];
    m_hRoutesRoot = roots[1];
    m_hTracksRoot = roots[2];

    for (int i = 0; i < *s.nWaypoints; ++i) {
        Waypoint& w = s.waypoints[i];
        QTreeWidgetItem* item = AddItem(m_hPointsRoot, NameText(w.name), w.treeItem);
        SetTicked(item, w.visible == 1);
    }
    for (int i = 0; i < *s.nRoutes; ++i) {
        Route& r = s.routes[i];
        QTreeWidgetItem* item = AddItem(m_hRoutesRoot, NameText(r.name), r.treeItem);
        SetTicked(item, r.visible == 1);
        // The count is clamped, so a count below 0 adds no points and one above MAX_ROUTE_POINTS
        // stops at the array's size; -3 gives 0.
        const int points = std::clamp(r.pointCount, 0, MAX_ROUTE_POINTS);
        for (int k = 0; k < points; ++k)
            AddItem(item, NameText(r.points[k].name), r.points[k].treeItem);
    }
    for (int i = 0; i < *s.nTracks; ++i) {
        Track& t = s.tracks[i];
        QTreeWidgetItem* item = AddItem(m_hTracksRoot, NameText(t.name), t.treeItem);
        SetTicked(item, t.visible == 1);
    }
    addTopLevelItems({m_hPointsRoot, m_hRoutesRoot, m_hTracksRoot});

    // Only the branch of the given kind expands; any other value leaves all three collapsed.
    if (kind == ITEM_WAYPOINT)
        m_hPointsRoot->setExpanded(true);
    else if (kind == ITEM_ROUTE)
        m_hRoutesRoot->setExpanded(true);
    else if (kind == ITEM_TRACK)
        m_hTracksRoot->setExpanded(true);
}

void CDataTree::SyncTicks()
{
    const StoreView s = Store();
    auto sync = [this](uint32_t key, int32_t visible) {
        if (QTreeWidgetItem* item = ItemOfKey(key)) {
            SetTicked(item, visible == 1);
            // A route's point items take the route's own tick.
            for (int i = 0; i < item->childCount(); ++i)
                SetTicked(item->child(i), visible == 1);
        }
    };
    for (int i = 0; i < *s.nWaypoints; ++i)
        sync(s.waypoints[i].treeItem, s.waypoints[i].visible);
    for (int i = 0; i < *s.nRoutes; ++i)
        sync(s.routes[i].treeItem, s.routes[i].visible);
    for (int i = 0; i < *s.nTracks; ++i)
        sync(s.tracks[i].treeItem, s.tracks[i].visible);
    for (QTreeWidgetItem* root : {m_hPointsRoot, m_hRoutesRoot, m_hTracksRoot})
        if (root)
            SetTicked(root, root->childCount() > 0 && FirstUncheckedChild(root) == nullptr);
}

void CDataTree::RelabelRoots()
{
    // Before the first Rebuild the roots are null, and there is nothing to relabel.
    if (!m_hPointsRoot)
        return;
    m_hPointsRoot->setText(0, RootLabel(0));
    m_hRoutesRoot->setText(0, RootLabel(1));
    m_hTracksRoot->setText(0, RootLabel(2));
}

bool CDataTree::ConfirmDeleteAll(QTreeWidgetItem* root, const int questionIds[3])
{
    const StoreView s = Store();
    // Any root other than the waypoint and route roots is taken as the track root. No is the
    // default answer.
    const int which = root == m_hPointsRoot ? 0 : root == m_hRoutesRoot ? 1 : 2;
    const int counts[3] = {*s.nWaypoints, *s.nRoutes, *s.nTracks};
    const QString question = QString::fromStdString(FormatResString(questionIds[which], counts[which]));
    return AskQuestion(question, false, this, Answer::No) == Answer::Yes;
}

void CDataTree::DeleteTreeItem(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // Children go first, so each descendant's key leaves m_items before its item is freed.
    DeleteChildren(item);
    m_items.remove(KeyOf(item));
    delete item;
}

void CDataTree::DeleteChildren(QTreeWidgetItem* item)
{
    while (item->childCount() > 0)
        DeleteTreeItem(item->child(0));
}

void CDataTree::SetTicked(QTreeWidgetItem* item, bool ticked)
{
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
}

QRect CDataTree::CheckBoxRect(const QTreeWidgetItem* item) const
{
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    opt.rect = visualRect(indexFromItem(item, 0));
    opt.features |= QStyleOptionViewItem::HasCheckIndicator;
    // The style is asked where it would draw the indicator in the item's row. The result is in
    // viewport coordinates, so it follows scrolling.
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, this);
}

QTreeWidgetItem* CDataTree::CheckBoxAt(const QPoint& pos) const
{
    QTreeWidgetItem* item = itemAt(pos);
    return item && CheckBoxRect(item).contains(pos) ? item : nullptr;
}

bool CDataTree::event(QEvent* event)
{
    // Ctrl+C connects and Ctrl+A toggles the handset pane: the window's keys win over the item
    // view's own copy and select-all.
    if (event->type() == QEvent::ShortcutOverride &&
        (static_cast<QKeyEvent*>(event)->modifiers() & Qt::ControlModifier)) {
        // Ignoring the override tells Qt the tree does not want the key, so the key is delivered
        // as the window's shortcut.
        event->ignore();
        return true;
    }
    return QTreeWidget::event(event);
}

void CDataTree::mousePressEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        OnContextMenuClick(pos);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        if (QTreeWidgetItem* item = CheckBoxAt(pos)) {
            OnCheckClick(item);
            return;
        }
    }
    QTreeWidget::mousePressEvent(event);
}

void CDataTree::mouseDoubleClickEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        // Two quick clicks on a box toggle it twice.
        if (QTreeWidgetItem* item = CheckBoxAt(pos)) {
            OnCheckClick(item);
            return;
        }
    }
    QTreeWidget::mouseDoubleClickEvent(event);
    // The info dialog opens after the base handler, for whatever item is current at that point.
    if (event->button() == Qt::LeftButton)
        OnItemDblClk();
}

void CDataTree::keyPressEvent(QKeyEvent* event)
{
    QTreeWidgetItem* item = currentItem();
    const int key = event->key();
    const bool menuKey =
        key == Qt::Key_Menu || (key == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    // The keypad modifier is allowed, so the keypad's Enter counts as plain.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (item && key == Qt::Key_Space && plain) {
        OnCheckClick(item);
    } else if (item && menuKey) {
        scrollToItem(item);
        // Below the start of the item's text, where a right click on it would open the menu.
        const QRect text = visualRect(indexFromItem(item, 0));
        ShowContextMenu(item, viewport()->mapToGlobal(QPoint(CheckBoxRect(item).right() + 4, text.bottom())));
    } else if (item && (key == Qt::Key_Return || key == Qt::Key_Enter) && plain) {
        OnItemDblClk();
    } else {
        QTreeWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

bool CDataTree::TickKey(uint32_t key)
{
    // Key 0 never names an item. The item is only ever ticked, never unticked, and true means the
    // key was found, whether or not it was ticked before.
    QTreeWidgetItem* item = key != 0 ? ItemOfKey(key) : nullptr;
    if (!item)
        return false;
    if (!IsTicked(item))
        OnCheckClick(item);
    return true;
}

void CDataTree::OnCheckClick(QTreeWidgetItem* item)
{
    const bool wasTicked = IsTicked(item);
    // The order is: the item, its children and, for a root, the records of its kind; then the
    // record's visibility through SetVisible, the parent's tick recomputed from all its children,
    // and a map repaint. Ticking the last unticked of three waypoints ticks the waypoint root too.
    SetTicked(item, !wasTicked);
    SetSubtreeCheck(item, !wasTicked);
    SetVisible(KeyOf(item), wasTicked ? 0 : 1);
    if (QTreeWidgetItem* parent = item->parent())
        SetTicked(parent, FirstUncheckedChild(parent) == nullptr);
    RepaintMap();
}

void CDataTree::SetSubtreeCheck(QTreeWidgetItem* item, bool ticked)
{
    for (int i = 0; i < item->childCount(); ++i)
        SetTicked(item->child(i), ticked);
    const int32_t v = ticked ? 1 : 0;
    const StoreView s = Store();
    // Only the three roots change records in bulk; other items pass their state to their
    // children's ticks alone.
    if (item == m_hPointsRoot) {
        for (int i = 0; i < *s.nWaypoints; ++i)
            s.waypoints[i].visible = v;
    } else if (item == m_hRoutesRoot) {
        for (int i = 0; i < *s.nRoutes; ++i)
            s.routes[i].visible = v;
    } else if (item == m_hTracksRoot) {
        for (int i = 0; i < *s.nTracks; ++i)
            s.tracks[i].visible = v;
    }
}

QTreeWidgetItem* CDataTree::FirstUncheckedChild(QTreeWidgetItem* item) const
{
    for (int i = 0; i < item->childCount(); ++i)
        if (!IsTicked(item->child(i)))
            return item->child(i);
    return nullptr;
}

QMenu* CDataTree::CreateContextMenu(QTreeWidgetItem* item)
{
    auto* menu = new QMenu(this);
    // The point branch is the waypoint root and its direct children.
    const bool pointBranch = item == m_hPointsRoot || (item && item->parent() == m_hPointsRoot);
    // Outside the waypoint branch only the first two entries apply.
    const int entries = pointBranch ? 4 : 2;
    for (int i = 0; i < entries; ++i) {
        const int command = m_menu[i].command;
        QAction* action = menu->addAction(QString::fromUtf8(m_menu[i].text));
        action->setData(command);
    }
    const std::span<const MenuEntry> extra = ExtraMenuEntries(item);
    if (!extra.empty())
        menu->addSeparator();
    for (const MenuEntry& entry : extra)
        menu->addAction(QString::fromUtf8(entry.text))->setData(entry.command);
    return menu;
}

void CDataTree::OnContextMenuClick(const QPoint& pos)
{
    setFocus(Qt::MouseFocusReason);
    // Focus moves to the tree even over empty space, but the menu opens only over an item.
    if (QTreeWidgetItem* item = itemAt(pos))
        ShowContextMenu(item, viewport()->mapToGlobal(pos));
}

void CDataTree::ShowContextMenu(QTreeWidgetItem* item, const QPoint& globalPos)
{
    setCurrentItem(item);
    QMenu* menu = CreateContextMenu(item);
    // The command runs once the menu has closed, so its dialogs and messages stand alone.
    QAction* chosen = menu->exec(globalPos);
    // Command 0 stands for a dismissed menu, so an entry with command 0 does nothing.
    const int command = chosen ? chosen->data().toInt() : 0;
    delete menu;
    if (command)
        RunCommand(command);
}

void CDataTree::OnItemDblClk()
{
    QTreeWidgetItem* item = currentItem();
    // Roots have no parent and open nothing. Anything whose parent is neither the waypoint root
    // nor the track root is looked up as a route.
    if (!item || !item->parent())
        return;
    ShowInfo(item, item->parent());
}

void CDataTree::ShowInfo(QTreeWidgetItem* item, QTreeWidgetItem* parent)
{
    const StoreView s = Store();
    const uint32_t key = KeyOf(item);
    if (parent == m_hPointsRoot) {
        Waypoint w;
        // Each dialog opens only when the key still finds its record.
        if (s.getWaypoint(key, w)) {
            CPointInfoDlg dlg(this);
            dlg.Fill(w, s.handset);
            dlg.exec();
        }
    } else if (parent == m_hTracksRoot) {
        if (const Track* t = s.findTrack(key)) {
            CTrackInfoDlg dlg(this);
            dlg.Fill(*t, s.handset);
            dlg.exec();
        }
    } else if (const Route* r = s.findRoute(key)) {
        CRouteInfoDlg dlg(this);
        dlg.Fill(*r, s.handset);
        dlg.exec();
    }
}
