/*
 * Fills the read-only track dialog. Fill formats the handset's own fields, then the statistics
 * that need no heights, and adds label rows for them. When a DEM is set, it appends placeholder
 * height rows and starts a worker job. The job's callback replaces those rows, unless a later Fill
 * has started since. LoadFields copies every string into its field.
 */
#include "ui/track_info_dlg.h"

#include "app/track_stats.h"
#include "res/strings.h"
#include "ui/dem_setting.h"
#include "ui/height_worker.h"
#include "ui/stats_text.h"

#include <QLineEdit>

namespace {

constexpr int kLabelUnits = 70;
// The dialog's own rows above the statistics, and the rows of heights among the statistics.
constexpr int kOwnRows = 5;
constexpr int kHeightRows = 4;

QString TimeText(PackedTime time)
{
    // A packed time of 0 gives an empty field.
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
    : CInfoDlgBase(parent, QStringLiteral("Св-ва трека"), 251, 117, kLabelUnits)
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
    // A PC track's distance that is not above 0 is shown negated. A handset one is left empty.
    if (t.distance > 0)
        m_strDistance = Measure(IDS_TRACK_DISTANCE, t.distance);
    else
        m_strDistance = handset ? QString() : Measure(IDS_TRACK_DISTANCE, -t.distance);
    if (t.maxSpeed > 0)
        m_strMaxSpeed = Measure(IDS_TRACK_MAX_SPEED, t.maxSpeed);
    else
        m_strMaxSpeed = handset ? QStringLiteral("----") : QStringLiteral("-----");
    m_strPointCount = QString::number(t.pointCount);

    // Everything but the heights at once; the heights follow from the worker.
    const TrackStats stats = ComputeTrackStats(t);
    // In the order of the labels.
    m_strStats = QStringList{KmText(stats.lengthM)};
    // The order here must match the lines of IDS_TRACK_STATS_LABELS, since AddStatsRows pairs them
    // by index.
    m_strStats << UtcText(stats.start) << UtcText(stats.end);
    m_strStats << DurationText(stats.durationS) << DurationText(stats.movingS);
    m_strStats << KmhText(stats.avgMps) << KmhText(stats.movingAvgMps) << KmhText(stats.maxMps);
    std::shared_ptr<ElevationTiles> dem = SharedDem();
    m_bHeightsPending = dem != nullptr;
    // Each Fill gets a new number. The callback captures it and drops results from an older Fill.
    const int fill = ++m_nFill;
    if (dem)
        for (int i = 0; i < kHeightRows; ++i)
            m_strStats << QString::fromUtf8(LoadResString(IDS_HEIGHT_PENDING));
    BeginExtraRows(QString::fromUtf8(LoadResString(IDS_STATS_HEADING)), kLabelUnits);
    AddStatsRows();
    if (!dem)
        return;
    // The track is copied into a shared pointer, so the job does not read the caller's track after
    // Fill returns.
    auto track = std::make_shared<Track>(t);
    RunHeightJob(
        this, std::move(dem),
        [track](const HeightLookup& heights) { return ComputeTrackStats(*track, heights); },
        [this, fill](const TrackStats& late) {
            if (fill != m_nFill)
                return;
            m_bHeightsPending = false;
            // With 8 earlier rows plus 4 placeholders, the size is 12 and the heights go to rows
            // 8..11.
            const int first = static_cast<int>(m_strStats.size()) - kHeightRows;
            const QString heights[kHeightRows] = {MetresText(late.minEleM), MetresText(late.maxEleM),
                                                  MetresText(late.ascentM), MetresText(late.descentM)};
            for (int i = 0; i < kHeightRows; ++i)
                m_strStats[first + i] = heights[i];
            // The missing-heights line is appended after the heights. The AddStatsRows call that
            // follows gives it a label row.
            if (late.eleMissing > 0)
                m_strStats << QString::fromStdString(
                    FormatResString(IDS_STATS_MISSING, late.eleMissing, late.points));
            AddStatsRows();
            LoadFields();
        });
}

void CTrackInfoDlg::AddStatsRows()
{
    const QStringList labels = ResLines(IDS_TRACK_STATS_LABELS);
    // Starts from the count of statistics rows already present, so each call adds rows only for
    // new entries. It stops at the shorter of the strings and the labels.
    for (int i = FieldCount() - kOwnRows; i < m_strStats.size() && i < labels.size(); ++i)
        AddRow(labels[i]);
}

void CTrackInfoDlg::LoadFields()
{
    Field(0)->setText(m_strStart);
    Field(1)->setText(m_strEnd);
    Field(2)->setText(m_strDistance);
    Field(3)->setText(m_strMaxSpeed);
    Field(4)->setText(m_strPointCount);
    for (int i = 0; i < m_strStats.size() && kOwnRows + i < FieldCount(); ++i) {
        Field(kOwnRows + i)->setText(m_strStats[i]);
        // The cursor is set to 0 so a long text shows its beginning rather than its end.
        Field(kOwnRows + i)->setCursorPosition(0);
    }
}
