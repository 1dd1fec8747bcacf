/*
 * Drives GPX import and export through the main window as a user would: by menu command, by a
 * chooser returning several files, by a drop and by a path given at start-up. The fixture's
 * chosenFile, answer and file-names chooser supply the user's choices, and its dialogs, questions
 * and messages lists record what the window showed. After each action the tests check
 * g_localStore, the child counts of the PC tree's roots, the caption's modified star and the exact
 * text of the one box. kNeedsChanges must be reported as changed on import and kClean must import
 * silently. A refused import must leave the store byte for byte as it was.
 */
#include "res/commands.h"
#include "ui/local_tree.h"
#include "ui_support.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <cstring>
#include <memory>

using uitest::Caption;
using uitest::FilesFrameTest;

namespace {

// Truncates first, so a test can overwrite a file it wrote earlier. A failing ASSERT_TRUE inside
// this void helper ends only the helper: the write is skipped, and the test is marked failed but
// keeps running.
void WriteText(const QString& path, const char* text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Writes the C string up to its terminating zero. QFile closes the file when it leaves scope,
    // so the content is on disk before the helper returns.
    file.write(text);
}

// Returns an empty QString when the file is missing or cannot be opened. A check such as
// startsWith("<?xml") on an export that wrote nothing therefore just fails. The bytes are decoded
// as UTF-8.
QString ReadText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Two waypoints, one of them with a name too long, and a track whose points have elevations.
const char* const kNeedsChanges = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">
<wpt lat="55.75" lon="37.6"><name>Красная площадь!</name></wpt>
<wpt lat="59.94" lon="30.31"><name>Nevsky</name></wpt>
<trk><name>Walk</name><trkseg><trkpt lat="55" lon="37"><ele>150</ele></trkpt></trkseg></trk>
</gpx>
)";

// Holds one route with one point and nothing else. Each import of it adds exactly one route and
// needs no change, so it must produce no box; the drop cases count routes 1, 2, 3 by it.
const char* const kClean =
    R"(<gpx version="1.1" creator="t"><rte><name>R</name><rtept lat="1" lon="2"/></rte></gpx>)";

class GpxWindowTest : public FilesFrameTest {
  protected:
    // Root 0 holds waypoints, root 1 routes and root 2 tracks, matching the nWaypoints, nRoutes
    // and nTracks counters that the tests check beside these counts.
    int LocalCount(int root) const { return frame->LocalTree()->topLevelItem(root)->childCount(); }
};

} // namespace

TEST_F(GpxWindowTest, ImportAddsTheItemsAndTellsWhatChangedInOneBox)
{
    // chosenFile is the answer the open dialog gets. The dialog request itself lands in dialogs,
    // where its caption, mode and filter are checked next.
    WriteText(Path(QStringLiteral("walk.gpx")), kNeedsChanges);
    chosenFile = Path(QStringLiteral("walk.gpx"));
    frame->OnCommand(ID_IMPORT_GPX);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].caption, QStringLiteral("Импорт GPX"));
    EXPECT_EQ(dialogs[0].mode, FileDialogMode::OpenMany);
    EXPECT_EQ(dialogs[0].filters.value(0), QStringLiteral("GPX (*.gpx) (*.gpx)"));

    // Three waypoints: the one the store starts with, named KEEP as checked next, plus the two
    // from walk.gpx. Imported items are appended after the existing ones, not put in their place.
    ASSERT_EQ(g_localStore.nWaypoints, 3);
    EXPECT_STREQ(g_localStore.waypoints[0].name, "KEEP");
    EXPECT_EQ(g_localStore.nTracks, 1);
    EXPECT_EQ(LocalCount(0), 3);
    // Root 1 (routes) is not checked here because walk.gpx has no route.
    EXPECT_EQ(LocalCount(2), 1);
    // The waypoints root is opened and the newly added third waypoint (child 2) is ticked, so
    // imported items show on the map.
    EXPECT_TRUE(frame->LocalTree()->topLevelItem(0)->isExpanded());
    EXPECT_EQ(frame->LocalTree()->topLevelItem(0)->child(2)->checkState(0), Qt::Checked);
    // The star marks the document as modified by the import. A refused import keeps the caption
    // without it.
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("untitle* - molvar"));
    ASSERT_EQ(messages.size(), 1);
    // One box lists each kind of change with its count. "Красная площадь!" has 16 characters, so
    // it is cut to 15 and counted as 1. "Nevsky" fits and is not counted. The one track lost its
    // elevation, which gives "треков: 1".
    EXPECT_EQ(messages[0].toStdString(),
              QStringLiteral("Импорт GPX выполнен. Чтобы данные поместились, изменено:\n"
                             "имена укорочены до 15 знаков: 1\n"
                             "высоты точек треков не сохранены (треков: 1)")
                  .toStdString());

    // An import that needed no change says nothing.
    messages.clear();
    // ImportGpx takes the list directly, so no dialog is involved; its return value tells whether
    // the import succeeded.
    WriteText(Path(QStringLiteral("clean.gpx")), kClean);
    EXPECT_TRUE(frame->ImportGpx({Path(QStringLiteral("clean.gpx"))}));
    // kClean needed no change, so no box appears, and its one route goes under root 1.
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(LocalCount(1), 1);
}

