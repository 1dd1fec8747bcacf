// "Импорт..." and "Экспорт..." over the table of file formats, drops and the file given at start-up.
#include "app/csv_format.h"
#include "app/gpx.h"
#include "res/commands.h"
#include "ui_support.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QUndoStack>

#include <cstring>
#include <memory>

using uitest::Caption;
using uitest::FilesFrameTest;

namespace {

// Truncates first, so a shorter payload leaves no old bytes. A failed open fails the test.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Returns an empty array when the file cannot be opened.
QByteArray ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A GPX document holding one route of one point.
const char kGpx[] =
    R"(<gpx version="1.1" creator="t"><rte><name>R</name><rtept lat="1" lon="2"/></rte></gpx>)";
// A waypoint whose name the import changes, and a track of two points.
const char kCsv[] = "name,lat,lon,track\n"
                    "\"Well, old\",1.5,2.5,\n"
                    ",10,20,Walk\n"
                    ",10.5,20.5,Walk\n";

// Adds a multi-file chooser that records each open-many dialog and returns chosenFiles.
// chosenFiles is empty unless a test fills it.
class FormatsWindowTest : public FilesFrameTest {
  protected:
    void SetUp() override
    {
        FilesFrameTest::SetUp();
        SetFileNamesChooser([this](const QString& caption, const QStringList& filters) {
            dialogs.append({caption, filters, FileDialogMode::OpenMany});
            return chosenFiles;
        });
    }
    void TearDown() override
    {
        // Resets the chosen name filter so the next test starts with none, then destroys the frame
        // before the store is zeroed.
        SetChosenNameFilter({});
        frame.reset();
        // The stores outlive the test, and clearing them keeps the records' positions.
        std::memset(&g_localStore, 0, sizeof g_localStore);
        FilesFrameTest::TearDown();
    }
    // Runs a "Файл" item as the user picks it.
    void Pick(int command)
    {
        // Fails unless the command exists and sits in the first menu, so only items a user could
        // reach are triggered.
        QAction* action = frame->Action(command);
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(frame->Menus().value(0)->actions().contains(action));
        action->trigger();
    }
    std::string StoreBytes() const
    {
        // A raw byte copy of the whole store, so undo can be checked to restore it exactly.
        return std::string(reinterpret_cast<const char*>(&g_localStore), sizeof g_localStore);
    }

    QStringList chosenFiles;
};

} // namespace

TEST_F(FormatsWindowTest, ImportReadsEveryChosenFileInItsFormatAsOneUndoStep)
{
    // The header line, not the .txt extension, makes this file read as CSV.
    WriteBytes(Path(QStringLiteral("r.gpx")), kGpx);
    WriteBytes(Path(QStringLiteral("points.txt")), kCsv); // the header tells, not the extension
    chosenFiles = {Path(QStringLiteral("r.gpx")), Path(QStringLiteral("points.txt"))};
    const std::string before = StoreBytes();
    Pick(ID_IMPORT_FILES);
    EXPECT_EQ(frame->Action(ID_IMPORT_FILES)->text(), QStringLiteral("Импорт..."));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].caption, QStringLiteral("Импорт"));
    EXPECT_EQ(dialogs[0].filters.value(0),
              QStringLiteral("Все поддерживаемые (*.gpx *.kml *.kmz *.geojson *.json *.tcx *.fit *.csv) "
                             "(*.gpx *.kml *.kmz *.geojson *.json *.tcx *.fit *.csv)"));
    EXPECT_TRUE(dialogs[0].filters.contains(QStringLiteral("Файлы Garmin FIT (*.fit) (*.fit)")));
    EXPECT_TRUE(dialogs[0].filters.contains(QStringLiteral("Файлы GPX (*.gpx) (*.gpx)")));
    EXPECT_TRUE(dialogs[0].filters.contains(QStringLiteral("Файлы CSV (*.csv) (*.csv)")));
    EXPECT_EQ(dialogs[0].filters.last(), QStringLiteral("Все файлы (*.*) (*)"));

    // The comma in the CSV name becomes a period, and the single message counts it as one change.
    // The two Walk rows form one track of two points.
    ASSERT_EQ(g_localStore.nWaypoints, 2);
    EXPECT_STREQ(g_localStore.waypoints[1].name, "Well. old");
    EXPECT_EQ(g_localStore.nRoutes, 1);
    ASSERT_EQ(g_localStore.nTracks, 1);
    EXPECT_EQ(g_localStore.tracks[0].pointCount, 2);
    EXPECT_EQ(frame->LocalTree()->topLevelItem(2)->childCount(), 1);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].toStdString(), "Импорт выполнен. Чтобы данные поместились, изменено:\n"
                                         "запятые в именах заменены на точки: 1");
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("untitle* - molvar"));

    // One step, named after the files, that gives back the store as it was.
    ASSERT_EQ(frame->UndoStack()->count(), 1);
    EXPECT_EQ(frame->UndoStack()->text(0), QStringLiteral("импорт из 2 файлов"));
    frame->UndoStack()->undo();
    EXPECT_TRUE(StoreBytes() == before);
    EXPECT_EQ(frame->LocalTree()->topLevelItem(2)->childCount(), 0);
}

