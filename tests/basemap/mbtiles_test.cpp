/*
 * Opens MBTiles basemaps through CBasemap::Open, draws views over them with Render and compares
 * the pixels with the colour ExpectedAt works out on its own from each pixel's position. Most
 * files come from MakeMBTiles. One is the whole-world file, made once and shared by every test in
 * the run. The rest are made per test in a temporary folder that each test owns. Each drawing test
 * first centres a view, then calls WaitForTiles, then renders, because a draw never waits for
 * tiles and would otherwise show only the pale square. Render writes the chosen origin back into
 * the view, so later pixel maths and later renders use the same origin.
 */
#include "basemap_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

namespace {

using namespace basemaptest;

class MBTilesTest : public MapTest {
  protected:
    void SetUp() override
    {
        MapTest::SetUp();
        // Asserting here stops the test before Path can hand out names inside a folder that was
        // never made.
        ASSERT_TRUE(m_dir.isValid());
    }

    // The fixture of zooms 2..5 over the whole world, made once for the program.
    static QString WorldFile()
    {
        // Function-local statics keep the folder and the file alive until the program ends, and an
        // empty path means the file is not made yet; if MakeMBTiles fails the failure is recorded,
        // but the path stays set and is not retried.
        static QTemporaryDir dir;
        static QString path;
        if (path.isEmpty()) {
            path = dir.filePath(QStringLiteral("world.mbtiles"));
            std::string error;
            EXPECT_TRUE(MakeMBTiles(path, MBTilesSpec{}, &error)) << error;
        }
        return path;
    }

    // Files here are removed along with m_dir when each test's fixture is destroyed.
    QString Path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

    static std::unique_ptr<CBasemap> OpenFile(const QString& path)
    {
        BasemapOpenError error;
        auto basemap = CBasemap::Open(BasemapSource::MBTilesFile(path), &error);
        // A null result records the reason as a failure and is still returned, so callers must
        // ASSERT_TRUE before using it.
        EXPECT_TRUE(basemap) << error.reason.toStdString();
        return basemap;
    }

    QTemporaryDir m_dir;
};

TEST_F(MBTilesTest, EveryPixelShowsTheTileOfItsOwnPosition)
{
    struct Case {
        const char* what;
        double lat;
        double lon;
        int scaleIndex;
        int width;
        int height;
    };
    // Zooms 3, 4 and 5 are the nearest for 1:50000, 1:25000 and 1:10000; 1:2500 would want 7 and gets 5.
    const Case cases[] = {
        {"equator at 1:50000", 0.0, 0.0, 24, 400, 300},
        {"60N at 1:25000", 60.0, 30.0, 23, 300, 300},
        {"70S at 1:10000", -70.0, -100.0, 20, 320, 240},
        {"near the mercator edge at 1:20000: the top rows are pale", 77.0, 10.0, 22, 300, 200},
        {"deeper than the file goes: zoom 5 magnified", 45.0, 7.0, 18, 300, 200},
        {"across the antimeridian", 10.0, 179.9, 21, 300, 200},
        {"south of the mercator edge", -83.0, 60.0, 22, 200, 200},
    };
    auto basemap = OpenFile(WorldFile());
    ASSERT_TRUE(basemap);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Half width and half height are given, so the image Render makes is width by height
        // pixels.
        ViewGeometry view{c.scaleIndex, c.width * 0.5, c.height * 0.5};
        CentreOn(view, c.lat, c.lon);
        // The count is nonzero only when tiles fail; the broken-tile test below gets 4.
        EXPECT_EQ(basemap->WaitForTiles(view, 20000), 0);
        const QImage image = Render(basemap.get(), view);
        int checked = 0, pale = 0, wrong = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                // Grid pixels are drawn over the tiles and are never compared.
                if (OnGrid(x, y))
                    continue;
                QRgb colour = 0;
                const Expect expect = ExpectedAt(view, x, y, 2, 5, &colour);
                const QRgb got = image.pixel(x, y);
                if (expect == Expect::Colour) {
                    ++checked;
                    if (got != colour && ++wrong <= 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                                      << " instead of " << colour;
                } else if (expect == Expect::Pale) {
                    ++pale;
                    if (got != kPale && ++wrong <= 5)
                        ADD_FAILURE()
                            << "pixel " << x << "," << y << " beyond the mercator edge: " << std::hex << got;
                }
            }
        // At least a third of the pixels must have a sure colour, so a view where ExpectedAt
        // mostly answers Unsure cannot pass by checking almost nothing.
        EXPECT_GT(checked, c.width * c.height / 3);
        EXPECT_EQ(wrong, 0);
        // Only the cases at 77N and 83S reach past the mercator edge, so only they must show pale
        // rows.
        if (std::fabs(c.lat) >= 77.0) {
            EXPECT_GT(pale, 0) << "rows beyond 85.05 degrees";
        }
    }
}

