/*
 * Drives the main frame's connection commands end to end. Each test points the document's port at
 * a simulator process, or at a path that cannot be opened, and fires a command through the frame.
 * It then checks the document's connected flag, the link handle, the menu text and the messages
 * the fixture collected. The simulator's request log, returned by Stop, shows which commands
 * crossed the line. Other tests cover the baud-text parser, device-information texts built from
 * g_handsetStore, serial-port discovery under a given root, the port dialog, and the demo handset
 * that keeps a simulator process for its lifetime.
 */
#include "e2e/sim_fixture.h"
#include "link/serial_link.h"
#include "res/commands.h"
#include "store/cp1251.h"
#include "ui/color_button.h"
#include "ui/connection_commands.h"
#include "ui/demo_handset.h"
#include "ui/local_tree.h"
#include "ui/port_dlg.h"
#include "ui_support.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <functional>

using uitest::LinkedFrameTest;

namespace {

// Reports whether any logged request line begins with the given command character. Empty lines are
// skipped so line[0] is never read past the end, and an empty log gives false.
bool HasRequest(const std::vector<std::string>& requests, char command)
{
    for (const std::string& line : requests)
        if (!line.empty() && line[0] == command)
            return true;
    return false;
}

// The frame, messages, TheDocument and TheLink used below all come from LinkedFrameTest.
class ConnectionTest : public LinkedFrameTest {
  protected:
    // Refreshes the connect item's text before reading it, so the result follows the document's
    // current state rather than whatever text the action last held.
    QString ConnectText() const
    {
        frame->UpdateConnectText();
        return frame->Action(ID_CONNECT)->text();
    }
    // Runs the port dialog through its command and hands it to act while it is open.
    void WithPortDialog(const std::function<void(CPortDlg&)>& act)
    {
        // The dialog runs modally inside OnCommand, so the check is queued on a zero-delay timer
        // that fires from the dialog's own event loop. The flag stays false if the command
        // returned without showing a dialog, and the expectation below then fails.
        bool seen = false;
        QTimer::singleShot(0, [&] {
            // Any other active modal widget, or none, is left alone and leaves the flag unset.
            auto* dlg = qobject_cast<CPortDlg*>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            seen = true;
            act(*dlg);
        });
        frame->OnCommand(ID_SELECT_PORT);
        EXPECT_TRUE(seen);
    }
};

} // namespace

TEST_F(ConnectionTest, ConnectAndDisconnectAgainstTheSimulator)
{
    simtest::SimProcess sim;
    TheDocument().m_strPort = QString::fromStdString(sim.Path());
    EXPECT_EQ(ConnectText(), QStringLiteral("Подключить"));

    // The first ID_CONNECT connects: the link gets a real handle, and the item turns into the
    // disconnect entry with its Ctrl+D shortcut.
    frame->OnCommand(ID_CONNECT);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(TheDocument().m_bConnected, 1);
    EXPECT_NE(TheLink().Handle(), -1);
    EXPECT_EQ(frame->Action(ID_CONNECT)->text(), QStringLiteral("Отключить &D\t Ctrl+D"));
    // Connecting fills nothing in: the figures come from a synchronisation.
    EXPECT_EQ(DeviceInfoText(), QStringLiteral("Не соединен или не синхронизирован"));

    // The same command toggles back, and the handle returns to -1.
    frame->OnCommand(ID_CONNECT);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(TheDocument().m_bConnected, 0);
    EXPECT_EQ(TheLink().Handle(), -1);
    EXPECT_EQ(frame->Action(ID_CONNECT)->text(), QStringLiteral("Подключить"));

    // Stop ends the simulator and returns what it received, so the session's requests can only be
    // checked after the link is closed.
    const simtest::SimOutcome out = sim.Stop();
    EXPECT_TRUE(HasRequest(out.requests, '0')); // the version check
    EXPECT_TRUE(HasRequest(out.requests, '2')); // the end of the session before closing
}

