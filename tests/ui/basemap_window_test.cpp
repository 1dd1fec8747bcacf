// "Вид" > "Подложка": the four radio items, the choice kept for the next window, a file that cannot be
// opened, and the view drawing over MBTiles tiles and tile servers without ever waiting for them.
#include "basemap/tile_server.h"
#include "gui_support/paint_counter.h"
#include "gui_support/pdf_page.h"
#include "mapview/basemap.h"
#include "mapview/map_test_support.h"
#include "res/commands.h"
#include "ui/molvar_view.h"
#include "ui/tile_url_dlg.h"
#include "ui_support.h"

#include <sqlite3.h>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>

using uitest::ShellTest;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFixtureMaxZoom = 4;

// The colour of the zoom-2 tile (4 x 4 over the world) that holds a position. Tiles at every zoom of
// the fixture are painted from it, so whichever zoom the view picks, a pixel's colour names where it is.
QRgb QuarterColour(int x2, int y2)
{
    return qRgb(30 + 60 * x2, 30 + 60 * y2, 90);
}

// The zoom-2 column and row of a position; -1 within margin degrees of a tile edge (or off the map).
std::pair<int, int> QuarterOf(double lon, double lat, double margin)
{
    auto column = [](double lon) { return (lon + 180.0) / 90.0; };
    auto row = [](double lat) {
        const double phi = lat * kPi / 180.0;
        return (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / kPi) / 2.0 * 4.0;
    };
    if (std::fabs(lat) + margin > 85.0)
        return {-1, -1};
    const double x = column(lon), y = row(lat);
    const int cx = static_cast<int>(std::floor(x)), cy = static_cast<int>(std::floor(y));
    for (double d : {-margin, margin}) {
        if (static_cast<int>(std::floor(column(lon + d))) != cx ||
            static_cast<int>(std::floor(row(lat + d))) != cy)
            return {-1, -1};
    }
    if (cx < 0 || cx > 3 || cy < 0 || cy > 3)
        return {-1, -1};
    return {cx, cy};
}

QByteArray TilePng(int z, int x, int y)
{
    QImage tile(256, 256, QImage::Format_RGB32);
    // At zoom z a zoom-2 tile spans 256 * 2^(z-2) pixels of the world; below zoom 2 a tile holds several.
    const double quarter = 256.0 * std::pow(2.0, z - 2);
    QPainter painter(&tile);
    for (int qy = 0; qy < 4; ++qy)
        for (int qx = 0; qx < 4; ++qx) {
            const QRectF world(qx * quarter, qy * quarter, quarter, quarter);
            const QRectF inTile =
                world.translated(-x * 256.0, -y * 256.0).intersected(QRectF(0, 0, 256, 256));
            if (!inTile.isEmpty())
                painter.fillRect(inTile, QColor(QuarterColour(qx, qy)));
        }
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    tile.save(&buffer, "PNG");
    return png;
}

// The fixture is made once for the program: encoding its tiles takes a moment under the sanitizers.
const QString& FixtureMBTiles()
{
    static QTemporaryDir dir;
    static QString path;
    basemaptest::MBTilesSpec quarters;
    quarters.minZoom = 0;
    quarters.maxZoom = kFixtureMaxZoom;
    quarters.metadata = {{"name", "quarters"}, {"format", "png"}, {"minzoom", "0"}, {"maxzoom", "4"}};
    quarters.tile = TilePng;
    if (path.isEmpty() && dir.isValid() &&
        basemaptest::MakeMBTiles(dir.filePath(QStringLiteral("quarters.mbtiles")), quarters))
        path = dir.filePath(QStringLiteral("quarters.mbtiles"));
    return path;
}

