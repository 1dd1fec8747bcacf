/*
 * Drives the PC-store tree pane. Its context-menu commands delete, upload, create, edit and
 * simplify records of the global local store, and its tick boxes show or hide them. Each command
 * that changes the store opens a CLocalEdit undo step, named from a string resource and the
 * record's Windows-1251 name, before touching the store. Afterwards it calls LocalStoreChanged
 * only when a change took. Uploads go to the handset through the link's dialogs and refresh the
 * handset pane when something was sent. A track the handset could not hold whole may be sent again
 * as a simplified copy that fits.
 */
#include "ui/local_tree.h"

#include "app/track_simplify.h"
#include "link/handset_changes.h"
#include "link/track_upload.h"
#include "res/commands.h"
#include "res/strings.h"
#include "store/cp1251.h"
#include "store/slots.h"
#include "store/stores.h"
#include "ui/connection_commands.h"
#include "ui/local_undo.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/molvar_doc.h"
#include "ui/molvar_view.h"
#include "ui/point_edit_dlg.h"
#include "ui/progress_dlg.h"
#include "ui/simplify_dlg.h"

#include <QMenu>
#include "ui/track_edit_commands.h"

#include <cstring>
#include <memory>
#include <string>

namespace {

enum LocalCommand {
    ID_LOCAL_DELETE = 32771,
    ID_LOCAL_EDIT = 32772,
    ID_LOCAL_UPLOAD = 32773,
    ID_LOCAL_CREATE = 32796
};

// Indexed by RootIndex, where 0 is waypoints, 1 routes and 2 tracks; the other per-group tables
// keep the same order.
const int kRootTexts[3] = {IDS_LOCAL_WAYPOINTS_ROOT, IDS_LOCAL_ROUTES_ROOT, IDS_LOCAL_TRACKS_ROOT};
const int kDeleteAllQuestions[3] = {IDS_CONFIRM_DELETE_WAYPOINTS, IDS_CONFIRM_DELETE_ROUTES,
                                    IDS_CONFIRM_DELETE_TRACKS};
// The undo steps of the pane, by waypoint, route and track.
const int kDeleteSteps[3] = {IDS_STEP_DELETE_WAYPOINT, IDS_STEP_DELETE_ROUTE, IDS_STEP_DELETE_TRACK};
const int kDeleteAllSteps[3] = {IDS_STEP_DELETE_ALL_WAYPOINTS, IDS_STEP_DELETE_ALL_ROUTES,
                                IDS_STEP_DELETE_ALL_TRACKS};
// The first index is the tick state the click leads to (0 untick, 1 tick), the second the root.
const int kTickAllSteps[2][3] = {
    {IDS_STEP_UNTICK_ALL_WAYPOINTS, IDS_STEP_UNTICK_ALL_ROUTES, IDS_STEP_UNTICK_ALL_TRACKS},
    {IDS_STEP_TICK_ALL_WAYPOINTS, IDS_STEP_TICK_ALL_ROUTES, IDS_STEP_TICK_ALL_TRACKS},
};

// The pane's context menu, popup "Local" of menu resource 132: the number the design gives this menu among
// its resources (the main frame's menu is 128). Nothing looks it up; the pane builds the popup from this
// table, and the command numbers are those of res/commands.h's range.
const CDataTree::MenuEntry kLocalMenu[4] = {
    {ID_LOCAL_DELETE, "Удалить"},
    {ID_LOCAL_UPLOAD, "Загрузить"},
    {ID_LOCAL_CREATE, "Создать"},
    {ID_LOCAL_EDIT, "Редактировать"},
};

// Commands for a PC track alone, shown below the standard entries.
const CDataTree::MenuEntry kLocalTrackMenu[] = {
    {ID_TRACK_SIMPLIFY, "Упростить..."},
    {ID_TRACK_SPLIT, "Разделить..."},
    {ID_TRACK_JOIN, "Объединить..."},
    {ID_TRACK_REVERSE, "Развернуть"},
    {ID_TRACK_TRIM, "Обрезать..."},
    {ID_TRACK_DROP_OUTLIERS, "Удалить выбросы..."},
};

} // namespace

