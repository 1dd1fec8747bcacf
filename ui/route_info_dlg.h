// "Св-ва маршрута", read-only: a route as a pane shows it on a double-click; below its own fields its
// length on the ellipsoid, the number of legs and the longest of them.
#pragma once

#include "store/records.h"
#include "ui/info_dlg_base.h"

#include <QStringList>

#include <cstdint>

class CRouteInfoDlg : public CInfoDlgBase {
    Q_OBJECT
  public:
    explicit CRouteInfoDlg(QWidget* parent = nullptr);
    // Fills the members from a route just looked up in the PC store or in the handset store.
    void Fill(const Route& r, bool handset);

    QString m_strName;
    QString m_strStart;
    int32_t m_nCount = 0;
    // The statistics rows, in the order of their labels.
    QStringList m_strStats;

  protected:
    void LoadFields() override;
};