using basemaptest::TileServer;

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    for (int waited = 0; !done(); waited += 10) {
        if (waited >= timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

class BasemapWindowTest : public ShellTest {
  protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        ASSERT_TRUE(m_cache.isValid());
        CBasemap::SetDefaultCacheFolder(m_cache.path());
    }
    void TearDown() override
    {
        frame.reset();
        CBasemap::SetDefaultCacheFolder(QString());
        ShellTest::TearDown();
    }

    // A window made afresh, as at the next start, with its deferred start-up messages delivered.
    void NewWindow()
    {
        frame.reset();
        frame = std::make_unique<CMainFrame>();
        QCoreApplication::processEvents();
    }

    BasemapKind CheckedKind()
    {
        const std::pair<int, BasemapKind> items[] = {{ID_BASEMAP_NONE, BasemapKind::None},
                                                     {ID_BASEMAP_OSM, BasemapKind::OpenStreetMap},
                                                     {ID_BASEMAP_MBTILES, BasemapKind::MBTiles},
                                                     {ID_BASEMAP_TILE_URL, BasemapKind::TileServer}};
        int checked = 0;
        BasemapKind kind = BasemapKind::None;
        for (const auto& [command, itemKind] : items) {
            QAction* action = frame->Action(command);
            EXPECT_TRUE(action->isCheckable());
            if (action->isChecked()) {
                ++checked;
                kind = itemKind;
            }
        }
        EXPECT_EQ(checked, 1) << "one item of the radio group is checked";
        return kind;
    }

    BasemapSource ShownSource() const
    {
        const CBasemap* basemap = frame->View()->Basemap();
        return basemap ? basemap->Source() : BasemapSource();
    }

    // Runs the tile source item with the dialog answered by driver.
    void ChooseTileServer(const std::function<void(CTileUrlDlg&)>& driver)
    {
        bool driven = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CTileUrlDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            driven = true;
            driver(*dialog);
            if (dialog->isVisible())
                dialog->reject();
        });
        frame->Action(ID_BASEMAP_TILE_URL)->trigger();
        EXPECT_TRUE(driven);
    }

    QTemporaryDir m_cache;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(BasemapWindowTest, TheSubmenuIsARadioGroupAndTheChoiceOutlivesTheWindow)
{
    ASSERT_FALSE(FixtureMBTiles().isEmpty());
    const QString tiles = QStringLiteral("http://127.0.0.1:9/{z}/{x}/{y}.png");
    NewWindow();
    EXPECT_EQ(CheckedKind(), BasemapKind::None) << "no basemap until one is chosen";
    EXPECT_EQ(frame->View()->Basemap(), nullptr);

    // Each step runs an item; "answer" is what its dialog gives ("" cancels, nothing for the items
    // without a dialog). The window, and a new window made after the step, show the source expected.
    struct Step {
        const char* what;
        int command;
        QString answer;
        BasemapSource expected;
    };
    const Step steps[] = {
        {"OpenStreetMap", ID_BASEMAP_OSM, {}, BasemapSource::OpenStreetMap()},
        {"the file dialog cancelled", ID_BASEMAP_MBTILES, QString(), BasemapSource::OpenStreetMap()},
        {"an MBTiles file", ID_BASEMAP_MBTILES, FixtureMBTiles(),
         BasemapSource::MBTilesFile(FixtureMBTiles())},
        {"OpenStreetMap again", ID_BASEMAP_OSM, {}, BasemapSource::OpenStreetMap()},
        {"a tile server", ID_BASEMAP_TILE_URL, tiles, BasemapSource::TileServer(tiles)},
        {"the template dialog cancelled", ID_BASEMAP_TILE_URL, QString(), BasemapSource::TileServer(tiles)},
        {"Нет", ID_BASEMAP_NONE, {}, BasemapSource()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        dialogs.clear();
        chosenFile = step.answer;
        if (step.command == ID_BASEMAP_TILE_URL) {
            ChooseTileServer([&](CTileUrlDlg& dialog) {
                if (step.answer.isEmpty())
                    return;
                dialog.Edit()->setText(step.answer);
                dialog.OkButton()->click();
            });
        } else {
            frame->Action(step.command)->trigger();
        }
        EXPECT_EQ(CheckedKind(), step.expected.kind);
        EXPECT_TRUE(ShownSource() == step.expected);
        NewWindow();
        EXPECT_EQ(CheckedKind(), step.expected.kind) << "restored by the next window";
        EXPECT_TRUE(ShownSource() == step.expected);
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QStringLiteral(" | ")).toStdString();

    // The file dialog offers MBTiles files; the template dialog offers the template last given.
    chosenFile.clear();
    frame->Action(ID_BASEMAP_MBTILES)->trigger();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].filters.value(0).contains(QStringLiteral("*.mbtiles")));
    EXPECT_EQ(dialogs[0].mode, FileDialogMode::Open);
    QString offered;
    ChooseTileServer([&](CTileUrlDlg& dialog) { offered = dialog.Edit()->text(); });
    EXPECT_EQ(offered, tiles);
    EXPECT_EQ(CheckedKind(), BasemapKind::None);
}

