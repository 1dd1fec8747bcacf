// The tree of the handset store in the "HandSet" pane, with its "HandSet" context menu. Every change
// goes to the handset first and reaches the store only when the handset accepted it.
#pragma once

#include "link/handset_check.h"
#include "ui/data_tree.h"

class CHandsetTree : public CDataTree {
    Q_OBJECT
  public:
    explicit CHandsetTree(QWidget* parent = nullptr);

    // The status line above the tree says whether the list may be another handset's, or an older state
    // of this one: shown from a (re)connection until a synchronisation, or after a check found an item
    // changed.
    void ShowSyncState();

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
    // After a change found the handset holding something else under an item's number: says so, marks
    // the list, and synchronises when the user agrees. shownName is the record's name, Windows-1251.
    void OfferSync(int number, const char* shownName, const HandsetItemSeen& seen);
    // The undo step that "Сохранить" on an item makes in the PC store.
    QString SaveStepText(QTreeWidgetItem* item) const;
};