TEST_F(MBTilesTest, ZoomRangeFromMetadataAndBoundsLeaveThePaleBackgroundOutside)
{
    // Tiles of zooms 2..5 in the file, but the metadata says 3..4 and a box of 0..20E, 40..50N.
    MBTilesSpec spec;
    // This list replaces the default metadata, so the name is gone, while the tiles written still
    // cover zooms 2..5 over the whole world.
    spec.metadata = {{"minzoom", "3"}, {"maxzoom", "4"}, {"bounds", "0,40,20,50"}, {"format", "png"}};
    ASSERT_TRUE(MakeMBTiles(Path("box.mbtiles"), spec));
    auto basemap = OpenFile(Path("box.mbtiles"));
    ASSERT_TRUE(basemap);
    ViewGeometry view{20, 200, 150}; // 1:10000 wants zoom 5: the file stops at 4
    CentreOn(view, 45.0, 10.0);
    EXPECT_EQ(basemap->WaitForTiles(view, 20000), 0);
    const QImage image = Render(basemap.get(), view);
    int inside = 0, outside = 0;
    const double d = PixelsToDegreesUncapped(1.0, view.scaleIndex);
    // Sampling every third pixel keeps the loop short and still gives well over 1000 of each kind.
    for (int y = 1; y < image.height(); y += 3)
        for (int x = 1; x < image.width(); x += 3) {
            if (OnGrid(x, y))
                continue;
            const double lon = view.originLon + d * (x + 0.5);
            const double lat = view.originLat - d * (y + 0.5);
            QRgb colour = 0;
            // A 0.2-degree band around each edge of the box is left out, since edge pixels may go
            // either way; pixels beyond it must be pale even though the file holds tiles there.
            if (lon < -0.2 || lon > 20.2 || lat < 39.8 || lat > 50.2) {
                ++outside;
                EXPECT_EQ(image.pixel(x, y), kPale) << x << "," << y;
            } else if (lon > 0.2 && lon < 19.8 && lat > 40.2 && lat < 49.8 &&
                       ExpectedAt(view, x, y, 3, 4, &colour) == Expect::Colour) {
                ++inside;
                EXPECT_EQ(image.pixel(x, y), colour) << x << "," << y;
            }
        }
    // Both counts being large shows that the view really crosses the edge of the box.
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
}

