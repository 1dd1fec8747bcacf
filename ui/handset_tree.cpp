/*
 * The handset pane is a CDataTree over g_handsetStore. Its menu commands delete, save to the PC
 * store, create and edit handset records through TheLink(). A change to one record first notes its
 * handset number and name, then runs the link call under a busy cursor. On ITEM_NOT_AS_SHOWN it
 * offers a sync through OfferSync. A delete on a root clears the whole collection after
 * ConfirmDeleteAll. After a change the pane either edits its own items or rebuilds through
 * RefreshHandsetPane, and the map is repainted. The header line shows whether the mirror is
 * current.
 */
#include "ui/handset_tree.h"

#include "link/handset_changes.h"
#include "link/link_errors.h"
#include "res/strings.h"
#include "store/cp1251.h"
#include "store/slots.h"
#include "store/stores.h"
#include "ui/connection_commands.h"
#include "ui/local_undo.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/molvar_doc.h"
#include "ui/point_edit_dlg.h"
#include "ui/sync_command.h"

#include <QApplication>
#include <QCursor>

#include <cstring>

namespace {

// RunCommand switches on these values, and kHandsetMenu pairs them with the menu texts.
enum HandsetCommand {
    ID_HANDSET_DELETE = 32774,
    ID_HANDSET_EDIT = 32775,
    ID_HANDSET_SAVE = 32776,
    ID_HANDSET_CREATE = 32797
};

// Both tables are in waypoint, route, track order, the order CDataTree uses for its roots.
const int kRootTexts[3] = {IDS_HANDSET_WAYPOINTS_ROOT, IDS_HANDSET_ROUTES_ROOT, IDS_HANDSET_TRACKS_ROOT};
const int kDeleteAllQuestions[3] = {IDS_CONFIRM_DELETE_HANDSET_WAYPOINTS, IDS_CONFIRM_DELETE_HANDSET_ROUTES,
                                    IDS_CONFIRM_DELETE_HANDSET_TRACKS};

// The pane's context menu, popup "HandSet" of menu resource 134: the number the design gives this menu among
// its resources (the main frame's menu is 128). Nothing looks it up; the pane builds the popup from this
// table, and the command numbers are those of res/commands.h's range.
const CDataTree::MenuEntry kHandsetMenu[4] = {
    {ID_HANDSET_DELETE, "Удалить"},
    {ID_HANDSET_SAVE, "Сохранить"},
    {ID_HANDSET_CREATE, "Создать"},
    {ID_HANDSET_EDIT, "Редактировать"},
};

// A change to one item reads the handset first (a whole waypoint stream, for a waypoint): the window
// shows that it is busy.
class BusyCursor {
  public:
    // The destructor restores the cursor, so any return from the scope ends the busy state.
    BusyCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The handset number (slot + 1) of the record with a key and a copy of its name; 0 when none has it.
template <typename T> int NumberOf(const T* records, int32_t count, uint32_t key, char (&name)[NAME_SIZE])
{
    // A negative slot means no record holds the key.
    const int i = FindSlot(records, count, key);
    if (i < 0)
        return 0;
    // The copy is cut to NAME_SIZE and always ends in NUL, even when the stored name fills the
    // field.
    std::memcpy(name, records[i].name, NAME_SIZE);
    name[NAME_SIZE - 1] = 0;
    // For example, slot 0 is handset number 1, which leaves 0 free to mean none.
    return i + 1;
}

} // namespace

CHandsetTree::CHandsetTree(QWidget* parent) : CDataTree(parent, kRootTexts, kHandsetMenu)
{
    // Kind 0 expands no root.
    Rebuild(0);
    ShowSyncState();
}

void CHandsetTree::ShowSyncState()
{
    const bool current = HandsetMirrorCurrent(TheLink());
    // The line is empty when the mirror is current, and the header is hidden then.
    const QString state = current ? QString() : QString::fromUtf8(LoadResString(IDS_HANDSET_NOT_CURRENT));
    setHeaderLabel(state);
    // A narrow pane cuts the line; the whole of it stays one hover away.
    headerItem()->setToolTip(0, state);
    setHeaderHidden(current);
}

void CHandsetTree::OfferSync(int number, const char* shownName, const HandsetItemSeen& seen)
{
    ShowSyncState();
    // Both names are converted from code page 1251 to UTF-8 for the message.
    const std::string shown = Cp1251FieldToUtf8(shownName, NAME_SIZE);
    const std::string held = Cp1251FieldToUtf8(seen.name, NAME_SIZE);
    QString text;
    // Three cases: the record is gone, the same name was changed, or another record holds the
    // number. Each format takes the number and the names in its own order.
    if (!seen.held)
        text = QString::asprintf(LoadResString(IDS_HANDSET_ITEM_GONE), number, shown.c_str());
    else if (held == shown)
        text = QString::asprintf(LoadResString(IDS_HANDSET_ITEM_CHANGED), shown.c_str(), number);
    else
        text = QString::asprintf(LoadResString(IDS_HANDSET_ITEM_OTHER), number, held.c_str(), shown.c_str());
    // Yes runs the sync command; the header has already been updated above.
    if (AskQuestion(text, false, this) == Answer::Yes)
        OnSync(this);
}

CDataTree::StoreView CHandsetTree::Store() const
{
    HandsetStore& s = g_handsetStore;
    // Positional, in StoreView's field order; the last field marks the handset store.
    return {s.waypoints, &s.nWaypoints,      s.routes,         &s.nRoutes,       s.tracks,
            &s.nTracks,  GetHandsetWaypoint, FindHandsetRoute, FindHandsetTrack, true};
}

void CHandsetTree::SetVisible(uint32_t key, int32_t visible)
{
    SetHandsetVisible(key, visible);
}

void CHandsetTree::RunCommand(int command)
{
    switch (command) {
    case ID_HANDSET_DELETE:
        OnDeleteItem();
        break;
    case ID_HANDSET_SAVE:
        OnSaveToLocal();
        break;
    case ID_HANDSET_CREATE:
        OnCreatePoint();
        break;
    case ID_HANDSET_EDIT:
        OnEditPoint();
        break;
    }
}

void CHandsetTree::OnDeleteItem()
{
    QTreeWidgetItem* item = currentItem();
    if (!item)
        return;
    QTreeWidgetItem* parent = item->parent();
    const uint32_t key = KeyOf(item);
    // The pane, its counts and the map show the change before the message about it.
    auto removed = [this](QTreeWidgetItem* gone) {
        DeleteTreeItem(gone);
        RelabelRoots();
        RepaintMap();
    };
    // A row directly under a root is one record. Its number and name are taken before the link
    // call, which may remove the slot.
    if (parent == PointsRoot() || parent == TracksRoot() || parent == RoutesRoot()) {
        const HandsetStore& h = g_handsetStore;
        char name[NAME_SIZE] = {};
        const int number = parent == PointsRoot()   ? NumberOf(h.waypoints, h.nWaypoints, key, name)
                           : parent == TracksRoot() ? NumberOf(h.tracks, h.nTracks, key, name)
                                                    : NumberOf(h.routes, h.nRoutes, key, name);
        HandsetItemSeen seen;
        int32_t done;
        {
            // The braces end the busy cursor before any message box opens.
            BusyCursor busy;
            done = parent == PointsRoot()   ? DeleteHandsetWaypoint(TheLink(), key, &seen)
                   : parent == TracksRoot() ? DeleteHandsetTrack(TheLink(), key, &seen)
                                            : DeleteHandsetRoute(TheLink(), key, &seen);
        }
        if (done == 1) {
            removed(item);
            ShowMessage(IDS_DELETE_DONE, this);
        } else if (done == ITEM_NOT_AS_SHOWN) {
            OfferSync(number, name, seen);
        } else {
            ShowMessage(IDS_DELETE_FAILED, this);
        }
        return;
    }
    // Rows deeper than a root's children match nothing below and only relabel the roots.
    const bool isRoot = item == PointsRoot() || item == RoutesRoot() || item == TracksRoot();
    if (isRoot && !ConfirmDeleteAll(item, kDeleteAllQuestions))
        return;
    if (item == PointsRoot()) {
        const int32_t result = DeleteAllHandsetWaypoints(TheLink());
        // 0 is failure. Any other result rebuilds the pane, since the handset may keep waypoints
        // that have to be read back.
        if (result == 0) {
            ShowMessage(IDS_DELETE_FAILED, this);
        } else {
            RefreshHandsetPane(0);
            // The handset deleted but what it kept could not be read back: the pane shows the old
            // waypoints, so this is no success.
            ShowMessage(result == ERR_ABORTED ? IDS_DELETE_FAILED : IDS_DELETE_DONE, this);
        }
    } else if (item == TracksRoot()) {
        if (DeleteAllHandsetTracks(TheLink())) {
            // The tracks are known to be gone, so the pane drops its rows without reading the
            // handset.
            DeleteChildren(item);
            RelabelRoots();
            RepaintMap();
            ShowMessage(IDS_DELETE_DONE, this);
        } else {
            ShowMessage(IDS_DELETE_FAILED, this);
        }
    } else if (item == RoutesRoot()) {
        if (DeleteAllHandsetRoutes(TheLink())) {
            DeleteChildren(item);
            RepaintMap();
        } else {
            ShowMessage(IDS_DELETE_FAILED, this);
        }
    }
    // Runs on every path that gets this far, so the root counts follow the change.
    RelabelRoots();
}

// The text of the undo step. A root gets a whole-collection text. Otherwise the record is found by
// key among the waypoints, then the routes, then the tracks, and its name goes into the text; the
// result is "" when no record holds the key.
QString CHandsetTree::SaveStepText(QTreeWidgetItem* item) const
{
    if (item == PointsRoot())
        return StepText(IDS_STEP_SAVE_ALL_WAYPOINTS);
    if (item == RoutesRoot())
        return StepText(IDS_STEP_SAVE_ALL_ROUTES);
    if (item == TracksRoot())
        return StepText(IDS_STEP_SAVE_ALL_TRACKS);
    const HandsetStore& s = g_handsetStore;
    const uint32_t key = KeyOf(item);
    auto named = [](int id, const char* name) {
        // strnlen stops at NAME_SIZE, so a name that fills the field without a NUL is not read
        // past.
        return StepText(id, QByteArray(name, static_cast<int>(strnlen(name, NAME_SIZE))).constData());
    };
    if (const int i = FindSlot(s.waypoints, s.nWaypoints, key); i >= 0)
        return named(IDS_STEP_SAVE_WAYPOINT, s.waypoints[i].name);
    if (const int r = FindSlot(s.routes, s.nRoutes, key); r >= 0)
        return named(IDS_STEP_SAVE_ROUTE, s.routes[r].name);
    if (const int t = FindSlot(s.tracks, s.nTracks, key); t >= 0)
        return named(IDS_STEP_SAVE_TRACK, s.tracks[t].name);
    return QString();
}

void CHandsetTree::OnSaveToLocal()
{
    QTreeWidgetItem* item = currentItem();
    if (!item)
        return;
    QTreeWidgetItem* parent = item->parent();
    const uint32_t key = KeyOf(item);
    CLocalEdit edit(SaveStepText(item));
    const LocalStore& pc = g_localStore;
    // The total before the save. For example, 5 records before and 5 after means the save added
    // nothing, so LocalStoreChanged is not called.
    const int before = pc.nWaypoints + pc.nRoutes + pc.nTracks;
    auto saved = [&](int kind) {
        // The PC pane is refreshed even when the count did not change.
        RefreshLocalPane(kind);
        if (pc.nWaypoints + pc.nRoutes + pc.nTracks != before)
            LocalStoreChanged();
    };
    if (item == PointsRoot() || item == TracksRoot() || item == RoutesRoot()) {
        const int kind = item == PointsRoot()   ? ITEM_WAYPOINT
                         : item == RoutesRoot() ? ITEM_ROUTE
                                                : ITEM_TRACK;
        const int32_t done = kind == ITEM_WAYPOINT ? SaveAllWaypointsToLocal()
                             : kind == ITEM_ROUTE  ? SaveAllRoutesToLocal()
                                                   : SaveAllTracksToLocal();
        if (done)
            saved(kind);
        else
            ShowMessage(IDS_MEMORY_FULL, this);
        return;
    }
    // A single item that finds the PC collection full is refused as the whole collection is.
    Waypoint w;
    // Each branch first checks that the key still names a handset record of that kind; a stale row
    // does nothing.
    if (parent == PointsRoot() && GetHandsetWaypoint(key, w)) {
        if (SaveWaypointToLocal(key))
            saved(ITEM_WAYPOINT);
        else
            ShowMessage(IDS_MEMORY_FULL, this);
    } else if (parent == TracksRoot() && FindHandsetTrack(key)) {
        if (SaveTrackToLocal(key))
            saved(ITEM_TRACK);
        else
            ShowMessage(IDS_MEMORY_FULL, this);
    } else if (parent == RoutesRoot() && FindHandsetRoute(key)) {
        if (SaveRouteToLocal(key))
            saved(ITEM_ROUTE);
        else
            ShowMessage(IDS_MEMORY_FULL, this);
    }
}

void CHandsetTree::OnCreatePoint()
{
    // Only the waypoints root offers "Create".
    if (!currentItem() || currentItem() != PointsRoot())
        return;
    CPointEditDlg dlg(this);
    dlg.SetNewPoint();
    if (dlg.exec() != QDialog::Accepted)
        return;
    // A result of 0 or less is failure; on success the pane is rebuilt so the new point shows.
    if (CreateHandsetWaypoint(TheLink(), dlg.m_point) <= 0)
        ShowMessage(IDS_CREATE_FAILED, this);
    else
        RefreshHandsetPane(ITEM_WAYPOINT);
}

void CHandsetTree::OnEditPoint()
{
    Waypoint w;
    // Only rows whose key names a handset waypoint can be edited.
    if (!currentItem() || !GetHandsetWaypoint(KeyOf(currentItem()), w))
        return;
    CPointEditDlg dlg(this);
    dlg.SetPoint(w);
    if (dlg.exec() != QDialog::Accepted)
        return;
    char name[NAME_SIZE] = {};
    // The number and name are taken before the update, for the sync offer.
    const int number = NumberOf(g_handsetStore.waypoints, g_handsetStore.nWaypoints, w.treeItem, name);
    HandsetItemSeen seen;
    int32_t done;
    {
        BusyCursor busy;
        done = UpdateHandsetWaypoint(TheLink(), dlg.m_point, &seen);
    }
    // Tested before the general failure test, because this case gets the sync offer instead of the
    // failure message.
    if (done == ITEM_NOT_AS_SHOWN)
        OfferSync(number, name, seen);
    else if (done <= 0)
        ShowMessage(IDS_CHANGE_FAILED, this);
    else
        RefreshHandsetPane(ITEM_WAYPOINT);
}
