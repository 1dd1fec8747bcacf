#include "ui/local_tree.h"

#include "link/handset_changes.h"
#include "link/track_upload.h"
#include "res/strings.h"
#include "store/stores.h"
#include "ui/connection_commands.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/molvar_doc.h"
#include "ui/point_edit_dlg.h"
#include "ui/progress_dlg.h"

namespace {

enum LocalCommand {
    ID_LOCAL_DELETE = 32771,
    ID_LOCAL_EDIT = 32772,
    ID_LOCAL_UPLOAD = 32773,
    ID_LOCAL_CREATE = 32796
};

const int kRootTexts[3] = {IDS_LOCAL_WAYPOINTS_ROOT, IDS_LOCAL_ROUTES_ROOT, IDS_LOCAL_TRACKS_ROOT};
const int kDeleteAllQuestions[3] = {IDS_CONFIRM_DELETE_WAYPOINTS, IDS_CONFIRM_DELETE_ROUTES,
                                    IDS_CONFIRM_DELETE_TRACKS};

// The pane's context menu, popup "Local" of menu resource 132: the number the design gives this menu among
// its resources (the main frame's menu is 128). Nothing looks it up; the pane builds the popup from this
// table, and the command numbers are those of res/commands.h's range.
const CDataTree::MenuEntry kLocalMenu[4] = {
    {ID_LOCAL_DELETE, "Удалить"},
    {ID_LOCAL_UPLOAD, "Загрузить"},
    {ID_LOCAL_CREATE, "Создать"},
    {ID_LOCAL_EDIT, "Редактировать"},
};

} // namespace

CLocalTree::CLocalTree(QWidget* parent) : CDataTree(parent, kRootTexts, kLocalMenu)
{
    Rebuild(0);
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
    }
}

void CLocalTree::OnDeleteItem()
{
    QTreeWidgetItem* item = currentItem();
    if (!item)
        return;
    QTreeWidgetItem* parent = item->parent();
    const uint32_t key = KeyOf(item);
    const bool isRoot = item == PointsRoot() || item == RoutesRoot() || item == TracksRoot();
    if (isRoot && !ConfirmDeleteAll(item, kDeleteAllQuestions))
        return;
    const LocalStore& s = g_localStore;
    const int before = s.nWaypoints + s.nRoutes + s.nTracks;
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
    if (parent == PointsRoot()) {
        if (UploadWaypoint(TheLink(), KeyOf(item)) > 0) {
            ShowMessage(IDS_UPLOAD_DONE, this);
            RefreshHandsetPane(ITEM_WAYPOINT);
        } else {
            ShowMessage(IDS_UPLOAD_FAILED, this);
        }
    } else if (parent == TracksRoot()) {
        if (UploadTrackItem(item)) {
            ShowMessage(IDS_UPLOAD_DONE, this);
            RefreshHandsetPane(ITEM_TRACK);
        } else {
            ShowMessage(IDS_UPLOAD_FAILED, this);
        }
    }
}

bool CLocalTree::UploadTrackItem(QTreeWidgetItem* item)
{
    const Track* track = FindLocalTrack(KeyOf(item));
    if (!track)
        return false;
    CTrackUploadDlg dlg(QString::fromUtf8(LoadResString(IDS_UPLOAD_TRACK_TITLE)), true, TheLink(), track,
                        this);
    dlg.exec();
    return dlg.Result() == 0;
}

void CLocalTree::OnCreatePoint()
{
    if (!currentItem() || currentItem() != PointsRoot())
        return;
    // Said before the dialog, so that nothing is typed in vain.
    if (g_localStore.nWaypoints >= MAX_WAYPOINTS) {
        ShowMessage(IDS_MEMORY_FULL, this);
        return;
    }
    CPointEditDlg dlg(this);
    dlg.SetNewPoint();
    if (dlg.exec() != QDialog::Accepted)
        return;
    if (AddLocalWaypoint(dlg.m_point)) {
        RefreshLocalPane(ITEM_WAYPOINT);
        LocalStoreChanged();
    }
}

void CLocalTree::OnEditPoint()
{
    Waypoint w;
    if (!currentItem() || !GetLocalWaypoint(KeyOf(currentItem()), w))
        return;
    CPointEditDlg dlg(this);
    dlg.SetPoint(w);
    if (dlg.exec() != QDialog::Accepted)
        return;
    const bool updated = UpdateLocalWaypoint(dlg.m_point);
    RefreshLocalPane(ITEM_WAYPOINT);
    if (updated)
        LocalStoreChanged();
}