CLocalTree::CLocalTree(QWidget* parent) : CDataTree(parent, kRootTexts, kLocalMenu)
{
    KeepKeys();
    Rebuild(0);
}

int CLocalTree::RootIndex(const QTreeWidgetItem* item) const
{
    // Returns -1 for any item that is not one of the three roots; callers use it to tell a whole
    // group from a single record.
    return item == PointsRoot() ? 0 : item == RoutesRoot() ? 1 : item == TracksRoot() ? 2 : -1;
}

void CLocalTree::OnCheckClick(QTreeWidgetItem* item)
{
    // The step is named after the state the click leads to, so a ticked item gets an untick step.
    const int tick = IsTicked(item) ? 0 : 1;
    const int root = RootIndex(item);
    QString text;
    if (root >= 0) {
        text = StepText(kTickAllSteps[tick][root]);
    } else {
        const QByteArray name = NameBytes(item);
        text = StepText(tick ? IDS_STEP_TICK : IDS_STEP_UNTICK, name.constData());
    }
    // The step is opened before the base class applies the click, and it lives until the method
    // returns, so the change falls inside it.
    CLocalEdit edit(text, CLocalEdit::Kind::Tick);
    CDataTree::OnCheckClick(item);
}

QByteArray CLocalTree::NameBytes(const QTreeWidgetItem* item) const
{
    const uint32_t key = KeyOf(item);
    const LocalStore& s = g_localStore;
    const char* name = "";
    // The key is looked up among waypoints, then routes, then tracks; a key in none of them gives
    // an empty name.
    if (const int i = FindSlot(s.waypoints, s.nWaypoints, key); i >= 0)
        name = s.waypoints[i].name;
    else if (const int r = FindSlot(s.routes, s.nRoutes, key); r >= 0)
        name = s.routes[r].name;
    else if (const int t = FindSlot(s.tracks, s.nTracks, key); t >= 0)
        name = s.tracks[t].name;
    // Names are fixed arrays that may fill all NAME_SIZE bytes with no terminator, so the length
    // is capped there.
    return QByteArray(name, static_cast<int>(strnlen(name, NAME_SIZE)));
}

CDataTree::StoreView CLocalTree::Store() const
{
    LocalStore& s = g_localStore;
    return {s.waypoints, &s.nWaypoints,    s.routes,       &s.nRoutes,     s.tracks,
            &s.nTracks,  GetLocalWaypoint, FindLocalRoute, FindLocalTrack, false};
}

void CLocalTree::SetVisible(uint32_t key, int32_t visible)
{
    SetLocalVisible(key, visible);
}

void CLocalTree::RunCommand(int command)
{
    switch (command) {
    case ID_LOCAL_DELETE:
        OnDeleteItem();
        break;
    case ID_LOCAL_UPLOAD:
        OnUploadItem();
        break;
    case ID_LOCAL_CREATE:
        OnCreatePoint();
        break;
    case ID_LOCAL_EDIT:
        OnEditPoint();
        break;
    case ID_TRACK_SIMPLIFY:
        OnSimplifyTrack();
        break;
    case ID_TRACK_SPLIT:
    case ID_TRACK_JOIN:
    case ID_TRACK_REVERSE:
    case ID_TRACK_TRIM:
    case ID_TRACK_DROP_OUTLIERS:
        // Track edits act only on an item under the tracks root; on any other selection these
        // commands do nothing.
        if (currentItem() && currentItem()->parent() == TracksRoot())
            RunTrackEdit(command, KeyOf(currentItem()), this);
        break;
    }
}

std::span<const CDataTree::MenuEntry> CLocalTree::ExtraMenuEntries(const QTreeWidgetItem* item) const
{
    if (item && item->parent() == TracksRoot())
        return kLocalTrackMenu;
    return {};
}

