// The tree of the handset store in the "HandSet" pane, with its "HandSet" context menu. Every change
// goes to the handset first and reaches the store only when the handset accepted it.
#pragma once

#include "ui/data_tree.h"

class CHandsetTree : public CDataTree {
    Q_OBJECT
  public:
    explicit CHandsetTree(QWidget* parent = nullptr);

  public slots:
    // The context menu's commands; each acts on the selected item.
    void OnDeleteItem();
    void OnSaveToLocal();
    void OnCreatePoint();
    void OnEditPoint();

  protected:
    StoreView Store() const override;
    void SetVisible(uint32_t key, int32_t visible) override;
    void RunCommand(int command) override;

  private:
    // The undo step that "Сохранить" on an item makes in the PC store.
    QString SaveStepText(QTreeWidgetItem* item) const;
};