TEST_F(BasemapWindowTest, TheSubmenuAnswersItsLettersFromTheKeyboard)
{
    ASSERT_FALSE(FixtureMBTiles().isEmpty());
    NewWindow();
    frame->resize(800, 600);
    frame->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    QMenu* viewMenu = frame->Menus().value(2);
    ASSERT_NE(viewMenu, nullptr);
    // A letter typed into the menu that is open, as the keyboard sends it.
    auto type = [](const QString& letter) {
        QWidget* popup = QApplication::activePopupWidget();
        ASSERT_NE(popup, nullptr);
        QTest::sendKeyEvent(QTest::Click, popup, static_cast<Qt::Key>(letter.toUpper().at(0).unicode()),
                            letter, Qt::NoModifier);
    };
    struct Case {
        const char* letter;
        BasemapKind kind;
    };
    const Case cases[] = {
        {"ф", BasemapKind::MBTiles},
        {"н", BasemapKind::None},
    };
    // OpenStreetMap ("O") is left out: a shown window would ask the real server for tiles.
    chosenFile = FixtureMBTiles();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        frame->menuBar()->setActiveAction(viewMenu->menuAction());
        ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == viewMenu; }, 2000));
        type(QStringLiteral("п"));
        ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() != viewMenu; }, 2000))
            << "П opens Подложка";
        type(QString::fromUtf8(c.letter));
        EXPECT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == nullptr; }, 2000));
        EXPECT_EQ(CheckedKind(), c.kind);
        EXPECT_EQ(ShownSource().kind, c.kind);
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(BasemapWindowTest, TheTemplateDialogSaysWhatIsWrongAndStaysOpen)
{
    NewWindow();
    const char* const refused[] = {
        "",
        "tiles/{z}/{x}/{y}.png",
        "ftp://127.0.0.1/{z}/{x}/{y}.png",
        "http://127.0.0.1/{z}/{x}.png",
        "http://127.0.0.1/{x}/{y}.png",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        bool stayed = false;
        QString complaint;
        ChooseTileServer([&](CTileUrlDlg& dialog) {
            dialog.Edit()->setText(QString::fromUtf8(text));
            dialog.OkButton()->click();
            stayed = dialog.isVisible();
            complaint = dialog.ErrorText()->isVisibleTo(&dialog) ? dialog.ErrorText()->text() : QString();
        });
        EXPECT_TRUE(stayed);
        EXPECT_FALSE(complaint.isEmpty());
        // Russian, so it is one of ours and not a bare technical message.
        EXPECT_TRUE(complaint.contains(QRegularExpression(QStringLiteral("[А-Яа-я]"))))
            << complaint.toStdString();
        EXPECT_EQ(CheckedKind(), BasemapKind::None);
        EXPECT_EQ(frame->View()->Basemap(), nullptr);
    }
    // {s} is optional, blanks around the text are not part of it.
    ChooseTileServer([&](CTileUrlDlg& dialog) {
        dialog.Edit()->setText(QStringLiteral("  https://{s}.tiles.test/{z}/{x}/{y}.png "));
        dialog.OkButton()->click();
    });
    EXPECT_TRUE(ShownSource() ==
                BasemapSource::TileServer(QStringLiteral("https://{s}.tiles.test/{z}/{x}/{y}.png")));
}

