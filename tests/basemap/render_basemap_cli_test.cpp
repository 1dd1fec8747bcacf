/*
 * Runs molvar-cli's render command with a basemap and checks the pictures it writes. Each test
 * gets a fresh temporary folder holding a zoom 3 MBTiles file, and the tile cache points into that
 * folder. The test runs the program through RunCli, loads the PNG or rasterises the PDF, and
 * compares pixels with the colours the fixture gave each tile. Sources are an MBTiles file, an
 * HTTP template served by Python, a socket that never answers, and damaged or invalid inputs.
 * Checks cover exit status, that stderr holds exactly the expected line, and where tiles, grid and
 * data land.
 */
#include "app/datafile.h"
#include "basemap_support.h"
#include "e2e/cli_runner.h"
#include "gui_support/pdf_page.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace basemaptest;
using clitest::CliRun;
using clitest::RunCli;

// Fixture data files come from the folder the build names in MOLVAR_TEST_DATA. With the empty one
// the options set the view; the sample one has data that picks its own view.
const std::string kEmpty = std::string(MOLVAR_TEST_DATA) + "/empty.mrtf";
const std::string kSample = std::string(MOLVAR_TEST_DATA) + "/sample.mrtf";

// Sets an environment variable for the child processes of a scope.
class ScopedEnv {
  public:
    // The old value is copied into m_old before setenv, because the pointer getenv returns may not
    // survive a change to the environment. The third argument 1 overwrites any existing value.
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

  private:
    // Held as a pointer, so the name must outlive the object; every use here passes a string
    // literal.
    const char* m_name;
    // Empty when the variable was unset, so the destructor unsets it rather than setting it to an
    // empty string.
    std::optional<std::string> m_old;
};

// A port that takes connections (the kernel completes them) and never reads or answers.
class SilentPort {
  public:
    // Binding with a zeroed port lets the kernel choose a free one, which getsockname then reads
    // back. Nothing ever calls accept, so clients finish the handshake into the backlog of 16 and
    // then wait for a reply that never comes.
    SilentPort()
    {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_fd, 16);
        socklen_t size = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~SilentPort() { close(m_fd); }
    // Same placeholder form the CLI takes for HTTP sources, pointing at the silent port.
    std::string Template() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/{z}/{x}/{y}.png"; }

  private:
    int m_fd = -1;
    int m_port = 0;
};

class RenderBasemapCliTest : public ::testing::Test {
  protected:
    // Every test starts with a one-zoom MBTiles file at zoom 3, built by MakeMBTiles with the
    // default tiles. ASSERT in SetUp stops the test before its body when the folder or file can't
    // be made.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        MBTilesSpec spec;
        spec.minZoom = spec.maxZoom = 3;
        ASSERT_TRUE(MakeMBTiles(m_dir.filePath("z3.mbtiles"), spec));
    }
    std::string File(const char* name) const { return m_dir.filePath(name).toStdString(); }

    // Declared before m_cache, so it exists when m_cache's initialiser asks for its path. It is
    // removed only after m_cache has restored the variable.
    QTemporaryDir m_dir;
    // Downloaded tiles go here, not into the user's cache.
    ScopedEnv m_cache{"XDG_CACHE_HOME", m_dir.filePath("cache").toStdString()};
};

TEST_F(RenderBasemapCliTest, DrawsTheFileUnderTheMapOnPngAndPdf)
{
    const std::string out = File("map.png");
    const CliRun run = RunCli({"render", kEmpty, out, "--size", "256x256", "--scale-index", "24", "--centre",
                               "0.5,0.5", "--basemap", File("z3.mbtiles")});
    // Status 0 and an empty stderr: a file basemap with every tile present must print nothing.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Converted to RGB32 so pixel() gives opaque ARGB, which is why expected colours are ORed with
    // a full alpha byte.
    const QImage image = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(256, 256));
    // The four zoom 3 tiles around (0, 0): columns 3 and 4, rows 3 and 4.
    EXPECT_EQ(image.pixel(60, 60), TileColour(3, 3, 3) | 0xFF000000u);
    EXPECT_EQ(image.pixel(180, 60), TileColour(3, 4, 3) | 0xFF000000u);
    EXPECT_EQ(image.pixel(60, 180), TileColour(3, 3, 4) | 0xFF000000u);
    EXPECT_EQ(image.pixel(180, 180), TileColour(3, 4, 4) | 0xFF000000u);
    EXPECT_EQ(image.pixel(40, 60), kBlack) << "the grid over the basemap";

    // Paper gets the basemap too.
    const std::string pdf = File("map.pdf");
    // The same command with a .pdf name must write a PDF page.
    ASSERT_EQ(RunCli({"render", kEmpty, pdf, "--size", "256x256", "--scale-index", "24", "--centre",
                      "0.5,0.5", "--basemap", File("z3.mbtiles")})
                  .status,
              0);
    // The skip comes only after the PDF is written, so its exit status is still checked where
    // pdftoppm is missing.
    if (!pdftest::HavePdftoppm())
        GTEST_SKIP() << "pdftoppm is not installed";
    QImage page;
    ASSERT_NO_FATAL_FAILURE(pdftest::RasterisePdf(QString::fromStdString(pdf), m_dir.path(), &page));
    ASSERT_EQ(page.size(), QSize(256, 256));
    // Compared with fixed channel values within 6 each, since the rasterised page need not match
    // the tile colour exactly.
    const QColor colour(page.pixel(180, 180));
    EXPECT_NEAR(colour.red(), 120, 6);
    EXPECT_NEAR(colour.green(), 32, 6);
    EXPECT_NEAR(colour.blue(), 32, 6);
}

