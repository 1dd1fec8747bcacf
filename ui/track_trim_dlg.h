// "Обрезать...": the time range of a PC track to keep.
#pragma once

#include "store/records.h"
#include "ui/track_edit_dlg.h"

#include <cstdint>

class QDateTimeEdit;

class CTrackTrimDlg : public CTrackEditDlg {
    Q_OBJECT
  public:
    // The track must have times and stay as it is while the dialog is open.
    CTrackTrimDlg(const Track& track, QWidget* parent = nullptr);

    // The range in Unix seconds, both ends kept.
    int64_t From() const;
    int64_t To() const;

    QDateTimeEdit* FromEdit() const { return m_from; }
    QDateTimeEdit* ToEdit() const { return m_to; }

  protected:
    QString Check() override;

  private:
    const Track& m_track;
    QDateTimeEdit* m_from = nullptr;
    QDateTimeEdit* m_to = nullptr;
};
