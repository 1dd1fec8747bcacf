// "Св-ва точки", read-only: a waypoint as a pane shows it on a double-click. With heights chosen
// ("Вид" > "Высоты (SRTM)..."), the ground height at the point beside its own altitude.
#pragma once

#include "store/records.h"
#include "ui/info_dlg_base.h"

#include <cstdint>

class QLabel;

class CPointInfoDlg : public CInfoDlgBase {
    Q_OBJECT
  public:
    explicit CPointInfoDlg(QWidget* parent = nullptr);
    // Fills the members from a waypoint of the PC store or of the handset store.
    void Fill(const Waypoint& w, bool handset);

    QString m_strName;
    QString m_strAltitude;
    QString m_strLongitude;
    QString m_strLatitude;
    int32_t m_nSymbol = 0;
    // "рельеф: 153 м", "" without heights, "рельеф: …" until the worker has read it.
    QString m_strGround;
    bool GroundPending() const { return m_bGroundPending; }

    // The ground height beside the altitude; null without heights.
    QLabel* GroundLabel() const { return m_pGround; }

  protected:
    void LoadFields() override;

  private:
    static QString GroundText(const QString& height);

    QLabel* m_pGround = nullptr;
    bool m_bGroundPending = false;
    int m_nFill = 0; // the last Fill: an earlier one's late height is not shown
};
