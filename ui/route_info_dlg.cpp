/*
 * Fills the route properties dialog: name, point count and one-based start index, then a
 * statistics section worked out from the route's legs. Fill keeps the texts and adds one row per
 * statistic; LoadFields writes them into the fields in row order, so it reads what Fill stored.
 */
#include "ui/route_info_dlg.h"

#include "app/track_stats.h"
#include "res/strings.h"
#include "ui/data_tree.h"
#include "ui/stats_text.h"

#include <QLineEdit>

#include <algorithm>

namespace {
// The statistics' labels are longer than the route's own.
constexpr int kStatsLabelUnits = 50;
} // namespace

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

    const std::vector<double> legs = RouteLegs(r);
    double length = 0;
    for (double leg : legs)
        length += leg;
    m_strStats = {KmText(length), QString::number(legs.size())};
    if (!legs.empty()) {
        const auto longest = std::max_element(legs.begin(), legs.end());
        // Leg i joins points i+1 and i+2 counted from one: a longest leg at index 0 reads as
        // points 1 to 2.
        const int from = static_cast<int>(longest - legs.begin()) + 1;
        m_strStats << QString::asprintf(LoadResString(IDS_STATS_LEG), *longest / 1000, from, from + 1);
    }
    const QStringList labels = ResLines(IDS_ROUTE_STATS_LABELS);
    BeginExtraRows(QString::fromUtf8(LoadResString(IDS_STATS_HEADING)), kStatsLabelUnits);
    // Stops at the shorter list, so a statistic with no label gets no row.
    for (int i = 0; i < m_strStats.size() && i < labels.size(); ++i)
        AddRow(labels[i]);
}

void CRouteInfoDlg::LoadFields()
{
    Field(0)->setText(m_strName);
    Field(1)->setText(QString::number(m_nCount));
    Field(2)->setText(m_strStart);
    // Fields 0–2 are the constructor's rows, so the statistics start at field 3.
    for (int i = 0; i < m_strStats.size() && 3 + i < FieldCount(); ++i)
        Field(3 + i)->setText(m_strStats[i]);
}
