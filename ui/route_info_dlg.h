// "Св-ва маршрута", read-only: a route as a pane shows it on a double-click.
#pragma once

#include "store/records.h"
#include "ui/info_dlg_base.h"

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

  protected:
    void LoadFields() override;
};