TEST_F(BasemapWindowTest, TheTemplateDialogTakesTheServersZoomsAndKeepsThem)
{
    NewWindow();
    const QString tiles = QStringLiteral("https://tiles.test/{z}/{x}/{y}.png");
    int offeredMin = -1, offeredMax = -1;
    ChooseTileServer([&](CTileUrlDlg& dialog) {
        offeredMin = dialog.MinZoomBox()->value();
        offeredMax = dialog.MaxZoomBox()->value();
        dialog.Edit()->setText(tiles);
        // Typed as a user would; the lower bound cannot pass the upper one.
        dialog.MaxZoomBox()->selectAll();
        QTest::keyClicks(dialog.MaxZoomBox(), QStringLiteral("8"));
        dialog.MinZoomBox()->selectAll();
        QTest::keyClicks(dialog.MinZoomBox(), QStringLiteral("12"));
        EXPECT_LE(dialog.MinZoomBox()->value(), 8);
        dialog.MinZoomBox()->selectAll();
        QTest::keyClicks(dialog.MinZoomBox(), QStringLiteral("3"));
        dialog.OkButton()->click();
    });
    EXPECT_EQ(offeredMin, 0);
    EXPECT_EQ(offeredMax, DEFAULT_SERVER_MAX_ZOOM);
    EXPECT_TRUE(ShownSource() == BasemapSource::TileServer(tiles, 3, 8));
    // The next window asks the server for the same zooms and offers them again.
    NewWindow();
    EXPECT_TRUE(ShownSource() == BasemapSource::TileServer(tiles, 3, 8));
    ChooseTileServer([&](CTileUrlDlg& dialog) {
        offeredMin = dialog.MinZoomBox()->value();
        offeredMax = dialog.MaxZoomBox()->value();
    });
    EXPECT_EQ(offeredMin, 3);
    EXPECT_EQ(offeredMax, 8);
}

TEST_F(BasemapWindowTest, AnMBTilesFileThatCannotBeOpenedGivesOneErrorAndNoBasemap)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString garbage = dir.filePath(QStringLiteral("garbage.mbtiles"));
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    const QString noTiles = dir.filePath(QStringLiteral("notiles.mbtiles"));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(noTiles).constData(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE other (a INTEGER);", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    struct Case {
        const char* what;
        QString path;
    };
    const Case cases[] = {
        {"missing", dir.filePath(QStringLiteral("gone.mbtiles"))},
        {"not SQLite", garbage},
        {"SQLite without tiles", noTiles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Chosen in the menu.
        NewWindow();
        frame->OnCommand(ID_BASEMAP_OSM);
        messages.clear();
        chosenFile = c.path;
        frame->OnCommand(ID_BASEMAP_MBTILES);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(c.path)) << messages[0].toStdString();
        EXPECT_EQ(CheckedKind(), BasemapKind::None);
        EXPECT_EQ(frame->View()->Basemap(), nullptr);
        NewWindow();
        EXPECT_EQ(messages.size(), 1) << "nothing more at the next start";
        EXPECT_EQ(CheckedKind(), BasemapKind::None);

        // Kept from the last run, and gone since.
        ASSERT_FALSE(FixtureMBTiles().isEmpty());
        const QString moved = dir.filePath(QStringLiteral("moved.mbtiles"));
        ASSERT_TRUE(QFile::copy(FixtureMBTiles(), moved));
        chosenFile = moved;
        frame->OnCommand(ID_BASEMAP_MBTILES);
        ASSERT_EQ(CheckedKind(), BasemapKind::MBTiles);
        frame.reset();
        QFile::remove(moved);
        if (c.path != dir.filePath(QStringLiteral("gone.mbtiles"))) {
            ASSERT_TRUE(QFile::copy(c.path, moved));
        }
        messages.clear();
        NewWindow();
        ASSERT_EQ(messages.size(), 1);
        EXPECT_TRUE(messages[0].contains(moved)) << messages[0].toStdString();
        EXPECT_EQ(CheckedKind(), BasemapKind::None);
        EXPECT_EQ(frame->View()->Basemap(), nullptr);
        NewWindow();
        EXPECT_EQ(messages.size(), 1) << "the choice fell back to Нет for good";
        QFile::remove(moved);
    }
}