TEST_F(ConnectionTest, TheLineRunsAtTheChosenSpeed)
{
    // Each pair maps the text stored in the document to the termios constant the line must run at.
    // Every round connects, reads the attributes back from the open handle, and disconnects before
    // the next simulator starts.
    const std::pair<const char*, speed_t> speeds[] = {{"4800", B4800}, {"19200", B19200}, {"38400", B38400}};
    for (const auto& [text, code] : speeds) {
        SCOPED_TRACE(text);
        simtest::SimProcess sim;
        TheDocument().m_strPort = QString::fromStdString(sim.Path());
        TheDocument().m_strBaud = QString::fromLatin1(text);
        frame->OnCommand(ID_CONNECT);
        ASSERT_EQ(TheDocument().m_bConnected, 1);
        termios line{};
        // Both the output and the input speed must equal the chosen constant.
        ASSERT_EQ(tcgetattr(TheLink().Handle(), &line), 0);
        EXPECT_EQ(cfgetospeed(&line), code);
        EXPECT_EQ(cfgetispeed(&line), code);
        frame->OnCommand(ID_CONNECT);
        EXPECT_EQ(TheDocument().m_bConnected, 0);
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ConnectionTest, TheKeyTheItemShowsRunsIt)
{
    simtest::SimProcess sim;
    TheDocument().m_strPort = QString::fromStdString(sim.Path());
    // Key clicks go to the active window, so the test stops if the frame never becomes active.
    // Focus is put on the local tree before any key is sent.
    frame->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    frame->LocalTree()->setFocus();

    // Not connected, Ctrl+D is no key of the window.
    QTest::keyClick(frame.get(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(TheDocument().m_bConnected, 0);

    // Ctrl+C connects. The connect item then shows the disconnect text, whose Ctrl+D must now work
    // too.
    QTest::keyClick(frame.get(), Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(TheDocument().m_bConnected, 1);
    EXPECT_EQ(frame->Action(ID_CONNECT)->text(), QStringLiteral("Отключить &D\t Ctrl+D"));
    QTest::keyClick(frame.get(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(TheDocument().m_bConnected, 0) << "\"Отключить D Ctrl+D\" disconnects on Ctrl+D";
    EXPECT_EQ(frame->Action(ID_CONNECT)->text(), QStringLiteral("Подключить"));
    // Once disconnected, Ctrl+D must again do nothing.
    QTest::keyClick(frame.get(), Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(TheDocument().m_bConnected, 0) << "the key went with the text";

    // Ctrl+C keeps working both ways.
    QTest::keyClick(frame.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(TheDocument().m_bConnected, 1);
    QTest::keyClick(frame.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(TheDocument().m_bConnected, 0);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ConnectionTest, ASilentHandsetIsNotFoundAndThePortIsClosedAgain)
{
    // The simulator is started with the silent option, so no answer comes. The read timeout of 300
    // keeps the wait for the version reply short.
    TheLink().SetReadTimeout(300);
    simtest::SimProcess sim(nlohmann::json::object(), {"--silent", "0"});
    TheDocument().m_strPort = QString::fromStdString(sim.Path());
    frame->OnCommand(ID_CONNECT);
    // A failed attempt must end with exactly one not-found message and a closed port, not with a
    // half-open connection.
    EXPECT_EQ(messages, QStringList{QStringLiteral("GPS не найден")});
    EXPECT_EQ(TheDocument().m_bConnected, 0);
    EXPECT_EQ(TheLink().Handle(), -1);
    EXPECT_EQ(ConnectText(), QStringLiteral("Подключить"));
}

TEST_F(ConnectionTest, PortsThatCannotBeOpenedAreReported)
{
    // The three ports are a missing path, a 200-character name and an empty string. Each must give
    // the same single open error and leave the document disconnected, and messages is cleared
    // every round.
    const QString ports[] = {QStringLiteral("/nonexistent/port"), QString(200, QLatin1Char('x')), QString()};
    for (const QString& port : ports) {
        messages.clear();
        TheDocument().m_strPort = port;
        frame->OnCommand(ID_CONNECT);
        EXPECT_EQ(messages, QStringList{QStringLiteral("Ошибка при открытии порта")});
        EXPECT_EQ(TheDocument().m_bConnected, 0);
    }
}

TEST(BaudTextTest, LeadingDigitsGiveTheSpeed)
{
    // Only the leading digits count: "4800 bps" gives 4800, text with no leading digit gives 0,
    // and a value beyond the int range saturates at INT_MAX instead of wrapping.
    EXPECT_EQ(BaudFromText(QStringLiteral("38400")), 38400);
    EXPECT_EQ(BaudFromText(QStringLiteral("4800 bps")), 4800);
    EXPECT_EQ(BaudFromText(QStringLiteral("fast")), 0);
    EXPECT_EQ(BaudFromText(QString()), 0);
    EXPECT_EQ(BaudFromText(QStringLiteral("99999999999999")), INT_MAX);
}

TEST_F(ConnectionTest, DeviceInformationTexts)
{
    // With nothing in the handset store, the info command shows the not-connected text.
    frame->OnCommand(ID_DEVICE_INFO);
    EXPECT_EQ(messages, QStringList{QStringLiteral("Не соединен или не синхронизирован")});

    // The version is stored converted to CP1251, and the expected text shows it decoded again.
    std::string version;
    Utf8ToCp1251("Навигатор 3.1", version);
    std::strcpy(g_handsetStore.firmwareVersion, version.c_str());
    // A waypoint capacity of zero selects the text that asks for a synchronisation instead of
    // listing capacities.
    g_handsetStore.nWaypointCapacity = 0;
    EXPECT_EQ(DeviceInfoText(),
              QStringLiteral("Версия \r\n\tНавигатор 3.1\r\n\r\n Пожалуйста синхронизируйте"));

    // Once the waypoint capacity is non-zero, all three capacities follow the version.
    g_handsetStore.nWaypointCapacity = 500;
    g_handsetStore.nRouteCapacity = 20;
    g_handsetStore.nTrackCapacity = 10;
    EXPECT_EQ(DeviceInfoText(),
              QStringLiteral("Версия \r\n\tНавигатор 3.1\r\nТочек : 500\r\nМаршрутов : 20\r\nТреков : 10"));
}

// Discovery on a tree laid out as /dev is: device nodes (FIFOs stand in for them), the stable names
// udev links to them, and entries that are no serial adapter.
TEST(SerialDiscovery, FindsUsbAndAcmDevicesAndTheirStableNames)
{
    // Builds the fake tree: by-id and by-path folders, a stale folder inside by-id, a folder named
    // like an ACM node, five node FIFOs, and a plain file named like a USB node.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir dev(root.path());
    ASSERT_TRUE(dev.mkpath(QStringLiteral("serial/by-id/stale")));
    ASSERT_TRUE(dev.mkpath(QStringLiteral("serial/by-path")));
    ASSERT_TRUE(dev.mkpath(QStringLiteral("ttyACM-old")));
    for (const char* node : {"ttyUSB0", "ttyACM1", "ttyS0", "tty1", "console"})
        ASSERT_EQ(mkfifo(dev.filePath(QString::fromLatin1(node)).toLocal8Bit().constData(), 0600), 0) << node;
    QFile leftover(dev.filePath(QStringLiteral("ttyUSB9")));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly)); // a plain file, no device
    leftover.close();
    struct Link {
        const char* name;
        const char* target;
    };
    const Link links[] = {
        {"serial/by-id/usb-Prolific_PL2303-if00-port0", "../../ttyUSB0"},
        {"serial/by-id/usb-Arduino_Uno_1234-if00", "../../ttyACM1"},
        {"serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "../../ttyUSB0"},
    };
    for (const Link& l : links)
        ASSERT_TRUE(QFile::link(QString::fromLatin1(l.target), dev.filePath(QString::fromLatin1(l.name))))
            << l.name;

    // Only the ttyACM and ttyUSB nodes come first, in name order, followed by the by-id links in
    // name order. Missing are ttyS0, tty1, console, the plain ttyUSB9 file, the ttyACM-old folder,
    // the stale folder and the by-path link.
    const QStringList expected = {
        dev.filePath(QStringLiteral("ttyACM1")), dev.filePath(QStringLiteral("ttyUSB0")),
        dev.filePath(QStringLiteral("serial/by-id/usb-Arduino_Uno_1234-if00")),
        dev.filePath(QStringLiteral("serial/by-id/usb-Prolific_PL2303-if00-port0"))};
    // Both lists are joined into one string so a mismatch prints every entry.
    EXPECT_EQ(SerialDevicePaths(root.path()).join(QLatin1Char('\n')).toStdString(),
              expected.join(QLatin1Char('\n')).toStdString());

    // A computer without adapters, or without the by-id folder, offers none.
    const QTemporaryDir empty;
    EXPECT_TRUE(SerialDevicePaths(empty.path()).isEmpty());
}

TEST_F(ConnectionTest, PortDialogOffersPortsAndSpeedsAndChangesOnlyTheDocumentOnOk)
{
    // The first pass checks the initial contents. The port list holds ten fixed COM names, then
    // whatever SerialDevicePaths finds on this machine. There are three speeds, and the defaults
    // are COM1 and 38400.
    WithPortDialog([](CPortDlg& dlg) {
        EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Настр. порта"));
        QStringList ports;
        for (int i = 0; i < dlg.PortBox()->count(); ++i)
            ports.append(dlg.PortBox()->itemText(i));
        ASSERT_GE(ports.size(), 10);
        EXPECT_EQ(ports.mid(0, 10), (QStringList{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
                                                 "COM8", "COM9", "COM10"}));
        EXPECT_EQ(ports.mid(10), SerialDevicePaths());
        QStringList speeds;
        for (int i = 0; i < dlg.BaudBox()->count(); ++i)
            speeds.append(dlg.BaudBox()->itemText(i));
        EXPECT_EQ(speeds, (QStringList{"19200", "38400", "4800"}));
        EXPECT_EQ(dlg.PortBox()->currentText(), QStringLiteral("COM1"));
        EXPECT_EQ(dlg.BaudBox()->currentText(), QStringLiteral("38400"));
        EXPECT_EQ(dlg.OkButton()->text(), QStringLiteral("ОК"));
        EXPECT_EQ(dlg.OkButton()->m_crFace, QColor(221, 221, 225));
        EXPECT_EQ(dlg.OkButton()->m_nEdgeWidth, 1);

        // Picks other values and presses OK. Afterwards only the document's port and speed change,
        // and no connection is made.
        dlg.PortBox()->setCurrentText(QStringLiteral("COM3"));
        dlg.BaudBox()->setCurrentText(QStringLiteral("4800"));
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    });
    EXPECT_EQ(TheDocument().m_strPort, QStringLiteral("COM3"));
    EXPECT_EQ(TheDocument().m_strBaud, QStringLiteral("4800"));
    EXPECT_EQ(TheDocument().m_bConnected, 0);

    // Typed freely, and cancelled: nothing changes.
    WithPortDialog([](CPortDlg& dlg) {
        EXPECT_EQ(dlg.PortBox()->currentText(), QStringLiteral("COM3"));
        dlg.PortBox()->setCurrentText(QStringLiteral("/dev/ttyUSB7"));
        dlg.reject();
    });
    EXPECT_EQ(TheDocument().m_strPort, QStringLiteral("COM3"));
}

TEST_F(ConnectionTest, DemoHandsetRunsTheSimulatorUntilItIsDestroyed)
{
    qint64 pid = 0;
    {
        // The demo handset is scoped so its destructor runs before the process check below. The
        // pid is kept outside the scope for that check.
        CDemoHandset demo(QStringLiteral(MOLVAR_SIM_PATH), CDemoHandset::SampleHandsetPath());
        QString error;
        ASSERT_TRUE(demo.Start(error)) << error.toStdString();
        pid = demo.ProcessId();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(QFileInfo::exists(demo.PortPath()));

        TheDocument().m_strPort = demo.PortPath();
        frame->OnCommand(ID_CONNECT);
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_EQ(TheDocument().m_bConnected, 1);
        frame->OnCommand(ID_CONNECT);
    }
    // Signal 0 only probes for the process. A result of -1 with ESRCH shows the simulator no
    // longer exists once the handset is destroyed.
    EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(ConnectionTest, DemoHandsetWithoutTheSimulatorSaysWhy)
{
    // A simulator path that does not exist makes Start fail, and the error text must name that
    // path.
    CDemoHandset demo(QStringLiteral("/nonexistent/molvar-handset-sim"), CDemoHandset::SampleHandsetPath());
    QString error;
    EXPECT_FALSE(demo.Start(error));
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent/molvar-handset-sim")));
}
