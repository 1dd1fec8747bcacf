/*
 * Exercises the main frame's file commands against files in a per-test folder: open, save, the
 * recent-file list, text and map exports, and the unsaved-changes prompt. The fixture hands
 * chosenFile to the next file dialog and records every dialog, message and question. It answers
 * each question with answer. The tests then inspect g_localStore, the local tree, the window
 * caption and LoadRecentFiles. A valid data file is built with SerializeDataFile, and the bad-file
 * cases cut or overwrite parts of it.
 */
#include "app/datafile.h"
#include "res/commands.h"
#include "ui/local_tree.h"
#include "ui_support.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>

#include <cstring>
#include <memory>
#include <string>

using uitest::Caption;

namespace {

// Returns the whole file, or an empty string when it cannot be opened, so a missing file compares
// equal to an empty one.
std::string ReadBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// Truncates first, so a shorter payload never leaves old bytes behind. A failed open fails the
// running test.
void WriteBytes(const QString& path, const std::string& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Two waypoints in g_localStore, and the data file that holds them.
std::string TwoWaypointFile()
{
    // The store is a plain record, allocated on the heap and zeroed with memset so every unused
    // slot holds zero bytes.
    auto store = std::make_unique<LocalStore>();
    std::memset(store.get(), 0, sizeof *store);
    store->nWaypoints = 2;
    std::strcpy(store->waypoints[0].name, "W1");
    // Only W1 is visible. After an open it shows as checked and W2 as unchecked.
    store->waypoints[0].visible = 1;
    std::strcpy(store->waypoints[1].name, "W2");
    std::string bytes, error;
    EXPECT_TRUE(SerializeDataFile(*store, bytes, error)) << error;
    return bytes;
}

class FilesTest : public uitest::FolderFrameTest {};

} // namespace

TEST_F(FilesTest, OpeningAGoodFileFillsTheStorePaneTitleAndRecentList)
{
    // Port, speed and scale are set first, to show that an open leaves them alone.
    WriteBytes(Path(QStringLiteral("two.mrtf")), TwoWaypointFile());
    TheDocument().m_strPort = QStringLiteral("COM3");
    TheDocument().m_strBaud = QStringLiteral("4800");
    TheDocument().m_nScaleIndex = 7;

    chosenFile = Path(QStringLiteral("two.mrtf"));
    // ID_FILE_OPEN shows one dialog with a single all-files filter, then opens chosenFile.
    frame->OnCommand(ID_FILE_OPEN);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].filters, QStringList{QStringLiteral("Все файлы (*.*) (*)")});

    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(g_localStore.nWaypoints, 2);
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("two.mrtf - molvar"));
    QTreeWidgetItem* root = frame->LocalTree()->topLevelItem(0);
    ASSERT_EQ(root->childCount(), 2);
    // The points root is expanded, and each waypoint's check box follows its visible flag.
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(root->child(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(root->child(1)->checkState(0), Qt::Unchecked);
    // The recent list holds the absolute path of the opened file.
    EXPECT_EQ(LoadRecentFiles(), QStringList{QFileInfo(chosenFile).absoluteFilePath()});
    // The document keeps its settings across an open.
    EXPECT_EQ(TheDocument().m_strPort, QStringLiteral("COM3"));
    EXPECT_EQ(TheDocument().m_strBaud, QStringLiteral("4800"));
    EXPECT_EQ(TheDocument().m_nScaleIndex, 7);
}

TEST_F(FilesTest, ABadFileIsReportedAndChangesNothing)
{
    // A one-waypoint store and its pane form the state every failure must leave intact. before is
    // a byte copy kept for comparison.
    g_localStore.nWaypoints = 1;
    std::strcpy(g_localStore.waypoints[0].name, "KEEP");
    RefreshLocalPane(0);
    auto before = std::make_unique<LocalStore>(g_localStore);

    // Each case damages the valid file in one way: letters over the first four bytes, other bytes
    // in the next four, the last ten bytes cut off, or only twelve bytes kept. reason is a word
    // the error message must contain.
    const std::string good = TwoWaypointFile();
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"magic.mrtf", "XXXX" + good.substr(4), "MRTF"},
        {"version.mrtf", good.substr(0, 4) + std::string("\x02\0\0\0", 4) + good.substr(8), "version"},
        {"short.mrtf", good.substr(0, good.size() - 10), "truncated"},
        {"header.mrtf", good.substr(0, 12), "short header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        messages.clear();
        const QString path = Path(QString::fromLatin1(c.name));
        WriteBytes(path, c.bytes);
        // Every failed open gives one message naming the path and the reason. The store stays
        // byte-identical, the pane keeps one child, the caption stays untitled and the recent list
        // stays empty.
        EXPECT_FALSE(frame->OpenDocumentFile(path));
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(path)) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].contains(QString::fromLatin1(c.reason))) << messages[0].toStdString();
        EXPECT_EQ(std::memcmp(before.get(), &g_localStore, sizeof g_localStore), 0);
        EXPECT_EQ(frame->LocalTree()->topLevelItem(0)->childCount(), 1);
        EXPECT_EQ(Caption(frame.get()), QStringLiteral("untitle - molvar"));
        EXPECT_TRUE(LoadRecentFiles().isEmpty());
    }

    messages.clear();
    // A file that does not exist is refused too, with one message that names it.
    EXPECT_FALSE(frame->OpenDocumentFile(Path(QStringLiteral("missing.mrtf"))));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("missing.mrtf")));
}

