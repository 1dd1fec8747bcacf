// "Удалить выбросы...": the speed above which a point counts as an outlier.
#pragma once

#include "ui/track_edit_dlg.h"

class QLineEdit;

class CTrackOutliersDlg : public CTrackEditDlg {
    Q_OBJECT
  public:
    explicit CTrackOutliersDlg(QWidget* parent = nullptr);

    // The limit in km/h; valid once the dialog was accepted.
    double LimitKmh() const { return m_fLimitKmh; }

    QLineEdit* LimitEdit() const { return m_limit; }

  protected:
    QString Check() override;

  private:
    double m_fLimitKmh = 0;
    QLineEdit* m_limit = nullptr;
};
