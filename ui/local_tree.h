// The tree of the PC store in the "Local PC" pane, with its "Local" context menu.
#pragma once

#include "ui/data_tree.h"

class CLocalTree : public CDataTree {
    Q_OBJECT
  public:
    explicit CLocalTree(QWidget* parent = nullptr);

  public slots:
    // The context menu's commands; each acts on the selected item.
    void OnDeleteItem();
    void OnUploadItem();
    void OnCreatePoint();
    void OnEditPoint();
    // "Упростить..." on a PC track: the simplify dialog, its result one undo step.
    void OnSimplifyTrack();

  public:
    // The create dialog filled with a position (the map's "Создать точку здесь"); the new point is
    // ticked, so that it shows where it was made.
    void CreatePointAt(double lat, double lon);

  protected:
    StoreView Store() const override;
    void SetVisible(uint32_t key, int32_t visible) override;
    void RunCommand(int command) override;
    // A PC track's menu adds the track edits.
    std::span<const MenuEntry> ExtraMenuEntries(const QTreeWidgetItem* item) const override;
    // A tick is a step of the undo history.
    void OnCheckClick(QTreeWidgetItem* item) override;

  private:
    // 0, 1, 2 for the waypoint, route and track roots; -1 for any other item.
    int RootIndex(const QTreeWidgetItem* item) const;
    // The name of the record an item shows, Windows-1251; empty for none.
    QByteArray NameBytes(const QTreeWidgetItem* item) const;
    // "Загрузить" on the waypoint or track root: every item of it behind one progress dialog, then one
    // message that says how many the handset took and names those it did not.
    void UploadGroup(ItemKind kind);
    // Sends the PC track of an item behind the progress dialog: true when the handset took all of it.
    // The create dialog and the new record; at, when given, is the position (lat, lon) to start from.
    void CreatePoint(const double* at);
    // When the handset took only part and had no room for more, offers to send a copy simplified to
    // fit (the PC track stays as it is); doneText then becomes the success text that says so.
    bool UploadTrackItem(QTreeWidgetItem* item, QString& doneText);
};