void CLocalTree::OnDeleteItem()
{
    QTreeWidgetItem* item = currentItem();
    if (!item)
        return;
    QTreeWidgetItem* parent = item->parent();
    const uint32_t key = KeyOf(item);
    const bool isRoot = item == PointsRoot() || item == RoutesRoot() || item == TracksRoot();
    // A root stands for its whole group and needs the user's confirmation; a single record is
    // deleted without asking.
    if (isRoot && !ConfirmDeleteAll(item, kDeleteAllQuestions))
        return;
    const int root = RootIndex(isRoot ? item : parent);
    if (root < 0)
        return;
    CLocalEdit edit(isRoot ? StepText(kDeleteAllSteps[root])
                           : StepText(kDeleteSteps[root], NameBytes(item).constData()));
    const LocalStore& s = g_localStore;
    // The total before the delete lets the end tell whether anything was really removed; a refused
    // delete or an empty group sends no change notice.
    const int before = s.nWaypoints + s.nRoutes + s.nTracks;
    // Each branch removes the tree item only after the store has accepted the deletion of its
    // record.
    if (parent == PointsRoot() && DeleteLocalWaypoint(key)) {
        DeleteTreeItem(item);
    } else if (parent == TracksRoot() && DeleteLocalTrack(key)) {
        DeleteTreeItem(item);
    } else if (parent == RoutesRoot() && DeleteLocalRoute(key)) {
        DeleteTreeItem(item);
    } else if (item == PointsRoot()) {
        DeleteChildren(item);
        ClearLocalWaypoints();
    } else if (item == TracksRoot()) {
        DeleteChildren(item);
        ClearLocalTracks();
    } else if (item == RoutesRoot()) {
        DeleteChildren(item);
        ClearLocalRoutes();
    }
    RelabelRoots();
    if (s.nWaypoints + s.nRoutes + s.nTracks != before)
        LocalStoreChanged();
}

void CLocalTree::OnUploadItem()
{
    QTreeWidgetItem* item = currentItem();
    if (!item)
        return;
    QTreeWidgetItem* parent = item->parent();
    // Roots upload their whole group. Routes have no upload, neither as a group nor as a single
    // item.
    if (item == PointsRoot() || item == TracksRoot()) {
        UploadGroup(item == PointsRoot() ? ITEM_WAYPOINT : ITEM_TRACK);
        return;
    }
    if (parent == PointsRoot()) {
        // The upload counts as done only when the returned value is positive.
        if (UploadWaypoint(TheLink(), KeyOf(item)) > 0) {
            ShowMessage(IDS_UPLOAD_DONE, this);
            RefreshHandsetPane(ITEM_WAYPOINT);
        } else {
            ShowMessage(IDS_UPLOAD_FAILED, this);
        }
    } else if (parent == TracksRoot()) {
        // UploadTrackItem may replace this text with the one for a simplified upload.
        QString done = QString::fromUtf8(LoadResString(IDS_UPLOAD_DONE));
        if (UploadTrackItem(item, done)) {
            ShowMessage(done + QLatin1Char('\n') + QString::fromUtf8(LoadResString(IDS_TRACK_TIMES_NOT_KEPT)),
                        this);
            RefreshHandsetPane(ITEM_TRACK);
        } else {
            ShowMessage(IDS_UPLOAD_FAILED, this);
        }
    }
}