TEST_F(RenderBasemapCliTest, TheDataStillChoosesTheOriginAndIsDrawnOver)
{
    const std::string bare = File("bare.png");
    const std::string over = File("over.png");
    // Rendered once without and once with the basemap, with no --centre or --size, so the data
    // decides the view.
    ASSERT_EQ(RunCli({"render", kSample, bare, "--scale-index", "20"}).status, 0);
    const CliRun run =
        RunCli({"render", kSample, over, "--scale-index", "20", "--basemap", File("z3.mbtiles")});
    ASSERT_EQ(run.status, 0) << run.err;
    const QImage a = QImage(QString::fromStdString(bare)).convertToFormat(QImage::Format_RGB32);
    const QImage b = QImage(QString::fromStdString(over)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(a.size(), b.size());
    // drawn counts pixels the bare picture paints (anything but kPale), and kept counts those left
    // unchanged with the basemap. tiles counts background pixels that the basemap changed.
    int drawn = 0, kept = 0, tiles = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != kPale) {
                ++drawn;
                kept += a.pixel(x, y) == b.pixel(x, y);
            } else {
                tiles += b.pixel(x, y) != kPale;
            }
        }
    EXPECT_EQ(kept, drawn) << "grid, tracks, routes and waypoints as they were";
    // More than half the whole picture must be tile, so the basemap fills the background rather
    // than a corner of it.
    EXPECT_GT(tiles, a.width() * a.height() / 2);
}

TEST_F(RenderBasemapCliTest, TilesFetchedOnceShowWithTheServerGoneFromTheSharedCache)
{
    if (QStandardPaths::findExecutable("python3").isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    // The four tiles of the picture as files, served by Python's own HTTP server.
    for (int x : {3, 4})
        for (int y : {3, 4}) {
            ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("tiles/3/%1").arg(x)));
            QFile tile(m_dir.filePath(QStringLiteral("tiles/3/%1/%2.png").arg(x).arg(y)));
            ASSERT_TRUE(tile.open(QIODevice::WriteOnly));
            tile.write(SolidTile(TileColour(3, x, y)));
        }
    QProcess server;
    // -u keeps Python's output unbuffered, so the line naming the port arrives at once; port 0
    // asks the system for a free one.
    server.start("python3", {"-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                             m_dir.filePath("tiles"), "0"});
    QByteArray said;
    // Reads until the output holds "port " or 10 s pass without output.
    while (!said.contains("port ") && server.waitForReadyRead(10000))
        said += server.readAllStandardOutput();
    const int at = said.indexOf("port ");
    ASSERT_GE(at, 0) << said.constData();
    // mid(at + 5) skips "port " itself and the first space-separated word is the number. toInt
    // gives 0 for anything else, which the next assertion rejects.
    const int port = said.mid(at + 5).split(' ').value(0).toInt();
    ASSERT_GT(port, 0) << said.constData();
    const std::string source = "http://127.0.0.1:" + std::to_string(port) + "/{z}/{x}/{y}.png";

    // Both renders use the same view, so the second needs exactly the four tiles the first
    // fetched.
    auto render = [&](const char* name) {
        const std::string out = File(name);
        const CliRun run = RunCli({"render", kEmpty, out, "--size", "256x256", "--scale-index", "24",
                                   "--centre", "0.5,0.5", "--basemap", source});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    };
    const QImage first = render("first.png");
    EXPECT_EQ(first.pixel(60, 60), TileColour(3, 3, 3) | 0xFF000000u);
    EXPECT_EQ(first.pixel(180, 180), TileColour(3, 4, 4) | 0xFF000000u);
    // Killed and waited for, so the port is really gone before the second render. That render must
    // then match the first pixel for pixel, fed only from the cache under XDG_CACHE_HOME.
    server.kill();
    server.waitForFinished();
    EXPECT_TRUE(render("second.png") == first);
    // Where the window keeps its tiles too: the cache folder of Tarnwick/molvar.
    EXPECT_TRUE(QDir(m_dir.filePath("cache/Tarnwick/molvar/tiles")).exists());
}

TEST_F(RenderBasemapCliTest, ABadSourceIsRefusedNamingIt)
{
    {
        // The inner scope closes the QFile, so the 2048 bytes are on disk before the CLI opens it.
        QFile garbage(m_dir.filePath("garbage.mbtiles"));
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(2048, 'g'));
    }
    const std::string out = File("out.png");
    struct Case {
        const char* what;
        std::string source;
        std::string says;
    };
    // says is text the single stderr line must contain; for the empty source it is the option
    // name, since there is no source to name.
    const Case cases[] = {
        {"missing file", File("none.mbtiles"), File("none.mbtiles")},
        {"not an MBTiles file", File("garbage.mbtiles"), File("garbage.mbtiles")},
        {"template without {y}", "https://example.org/{z}/{x}.png", "{y}"},
        {"no source", "", "--basemap"},
    };
    for (const Case& c : cases) {
        // out is shared by all cases and each must fail before writing it, so a file left by an
        // earlier case would also fail the check.
        const CliRun run = RunCli({"render", kEmpty, out, "--centre", "1,1", "--basemap", c.source});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(clitest::CountLines(run.err), 1) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
        EXPECT_FALSE(QFile::exists(QString::fromStdString(out))) << c.what;
    }
}

