// "Разделить...": the point of a PC track where it is split, by its number or by its time.
#pragma once

#include "store/records.h"
#include "ui/track_edit_dlg.h"

class QDateTimeEdit;
class QLineEdit;
class QRadioButton;

class CTrackSplitDlg : public CTrackEditDlg {
    Q_OBJECT
  public:
    // The track must stay as it is while the dialog is open.
    CTrackSplitDlg(const Track& track, QWidget* parent = nullptr);

    // The point chosen, 0-based; valid once the dialog was accepted.
    int Point() const { return m_nPoint; }

    QRadioButton* ByNumber() const { return m_byNumber; }
    QRadioButton* ByTime() const { return m_byTime; }
    QLineEdit* NumberEdit() const { return m_number; }
    QDateTimeEdit* TimeEdit() const { return m_time; }

  protected:
    QString Check() override;

  private:
    const Track& m_track;
    int m_nPoint = -1;
    QRadioButton* m_byNumber = nullptr;
    QRadioButton* m_byTime = nullptr;
    QLineEdit* m_number = nullptr;
    QDateTimeEdit* m_time = nullptr;
};
