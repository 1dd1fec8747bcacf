/*
 * Offers two ways to pick the split point, by 1-based number or by time, with radio buttons that
 * enable only the chosen mode's field. Splitting by time is disabled when the track has no time
 * span. Check turns the active field into the 0-based index that Point returns, refusing the first
 * and last points.
 */
#include "ui/track_split_dlg.h"

#include "app/track_edit.h"
#include "app/track_stats.h"
#include "mapview/map_painter.h"
#include "res/strings.h"

#include <QDateTimeEdit>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

CTrackSplitDlg::CTrackSplitDlg(const Track& track, QWidget* parent)
    : CTrackEditDlg(IDS_SPLIT_CAPTION, parent), m_track(track)
{
    const int n = std::clamp(track.pointCount, 0, MAX_TRACK_POINTS);
    auto* about = new QLabel(QString::fromStdString(FormatResString(
                                 IDS_SPLIT_POINTS, NameText(track.name).toUtf8().constData(), n)),
                             this);
    about->setWordWrap(true);

    m_byNumber = new QRadioButton(Text(IDS_SPLIT_BY_NUMBER), this);
    // Defaults to the middle, at least 2: 7 points give 4, and 2 points give 2, which Check then
    // refuses because only 2..n-1 are allowed.
    m_number = new QLineEdit(QString::number(std::max(2, (n + 1) / 2)), this);
    m_byTime = new QRadioButton(Text(IDS_SPLIT_BY_TIME), this);
    // The middle point's time, or the first time there is.
    const auto span = TrackTimeSpan(track);
    int64_t start = span ? span->first : 0;
    // Index (n-1)/2 is point 4 of 7. If that point has no time, the span start, or 0, stays.
    if (n > 0)
        if (const auto t = PackedTimeToUnix(track.points[(n - 1) / 2].time))
            start = *t;
    m_time = NewTimeEdit(start);
    m_byNumber->setChecked(true);
    m_byTime->setEnabled(span.has_value());
    m_time->setEnabled(false);
    connect(m_byTime, &QRadioButton::toggled, m_time, &QWidget::setEnabled);
    connect(m_byTime, &QRadioButton::toggled, m_number, &QWidget::setDisabled);
    // A stale complaint goes as soon as the number changes.
    connect(m_number, &QLineEdit::textEdited, this, [this] { Complain(QString()); });

    auto* grid = new QGridLayout;
    grid->addWidget(m_byNumber, 0, 0);
    grid->addWidget(m_number, 0, 1);
    grid->addWidget(m_byTime, 1, 0);
    grid->addWidget(m_time, 1, 1);
    auto* fields = new QVBoxLayout;
    fields->addWidget(about);
    fields->addLayout(grid);
    SetFields(fields);
}

QString CTrackSplitDlg::Check()
{
    const int n = std::clamp(m_track.pointCount, 0, MAX_TRACK_POINTS);
    if (m_byTime->isChecked()) {
        const int at = FirstPointAtOrAfter(m_track, UnixTime(m_time));
        if (at < 0)
            return Text(IDS_SPLIT_NO_POINT_AT_TIME);
        // A split at the first or last point is refused; the message gives the 1-based number of
        // the point found.
        if (at == 0 || at == n - 1)
            return QString::fromStdString(FormatResString(IDS_SPLIT_TIME_AT_END, at + 1, n - 1));
        m_nPoint = at;
        return QString();
    }
    bool ok = false;
    const int number = m_number->text().trimmed().toInt(&ok);
    // The number is 1-based and must lie in 2..n-1: with 10 points, 2 to 9 are taken and stored as
    // 1 to 8.
    if (!ok || number < 2 || number > n - 1) {
        m_number->setFocus();
        m_number->selectAll();
        return QString::fromStdString(FormatResString(IDS_SPLIT_BAD_NUMBER, n - 1));
    }
    m_nPoint = number - 1;
    return QString();
}