TEST_F(RenderBasemapCliTest, ABrokenPngTileLeavesOnlyMolvarsOwnLineOnStderr)
{
    // Whole PNG files whose image data is damaged (a wrong checksum, then cut short): the decoder
    // library would complain on stderr itself.
    MBTilesSpec spec;
    spec.minZoom = spec.maxZoom = 3;
    spec.tile = [](int z, int x, int y) {
        QByteArray png = SolidTile(TileColour(z, x, y));
        // indexOf finds the chunk type IDAT, and +6 skips its four letters and two bytes of data.
        // Even columns get that byte XORed, so the chunk fails its checksum; odd ones are cut four
        // bytes later. The view needs columns 3 and 4, so both kinds of damage are hit.
        const int data = png.indexOf("IDAT") + 6;
        if (x % 2 == 0)
            png[data] = char(png[data] ^ 0x5A);
        else
            png.truncate(data + 4);
        return png;
    };
    ASSERT_TRUE(MakeMBTiles(m_dir.filePath("broken.mbtiles"), spec));
    const std::string out = File("broken.png");
    const CliRun run = RunCli({"render", kEmpty, out, "--size", "256x256", "--scale-index", "24", "--centre",
                               "0.5,0.5", "--basemap", File("broken.mbtiles")});
    // Broken tiles don't stop the render. They are counted on one stderr line, 4 here, and the
    // decoder's own messages must not reach stderr.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("libpng"), std::string::npos) << run.err;
    EXPECT_EQ(clitest::CountLines(run.err), 1) << run.err;
    // rfind with position 0 matches only at the start, so this is a prefix check.
    EXPECT_EQ(run.err.rfind("molvar-cli: 4 basemap tiles missing", 0), 0u) << run.err;
    const QImage image = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(256, 256));
    // Tile (3, 3, 3) has an odd column and was cut short, so its area stays kPale.
    EXPECT_EQ(image.pixel(60, 60), kPale);
}

TEST_F(RenderBasemapCliTest, ASilentServerIsWaitedForAtMostTheLimitThenTheMapIsDrawn)
{
    SilentPort port;
    // The 20 s of a real run, shortened.
    ScopedEnv wait("MOLVAR_BASEMAP_WAIT_MS", "800");
    const std::string out = File("silent.png");
    // Same view as the file tests, so the same four tiles are asked of the silent port. Each waits
    // out the 800 ms limit before being counted missing.
    const CliRun run = RunCli({"render", kSample, out, "--scale-index", "24", "--size", "256x256", "--centre",
                               "0.5,0.5", "--basemap", port.Template()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("molvar-cli: 4 basemap tiles missing after ", 0), 0u) << run.err;
    EXPECT_EQ(clitest::CountLines(run.err), 1) << run.err;
    const QImage image = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(256, 256));
    EXPECT_EQ(image.pixel(60, 60), kPale);
}