TEST_F(FilesTest, AnEmptyFileOpensAsAnEmptyStore)
{
    // A two-waypoint file is opened and the route and track counts are set, so the empty open has
    // something to clear.
    WriteBytes(Path(QStringLiteral("two.mrtf")), TwoWaypointFile());
    ASSERT_TRUE(frame->OpenDocumentFile(Path(QStringLiteral("two.mrtf"))));
    g_localStore.nRoutes = 1;
    g_localStore.nTracks = 1;
    WriteBytes(Path(QStringLiteral("empty")), std::string());
    // A zero-byte file is accepted and zeroes all three counts; the points root then shows a count
    // of 0.
    EXPECT_TRUE(frame->OpenDocumentFile(Path(QStringLiteral("empty"))));
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(g_localStore.nWaypoints + g_localStore.nRoutes + g_localStore.nTracks, 0);
    EXPECT_EQ(frame->LocalTree()->PointsRoot()->text(0), QStringLiteral("Сохраненная точка(0)"));
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("empty - molvar"));

    // "Сохранить" now writes what the pane shows, not the previous file's items.
    frame->OnCommand(ID_FILE_SAVE);
    std::string emptyFile, error;
    auto none = std::make_unique<LocalStore>();
    std::memset(none.get(), 0, sizeof *none);
    ASSERT_TRUE(SerializeDataFile(*none, emptyFile, error)) << error;
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("empty"))), emptyFile);
}

TEST_F(FilesTest, RecentFileListKeepsTheFourNewestOnceEach)
{
    const std::string bytes = TwoWaypointFile();
    QStringList paths;
    // Five files are opened in order f1 to f5. The list keeps only the newest four, newest first,
    // so f1 drops out.
    for (int i = 1; i <= 5; ++i) {
        paths.append(QFileInfo(Path(QStringLiteral("f%1.mrtf").arg(i))).absoluteFilePath());
        WriteBytes(paths.last(), bytes);
        ASSERT_TRUE(frame->OpenDocumentFile(paths.last()));
    }
    EXPECT_EQ(LoadRecentFiles(), (QStringList{paths[4], paths[3], paths[2], paths[1]}));

    // Opening one again moves it to the top without a second entry.
    ASSERT_TRUE(frame->OpenDocumentFile(paths[2]));
    EXPECT_EQ(LoadRecentFiles(), (QStringList{paths[2], paths[4], paths[3], paths[1]}));

    // The next window offers them in the "Файл" menu, in place of the grayed item.
    frame.reset();
    CMainFrame next;
    const QList<QAction*> entries = next.RecentFileActions();
    ASSERT_EQ(entries.size(), 4);
    // Each entry carries a numbered accelerator and native separators. Entries have consecutive
    // command ids from ID_FILE_MRU_FILE1, and the placeholder item is hidden.
    EXPECT_EQ(entries[0]->text(), QStringLiteral("&1 ") + QDir::toNativeSeparators(paths[2]));
    EXPECT_EQ(entries[3]->data().toInt(), ID_FILE_MRU_FILE1 + 3);
    EXPECT_FALSE(next.Action(ID_FILE_MRU_FILE1)->isVisible());
    EXPECT_TRUE(next.Menus()[0]->actions().contains(entries[0]));

    // An entry whose file has gone is reported and leaves the list.
    QFile::remove(paths[4]);
    entries[1]->trigger();
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(LoadRecentFiles(), (QStringList{paths[2], paths[3], paths[1]}));
    EXPECT_EQ(next.RecentFileActions().size(), 3);
}

