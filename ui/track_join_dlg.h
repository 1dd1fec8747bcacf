// "Объединить...": the PC track to join onto another, chosen from the list of the others.
#pragma once

#include "store/stores.h"
#include "ui/track_edit_dlg.h"

class QListWidget;

class CTrackJoinDlg : public CTrackEditDlg {
    Q_OBJECT
  public:
    // slot: the track joined onto. The store must stay as it is while the dialog is open.
    CTrackJoinDlg(const LocalStore& store, int slot, QWidget* parent = nullptr);

    // The slot of the track chosen; valid once the dialog was accepted.
    int ChosenSlot() const { return m_nChosen; }

    QListWidget* List() const { return m_list; }

  protected:
    QString Check() override;

  private:
    const LocalStore& m_store;
    int m_nSlot;
    int m_nChosen = -1;
    QListWidget* m_list = nullptr;
};
