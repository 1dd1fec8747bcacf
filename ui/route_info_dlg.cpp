#include "ui/route_info_dlg.h"

#include "ui/data_tree.h"

#include <QLineEdit>

CRouteInfoDlg::CRouteInfoDlg(QWidget* parent)
    : CInfoDlgBase(parent, QStringLiteral("Св-ва маршрута"), 127, 85, 30)
{
    AddRow(QStringLiteral("Имя"));
    AddRow(QStringLiteral("Номер"));
    AddRow(QStringLiteral("Начал."));
}

void CRouteInfoDlg::Fill(const Route& r, bool handset)
{
    m_strName = handset ? ShortNameText(r.name) : NameText(r.name);
    m_nCount = r.pointCount;
    m_strStart = QString::number(static_cast<int64_t>(r.index) + 1);
}

void CRouteInfoDlg::LoadFields()
{
    Field(0)->setText(m_strName);
    Field(1)->setText(QString::number(m_nCount));
    Field(2)->setText(m_strStart);
}