TEST_F(GpxWindowTest, ARefusedImportIsOneErrorBoxAndChangesNothing)
{
    // Copy of the whole store taken before the import, for the memcmp below. That comparison is
    // over raw bytes, so any write anywhere in the store, even into slots beyond the counters,
    // fails the test.
    auto before = std::make_unique<LocalStore>(g_localStore);
    // A latitude of 95 is outside the range ±90, so the file is refused. The <wpt> sits on the
    // file's second line, which the message must cite as ":2:".
    WriteText(Path(QStringLiteral("bad.gpx")),
              "<gpx version=\"1.1\" creator=\"t\">\n<wpt lat=\"95\" lon=\"0\"/></gpx>");
    WriteText(Path(QStringLiteral("good.gpx")), kClean);
    // The call is all or nothing: good.gpx is valid and listed first, yet nothing of it may be
    // added once bad.gpx fails.
    EXPECT_FALSE(frame->ImportGpx({Path(QStringLiteral("good.gpx")), Path(QStringLiteral("bad.gpx"))}));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Файл GPX не импортирован, ничего не изменено:\n")));
    // The message holds the full path, the line number and the element with its offending
    // attribute, in that form.
    EXPECT_TRUE(
        messages[0].contains(Path(QStringLiteral("bad.gpx")) + QStringLiteral(":2: <wpt> lat=\"95\"")))
        << messages[0].toStdString();
    EXPECT_EQ(std::memcmp(before.get(), &g_localStore, sizeof g_localStore), 0);
    // Still only the starting waypoint, and no star in the caption, because nothing changed.
    EXPECT_EQ(LocalCount(0), 1);
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("untitle - molvar"));
}

