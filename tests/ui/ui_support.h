// Shared set-up of the window tests: empty stores, a fresh document and recent-file list, and the
// messages and file dialogs answered through their seams.
#pragma once

#include "gui_support/drop_files.h"
#include "link/serial_link.h"
#include "store/stores.h"
#include "ui/connection_commands.h"
#include "ui/local_tree.h"
#include "ui/main_frame.h"
#include "ui/message_box.h"
#include "ui/molvar_app.h"
#include "ui/molvar_doc.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <cstring>
#include <memory>

namespace uitest {

// The caption as the window system shows it, with Qt's modified mark applied.
inline QString Caption(QWidget* window)
{
    window->winId();
    return window->windowHandle()->title();
}

class ShellTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // Test mode puts every test program's settings in one shared place; keep ours per process,
        // so tests running side by side do not see each other's recent files.
        static QTemporaryDir settingsDir;
        ASSERT_TRUE(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        ClearAllStores();
        TheDocument() = CMolvarDoc();
        QSettings(QString::fromLatin1(SETTINGS_ORGANISATION), QString::fromLatin1(SETTINGS_APPLICATION))
            .clear();
        SetMessageSink([this](const QString& text) { messages.append(text); });
        SetQuestionSink([this](const QString& text, bool offerCancel) {
            questions.append(text);
            cancelOffered.append(offerCancel);
            return answer;
        });
        SetFileNameChooser([this](const QString& caption, const QStringList& filters, FileDialogMode mode) {
            dialogs.append({caption, filters, mode});
            return chosenFile;
        });
    }

    void TearDown() override
    {
        SetMessageSink({});
        SetQuestionSink({});
        SetFileNameChooser({});
        ClearAllStores();
        TheDocument() = CMolvarDoc();
    }

    struct DialogCall {
        QString caption;
        QStringList filters;
        FileDialogMode mode;
    };

    QStringList messages;
    QStringList questions;
    QList<bool> cancelOffered;
    Answer answer = Answer::Yes; // how every question is answered
    QList<DialogCall> dialogs;
    QString chosenFile; // what the next file dialog answers; "" cancels
};

// A window on the process's one link; the port is closed and the read time-out back to its usual
// value after each test, so a test that talked to a handset leaves nothing behind.
class LinkedFrameTest : public ShellTest {
  protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        frame = std::make_unique<CMainFrame>();
    }
    void TearDown() override
    {
        TheLink().ClosePort();
        TheLink().SetReadTimeout(PORT_READ_TIMEOUT_MS);
        frame.reset();
        ShellTest::TearDown();
    }

    std::unique_ptr<CMainFrame> frame;
};

// A shown, active window, sized as a user's, with the focus in the PC pane.
class ShownFrameTest : public ShellTest {
  protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        frame = std::make_unique<CMainFrame>();
        frame->resize(1000, 700);
        frame->show();
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
        frame->LocalTree()->setFocus();
    }
    void TearDown() override
    {
        frame.reset();
        ShellTest::TearDown();
    }

    std::unique_ptr<CMainFrame> frame;
};

// A window and a fresh folder for the test's files.
class FolderFrameTest : public ShellTest {
  protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        frame = std::make_unique<CMainFrame>();
    }
    void TearDown() override
    {
        frame.reset();
        ShellTest::TearDown();
    }
    QString Path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    std::unique_ptr<CMainFrame> frame;
};

// The window over a PC store holding one waypoint, "KEEP", for imports to add to or leave alone.
class FilesFrameTest : public FolderFrameTest {
  protected:
    void SetUp() override
    {
        FolderFrameTest::SetUp();
        if (HasFatalFailure())
            return;
        g_localStore.nWaypoints = 1;
        std::strcpy(g_localStore.waypoints[0].name, "KEEP");
        RefreshLocalPane(0);
    }
    void TearDown() override
    {
        SetFileNamesChooser({});
        FolderFrameTest::TearDown();
    }
    // Drops files of the folder on the window: the drag's entry and the drop both taken, or both refused.
    void ExpectDropTaken(const QStringList& names, bool taken)
    {
        QStringList paths;
        for (const QString& name : names)
            paths.append(Path(name));
        const guitest::DropTaken got = guitest::DropFiles(frame.get(), paths);
        EXPECT_EQ(got.entered, taken);
        EXPECT_EQ(got.dropped, taken);
    }
};

} // namespace uitest
