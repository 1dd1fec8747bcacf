// "Св-ва трека", read-only: a track as a pane shows it on a double-click.
#pragma once

#include "store/records.h"
#include "ui/info_dlg_base.h"

class CTrackInfoDlg : public CInfoDlgBase {
    Q_OBJECT
  public:
    explicit CTrackInfoDlg(QWidget* parent = nullptr);
    // Fills the members from a track of the PC store or of the handset store. A time of 0 (none
    // known) and a handset distance that is not above 0 leave their fields empty.
    void Fill(const Track& t, bool handset);

    QString m_strDistance;
    QString m_strMaxSpeed;
    QString m_strPointCount;
    QString m_strStart;
    QString m_strEnd;

  protected:
    void LoadFields() override;
};
