// "Св-ва трека", read-only: a track as a pane shows it on a double-click. Below the handset's own
// figures, what the points themselves say (app/track_stats.h): length, times, speeds, and with
// heights chosen ("Вид" > "Высоты (SRTM)...") the lowest and highest point, ascent and descent.
#pragma once

#include "store/records.h"
#include "ui/info_dlg_base.h"

#include <QStringList>

class CTrackInfoDlg : public CInfoDlgBase {
    Q_OBJECT
  public:
    explicit CTrackInfoDlg(QWidget* parent = nullptr);
    // Fills the members from a track of the PC store or of the handset store. A time of 0 (none
    // known) and a handset distance that is not above 0 leave their fields empty. The statistics are
    // worked out here, once per dialog: a full track takes well under a millisecond, and the heights
    // come from tiles that stay open for the next time.
    void Fill(const Track& t, bool handset);

    QString m_strDistance;
    QString m_strMaxSpeed;
    QString m_strPointCount;
    QString m_strStart;
    QString m_strEnd;
    // The statistics rows, in the order of their labels.
    QStringList m_strStats;

  protected:
    void LoadFields() override;
};
