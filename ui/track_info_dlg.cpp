#include "ui/track_info_dlg.h"

#include "res/strings.h"

#include <QLineEdit>

namespace {

QString TimeText(PackedTime time)
{
    if (time == 0)
        return QString();
    int year, month, day, hour, minute, second;
    DecodePackedTime(time, year, month, day, hour, minute, second);
    return QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
}

// QString::asprintf formats in the C locale, whatever the user's locale is.
QString Measure(int formatId, double value)
{
    return QString::asprintf(LoadResString(formatId), value);
}

} // namespace

CTrackInfoDlg::CTrackInfoDlg(QWidget* parent)
    : CInfoDlgBase(parent, QStringLiteral("Св-ва трека"), 251, 117, 70)
{
    AddRow(QStringLiteral("Начало"));
    AddRow(QStringLiteral("Конец"));
    AddRow(QStringLiteral("Расст."));
    AddRow(QStringLiteral("Максю скорость"));
    AddRow(QStringLiteral("Номер точки"));
}

void CTrackInfoDlg::Fill(const Track& t, bool handset)
{
    m_strStart = TimeText(t.startTime);
    m_strEnd = TimeText(t.endTime);
    if (t.distance > 0)
        m_strDistance = Measure(IDS_TRACK_DISTANCE, t.distance);
    else
        m_strDistance = handset ? QString() : Measure(IDS_TRACK_DISTANCE, -t.distance);
    if (t.maxSpeed > 0)
        m_strMaxSpeed = Measure(IDS_TRACK_MAX_SPEED, t.maxSpeed);
    else
        m_strMaxSpeed = handset ? QStringLiteral("----") : QStringLiteral("-----");
    m_strPointCount = QString::number(t.pointCount);
}

void CTrackInfoDlg::LoadFields()
{
    Field(0)->setText(m_strStart);
    Field(1)->setText(m_strEnd);
    Field(2)->setText(m_strDistance);
    Field(3)->setText(m_strMaxSpeed);
    Field(4)->setText(m_strPointCount);
}