class BasemapViewTest : public BasemapWindowTest {
  protected:
    void SetUp() override
    {
        BasemapWindowTest::SetUp();
        view = std::make_unique<CMolvarView>(TheDocument());
        view->resize(400, 300);
        view->installEventFilter(&paints);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    void TearDown() override
    {
        view.reset();
        BasemapWindowTest::TearDown();
    }

    QImage Grab() { return view->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Paints until the tiles it needs are in: no tile has arrived and the picture has not changed for
    // a while (tiles are decoded off this thread, so one quiet paint is not enough).
    QImage SettledPicture()
    {
        int arrivals = 0;
        QMetaObject::Connection counting;
        if (view->Basemap())
            counting = QObject::connect(view->Basemap(), &CBasemap::TilesArrived, [&] { ++arrivals; });
        QImage last = Grab();
        int quiet = 0, seen = 0;
        for (int i = 0; i < 1000 && quiet < 15; ++i) {
            QTest::qWait(20);
            const QImage next = Grab();
            quiet = next == last && arrivals == seen ? quiet + 1 : 0;
            seen = arrivals;
            last = next;
        }
        QObject::disconnect(counting);
        return last;
    }

    std::unique_ptr<CMolvarView> view;
    PaintCounter paints;
};

TEST_F(BasemapViewTest, MBTilesColoursShowUnderTheMapWherePixelsLie)
{
    ASSERT_FALSE(FixtureMBTiles().isEmpty());
    TheDocument().m_nScaleIndex = 24; // about 90 degrees across 400 pixels: zoom 2 or 3
    view->CentreOn(20.0, 10.0);
    const double centreLon = 10.0, centreLat = 20.0;
    BasemapOpenError error;
    const int before = paints.paints;
    ASSERT_TRUE(view->SetBasemap(BasemapSource::MBTilesFile(FixtureMBTiles()), &error))
        << error.Text().toStdString();
    // The paint that asks for the tiles, then the one their arrival brings without anyone asking.
    ASSERT_TRUE(WaitFor([&] { return paints.paints > before; }, 5000));
    const int asked = paints.paints;
    EXPECT_TRUE(WaitFor([&] { return paints.paints > asked; }, 10000)) << "arriving tiles repaint the view";
    const QImage picture = SettledPicture();

    int checked = 0, wrong = 0;
    std::set<QRgb> colours;
    for (int y = 5; y < picture.height(); y += 7)
        for (int x = 5; x < picture.width(); x += 7) {
            if (x % 40 <= 1 || y % 40 <= 1)
                continue; // the grid is drawn over the basemap
            double lon = 0, lat = 0;
            ViewToGeo(view->Geometry(), x, y, &lon, &lat);
            const auto [qx, qy] = QuarterOf(lon, lat, 1.0);
            if (qx < 0)
                continue;
            ++checked;
            colours.insert(picture.pixel(x, y));
            if (picture.pixel(x, y) != QuarterColour(qx, qy) && ++wrong <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " at " << lon << "," << lat << " shows "
                              << std::hex << picture.pixel(x, y) << ", its tile is " << QuarterColour(qx, qy);
        }
    EXPECT_GT(checked, 1000);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(colours.size(), 4u) << "the view spans four zoom-2 tiles around " << centreLat << ","
                                  << centreLon;
    EXPECT_EQ(picture.pixel(40, 41), 0xFF000000) << "the grid lies over the tiles";
}

TEST_F(BasemapViewTest, TracksAreDrawnOverTheBasemapAndPaperShowsItToo)
{
    ASSERT_FALSE(FixtureMBTiles().isEmpty());
    TheDocument().m_nScaleIndex = 24;
    view->CentreOn(20.0, 10.0);
    ASSERT_TRUE(view->SetBasemap(BasemapSource::MBTilesFile(FixtureMBTiles())));
    AddTrack(g_localStore, "T", {{30.0, 20.0}, {30.0, 40.0}});
    const QImage picture = SettledPicture();
    int x = 0, y = 0;
    ViewGeometry geometry = view->Geometry();
    GeoToView(geometry, 30.0, 30.0, &x, &y);
    EXPECT_EQ(picture.pixel(x, y), 0xFF0000FFu) << "the track in its blue pen over the tiles";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("basemap.pdf"));
    {
        QPdfWriter writer(pdf);
        view->PrintTo(writer);
    }
    Grab();
    if (!pdftest::HavePdftoppm())
        GTEST_SKIP() << "pdftoppm is not installed";
    QImage page;
    ASSERT_NO_FATAL_FAILURE(pdftest::RasterisePdf(pdf, dir.path(), &page));
    std::set<QRgb> quarters;
    for (int qx = 0; qx < 4; ++qx)
        for (int qy = 0; qy < 4; ++qy)
            quarters.insert(QuarterColour(qx, qy));
    std::map<QRgb, int> seen;
    for (int py = 0; py < page.height(); ++py)
        for (int px = 0; px < page.width(); ++px)
            if (quarters.count(page.pixel(px, py)))
                ++seen[page.pixel(px, py)];
    EXPECT_EQ(seen.size(), 4u) << "the four tiles of the view are on the page";
    int total = 0;
    for (const auto& [colour, count] : seen)
        total += count;
    // The view scaled onto the page fills most of its width.
    EXPECT_GT(total, page.width() * page.width() / 4);
}

TEST_F(BasemapViewTest, TheOpenStreetMapCreditShowsInACornerWhileItsTilesShow)
{
    // The same tiles from a server of our own, once as OpenStreetMap's and once as any server's: the
    // credit belongs to the tiles, so the two pictures differ in the corner alone, and only while tiles show.
    struct Case {
        const char* what;
        TileServer::Mode mode;
        bool credit;
    };
    const Case cases[] = {
        {"tiles in", TileServer::Mode::Fresh, true},
        {"no tiles", TileServer::Mode::NotFound, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileServer server(c.mode);
        TheDocument().m_nScaleIndex = 20;
        view->CentreOn(55.75, 37.6);
        QImage pictures[2];
        for (BasemapKind kind : {BasemapKind::TileServer, BasemapKind::OpenStreetMap}) {
            ASSERT_TRUE(view->SetBasemap(BasemapSource{kind, server.Template()}));
            view->update();
            ASSERT_TRUE(WaitFor([&] { return server.requests > 0; }, 10000));
            pictures[kind == BasemapKind::OpenStreetMap] = SettledPicture();
        }
        const QRect corner(pictures[0].width() - 240, pictures[0].height() - 30, 240, 30);
        int inCorner = 0, elsewhere = 0;
        for (int y = 0; y < pictures[0].height(); ++y)
            for (int x = 0; x < pictures[0].width(); ++x)
                if (pictures[0].pixel(x, y) != pictures[1].pixel(x, y))
                    ++(corner.contains(x, y) ? inCorner : elsewhere);
        EXPECT_EQ(elsewhere, 0);
        if (c.credit)
            EXPECT_GT(inCorner, 300);
        else
            EXPECT_EQ(inCorner, 0);
        view->SetBasemap(BasemapSource());
    }
}

TEST_F(BasemapViewTest, AStallingTileServerNeverHoldsUpTheWindow)
{
    TileServer server(TileServer::Mode::Stall);
    TheDocument().m_nScaleIndex = 20;
    view->CentreOn(55.75, 37.6);
    AddWaypoint(g_localStore, "MSK", 55.75, 37.6);
    ASSERT_TRUE(view->SetBasemap(BasemapSource::TileServer(server.Template())));
    QStringList failures;
    QObject::connect(view.get(), &CMolvarView::BasemapFailed,
                     [&](const QString& line) { failures.append(line); });

    // Asked for repaints all the while the server keeps its tiles: every one of them is painted.
    view->update();
    ASSERT_TRUE(WaitFor([&] { return server.requests > 0; }, 10000)) << "the view asks for its tiles";
    const int before = paints.paints;
    int asked = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++asked;
        view->update();
    });
    ticker.start(20);
    QTest::qWait(1500);
    ticker.stop();
    EXPECT_GT(asked, 20);
    EXPECT_GE(paints.paints - before, asked / 2) << "the window kept repainting";
    const QImage picture = Grab();
    int x = 0, y = 0;
    ViewGeometry geometry = view->Geometry();
    GeoToView(geometry, 55.75, 37.6, &x, &y);
    EXPECT_EQ(picture.pixel(x, y - 3), 0xFFFF0000u) << "the waypoint is drawn without its tiles";
    EXPECT_TRUE(messages.isEmpty());
    // A server that has not answered yet has not failed: the status line waits for the time-out.
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QStringLiteral(" | ")).toStdString();
    // Closing with the requests still open.
    view->SetBasemap(BasemapSource());
    view->update();
    QTest::qWait(20);
}