TEST_F(FilesTest, SaveAsksForANameFirstThenWritesToIt)
{
    // The document is untitled, so the first save must ask for a name.
    g_localStore.nWaypoints = 2;
    std::strcpy(g_localStore.waypoints[0].name, "W1");
    std::strcpy(g_localStore.waypoints[1].name, "W2");

    chosenFile = Path(QStringLiteral("saved"));
    frame->OnCommand(ID_FILE_SAVE);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].mode, FileDialogMode::Save);
    EXPECT_EQ(dialogs[0].filters, QStringList{QStringLiteral("Все файлы (*.*) (*)")});
    // Two waypoints give 20 + 2 * 56 = 132 bytes. After the drop to one waypoint, the file is 20 +
    // 56 = 76 bytes.
    EXPECT_EQ(ReadBytes(chosenFile).size(), 20u + 2 * 56u);
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("saved - molvar"));
    EXPECT_EQ(LoadRecentFiles().value(0), QFileInfo(chosenFile).absoluteFilePath());

    // Once named, "Сохранить" writes without asking.
    g_localStore.nWaypoints = 1;
    // The second save writes the one-waypoint store to the same name, with no new dialog.
    frame->OnCommand(ID_FILE_SAVE);
    EXPECT_EQ(dialogs.size(), 1);
    EXPECT_EQ(ReadBytes(chosenFile).size(), 20u + 56u);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(FilesTest, ASaveThatFailsIsReportedAndKeepsTheName)
{
    // A path inside folders that do not exist makes Save As fail. The message names the path, and
    // the document stays untitled.
    chosenFile = Path(QStringLiteral("no/such/dir/file"));
    frame->OnCommand(ID_FILE_SAVE_AS);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("no/such/dir/file"))) << messages[0].toStdString();
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("untitle - molvar"));
    EXPECT_TRUE(TheDocument().m_strPathName.isEmpty());
}