TEST_F(RenderBasemapCliTest, NorthernRussiaAtOneTo15000HasItsBasemapUnderATopEdgeAtThePole)
{
    // One waypoint at 68 N 60 E chooses the view: in 1000x800 at 1:15000 its top edge would lie 5
    // degrees past the pole, so it stops at the pole and the waypoint sits 22 degrees below it.
    ClearAllStores();
    AddWaypoint(g_localStore, "", 68.0, 60.0);
    const std::string data = File("north.mrtf");
    std::string error;
    ASSERT_TRUE(SaveDataFile(data, error)) << error;
    ClearAllStores();
    const std::string out = File("north.png");
    const CliRun run = RunCli(
        {"render", data, out, "--size", "1000x800", "--scale-index", "21", "--basemap", File("z3.mbtiles")});
    ASSERT_EQ(run.status, 0) << run.err;
    const QImage image = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(1000, 800));

    // 7500 metres a pixel; a degree is 2 pi 6378137 / 360 metres.
    const double perDegree = 111319.490793273573 / 7500.0;
    // The waypoint sits at the middle column: 500 px is about 33.7 degrees, so the west edge lies
    // near 26.3 E. Its row is 22 × 14.84 ≈ 326.
    const double westEdge = 60.0 - 500.0 / perDegree;
    const double topEdge = 90.0;
    const QPoint waypoint(500, static_cast<int>((topEdge - 68.0) * perDegree));
    const double mercatorEnd = TileLat(0, 0); // 85.0511 degrees
    // Counts zoom 3 rows whose lower edge, TileLat(3, row + 1), is north of lat, capped at 7; rows
    // are numbered from the north.
    auto tileRow = [](double lat) {
        int row = 0;
        while (row < 7 && TileLat(3, row + 1) > lat)
            ++row;
        return row;
    };
    int tiles = 0, pale = 0;
    // Samples every 23rd column and 17th row, about 44 by 47 points. Grid lines and a 60 by 40 box
    // around the waypoint's symbol are skipped.
    for (int y = 3; y < 800; y += 17)
        for (int x = 3; x < 1000; x += 23) {
            if (OnGrid(x, y) || (std::abs(x - waypoint.x()) < 30 && std::abs(y - waypoint.y()) < 20))
                continue;
            // The +0.5 takes the pixel's centre.
            const double lat = topEdge - (y + 0.5) / perDegree;
            const double lon = westEdge + (x + 0.5) / perDegree;
            // Two pixels in degrees, about 0.135.
            const double slack = 2.0 / perDegree;
            // Points more than two pixels north of the Mercator limit must stay kPale. That band
            // is about (90 − 85.05) × 14.84 ≈ 73 pixels deep, which gives the pale count.
            if (lat > mercatorEnd + slack) {
                EXPECT_EQ(image.pixel(x, y), kPale) << x << "," << y << ": north of the mercator square";
                ++pale;
                continue;
            }
            // Eight zoom 3 columns of 45 degrees from 180 W; the waypoint's 60 E gives (60 + 180)
            // / 45 = 5.33, column 5.
            const int column = static_cast<int>(std::floor((lon + 180.0) / 45.0));
            const int row = tileRow(lat);
            // A point counts only if moving it two pixels any way keeps the same column and row
            // and keeps it south of the Mercator limit.
            if (lat > mercatorEnd - slack ||
                column != static_cast<int>(std::floor((lon + slack + 180.0) / 45.0)) ||
                column != static_cast<int>(std::floor((lon - slack + 180.0) / 45.0)) ||
                row != tileRow(lat + slack) || row != tileRow(lat - slack))
                continue; // within two pixels of a tile's edge
            EXPECT_EQ(image.pixel(x, y), TileColour(3, column, row) | 0xFF000000u) << x << "," << y;
            ++tiles;
        }
    EXPECT_GT(tiles, 1000);
    EXPECT_GT(pale, 50);
    // The waypoint over it, where the projection puts it.
    int red = 0;
    // An 8 by 8 box around the expected position. One opaque pure red pixel there shows the
    // waypoint drawn over the tiles.
    for (int y = waypoint.y() - 4; y <= waypoint.y() + 3; ++y)
        for (int x = waypoint.x() - 4; x <= waypoint.x() + 3; ++x)
            red += image.pixel(x, y) == 0xFFFF0000u;
    EXPECT_GT(red, 0);
}

} // namespace
