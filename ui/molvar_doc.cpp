/*
 * Keeps the name of the data file behind the PC store and whether that store has changed since it
 * was loaded or saved. Opening or saving goes through LoadDataFile or SaveDataFile, then records
 * the absolute path, resets the undo history's state and clears the modified flag, which also
 * updates the caption.
 */
#include "ui/molvar_doc.h"

#include "app/datafile.h"
#include "res/strings.h"
#include "store/stores.h"
#include "ui/local_undo.h"
#include "ui/main_frame.h"

#include <QFile>
#include <QFileInfo>

#include <string>

// Built on first call and shared by every caller.
CMolvarDoc& TheDocument()
{
    static CMolvarDoc doc;
    return doc;
}

QString CMolvarDoc::GetTitle() const
{
    if (m_strPathName.isEmpty())
        return QString::fromUtf8(LoadResString(IDS_UNTITLED));
    return QFileInfo(m_strPathName).fileName();
}

void CMolvarDoc::SetModifiedFlag(bool modified)
{
    m_bModified = modified;
    // The caption follows only once a main frame exists.
    if (CMainFrame* frame = MainFrame())
        frame->UpdateTitle();
}

bool CMolvarDoc::OnOpenDocument(const QString& path, QString& error)
{
    const QFileInfo info(path);
    if (info.isFile() && info.size() == 0) {
        // Nothing to read: the file holds no items, so neither does the store that now bears its name.
        ClearLocalWaypoints();
        ClearLocalRoutes();
        ClearLocalTracks();
        m_strPathName = info.absoluteFilePath();
        // A newly opened file starts a fresh undo history.
        ForgetLocalHistory();
        SetModifiedFlag(false);
        RefreshLocalPane(1);
        return true;
    }
    std::string reason;
    // On failure the path and flag stay untouched, since both are set only after a load succeeds.
    if (!LoadDataFile(QFile::encodeName(path).toStdString(), reason)) {
        error = QString::fromLocal8Bit(reason);
        return false;
    }
    m_strPathName = info.absoluteFilePath();
    ForgetLocalHistory();
    SetModifiedFlag(false);
    RefreshLocalPane(1);
    return true;
}

bool CMolvarDoc::OnSaveDocument(const QString& path, QString& error)
{
    std::string reason;
    if (!SaveDataFile(QFile::encodeName(path).toStdString(), reason)) {
        error = QString::fromLocal8Bit(reason);
        return false;
    }
    m_strPathName = QFileInfo(path).absoluteFilePath();
    // The saved state becomes the history's clean point.
    MarkLocalHistorySaved();
    SetModifiedFlag(false);
    return true;
}

void LocalStoreChanged()
{
    // A change recorded for the undo history marks the document through the history's clean state.
    if (!LocalEditInProgress() || !LocalUndoStack())
        TheDocument().SetModifiedFlag(true);
    RepaintMap();
}
