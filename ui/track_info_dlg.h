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
    // worked out here, once per dialog (a full track takes well under a millisecond); the heights
    // come later from the worker of ui/height_worker.h, so that a slow folder never holds the window.
    void Fill(const Track& t, bool handset);

    QString m_strDistance;
    QString m_strMaxSpeed;
    QString m_strPointCount;
    QString m_strStart;
    QString m_strEnd;
    // The statistics rows, in the order of their labels.
    QStringList m_strStats;
    // The heights' rows show "…" until the worker has read them.
    bool HeightsPending() const { return m_bHeightsPending; }

  protected:
    void LoadFields() override;

  private:
    // Rows for the statistics that have none yet.
    void AddStatsRows();

    bool m_bHeightsPending = false;
    int m_nFill = 0; // the last Fill: an earlier one's late heights are not shown
};
