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

  protected:
    StoreView Store() const override;
    void SetVisible(uint32_t key, int32_t visible) override;
    void RunCommand(int command) override;

  private:
    // Sends the PC track of an item behind the progress dialog: true when the handset took all of it.
    bool UploadTrackItem(QTreeWidgetItem* item);
};