TEST_F(GpxWindowTest, ExportWritesTheGpxNameAndAsksBeforeReplacing)
{
    // The save name is given without an extension. The export adds .gpx, so the file checked
    // afterwards is out.gpx.
    chosenFile = Path(QStringLiteral("out"));
    frame->OnCommand(ID_EXPORT_GPX);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].caption, QStringLiteral("Экспорт GPX"));
    EXPECT_EQ(dialogs[0].mode, FileDialogMode::Save);
    const QString written = Path(QStringLiteral("out.gpx"));
    // The starting waypoint KEEP, lying at 0,0, must appear in the written file with its name.
    EXPECT_TRUE(ReadText(written).contains(QStringLiteral("<wpt lat=\"0\" lon=\"0\"><name>KEEP</name>")));
    // The document remembers the path actually written, extension included.
    EXPECT_EQ(TheDocument().m_strExportPath, written);
    // No question this time, because out.gpx did not exist before the first export.
    EXPECT_TRUE(questions.isEmpty());

    // The file now holds other text, so a refused overwrite can be seen: with answer No, the file
    // must still read "old".
    WriteText(written, "old");
    answer = Answer::No;
    frame->OnCommand(ID_EXPORT_GPX);
    ASSERT_EQ(questions.size(), 1);
    // The question names the file without its directory.
    EXPECT_EQ(questions[0], QStringLiteral("out.gpx уже существует.\nЗаменить?"));
    EXPECT_EQ(ReadText(written), QStringLiteral("old"));
    // With Yes the file is rewritten as XML, and a successful export shows no box.
    answer = Answer::Yes;
    frame->OnCommand(ID_EXPORT_GPX);
    EXPECT_TRUE(ReadText(written).startsWith(QStringLiteral("<?xml")));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(GpxWindowTest, SeveralFilesChosenAtOnceAreOneImportAllOrNothing)
{
    const char* const kBad = "<gpx version=\"1.1\" creator=\"t\">\n<wpt lat=\"95\" lon=\"0\"/></gpx>";
    WriteText(Path(QStringLiteral("a.gpx")), kClean);
    WriteText(Path(QStringLiteral("walk.gpx")), kNeedsChanges);
    WriteText(Path(QStringLiteral("bad.gpx")), kBad);
    // This local list hides the fixture's member of the same name. It is what the many-file
    // chooser returns, and an empty list means the user cancelled.
    QStringList answer;
    QStringList captions;
    // Records the caption of every call, so the test can see that one import command asks exactly
    // once.
    SetFileNamesChooser([&](const QString& caption, const QStringList&) {
        captions.append(caption);
        return answer;
    });

    // One broken file among three: nothing of any of them, one box naming it.
    auto before = std::make_unique<LocalStore>(g_localStore);
    // bad.gpx lies between two good files; none of the three may be applied.
    answer = {Path(QStringLiteral("a.gpx")), Path(QStringLiteral("bad.gpx")),
              Path(QStringLiteral("walk.gpx"))};
    frame->OnCommand(ID_IMPORT_GPX);
    EXPECT_EQ(captions, QStringList{QStringLiteral("Импорт GPX")});
    // Once a many-file chooser is set, the request goes to it rather than being recorded in
    // dialogs as in the first test.
    EXPECT_TRUE(dialogs.isEmpty()) << "the one-file chooser is not asked";
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("Файл GPX не импортирован, ничего не изменено:\n")));
    EXPECT_TRUE(messages[0].contains(Path(QStringLiteral("bad.gpx")) + QStringLiteral(":2:")))
        << messages[0].toStdString();
    EXPECT_EQ(std::memcmp(before.get(), &g_localStore, sizeof g_localStore), 0);
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("untitle - molvar"));

    // Two good files: both in one import, the changes of both in one box.
    messages.clear();
    // a.gpx gives the route, and walk.gpx gives two waypoints and the track. With the starting
    // waypoint that is 1 + 2 = 3 waypoints.
    answer = {Path(QStringLiteral("a.gpx")), Path(QStringLiteral("walk.gpx"))};
    frame->OnCommand(ID_IMPORT_GPX);
    EXPECT_EQ(g_localStore.nRoutes, 1);
    EXPECT_EQ(g_localStore.nWaypoints, 3);
    EXPECT_EQ(g_localStore.nTracks, 1);
    EXPECT_EQ(LocalCount(0), 3);
    EXPECT_EQ(LocalCount(1), 1);
    EXPECT_EQ(LocalCount(2), 1);
    ASSERT_EQ(messages.size(), 1);
    // The changes of all chosen files are summed into one box. Only walk.gpx needed any here, so
    // the text equals that of importing it alone.
    EXPECT_EQ(messages[0].toStdString(),
              QStringLiteral("Импорт GPX выполнен. Чтобы данные поместились, изменено:\n"
                             "имена укорочены до 15 знаков: 1\n"
                             "высоты точек треков не сохранены (треков: 1)")
                  .toStdString());
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("untitle* - molvar"));

    // Cancelled: nothing.
    messages.clear();
    // The chooser returns nothing, meaning cancel: the route count stays at 1 from the last import
    // and no box appears.
    answer.clear();
    frame->OnCommand(ID_IMPORT_GPX);
    EXPECT_EQ(g_localStore.nRoutes, 1);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(GpxWindowTest, ADropImportsItsGpxFilesAndNamesTheRestOnceTheDropIsOver)
{
    WriteText(Path(QStringLiteral("a.gpx")), kClean);
    // Upper-case extension: b.GPX is still taken as GPX.
    WriteText(Path(QStringLiteral("b.GPX")), kNeedsChanges);
    WriteText(Path(QStringLiteral("c.txt")), "just words");
    WriteText(Path(QStringLiteral("bad.gpx")),
              "<gpx version=\"1.1\" creator=\"t\">\n<wpt lat=\"95\" lon=\"0\"/></gpx>");
    // Twelve files of an unknown format, to show that the skipped list stops at ten names and
    // counts the rest as "и ещё 2".
    QStringList many;
    for (int i = 1; i <= 12; ++i) {
        const QString name = QStringLiteral("n%1.jpg").arg(i);
        WriteText(Path(name), "x");
        many.append(name);
    }
    // A directory in a drop is reported as skipped, like a file of unknown format.
    QDir(dir.path()).mkdir(QStringLiteral("folder"));
    // A drop reads any format of the table: its words are those of "Импорт...".
    const QString kChanges = QStringLiteral("Импорт выполнен. Чтобы данные поместились, изменено:\n"
                                            "имена укорочены до 15 знаков: 1\n"
                                            "высоты точек треков не сохранены (треков: 1)");
    const QString kSkipped = QStringLiteral("Пропущены файлы неизвестного формата:\n");
    // One drop, with the file names relative to the test directory and whether the drop event is
    // to be accepted. A drop with no GPX file at all is refused.
    struct Case {
        const char* what;
        QStringList names;
        bool accepted;
        int routes, waypoints, tracks; // the PC store afterwards
        QString message;               // "" for none
    } cases[] = {
        {"no GPX at all", {QStringLiteral("c.txt")}, false, 0, 1, 0, QString()},
        {"GPX and a text file",
         {QStringLiteral("a.gpx"), QStringLiteral("c.txt")},
         true,
         1,
         1,
         0,
         kSkipped + QStringLiteral("c.txt")},
        {"two GPX files", {QStringLiteral("a.gpx"), QStringLiteral("b.GPX")}, true, 2, 3, 1, kChanges},
        {"changes and skipped files in one box",
         {QStringLiteral("folder"), QStringLiteral("b.GPX"), QStringLiteral("c.txt")},
         true,
         2,
         5,
         2,
         // b.GPX's cut name is in the store already from the case before: this one gets an ending.
         kChanges + QStringLiteral("\nодинаковые после сокращения имена дополнены номером: 1\n\n") +
             kSkipped + QStringLiteral("folder\nc.txt")},
        {"a broken GPX file and a text file",
         {QStringLiteral("a.gpx"), QStringLiteral("bad.gpx"), QStringLiteral("c.txt")},
         true,
         2,
         5,
         2,
         QStringLiteral("Файл не импортирован, ничего не изменено:\n") + Path(QStringLiteral("bad.gpx")) +
             QStringLiteral(":2: <wpt> lat=\"95\"")},
        {"ten names at most", QStringList{QStringLiteral("a.gpx")} + many, true, 3, 5, 2,
         kSkipped + many.mid(0, 10).join(QLatin1Char('\n')) + QStringLiteral("\nи ещё 2")},
    };
    // The cases run in order on one store, so the counts add up. Each a.gpx adds a route and each
    // b.GPX adds two waypoints and a track: 1 route, then 2 routes with 3 waypoints and 1 track,
    // then 5 waypoints and 2 tracks, while the refused case leaves 2, 5, 2 and the last case adds
    // the third route.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        // The import happens during the drop itself: the store counts are checked at once, before
        // any pending event runs.
        ExpectDropTaken(c.names, c.accepted);
        EXPECT_EQ(g_localStore.nRoutes, c.routes);
        EXPECT_EQ(g_localStore.nWaypoints, c.waypoints);
        EXPECT_EQ(g_localStore.nTracks, c.tracks);
        // The source of the drop waits for dropEvent to return: no box before that.
        EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('|')).toStdString();
        // The box is posted to run after the drop, so pending events are processed before looking
        // for it.
        QCoreApplication::processEvents();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(messages.isEmpty());
        } else {
            ASSERT_EQ(messages.size(), 1);
            // For the broken file, the reader's own error text sits between the fixed opening and
            // the skipped list, so only the start and the end are compared. c.txt is still named
            // as skipped although nothing was imported.
            if (c.message.contains(QStringLiteral("bad.gpx"))) // the reader's words follow
                EXPECT_TRUE(messages[0].startsWith(c.message) &&
                            messages[0].endsWith(QStringLiteral("\n\n") + kSkipped + QStringLiteral("c.txt")))
                    << messages[0].toStdString();
            else
                EXPECT_EQ(messages[0].toStdString(), c.message.toStdString());
        }
    }
}

TEST_F(GpxWindowTest, TheFileOnTheCommandLineIsImportedWhenItIsGpx)
{
    WriteText(Path(QStringLiteral("start.gpx")), kClean);
    // This file has no .gpx extension but holds GPX text. Its import below shows that content, not
    // the file name, decides.
    WriteText(Path(QStringLiteral("start-no-extension")), kClean);
    EXPECT_TRUE(frame->OpenStartupFile(Path(QStringLiteral("start.gpx"))));
    EXPECT_TRUE(frame->OpenStartupFile(Path(QStringLiteral("start-no-extension"))));
    // Two kClean imports give two routes, while the starting waypoint remains.
    EXPECT_EQ(g_localStore.nRoutes, 2);
    EXPECT_EQ(g_localStore.nWaypoints, 1); // added to, not replaced
    // Star for the modified document and no box, since kClean needs no changes.
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("untitle* - molvar"));
    EXPECT_TRUE(messages.isEmpty());
}