TEST_F(FilesTest, ExportsWriteToTheNameTheExtensionRuleGives)
{
    // The extension is appended unless the name already ends in it in lower case. So kept.txt
    // stays as it is, upper.TXT becomes upper.TXT.txt, and the same rule holds for .xyz.
    struct Case {
        int command;
        const char* chosen;
        const char* written;
        QStringList filters;
    } cases[] = {
        {ID_EXPORT_TEXT, "report", "report.txt", {"*.txt (*.txt)", "All Files (*.*) (*)"}},
        {ID_EXPORT_TEXT, "kept.txt", "kept.txt", {"*.txt (*.txt)", "All Files (*.*) (*)"}},
        {ID_EXPORT_TEXT, "upper.TXT", "upper.TXT.txt", {"*.txt (*.txt)", "All Files (*.*) (*)"}},
        {ID_EXPORT_GLOBAL_MAPPER, "map", "map.xyz", {"Simple Text(*.xyz) (*.xyz)", "All Files(*.*) (*)"}},
        {ID_EXPORT_GLOBAL_MAPPER,
         "map2.xyz",
         "map2.xyz",
         {"Simple Text(*.xyz) (*.xyz)", "All Files(*.*) (*)"}},
        {ID_EXPORT_GLOBAL_MAPPER,
         "up.XYZ",
         "up.XYZ.xyz",
         {"Simple Text(*.xyz) (*.xyz)", "All Files(*.*) (*)"}},
    };
    // Directories without a dot, so the first dot is the file's own.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // dialogs is cleared so each case sees exactly its own dialog.
        dialogs.clear();
        chosenFile = Path(QString::fromLatin1(c.chosen));
        frame->OnCommand(c.command);
        ASSERT_EQ(dialogs.size(), 1);
        EXPECT_EQ(dialogs[0].filters, c.filters);
        const QString written = Path(QString::fromLatin1(c.written));
        EXPECT_TRUE(QFileInfo::exists(written));
        // m_strExportPath records the name actually written, extension included.
        EXPECT_EQ(TheDocument().m_strExportPath, written);
    }
    // With an empty store, the text export still writes its four section headings, while the map
    // export writes nothing.
    EXPECT_EQ(
        ReadBytes(Path(QStringLiteral("report.txt"))),
        "System data as follows:\r\nWaypoint properties:\r\nRoute properties:\r\nTrack properties:\r\n");
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("map.xyz"))), "");
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(FilesTest, ExportCancelledDoesNothingAndAFailedOneIsReported)
{
    // With chosenFile empty the dialog yields no name, so no export path is recorded and nothing
    // is reported.
    chosenFile.clear();
    frame->OnCommand(ID_EXPORT_TEXT);
    EXPECT_TRUE(TheDocument().m_strExportPath.isEmpty());
    EXPECT_TRUE(messages.isEmpty());

    // A write that fails still records the extended name, and the single message names it.
    chosenFile = Path(QStringLiteral("missing/out"));
    frame->OnCommand(ID_EXPORT_GLOBAL_MAPPER);
    EXPECT_EQ(TheDocument().m_strExportPath, Path(QStringLiteral("missing/out.xyz")));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QStringLiteral("missing/out.xyz"))) << messages[0].toStdString();
}