TEST_F(MBTilesTest, JpegTilesAndTransparentPngTilesDraw)
{
    MBTilesSpec spec;
    spec.minZoom = spec.maxZoom = 3;
    // Even columns become JPEG tiles and odd columns become half-covered PNG tiles, so columns 3
    // and 4 in view give one of each.
    spec.tile = [](int, int x, int) {
        if (x % 2 == 0) {
            QImage image(TILE_SIZE, TILE_SIZE, QImage::Format_RGB32);
            image.fill(qRgb(200, 40, 40));
            return EncodeTile(image, "JPEG");
        }
        // A tile that covers only its left half: the right half shows the pale background.
        QImage image(TILE_SIZE, TILE_SIZE, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        // The temporary QPainter ends at the semicolon, so painting is finished before EncodeTile
        // reads the image.
        QPainter(&image).fillRect(0, 0, TILE_SIZE / 2, TILE_SIZE, QColor(0, 120, 0));
        return EncodeTile(image);
    };
    ASSERT_TRUE(MakeMBTiles(Path("mixed.mbtiles"), spec));
    auto basemap = OpenFile(Path("mixed.mbtiles"));
    ASSERT_TRUE(basemap);
    // At 1:50000 (zoom 3) the view spans 45W..45E: column 3 (PNG, half covered) is 45W..0, column 4 (JPEG)
    // 0..45E.
    ViewGeometry view{24, 200, 100};
    CentreOn(view, 0.0, 0.0);
    EXPECT_EQ(basemap->WaitForTiles(view, 20000), 0);
    const QImage image = Render(basemap.get(), view);
    const double d = PixelsToDegreesUncapped(1.0, view.scaleIndex);
    // Row 101 lies just under the centre row of this 200-row view; the column comes from the
    // longitude at d degrees a pixel.
    auto at = [&](double lon) { return image.pixel(int((lon - view.originLon) / d), 101); };
    for (double lon : {10.0, 35.0}) {
        const QColor jpeg(at(lon));
        // JPEG is lossy, so only a tolerance of 8 is asked of each channel.
        EXPECT_NEAR(jpeg.red(), 200, 8) << lon;
        EXPECT_NEAR(jpeg.green(), 40, 8) << lon;
    }
    // 35W is in the covered left half of column 3 (45W..22.5W), while 10W is in its transparent
    // right half.
    EXPECT_EQ(at(-35.0), qRgb(0, 120, 0));
    EXPECT_EQ(at(-10.0), kPale);
}

TEST_F(MBTilesTest, AFileThatCannotBeReadIsRefusedWithItsName)
{
    {
        QFile garbage(Path("garbage.mbtiles"));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        // 4096 bytes of one letter are not a valid SQLite file.
        garbage.write(QByteArray(4096, 'x'));
    }
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Path("other.mbtiles").toLocal8Bit().constData(), &db), SQLITE_OK);
        // A real SQLite database, but without a tiles table.
        sqlite3_exec(db, "CREATE TABLE waypoints (name text);", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    MBTilesSpec vector;
    vector.minZoom = vector.maxZoom = 2;
    vector.metadata = {{"format", "pbf"}};
    ASSERT_TRUE(MakeMBTiles(Path("vector.mbtiles"), vector));
    MBTilesSpec empty;
    empty.minZoom = 3;
    // With minZoom above maxZoom the loop writes no tiles, and the default metadata gives no
    // minzoom or maxzoom either.
    empty.maxZoom = 2;
    ASSERT_TRUE(MakeMBTiles(Path("empty.mbtiles"), empty));
    // A folder with a file's name, for the NotAFile case.
    QDir(m_dir.path()).mkdir(QStringLiteral("folder.mbtiles"));
    // A file another program is writing right now: it holds the lock until it commits.
    MBTilesSpec good;
    good.minZoom = good.maxZoom = 1;
    ASSERT_TRUE(MakeMBTiles(Path("busy.mbtiles"), good));
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(Path("busy.mbtiles").toLocal8Bit().constData(), &writer), SQLITE_OK);
    // The exclusive transaction with a pending write holds the lock until the ROLLBACK further
    // down.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE; UPDATE metadata SET value = 'x' WHERE name = 'name';",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);

    struct Case {
        const char* what;
        const char* file;
        const char* says;
        MBTilesProblem problem;
        const char* window; // what the window's message says is wrong
    };
    const Case cases[] = {
        {"missing", "none.mbtiles", "no such file", MBTilesProblem::NoSuchFile, "такого файла нет"},
        {"a folder", "folder.mbtiles", "not a file", MBTilesProblem::NotAFile, "это не файл"},
        {"not SQLite at all", "garbage.mbtiles", "not a database", MBTilesProblem::NotSQLite,
         "не база данных SQLite"},
        {"SQLite without tiles", "other.mbtiles", "not an MBTiles file", MBTilesProblem::NoTilesTable,
         "нет таблицы тайлов"},
        {"vector tiles", "vector.mbtiles", "vector tiles", MBTilesProblem::VectorTiles, "векторные тайлы"},
        {"no tiles and no zoom range", "empty.mbtiles", "holds no tiles", MBTilesProblem::Empty,
         "нет ни одного тайла"},
        {"locked by a writer", "busy.mbtiles", "another program is writing it", MBTilesProblem::Locked,
         "занят другой программой"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BasemapOpenError error;
        auto basemap = CBasemap::Open(BasemapSource::MBTilesFile(Path(c.file)), &error);
        EXPECT_FALSE(basemap);
        EXPECT_EQ(error.file, Path(c.file));
        EXPECT_TRUE(error.reason.contains(QString::fromLatin1(c.says))) << error.reason.toStdString();
        EXPECT_TRUE(error.Text().contains(Path(c.file))) << "the window's message names the file";
        EXPECT_EQ(error.problem, c.problem);
        const QString text = error.Text();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.window))) << text.toStdString();
        // In Russian only: no English reason inside (the file name aside).
        static const QRegularExpression english(
            QStringLiteral("\\b(no|not|file|such|database|locked|another|writing|table|holds|vector)\\b"));
        // The file's path is taken out first, since the temporary folder's name could itself
        // contain one of these words.
        EXPECT_FALSE(QString(text).remove(Path(c.file)).contains(english)) << text.toStdString();
        EXPECT_FALSE(text.contains(error.reason)) << text.toStdString();
    }
    // Rolling back releases the lock, so the same file must then open.
    sqlite3_exec(writer, "ROLLBACK;", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    // Once the writer is done the same file opens.
    EXPECT_TRUE(OpenFile(Path("busy.mbtiles")));
}

