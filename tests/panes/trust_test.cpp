// What the window shows and keeps must stay true: names survive an edit, unsaved changes are marked,
// and the map on screen follows every change of the stores without waiting for a click.
#include "panes_support.h"

#include "app/datafile.h"
#include "mapview/projection.h"
#include "res/commands.h"
#include "ui/molvar_view.h"
#include "ui/point_edit_dlg.h"
#include "ui/sync_command.h"

#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

using namespace panestest;

namespace {

std::string ReadBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class TrustTest : public HandsetPaneTest {
  protected:
    void SetUp() override
    {
        HandsetPaneTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        SetFileNameChooser([this](const QString&, const QStringList&, FileDialogMode) { return m_chosen; });
    }
    void TearDown() override
    {
        SetFileNameChooser({});
        HandsetPaneTest::TearDown();
    }

    QString Path(const char* name) const { return m_dir.filePath(QString::fromUtf8(name)); }

    // Writes a data file holding the waypoints given, all ticked.
    QString WriteFile(const char* name, std::initializer_list<::Waypoint> waypoints)
    {
        auto store = std::make_unique<LocalStore>();
        std::memset(store.get(), 0, sizeof *store);
        for (const ::Waypoint& w : waypoints) {
            store->waypoints[store->nWaypoints] = w;
            store->waypoints[store->nWaypoints++].visible = 1;
        }
        std::string bytes, error;
        EXPECT_TRUE(SerializeDataFile(*store, bytes, error)) << error;
        QFile file(Path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes.data(), static_cast<qint64>(bytes.size()));
        return Path(name);
    }

    // The map as it stands on the screen: pending paints run, nothing is drawn afresh for the grab.
    QImage OnScreen()
    {
        QTest::qWait(50);
        CMolvarView* view = m_frame->View();
        const QPoint at = view->mapTo(m_frame.get(), QPoint(0, 0));
        return view->screen()
            ->grabWindow(m_frame->winId(), at.x(), at.y(), view->width(), view->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Red marker pixels within 6 pixels of a position.
    int RedNear(const QImage& image, double lat, double lon)
    {
        int x = 0, y = 0;
        ViewGeometry view = m_frame->View()->Geometry();
        GeoToView(view, lat, lon, &x, &y);
        int red = 0;
        for (int dy = -6; dy <= 6; ++dy)
            for (int dx = -6; dx <= 6; ++dx)
                if (image.valid(x + dx, y + dy) && image.pixel(x + dx, y + dy) == 0xFFFF0000)
                    ++red;
        return red;
    }

    // Runs the point dialog of the selected item's "Редактировать" with driver.
    void Edit(CDataTree* tree, QTreeWidgetItem* item, std::function<void(CPointEditDlg*)> driver)
    {
        Select(tree, item);
        WhenModal([driver](QDialog* d) { driver(qobject_cast<CPointEditDlg*>(d)); });
        if (auto* local = qobject_cast<CLocalTree*>(tree))
            local->OnEditPoint();
        else
            qobject_cast<CHandsetTree*>(tree)->OnEditPoint();
    }

    QTemporaryDir m_dir;
    QString m_chosen;
};

std::string Cp1251(const char* utf8)
{
    std::string bytes;
    Utf8ToCp1251(utf8, bytes);
    return bytes;
}

TEST_F(TrustTest, AnEditOfTheAltitudeKeepsTheWholeName)
{
    const QString file = WriteFile("names.mrtf", {MakeWaypoint("Лос-Анджелес-1", 34, -118),
                                                  MakeWaypoint("ABCDEFGH", 1, 2), MakeWaypoint("Дом", 3, 4)});
    ASSERT_TRUE(m_frame->OpenDocumentFile(file));
    QTreeWidgetItem* longName = Local()->PointsRoot()->child(0);

    // A loaded name of up to 15 characters saves whole with the new altitude.
    Edit(Local(), longName, [](CPointEditDlg* dlg) {
        EXPECT_EQ(dlg->NameEdit()->text(), QStringLiteral("Лос-Анджелес-1"));
        dlg->AltitudeEdit()->setText(QStringLiteral("71"));
        // Typing stops at the 15 characters a record holds.
        dlg->NameEdit()->end(false);
        QTest::keyClicks(dlg->NameEdit(), QStringLiteral("xyz"));
        EXPECT_EQ(dlg->NameEdit()->text(), QStringLiteral("Лос-Анджелес-1x"))
            << "the limit holds what is typed";
        dlg->SaveButton()->click();
    });
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(std::string(g_localStore.waypoints[0].name), Cp1251("Лос-Анджелес-1x"));
    EXPECT_EQ(g_localStore.waypoints[0].altitude, 71.0f);

    // A name of exactly eight characters that the user leaves alone is kept whole.
    Edit(Local(), Local()->PointsRoot()->child(1), [](CPointEditDlg* dlg) {
        dlg->AltitudeEdit()->setText(QStringLiteral("250"));
        dlg->SaveButton()->click();
    });
    EXPECT_STREQ(g_localStore.waypoints[1].name, "ABCDEFGH");
    EXPECT_EQ(g_localStore.waypoints[1].altitude, 250.0f);

    // And so it reaches the file.
    m_frame->OnCommand(ID_FILE_SAVE);
    const std::string saved = ReadBytes(file);
    EXPECT_NE(saved.find(std::string("ABCDEFGH\0", 9)), std::string::npos);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(TrustTest, AHandsetEditOfTheSymbolDoesNotRenameThePointOnTheHandset)
{
    StartHandset({{"waypoints", {WaypointJson("ABCDEFGH", 1, 2), WaypointJson("ABCDEFGHIJ", 3, 4)}}});
    OnSync(m_frame.get());
    ASSERT_EQ(TakeMessages(), std::vector<std::string>{"Синхронизация прошла успешно"});

    Edit(Handset(), Handset()->PointsRoot()->child(0), [](CPointEditDlg* dlg) {
        dlg->SymbolEdit()->setText(QStringLiteral("7"));
        dlg->SaveButton()->click();
    });
    ASSERT_FALSE(Requests('<').empty());
    EXPECT_EQ(Requests('<').back().substr(0, 11), "1,ABCDEFGH,");
    EXPECT_STREQ(g_handsetStore.waypoints[0].name, "ABCDEFGH");

    // Ten characters go back to the handset whole.
    Edit(Handset(), Handset()->PointsRoot()->child(1), [](CPointEditDlg* dlg) {
        EXPECT_EQ(dlg->NameEdit()->text(), QStringLiteral("ABCDEFGHIJ"));
        dlg->SymbolEdit()->setText(QStringLiteral("8"));
        dlg->SaveButton()->click();
    });
    EXPECT_TRUE(TakeMessages().empty());
    EXPECT_EQ(Requests('<').back().substr(0, 13), "2,ABCDEFGHIJ,");
    EXPECT_STREQ(g_handsetStore.waypoints[1].name, "ABCDEFGHIJ");
    EXPECT_EQ(g_handsetStore.waypoints[1].symbol, 8);
}

TEST_F(TrustTest, ChangesOfThePcStoreMarkTheCaptionAndAreAskedAboutOnClose)
{
    StartHandset({{"waypoints", {WaypointJson("H1", 1, 2)}}, {"tracks", {TrackJson("HT", 3)}}});
    OnSync(m_frame.get());
    TakeMessages();
    const QString file = WriteFile("pc.mrtf", {MakeWaypoint("A", 1, 1), MakeWaypoint("B", 2, 2)});
    auto caption = [this] {
        m_frame->winId();
        return m_frame->windowHandle()->title().toStdString();
    };

    struct Case {
        const char* what;
        std::function<void()> action;
        bool marks;
    } cases[] = {
        // The visible flags are saved in the file: a tick is a change like any other.
        {"ticking an item", [&] { ClickCheckBox(Local(), Local()->PointsRoot()->child(0)); }, true},
        {"the edit dialog left with Esc",
         [&] {
             Edit(Local(), Local()->PointsRoot()->child(0), [](CPointEditDlg* d) {
                 d->AltitudeEdit()->setText(QStringLiteral("5"));
                 QTest::keyClick(d, Qt::Key_Escape);
             });
         },
         false},
        {"deleting an empty collection",
         [&] {
             Select(Local(), Local()->TracksRoot());
             Local()->OnDeleteItem();
         },
         false},
        {"creating a point", [&] { CreateLocalPoint(QStringLiteral("New")); }, true},
        {"editing a point",
         [&] {
             Edit(Local(), Local()->PointsRoot()->child(1), [](CPointEditDlg* d) {
                 d->AltitudeEdit()->setText(QStringLiteral("5"));
                 d->SaveButton()->click();
             });
         },
         true},
        {"deleting a point",
         [&] {
             Select(Local(), Local()->PointsRoot()->child(0));
             Local()->OnDeleteItem();
         },
         true},
        {"deleting every point",
         [&] {
             Select(Local(), Local()->PointsRoot());
             Local()->OnDeleteItem();
         },
         true},
        {"saving a handset track into the PC store",
         [&] {
             Select(Handset(), Handset()->TracksRoot()->child(0));
             Handset()->OnSaveToLocal();
         },
         true},
        {"saving every handset point into the PC store",
         [&] {
             Select(Handset(), Handset()->PointsRoot());
             Handset()->OnSaveToLocal();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_frame->OpenDocumentFile(file));
        EXPECT_EQ(caption(), "pc.mrtf - molvar");
        c.action();
        EXPECT_EQ(TheDocument().IsModified(), c.marks);
        EXPECT_EQ(caption(), c.marks ? "pc.mrtf* - molvar" : "pc.mrtf - molvar");
        TakeMessages();
    }

    // Closing the window with the changes of the last case asks; "Отмена" keeps it open.
    m_answer = Answer::Cancel;
    TakeQuestions();
    EXPECT_FALSE(m_frame->close());
    EXPECT_TRUE(m_frame->isVisible());
    EXPECT_EQ(TakeQuestions(), std::vector<std::string>{"Сохранить изменения в pc.mrtf?"});

    // "Да" writes the file, then the window closes.
    m_answer = Answer::Yes;
    const int pcWaypoints = g_localStore.nWaypoints;
    EXPECT_TRUE(m_frame->close());
    auto reread = std::make_unique<LocalStore>();
    std::string error;
    ASSERT_TRUE(ParseDataFile(ReadBytes(file), *reread, error)) << error;
    EXPECT_EQ(reread->nWaypoints, pcWaypoints);
}

TEST_F(TrustTest, TheMapOnScreenFollowsEveryChangeAtOnce)
{
    // At 1:100 a hundredth of a degree is 22 pixels: every point below stays in the view.
    TheDocument().m_nScaleIndex = 7;
    const QString first =
        WriteFile("first.mrtf", {MakeWaypoint("P", 10, 20), MakeWaypoint("Q", 10.01, 20.02)});
    const QString other = WriteFile("other.mrtf", {MakeWaypoint("R", 10.02, 19.99)});

    // Opening a file shows its ticked points.
    ASSERT_TRUE(m_frame->OpenDocumentFile(first));
    EXPECT_GT(RedNear(OnScreen(), 10, 20), 0) << "after opening";

    // A deleted point leaves the map at once.
    Select(Local(), Local()->PointsRoot()->child(0));
    Local()->OnDeleteItem();
    const QImage afterDelete = OnScreen();
    EXPECT_EQ(RedNear(afterDelete, 10, 20), 0) << "after deleting";
    EXPECT_GT(RedNear(afterDelete, 10.01, 20.02), 0);

    // Opening another file replaces what shows.
    ASSERT_TRUE(m_frame->OpenDocumentFile(other));
    const QImage afterOpen = OnScreen();
    EXPECT_EQ(RedNear(afterOpen, 10.01, 20.02), 0) << "after opening another file";
    EXPECT_GT(RedNear(afterOpen, 10.02, 19.99), 0);

    // An empty file shows nothing.
    QFile(Path("empty")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(m_frame->OpenDocumentFile(Path("empty")));
    EXPECT_EQ(RedNear(OnScreen(), 10.02, 19.99), 0) << "after opening an empty file";

    // Handset items: ticked, deleted on the handset, and kept through a failed synchronisation.
    StartHandset({{"waypoints", {WaypointJson("H1", 10.005, 20.005), WaypointJson("H2", 10.015, 20.015)}}});
    OnSync(m_frame.get());
    ASSERT_EQ(TakeMessages(), std::vector<std::string>{"Синхронизация прошла успешно"});
    ClickCheckBox(Handset(), Handset()->PointsRoot());
    EXPECT_GT(RedNear(OnScreen(), 10.005, 20.005), 0) << "after ticking";
    Select(Handset(), Handset()->PointsRoot()->child(0));
    Handset()->OnDeleteItem();
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Удаление прошло успешно"});
    const QImage afterHandsetDelete = OnScreen();
    EXPECT_EQ(RedNear(afterHandsetDelete, 10.005, 20.005), 0) << "after deleting on the handset";
    EXPECT_GT(RedNear(afterHandsetDelete, 10.015, 20.015), 0);

    TheLink().ClosePort();
    OnSync(m_frame.get());
    EXPECT_EQ(TakeMessages(),
              std::vector<std::string>{"Ошибка при синхронизации\nЭтап \"Версия ПО\": порт не открыт"});
    EXPECT_GT(RedNear(OnScreen(), 10.015, 20.015), 0) << "a failed synchronisation keeps the last good one";
}

} // namespace
