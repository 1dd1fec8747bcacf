#include "ui/track_trim_dlg.h"

#include "app/track_edit.h"
#include "res/strings.h"

#include <QDateTimeEdit>
#include <QFormLayout>

#include <memory>

CTrackTrimDlg::CTrackTrimDlg(const Track& track, QWidget* parent)
    : CTrackEditDlg(IDS_TRIM_CAPTION, parent), m_track(track)
{
    // The whole track to begin with: the user narrows it.
    const auto span = TrackTimeSpan(track).value_or(std::pair<int64_t, int64_t>(0, 0));
    m_from = NewTimeEdit(span.first);
    m_to = NewTimeEdit(span.second);
    auto* fields = new QFormLayout;
    fields->addRow(Text(IDS_TRIM_FROM), m_from);
    fields->addRow(Text(IDS_TRIM_TO), m_to);
    SetFields(fields);
}

int64_t CTrackTrimDlg::From() const
{
    return UnixTime(m_from);
}

int64_t CTrackTrimDlg::To() const
{
    return UnixTime(m_to);
}

QString CTrackTrimDlg::Check()
{
    // The edit itself, on a copy, says whether the range can be kept.
    auto copy = std::make_unique<Track>(m_track);
    switch (TrimTrack(*copy, From(), To()).refusal) {
    case TrackEditRefusal::None:
        return QString();
    case TrackEditRefusal::BadRange:
        return Text(IDS_TRIM_BAD_RANGE);
    case TrackEditRefusal::NoTimes:
        return Text(IDS_TRACK_NO_TIMES);
    default:
        return Text(IDS_TRIM_NOTHING_IN_RANGE);
    }
}
