/*
 * Runs a download from the handset behind the progress dialog, then reports how it ended. On
 * success it refreshes the handset pane first.
 */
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
    SyncFailure failure;
    {
        // The dialog lives in its own block, so it is closed and destroyed before any message box
        // appears.
        CSyncDlg dlg(QString::fromUtf8(LoadResString(IDS_SYNC_TITLE)), true, TheLink(), parent);
        dlg.exec();
        // Any non-zero result counts as failure. It is reported as cancelled, as a plain failure,
        // or with a stage and cause when a cause is given.
        result = dlg.Result();
        failure = dlg.Failure();
    }
    // A failed or cancelled run left the handset store as the last good one did: so is the pane.
    if (result != 0) {
        if (failure.cancelled)
            ShowMessage(IDS_SYNC_CANCELLED, parent);
        else if (failure.cause.empty())
            ShowMessage(IDS_SYNC_FAILED, parent);
        else
            ShowMessage(QString::fromUtf8(FormatResString(IDS_SYNC_FAILED_BECAUSE, failure.stage.c_str(),
                                                          failure.cause.c_str())),
                        parent);
        return;
    }
    RefreshHandsetPane(ITEM_WAYPOINT);
    ShowMessage(IDS_SYNC_DONE, parent);
}
