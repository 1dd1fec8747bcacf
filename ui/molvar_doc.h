// The single document: the run-time settings of this run (never saved) and the name of the data
// file that holds the PC store. The PC store itself is g_localStore.
#pragma once

#include <QString>

#include <cstdint>

class CMolvarDoc {
  public:
    QString m_strPort = QStringLiteral("COM1");
    QString m_strBaud = QStringLiteral("38400");
    int32_t m_nScaleIndex = 0;
    int32_t m_bConnected = 0;
    QString m_strExportPath;

    // Full path of the data file last opened or saved; empty until then ("untitle").
    QString m_strPathName;

    // The document's name: the file's name, or "untitle" before a file is opened or saved.
    QString GetTitle() const;

    // Whether g_localStore changed since it was last loaded or saved. Setting it updates the caption.
    bool IsModified() const { return m_bModified; }
    void SetModifiedFlag(bool modified = true);

    // Reads a data file into g_localStore and has the "Local PC" pane rebuilt. On failure the
    // store, its pane and the path stay as they were and error names the file and the reason.
    // An empty file holds no items: it opens as an empty PC store.
    bool OnOpenDocument(const QString& path, QString& error);
    // Writes g_localStore to path (replacing any file there safely) and takes path as its name.
    bool OnSaveDocument(const QString& path, QString& error);

  private:
    bool m_bModified = false;
};

// After a change of g_localStore by the user: marks the document modified and repaints the map.
void LocalStoreChanged();

// The one document of the run.
CMolvarDoc& TheDocument();