TEST_F(MBTilesTest, RowsAreCountedFromTheBottomOfTheWorld)
{
    // Two tiles of zoom 1, written by hand: the north-west one red, the south-west one blue. MBTiles
    // numbers rows from the south, so the northern tile is row 1.
    const QString path = Path("two.mbtiles");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toLocal8Bit().constData(), &db), SQLITE_OK);
    // Written by hand, without the fixture, so that rows are placed directly and with no help from
    // MakeMBTiles.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE metadata (name text, value text);"
                           "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, "
                           "tile_data blob);"
                           "INSERT INTO metadata VALUES ('minzoom', '1'), ('maxzoom', '1');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (1, 0, ?1, ?2)", -1, &insert, nullptr),
              SQLITE_OK);
    // Column 0 is fixed in the statement; row 1 is the northern tile and row 0 the southern.
    const std::pair<int, QRgb> rows[] = {{1, qRgb(220, 0, 0)}, {0, qRgb(0, 0, 220)}};
    for (const auto& [row, colour] : rows) {
        const QByteArray png = SolidTile(colour);
        sqlite3_bind_int(insert, 1, row);
        sqlite3_bind_blob(insert, 2, png.constData(), int(png.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);

    auto basemap = OpenFile(path);
    ASSERT_TRUE(basemap);
    ViewGeometry view{24, 200, 250};
    CentreOn(view, 0.0, 0.0);
    EXPECT_EQ(basemap->WaitForTiles(view, 20000), 0);
    const QImage image = Render(basemap.get(), view);
    const double d = PixelsToDegreesUncapped(1.0, view.scaleIndex);
    auto at = [&](double lat, double lon) {
        // The same linear mapping as ExpectedAt, run backwards: d degrees per pixel from the
        // origin, with y growing southward.
        return image.pixel(int((lon - view.originLon) / d), int((view.originLat - lat) / d));
    };
    EXPECT_EQ(at(30.0, -20.0), qRgb(220, 0, 0)) << "north";
    EXPECT_EQ(at(-30.0, -20.0), qRgb(0, 0, 220)) << "south";
    // Only column 0 was written, so the eastern half has no tile and shows the pale background.
    EXPECT_EQ(at(30.0, 20.0), kPale) << "no eastern tiles";
}

TEST_F(MBTilesTest, ABrokenTileCostsOnlyItselfAndIsReportedOnce)
{
    MBTilesSpec spec;
    spec.minZoom = spec.maxZoom = 3;
    spec.tile = [](int z, int x, int y) {
        // Rows 3 and 4 get bytes that are not a valid image; every other tile is its normal solid
        // colour.
        return y == 3 || y == 4 ? QByteArray("\x89PNG but broken") : SolidTile(TileColour(z, x, y));
    };
    ASSERT_TRUE(MakeMBTiles(Path("broken.mbtiles"), spec));
    auto basemap = OpenFile(Path("broken.mbtiles"));
    ASSERT_TRUE(basemap);
    QSignalSpy failed(basemap.get(), &CBasemap::SourceFailed);
    ViewGeometry view{24, 200, 250};
    CentreOn(view, 0.0, 0.0);
    // Rows 3 and 4 of zoom 3 lie either side of the equator: both broken, in both columns in view.
    EXPECT_EQ(basemap->WaitForTiles(view, 20000), 4);
    // Four failures from one file give a single SourceFailed signal, carrying the file name.
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(failed.at(0).at(0).toString().contains(QStringLiteral("broken.mbtiles")));
    const QImage image = Render(basemap.get(), view);
    const double d = PixelsToDegreesUncapped(1.0, view.scaleIndex);
    const int equator = int(view.originLat / d);
    // Three pixels below the equator lies in broken row 4, which is left pale.
    EXPECT_EQ(image.pixel(101, equator + 3), kPale);
    // Row 2 runs from 41N to 67N.
    const int north = int((view.originLat - 50.0) / d);
    QRgb colour = 0;
    ASSERT_EQ(ExpectedAt(view, 101, north, 3, 3, &colour), Expect::Colour);
    EXPECT_EQ(image.pixel(101, north), colour);
    // Drawing again asks for nothing new and says nothing new.
    Render(basemap.get(), view);
    QCoreApplication::processEvents();
    EXPECT_EQ(failed.count(), 1);
}

TEST_F(MBTilesTest, DrawNeverWaitsAndTilesArrivedFollows)
{
    auto basemap = OpenFile(WorldFile());
    ASSERT_TRUE(basemap);
    QSignalSpy arrived(basemap.get(), &CBasemap::TilesArrived);
    ViewGeometry view{23, 150, 100};
    CentreOn(view, 30.0, 30.0);
    // Nothing has been loaded yet, so this draw must come back at once with only the pale square
    // and grid.
    const QImage first = Render(basemap.get(), view);
    // The first paint has nothing in memory: the pale square and its grid only.
    EXPECT_EQ(first.pixel(75, 55), kPale);
    // wait runs the event loop until the background load reports TilesArrived, or until it times
    // out.
    ASSERT_TRUE(arrived.wait(10000));
    EXPECT_EQ(basemap->WaitForTiles(view, 20000), 0);
    const QImage second = Render(basemap.get(), view);
    QRgb colour = 0;
    ASSERT_EQ(ExpectedAt(view, 75, 55, 2, 5, &colour), Expect::Colour);
    EXPECT_EQ(second.pixel(75, 55), colour);
    const BasemapMemory memory = basemap->MemoryUse();
    EXPECT_GT(memory.tiles, 0);
    // One RGB32 picture of the view's 300 by 200 pixels at four bytes a pixel.
    EXPECT_EQ(memory.pictureBytes, 300 * 200 * 4);
}

TEST_F(MBTilesTest, WithoutABasemapThePictureIsAsBefore)
{
    // The track gives the view a first point to choose the origin from.
    AddTrack(g_localStore, "T", {{10.0, 10.0}, {10.5, 10.5}});
    ViewGeometry view{20, 200, 150};
    QImage plain(400, 300, QImage::Format_RGB32);
    {
        QPainter painter(&plain);
        MapDrawOptions options;
        options.view = view;
        CMapPainter().Draw(painter, options, plain.rect());
    }
    // Clears any origin so that Render chooses it afresh from the first point, as the direct draw
    // did.
    view.ResetOrigin();
    EXPECT_TRUE(plain == Render(nullptr, view));
    // With a basemap the origin is still chosen by the first point, and the track is drawn over the tiles.
    view.ResetOrigin();
    auto basemap = OpenFile(WorldFile());
    ASSERT_TRUE(basemap);
    // The first render only asks for tiles; WaitForTiles then loads them, so the second render
    // shows them under the track.
    Render(basemap.get(), view);
    EXPECT_EQ(basemap->WaitForTiles(view, 20000), 0);
    const QImage over = Render(basemap.get(), view);
    EXPECT_EQ(over.pixel(200, 150), plain.pixel(200, 150)) << "the track's first circle at the centre";
    int same = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            same += plain.pixel(x, y) == over.pixel(x, y) && plain.pixel(x, y) != kPale;
    int drawn = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            drawn += plain.pixel(x, y) != kPale;
    // Every pixel the plain drawing painted in something other than pale must be unchanged over
    // the basemap; only the pale background may differ.
    EXPECT_EQ(same, drawn) << "grid, track and circles unchanged over the basemap";
}

} // namespace