namespace {

TEST_F(FilesTest, ExportsAskBeforeReplacingTheFileReallyWritten)
{
    struct Case {
        int command;
        const char* chosen;
        const char* written;
    } cases[] = {
        {ID_EXPORT_TEXT, "notes", "notes.txt"},
        {ID_EXPORT_TEXT, "kept.txt", "kept.txt"},
        {ID_EXPORT_GLOBAL_MAPPER, "map", "map.xyz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        const QString written = Path(QString::fromLatin1(c.written));
        // The written name already holds "keep me". A .bak file under the chosen name exists to
        // show that only the written name is checked.
        WriteBytes(written, "keep me");
        // A file of the name chosen but not written is no reason to ask.
        WriteBytes(Path(QString::fromLatin1(c.chosen)) + QStringLiteral(".bak"), "other");
        chosenFile = Path(QString::fromLatin1(c.chosen));
        // The export path is cleared before each case, so the No branch can be seen to leave it
        // empty.
        TheDocument().m_strExportPath.clear();

        questions.clear();
        // No leaves the file and the export path untouched. The question names the written file,
        // not the chosen one.
        answer = Answer::No;
        frame->OnCommand(c.command);
        EXPECT_EQ(questions, QStringList{QString::fromLatin1(c.written) +
                                         QStringLiteral(" уже существует.\nЗаменить?")});
        EXPECT_EQ(ReadBytes(written), "keep me");
        EXPECT_TRUE(TheDocument().m_strExportPath.isEmpty());

        questions.clear();
        // Yes is asked once, replaces the contents and records the path.
        answer = Answer::Yes;
        frame->OnCommand(c.command);
        EXPECT_EQ(questions.size(), 1);
        EXPECT_NE(ReadBytes(written), "keep me");
        EXPECT_EQ(TheDocument().m_strExportPath, written);
    }

    // Where nothing would be replaced nothing is asked.
    questions.clear();
    chosenFile = Path(QStringLiteral("fresh"));
    frame->OnCommand(ID_EXPORT_TEXT);
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("fresh.txt"))));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(FilesTest, UnsavedChangesAreMarkedAndAskedAboutBeforeTheyCouldBeLost)
{
    WriteBytes(Path(QStringLiteral("two.mrtf")), TwoWaypointFile());
    // The question names the document's title, which is untitle while nothing has been saved.
    const QString changed = QStringLiteral("Сохранить изменения в untitle?");

    // Nothing changed: closing and opening ask nothing.
    EXPECT_FALSE(TheDocument().IsModified());
    // SaveModified returns true, so the caller may go on, without asking anything while the
    // document is unmodified.
    EXPECT_TRUE(frame->SaveModified());
    EXPECT_TRUE(questions.isEmpty());

    g_localStore.nWaypoints = 1;
    std::strcpy(g_localStore.waypoints[0].name, "NEW");
    // LocalStoreChanged marks the document modified, which the caption shows with an asterisk.
    LocalStoreChanged();
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("untitle* - molvar"));

    // "Отмена": the window stays and nothing is opened.
    answer = Answer::Cancel;
    // With Cancel, close is refused and the open command stops before its file dialog. Both ask
    // the same question, and each offers Cancel.
    EXPECT_FALSE(frame->close());
    chosenFile = Path(QStringLiteral("two.mrtf"));
    frame->OnCommand(ID_FILE_OPEN);
    EXPECT_TRUE(dialogs.isEmpty()) << "the open dialog does not even show";
    EXPECT_EQ(questions, (QStringList{changed, changed}));
    EXPECT_EQ(cancelOffered, (QList<bool>{true, true}));
    EXPECT_EQ(g_localStore.nWaypoints, 1);

    // "Да" on an untitled document asks for a name; cancelling that keeps everything too.
    answer = Answer::Yes;
    chosenFile.clear();
    // Yes on an untitled document needs a name. With chosenFile empty the save is aborted, close
    // is refused and the mark stays.
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(TheDocument().IsModified());

    // "Да" with a name saves, clears the mark and then goes on.
    chosenFile = Path(QStringLiteral("mine.mrtf"));
    // With a name, the save happens, the mark clears and the caption takes the name. Reopening the
    // file gives back the single NEW waypoint.
    ASSERT_TRUE(frame->SaveModified());
    EXPECT_FALSE(TheDocument().IsModified());
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("mine.mrtf - molvar"));
    ASSERT_TRUE(frame->OpenDocumentFile(Path(QStringLiteral("mine.mrtf"))));
    EXPECT_EQ(g_localStore.nWaypoints, 1);
    EXPECT_STREQ(g_localStore.waypoints[0].name, "NEW");

    // "Нет" drops the changes: the recent file opens.
    LocalStoreChanged();
    questions.clear();
    answer = Answer::No;
    // two.mrtf is rewritten so its contents are known for the final comparison.
    WriteBytes(Path(QStringLiteral("two.mrtf")), TwoWaypointFile());
    ASSERT_TRUE(frame->OpenDocumentFile(Path(QStringLiteral("two.mrtf"))));
    EXPECT_TRUE(questions.isEmpty()) << "opening without the window's commands asks nothing";
    LocalStoreChanged();
    // The recent entry asks about two.mrtf. No drops the change, loads mine.mrtf with its NEW
    // waypoint and leaves two.mrtf unwritten.
    frame->RecentFileActions().value(1)->trigger(); // mine.mrtf
    EXPECT_EQ(questions, QStringList{QStringLiteral("Сохранить изменения в two.mrtf?")});
    EXPECT_STREQ(g_localStore.waypoints[0].name, "NEW");
    EXPECT_FALSE(TheDocument().IsModified());
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("two.mrtf"))), TwoWaypointFile());
    EXPECT_TRUE(messages.isEmpty());
}

} // namespace