void CLocalTree::UploadGroup(ItemKind kind)
{
    const LocalStore& pc = g_localStore;
    // Keys are collected up front, in store order, so the dialog works through a fixed list.
    std::vector<uint32_t> keys;
    if (kind == ITEM_WAYPOINT)
        for (int i = 0; i < pc.nWaypoints; ++i)
            keys.push_back(pc.waypoints[i].treeItem);
    else
        for (int i = 0; i < pc.nTracks; ++i)
            keys.push_back(pc.tracks[i].treeItem);
    if (keys.empty()) {
        ShowMessage(IDS_UPLOAD_GROUP_EMPTY, this);
        return;
    }
    const int total = static_cast<int>(keys.size());
    GroupUploadResult outcome;
    {
        CGroupUploadDlg dlg(QString::fromUtf8(LoadResString(kind == ITEM_WAYPOINT ? IDS_UPLOAD_WAYPOINTS_TITLE
                                                                                  : IDS_UPLOAD_TRACKS_TITLE)),
                            TheLink(), kind, keys, this);
        dlg.exec();
        dlg.Result();
        outcome = dlg.Outcome();
    }
    QString text;
    if (outcome.cancelled) {
        // For example, cancelling after 7 of 10 were sent puts 7 and 10 into the message.
        text = QString::asprintf(LoadResString(IDS_UPLOAD_GROUP_CANCELLED), outcome.sent, total);
    } else if (outcome.failed.empty()) {
        text = QString::asprintf(LoadResString(IDS_UPLOAD_GROUP_DONE), outcome.sent, total);
    } else {
        // The names of those not taken; a long list is cut, with how many it leaves out.
        constexpr int NAMES_SHOWN = 10;
        QStringList names;
        for (uint32_t key : outcome.failed) {
            if (names.size() == NAMES_SHOWN)
                break;
            const QByteArray name = NameBytes(ItemOfKey(key));
            names << QStringLiteral("«%1»").arg(QString::fromStdString(Cp1251ToUtf8(name.toStdString())));
        }
        const int left = static_cast<int>(outcome.failed.size()) - static_cast<int>(names.size());
        if (left > 0)
            names << QString::asprintf(LoadResString(IDS_UPLOAD_GROUP_MORE), left);
        text = QString::asprintf(LoadResString(IDS_UPLOAD_GROUP_PARTIAL), outcome.sent, total,
                                 names.join(QStringLiteral(", ")).toUtf8().constData());
    }
    // The note about track times is added only when at least one track went.
    if (kind == ITEM_TRACK && outcome.sent > 0)
        text += QLatin1Char('\n') + QString::fromUtf8(LoadResString(IDS_TRACK_TIMES_NOT_KEPT));
    ShowMessage(text, this);
    if (outcome.sent > 0)
        RefreshHandsetPane(kind);
}

bool CLocalTree::UploadTrackItem(QTreeWidgetItem* item, QString& doneText)
{
    const Track* track = FindLocalTrack(KeyOf(item));
    if (!track)
        return false;
    const QString title = QString::fromUtf8(LoadResString(IDS_UPLOAD_TRACK_TITLE));
    int taken = -1;
    {
        CTrackUploadDlg dlg(title, true, TheLink(), track, this);
        dlg.exec();
        // A result of 0 means the handset took the whole track.
        if (dlg.Result() == 0)
            return true;
        taken = dlg.PointsTaken();
    }
    // The handset had room for what it took (the part-track is gone again): a copy of at most that many
    // points fits. Fewer than two make no track.
    if (taken < 2 || taken >= track->pointCount)
        return false;
    // The stored track stays as it is; only the copy is simplified and sent.
    auto copy = std::make_unique<Track>(*track);
    const Simplification fit = SimplifyToCount(track->points, track->pointCount, taken);
    ApplySimplification(*copy, track->points, fit.kept);
    const QByteArray name = NameBytes(item);
    const std::string nameText = Cp1251ToUtf8(std::string(name.constData(), name.size()));
    const QString question = QString::asprintf(LoadResString(IDS_UPLOAD_SIMPLIFY_QUESTION), nameText.c_str(),
                                               taken, track->pointCount, copy->pointCount, fit.maxDeviationM);
    if (AskQuestion(question, false, this) != Answer::Yes)
        return false;
    CTrackUploadDlg dlg(title, true, TheLink(), copy.get(), this);
    dlg.exec();
    // A second failure reaches the caller as false, which reports it as a plain upload failure.
    if (dlg.Result() != 0)
        return false;
    doneText =
        QString::asprintf(LoadResString(IDS_UPLOAD_SIMPLIFIED_DONE), copy->pointCount, fit.maxDeviationM);
    return true;
}

