/*
 * Runs the PC track menu edits. RunTrackEdit finds the track's slot by key and dispatches to one
 * edit per command. Each edit checks what it can before its dialog, then makes its change inside a
 * CLocalEdit, which forms one undo step. It returns a TrackEditResult, and RunTrackEdit turns any
 * refusal into a message after that step has closed.
 */
#include "ui/track_edit_commands.h"

#include "mapview/map_painter.h"
#include "res/commands.h"
#include "res/strings.h"
#include "store/slots.h"
#include "store/stores.h"
#include "ui/local_undo.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/molvar_doc.h"
#include "ui/track_join_dlg.h"
#include "ui/track_outliers_dlg.h"
#include "ui/track_split_dlg.h"
#include "ui/track_trim_dlg.h"

#include <QDialog>

#include <algorithm>
#include <string>

namespace {

QString Format(int id, auto... values)
{
    return QString::fromStdString(FormatResString(id, values...));
}

std::string NameUtf8(const Track& t)
{
    return NameText(t.name).toStdString();
}

// Each edit returns its refusal, shown once its undo step is closed.
TrackEditResult Split(int slot, QWidget* parent)
{
    LocalStore& s = g_localStore;
    const Track& track = s.tracks[slot];
    const int points = std::clamp(track.pointCount, 0, MAX_TRACK_POINTS);
    // A split needs at least 3 points. The count is returned with the refusal, so the message can
    // tell "too short" apart from a bad point number.
    if (points < 3)
        return {TrackEditRefusal::SplitAtEnd, points};
    // Said before the dialog, so that nothing is chosen in vain.
    if (s.nTracks >= MAX_TRACKS)
        return {TrackEditRefusal::StoreFull};
    CTrackSplitDlg dlg(track, parent);
    if (dlg.exec() != QDialog::Accepted)
        return {};
    // The undo step is opened only after the dialog is accepted, so a cancelled dialog leaves no
    // step behind.
    CLocalEdit edit(StepText(IDS_STEP_SPLIT_TRACK, track.name));
    const TrackEditResult result = SplitStoreTrack(s, slot, dlg.Point());
    if (result.Done()) {
        RefreshLocalPane(ITEM_TRACK);
        LocalStoreChanged();
    }
    return result;
}

TrackEditResult Join(int slot, QWidget* parent)
{
    LocalStore& s = g_localStore;
    if (s.nTracks < 2) {
        // This case is reported here and returns an empty result, so RunTrackEdit adds no second
        // message.
        ShowMessage(IDS_JOIN_NO_OTHER, parent);
        return {};
    }
    CTrackJoinDlg dlg(s, slot, parent);
    if (dlg.exec() != QDialog::Accepted)
        return {};
    const int other = dlg.ChosenSlot();
    CLocalEdit edit(
        Format(IDS_STEP_JOIN_TRACKS, NameUtf8(s.tracks[slot]).c_str(), NameUtf8(s.tracks[other]).c_str()));
    const TrackEditResult result = JoinStoreTracks(s, slot, other);
    if (result.Done()) {
        RefreshLocalPane(ITEM_TRACK);
        LocalStoreChanged();
    }
    return result;
}

TrackEditResult Reverse(int slot)
{
    Track& track = g_localStore.tracks[slot];
    CLocalEdit edit(StepText(IDS_STEP_REVERSE_TRACK, track.name));
    // The step says when it took the point times with it: undo brings them back.
    if (ReverseTrack(track) > 0)
        edit.SetText(StepText(IDS_STEP_REVERSE_TRACK_TIMES, track.name));
    LocalStoreChanged();
    return {};
}

TrackEditResult Trim(int slot, QWidget* parent)
{
    Track& track = g_localStore.tracks[slot];
    // Trimming works on point times, so a track without a time span is refused before the dialog
    // opens.
    if (!TrackTimeSpan(track))
        return {TrackEditRefusal::NoTimes};
    CTrackTrimDlg dlg(track, parent);
    if (dlg.exec() != QDialog::Accepted)
        return {};
    CLocalEdit edit(StepText(IDS_STEP_TRIM_TRACK, track.name));
    const TrackEditResult result = TrimTrack(track, dlg.From(), dlg.To());
    if (result.Done())
        LocalStoreChanged();
    return result;
}

TrackEditResult DropTrackOutliers(int slot, QWidget* parent)
{
    Track& track = g_localStore.tracks[slot];
    if (!TrackTimeSpan(track))
        return {TrackEditRefusal::NoTimes};
    CTrackOutliersDlg dlg(parent);
    if (dlg.exec() != QDialog::Accepted)
        return {};
    TrackEditResult result;
    {
        CLocalEdit edit(StepText(IDS_STEP_DROP_OUTLIERS, track.name));
        // The dialog's limit is in km/h and DropOutliers takes m/s: 36 km/h is passed as 10.
        result = DropOutliers(track, dlg.LimitKmh() / 3.6);
        // The store is marked changed only when points were actually dropped.
        if (result.Done() && result.points > 0)
            LocalStoreChanged();
    }
    if (result.Done())
        ShowMessage(Format(IDS_OUTLIERS_DROPPED, result.points), parent);
    return result;
}

} // namespace

void RunTrackEdit(int command, uint32_t key, QWidget* parent)
{
    const int slot = FindSlot(g_localStore.tracks, g_localStore.nTracks, key);
    // A key that no longer matches any PC track does nothing and shows no message.
    if (slot < 0)
        return;
    TrackEditResult result;
    switch (command) {
    case ID_TRACK_SPLIT:
        result = Split(slot, parent);
        break;
    case ID_TRACK_JOIN:
        result = Join(slot, parent);
        break;
    case ID_TRACK_REVERSE:
        result = Reverse(slot);
        break;
    case ID_TRACK_TRIM:
        result = Trim(slot, parent);
        break;
    case ID_TRACK_DROP_OUTLIERS:
        result = DropTrackOutliers(slot, parent);
        break;
    default:
        // Unknown commands return before the refusal text is looked up.
        return;
    }
    if (const QString text = TrackEditRefusalText(result); !text.isEmpty())
        ShowMessage(text, parent);
}

QString TrackEditRefusalText(const TrackEditResult& result)
{
    switch (result.refusal) {
    // These refusals, and success, produce no text, so RunTrackEdit shows nothing for them.
    case TrackEditRefusal::None:
    case TrackEditRefusal::NoSuchTrack:
    case TrackEditRefusal::JoinSameTrack:
        break;
    case TrackEditRefusal::SplitAtEnd:
        // A track of 10 points gives IDS_SPLIT_BAD_NUMBER with 9.
        return result.points < 3 ? Format(IDS_SPLIT_TOO_SHORT)
                                 : Format(IDS_SPLIT_BAD_NUMBER, result.points - 1);
    case TrackEditRefusal::StoreFull:
        return Format(IDS_SPLIT_STORE_FULL, MAX_TRACKS);
    case TrackEditRefusal::JoinTooLong:
        return Format(IDS_JOIN_TOO_LONG, result.points, MAX_TRACK_POINTS);
    case TrackEditRefusal::NoTimes:
        return Format(IDS_TRACK_NO_TIMES);
    case TrackEditRefusal::BadRange:
        return Format(IDS_TRIM_BAD_RANGE);
    case TrackEditRefusal::NothingInRange:
        return Format(IDS_TRIM_NOTHING_IN_RANGE);
    case TrackEditRefusal::BadSpeedLimit:
        return Format(IDS_OUTLIERS_BAD_LIMIT);
    }
    return QString();
}
