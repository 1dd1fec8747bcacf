// What the two data panes share: the tree built from a store, the check boxes that are the records'
// visible flags, the context menu and the double-click. Items are tied to records only by the key
// that Rebuild writes into each record's treeItem.
#pragma once

#include "mapview/map_painter.h"
#include "store/records.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QTreeWidget>

#include <cstdint>
#include <span>
#include <string>

class QMenu;

// The first bytes of a name as the handset's dialogs show them: up to 7, ending at the NUL.
QString ShortNameText(const char* name);

class CDataTree : public QTreeWidget {
    Q_OBJECT
  public:
    struct MenuEntry {
        int command;
        const char* text;
    };

    // Empties the tree, refills it from the store and expands the root of kind (0: none).
    void Rebuild(int kind);
    // The check boxes follow the records' visible flags again, the tree otherwise as it is.
    void SyncTicks();
    // A pane that keeps keys gives a record the key this pane gave it before, so that a rebuild
    // changes no treeItem of a record it already showed; the PC pane does, so that the undo history
    // and the data file see only what the user changed. ForgetKeys: a store just loaded from a file
    // holds keys of another run, which must not find anything.
    void KeepKeys() { m_bKeepKeys = true; }
    void ForgetKeys() { m_keptKeys.clear(); }

    QTreeWidgetItem* PointsRoot() const { return m_hPointsRoot; }
    QTreeWidgetItem* RoutesRoot() const { return m_hRoutesRoot; }
    QTreeWidgetItem* TracksRoot() const { return m_hTracksRoot; }

    // The key Rebuild gave an item (0 for none), and the item that holds a key.
    static uint32_t KeyOf(const QTreeWidgetItem* item);
    QTreeWidgetItem* ItemOfKey(uint32_t key) const { return m_items.value(key, nullptr); }

    static bool IsTicked(const QTreeWidgetItem* item);
    // Ticks the row of the record with this key as a click on its clear box does (in the PC pane one
    // step of the undo history); a ticked row stays. False when no row holds the key.
    bool TickKey(uint32_t key);
    // Where an item's check box lies in viewport coordinates.
    QRect CheckBoxRect(const QTreeWidgetItem* item) const;

    // The context menu for an item, as the right button shows it; the caller owns it.
    QMenu* CreateContextMenu(QTreeWidgetItem* item);
    // Runs a command of that menu on the current item, as choosing it there does.
    virtual void RunCommand(int command) = 0;

  public slots:
    // Opens the information dialog of the selected item.
    void OnItemDblClk();

  protected:
    // The collections a tree shows, their look-ups by key and whether they are the handset's.
    struct StoreView {
        Waypoint* waypoints;
        int32_t* nWaypoints;
        Route* routes;
        int32_t* nRoutes;
        Track* tracks;
        int32_t* nTracks;
        int32_t (*getWaypoint)(uint32_t key, Waypoint& out);
        Route* (*findRoute)(uint32_t key);
        Track* (*findTrack)(uint32_t key);
        bool handset;
    };
    CDataTree(QWidget* parent, const int rootTextIds[3], const MenuEntry menu[4]);

    virtual StoreView Store() const = 0;
    virtual void SetVisible(uint32_t key, int32_t visible) = 0;
    // Entries of the item's menu after a separator below the standard ones; none by default.
    virtual std::span<const MenuEntry> ExtraMenuEntries(const QTreeWidgetItem*) const { return {}; }

    // Writes "%s(%d)" with the current counts into the three root labels.
    void RelabelRoots();
    // Asks before every item under a root goes: true when the user agreed. questionIds holds the
    // questions for the waypoint, route and track roots, each formatted with the root's count.
    bool ConfirmDeleteAll(QTreeWidgetItem* root, const int questionIds[3]);
    // Removes an item and everything under it, forgetting their keys.
    void DeleteTreeItem(QTreeWidgetItem* item);
    void DeleteChildren(QTreeWidgetItem* item);

    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // The keyboard does what the mouse does: Space ticks, the Menu key and Shift+F10 open the
    // context menu, Enter opens the information dialog.
    void keyPressEvent(QKeyEvent* event) override;

    // Ticks or unticks an item (and what it holds) as a click on its box does.
    virtual void OnCheckClick(QTreeWidgetItem* item);

  private:
    void ShowInfo(QTreeWidgetItem* item, QTreeWidgetItem* parent);
    void OnContextMenuClick(const QPoint& pos);
    // Selects the item, shows its menu at globalPos and runs the chosen command after it closed.
    void ShowContextMenu(QTreeWidgetItem* item, const QPoint& globalPos);
    // A record's item: with kept keys, the key treeItem holds if this pane gave it and no item has it.
    QTreeWidgetItem* AddItem(QTreeWidgetItem* parent, const QString& text, uint32_t& treeItem,
                             bool record = true);
    void SetTicked(QTreeWidgetItem* item, bool ticked);
    void SetSubtreeCheck(QTreeWidgetItem* item, bool ticked);
    QTreeWidgetItem* FirstUncheckedChild(QTreeWidgetItem* item) const;
    QTreeWidgetItem* CheckBoxAt(const QPoint& pos) const;
    QString RootLabel(int which) const;

    int m_rootTextIds[3];
    MenuEntry m_menu[4];
    QTreeWidgetItem* m_hPointsRoot = nullptr;
    QTreeWidgetItem* m_hRoutesRoot = nullptr;
    QTreeWidgetItem* m_hTracksRoot = nullptr;
    QHash<uint32_t, QTreeWidgetItem*> m_items;
    bool m_bKeepKeys = false;
    QSet<uint32_t> m_keptKeys;
};
