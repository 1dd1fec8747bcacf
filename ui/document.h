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
};

// The one document of the run.
CMolvarDoc& TheDocument();
