#include "ui/sync_command.h"

#include "link/synchronise.h"
#include "res/strings.h"
#include "store/records.h"
#include "ui/connection_commands.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/progress_dlg.h"

void OnSync(QWidget* parent)
{
    int result;
    {
        CSyncDlg dlg(QString::fromUtf8(LoadResString(IDS_SYNC_TITLE)), true, TheLink(), parent);
        dlg.exec();
        result = dlg.Result();
    }
    // Whatever the result, the pane and the map show what the handset store now holds: after a
    // failure that is nothing, and an item left from before would lead nowhere.
    if (result != 0) {
        RefreshHandsetPane(0);
        ShowMessage(IDS_SYNC_FAILED, parent);
        return;
    }
    RefreshHandsetPane(ITEM_WAYPOINT);
    ShowMessage(IDS_SYNC_DONE, parent);
}
