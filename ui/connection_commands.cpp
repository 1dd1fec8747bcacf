/*
 * Runs the port menu commands on the one document and the one serial link. OnConnect toggles the
 * connection. When the document says connected, it ends the session; otherwise it opens the
 * document's port at the speed read from its speed text and asks the handset for its version. The
 * result goes into m_bConnected, which ConnectMenuText and EndConnection read back. DeviceInfoText
 * reports what the handset store holds from the last synchronisation.
 */
#include "ui/connection_commands.h"

#include "link/device_commands.h"
#include "link/port_trace.h"
#include "link/serial_link.h"
#include "link/trace_file.h"
#include "res/strings.h"
#include "store/cp1251.h"
#include "store/stores.h"
#include "ui/handset_tree.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/molvar_doc.h"
#include "ui/port_dlg.h"

#include <QApplication>
#include <QCursor>
#include <QFile>

#include <climits>
#include <cstring>
#include <string>

SerialLink& TheLink()
{
    // Never destroyed: a port still open at exit is closed by the system, not by a destructor that would
    // run after the port trace's own.
    static SerialLink* const link = new SerialLink;
    return *link;
}

void OnSelectPort(QWidget* parent)
{
    CPortDlg dlg(TheDocument(), parent);
    dlg.exec();
}

int BaudFromText(const QString& text)
{
    // Reads leading digits only: "9600 bps" gives 9600, " 9600" or "abc" give 0, and any value
    // passing INT_MAX stops at INT_MAX.
    long long value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        value = value * 10 + (c.unicode() - '0');
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

void OnConnect(QWidget* parent)
{
    CMolvarDoc& doc = TheDocument();
    SerialLink& link = TheLink();
    if (doc.m_bConnected == 1) {
        EndConnection();
        ReportTraceFailure(parent);
        return;
    }

    const int speed = BaudFromText(doc.m_strBaud);
    const QByteArray name = QFile::encodeName(doc.m_strPort);
    // The name needs room for its terminating zero, so it may be at most 119 bytes; the
    // zero-filled buffer supplies that zero.
    if (name.isEmpty() || name.size() >= PORT_NAME_BUFFER_SIZE) {
        doc.m_bConnected = 0;
        ShowMessage(IDS_PORT_OPEN_FAILED, parent);
        return;
    }
    char port[PORT_NAME_BUFFER_SIZE] = {};
    std::memcpy(port, name.constData(), static_cast<size_t>(name.size()));

    // The check blocks the window for up to a few seconds.
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    int opened = link.OpenPort(port, speed);
    int found = -1;
    if (opened > 0) {
        // The check is marked in a wire trace: molvar-cli makes none, and a replay passes over it.
        TracePortNote(trace::CONNECT_CHECK_NOTE);
        char version[VERSION_SCRATCH_SIZE] = {};
        // A negative result means no handset answered; the port is closed again, so a failed check
        // leaves nothing open.
        found = GetVersion(link, version, sizeof version);
        if (found < 0)
            link.ClosePort();
        else
            TracePortNote(trace::CONNECTED_NOTE);
    }
    QApplication::restoreOverrideCursor();
    ReportTraceFailure(parent);
    // A new connection may be to another handset: the list shown is not known to be its own.
    if (CMainFrame* frame = MainFrame())
        frame->HandsetTree()->ShowSyncState();

    if (opened <= 0) {
        doc.m_bConnected = 0;
        ShowMessage(IDS_PORT_OPEN_FAILED, parent);
    } else if (found < 0) {
        doc.m_bConnected = 0;
        ShowMessage(IDS_PORT_NOT_FOUND, parent);
    } else {
        doc.m_bConnected = 1;
    }
}

void EndConnection()
{
    CMolvarDoc& doc = TheDocument();
    // Only the value 1 counts as connected; otherwise the link is not touched.
    if (doc.m_bConnected != 1)
        return;
    SerialLink& link = TheLink();
    // The session ends before the port closes, while the handset can still be told.
    EndSession(link);
    link.ClosePort();
    doc.m_bConnected = 0;
}

void ReportTraceFailure(QWidget* parent)
{
    static bool reported = false;
    const std::string error = PortTraceError();
    // The flag is set only when there is an error to show, so at most one message appears and
    // later failures stay silent.
    if (error.empty() || reported)
        return;
    reported = true;
    ShowMessage(QString::fromUtf8(FormatResString(IDS_TRACE_WRITE_FAILED, error.c_str())), parent);
}

QString ConnectMenuText()
{
    return QString::fromUtf8(LoadResString(TheDocument().m_bConnected == 1 ? IDS_DISCONNECT : IDS_CONNECT));
}

QString DeviceInfoText()
{
    const HandsetStore& store = g_handsetStore;
    // An empty version field means no synchronisation has filled the store yet. A capacity of zero
    // or less gives the shorter message, with only the version.
    if (store.firmwareVersion[0] == '\0')
        return QString::fromUtf8(LoadResString(IDS_NOT_SYNCHRONISED));
    const std::string version = Cp1251FieldToUtf8(store.firmwareVersion, sizeof store.firmwareVersion);
    if (store.nWaypointCapacity <= 0)
        return QString::fromUtf8(FormatResString(IDS_DEVICE_INFO_EMPTY, version.c_str()));
    return QString::fromUtf8(FormatResString(IDS_DEVICE_INFO, version.c_str(), store.nWaypointCapacity,
                                             store.nRouteCapacity, store.nTrackCapacity));
}

void OnDeviceInfo(QWidget* parent)
{
    ShowMessage(DeviceInfoText(), parent);
}