TEST_F(BasemapViewTest, AFailingServerGivesOneStatusLineAndNoMessageBox)
{
    TileServer server(TileServer::Mode::ServerError);
    view.reset();
    NewWindow();
    frame->resize(900, 700);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    TheDocument().m_nScaleIndex = 20;
    frame->View()->CentreOn(55.75, 37.6);
    int failures = 0;
    QObject::connect(frame->View(), &CMolvarView::BasemapFailed, [&] { ++failures; });
    ChooseTileServer([&](CTileUrlDlg& dialog) {
        dialog.Edit()->setText(server.Template());
        dialog.OkButton()->click();
    });
    ASSERT_EQ(CheckedKind(), BasemapKind::TileServer);
    frame->View()->update();
    ASSERT_TRUE(WaitFor([&] { return failures > 0; }, 10000));
    // The rest of the view's tiles fail as well: still one line.
    ASSERT_TRUE(WaitFor([&] { return server.requests >= 4; }, 10000)) << server.requests;
    QTest::qWait(300);
    frame->View()->update();
    QTest::qWait(100);
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(frame->PaneText(0).trimmed().isEmpty());
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QStringLiteral(" | ")).toStdString();

    // The server mends and a pan brings tiles: the line goes.
    server.SetMode(TileServer::Mode::Fresh);
    frame->View()->CentreOn(50.0, 20.0);
    frame->View()->update();
    ASSERT_TRUE(WaitFor([&] { return frame->PaneText(0).trimmed().isEmpty(); }, 10000))
        << frame->PaneText(0).toStdString();
    EXPECT_EQ(failures, 2) << "the complaint, then its end";

    // A new failure speaks again; another choice takes the line away.
    server.SetMode(TileServer::Mode::ServerError);
    frame->View()->CentreOn(45.0, 10.0);
    frame->View()->update();
    ASSERT_TRUE(WaitFor([&] { return !frame->PaneText(0).trimmed().isEmpty(); }, 10000));
    frame->OnCommand(ID_BASEMAP_NONE);
    EXPECT_TRUE(frame->PaneText(0).trimmed().isEmpty());
}

} // namespace