TEST_F(FormatsWindowTest, ARefusedImportNamesTheFileAndLineAndChangesNothing)
{
    WriteBytes(Path(QStringLiteral("good.csv")), kCsv);
    // The third line of bad.csv holds latitude 95, so the whole import is refused. good.csv adds
    // nothing either, no undo step is pushed and the caption stays unmodified.
    WriteBytes(Path(QStringLiteral("bad.csv")), "lat,lon\n1,2\n95,2\n");
    chosenFiles = {Path(QStringLiteral("good.csv")), Path(QStringLiteral("bad.csv"))};
    const std::string before = StoreBytes();
    Pick(ID_IMPORT_FILES);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("Файл не импортирован, ничего не изменено:\n") +
                               Path(QStringLiteral("bad.csv")) +
                               QStringLiteral(": line 3: latitude 95 lies outside -90..90"));
    EXPECT_TRUE(StoreBytes() == before);
    EXPECT_EQ(frame->UndoStack()->count(), 0);
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("untitle - molvar"));

    // Cancelled: nothing at all.
    messages.clear();
    // Choosing no files leaves everything as it was, with no message.
    chosenFiles.clear();
    Pick(ID_IMPORT_FILES);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(StoreBytes() == before);
}

TEST_F(FormatsWindowTest, ExportWritesTheFormatOfTheTypedExtensionElseOfTheChosenFilter)
{
    // No file is chosen on this first pick, so only the dialog is checked.
    Pick(ID_EXPORT_FILE);
    ASSERT_EQ(dialogs.size(), 1) << "cancelled: nothing written";
    EXPECT_EQ(dialogs[0].caption, QStringLiteral("Экспорт"));
    EXPECT_EQ(dialogs[0].mode, FileDialogMode::Save);
    // Only the formats molvar writes.
    EXPECT_EQ(
        dialogs[0].filters,
        (QStringList{QStringLiteral("Файлы GPX (*.gpx) (*.gpx)"), QStringLiteral("Файлы KML (*.kml) (*.kml)"),
                     QStringLiteral("Файлы KMZ (*.kmz) (*.kmz)"),
                     QStringLiteral("Файлы GeoJSON (*.geojson *.json) (*.geojson *.json)"),
                     QStringLiteral("Файлы CSV (*.csv) (*.csv)")}));

    // The expected bytes come from the same writers, run on the current store.
    std::string csv, gpx = BuildGpx(g_localStore), error;
    ASSERT_TRUE(WriteCsv(g_localStore, csv, error));
    struct Case {
        const char* what;
        QString typed, filter, written;
        const std::string& bytes;
    } cases[] = {
        {"the filter's format, its extension added", QStringLiteral("out"),
         QStringLiteral("Файлы CSV (*.csv) (*.csv)"), QStringLiteral("out.csv"), csv},
        {"the typed extension wins", QStringLiteral("walk.GPX"), QStringLiteral("Файлы CSV (*.csv) (*.csv)"),
         QStringLiteral("walk.GPX"), gpx},
        {"no filter: the first", QStringLiteral("plain"), QString(), QStringLiteral("plain.gpx"), gpx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chosenFile = Path(c.typed);
        SetChosenNameFilter(c.filter);
        Pick(ID_EXPORT_FILE);
        EXPECT_EQ(ReadBytes(Path(c.written)).toStdString(), c.bytes);
        EXPECT_EQ(TheDocument().m_strExportPath, Path(c.written));
    }
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(messages.isEmpty());

    // An existing file is replaced only when the user agrees.
    WriteBytes(Path(QStringLiteral("out.csv")), "old");
    answer = Answer::No;
    chosenFile = Path(QStringLiteral("out.csv"));
    Pick(ID_EXPORT_FILE);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0], QStringLiteral("out.csv уже существует.\nЗаменить?"));
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("out.csv"))), QByteArray("old"));
    answer = Answer::Yes;
    Pick(ID_EXPORT_FILE);
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("out.csv"))).toStdString(), csv);

    // A store CSV cannot hold: the reason in a box, the old file kept.
    g_localStore.waypoints[0].latitude = 100;
    Pick(ID_EXPORT_FILE);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral("waypoint 1 \"KEEP\""))) << messages[0].toStdString();
    EXPECT_EQ(ReadBytes(Path(QStringLiteral("out.csv"))).toStdString(), csv);
}