void CLocalTree::OnCreatePoint()
{
    // New points are made only from the waypoints root.
    if (!currentItem() || currentItem() != PointsRoot())
        return;
    CreatePoint(nullptr);
}

void CLocalTree::CreatePointAt(double lat, double lon)
{
    // Latitude comes first, then longitude. CreatePoint takes a null pointer to mean that no
    // position is preset.
    const double at[2] = {lat, lon};
    CreatePoint(at);
}

void CLocalTree::CreatePoint(const double* at)
{
    // Said before the dialog, so that nothing is typed in vain.
    if (g_localStore.nWaypoints >= MAX_WAYPOINTS) {
        ShowMessage(IDS_MEMORY_FULL, this);
        return;
    }
    CPointEditDlg dlg(this);
    dlg.SetNewPoint();
    if (at) {
        dlg.SetNewPosition(at[0], at[1]);
        // A point placed at a given position is ticked visible from the start.
        dlg.m_point.visible = 1;
    }
    if (dlg.exec() != QDialog::Accepted)
        return;
    const QByteArray name(dlg.m_point.name, static_cast<int>(strnlen(dlg.m_point.name, NAME_SIZE)));
    // The step opens only after the dialog is accepted, so a cancelled dialog leaves no undo
    // entry.
    CLocalEdit edit(StepText(IDS_STEP_CREATE_WAYPOINT, name.constData()));
    if (AddLocalWaypoint(dlg.m_point)) {
        // Only a successful add refreshes the pane and sends the change notice.
        RefreshLocalPane(ITEM_WAYPOINT);
        LocalStoreChanged();
    }
}

void CLocalTree::OnEditPoint()
{
    // From before the look-up, which writes the record's index: undo takes that back too.
    CLocalEdit edit{QString()};
    Waypoint w;
    // A current item that is not a waypoint fails the look-up, and the method ends here.
    if (!currentItem() || !GetLocalWaypoint(KeyOf(currentItem()), w))
        return;
    CPointEditDlg dlg(this);
    dlg.SetPoint(w);
    if (dlg.exec() != QDialog::Accepted) {
        edit.Discard();
        return;
    }
    // The step carries the point's name as it was before the edit, taken from w rather than from
    // the dialog.
    const QByteArray name(w.name, static_cast<int>(strnlen(w.name, NAME_SIZE)));
    edit.SetText(StepText(IDS_STEP_EDIT_WAYPOINT, name.constData()));
    // The pane is refreshed whether or not the update took; only a successful update sends the
    // change notice.
    const bool updated = UpdateLocalWaypoint(dlg.m_point);
    RefreshLocalPane(ITEM_WAYPOINT);
    if (updated)
        LocalStoreChanged();
}

void CLocalTree::OnSimplifyTrack()
{
    QTreeWidgetItem* item = currentItem();
    if (!item || item->parent() != TracksRoot())
        return;
    // From before the look-up, which writes the record's index.
    CLocalEdit edit{QString()};
    Track* track = FindLocalTrack(KeyOf(item));
    if (!track)
        return;
    // A track of two points or fewer is refused before the dialog, and the message gives its point
    // count.
    if (track->pointCount < 3) {
        edit.Discard();
        ShowMessage(QString::fromStdString(FormatResString(IDS_SIMPLIFY_TOO_SHORT, track->pointCount)), this);
        return;
    }
    CMainFrame* frame = MainFrame();
    // Without a main frame the dialog gets no view.
    CSimplifyDlg dlg(*track, frame ? frame->View() : nullptr, this);
    // An empty kept list counts as a cancel, and the undo step is discarded.
    if (dlg.exec() != QDialog::Accepted || dlg.Result().kept.empty()) {
        edit.Discard();
        return;
    }
    const QByteArray name = NameBytes(item);
    edit.SetText(StepText(IDS_STEP_SIMPLIFY_TRACK, name.constData()));
    // The track is changed in place, through the pointer the look-up returned.
    ApplySimplification(*track, dlg.Result().kept);
    LocalStoreChanged();
}