TEST_F(FormatsWindowTest, ADropImportsTheFilesOfKnownFormatsAndNamesTheRest)
{
    WriteBytes(Path(QStringLiteral("points.csv")), kCsv);
    WriteBytes(Path(QStringLiteral("notes.txt")), "just words");
    // A data file stays a data file, whatever its name says.
    QFile::copy(QStringLiteral(MOLVAR_TEST_DATA "/sample.mrtf"), Path(QStringLiteral("trip.csv")));
    struct Case {
        const char* what;
        QStringList names;
        bool accepted;
        int waypoints; // in the PC store afterwards
        QString message;
    } cases[] = {
        {"nothing molvar reads",
         {QStringLiteral("notes.txt"), QStringLiteral("trip.csv")},
         false,
         1,
         QString()},
        {"a CSV file and the rest",
         {QStringLiteral("points.csv"), QStringLiteral("notes.txt"), QStringLiteral("trip.csv")},
         true,
         2,
         QStringLiteral("Импорт выполнен. Чтобы данные поместились, изменено:\n"
                        "запятые в именах заменены на точки: 1\n\n"
                        "Пропущены файлы неизвестного формата:\nnotes.txt\ntrip.csv")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        ExpectDropTaken(c.names, c.accepted);
        EXPECT_EQ(g_localStore.nWaypoints, c.waypoints);
        // Pending events run before messages is read, so a report queued by the drop is counted.
        QCoreApplication::processEvents();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(messages.isEmpty());
        } else
            EXPECT_EQ(messages.value(0).toStdString(), c.message.toStdString());
    }
    // Only the accepted drop pushed an undo step.
    EXPECT_EQ(frame->UndoStack()->count(), 1);
}

TEST_F(FormatsWindowTest, TheFileGivenAtStartUpIsImportedOrOpenedByWhatItHolds)
{
    WriteBytes(Path(QStringLiteral("points")), kCsv); // no extension: the header tells
    // A start-up file with a CSV header is imported into the current store, which marks it
    // modified.
    EXPECT_TRUE(frame->OpenStartupFile(Path(QStringLiteral("points"))));
    EXPECT_EQ(g_localStore.nWaypoints, 2); // added to, not replaced
    EXPECT_EQ(g_localStore.nTracks, 1);
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("untitle* - molvar"));
    ASSERT_EQ(messages.size(), 1); // the comma in the name

    // A data file named like a CSV file is opened as the document.
    frame.reset();
    ClearAllStores();
    TheDocument() = CMolvarDoc();
    frame = std::make_unique<CMainFrame>();
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(MOLVAR_TEST_DATA "/sample.mrtf"), Path(QStringLiteral("trip.csv"))));
    // The data file named .csv opens as the document. The caption takes its name, two waypoints
    // load, and no undo step is pushed.
    EXPECT_TRUE(frame->OpenStartupFile(Path(QStringLiteral("trip.csv"))));
    EXPECT_EQ(Caption(frame.get()), QStringLiteral("trip.csv - molvar"));
    EXPECT_EQ(g_localStore.nWaypoints, 2);
    EXPECT_EQ(frame->UndoStack()->count(), 0);
}
