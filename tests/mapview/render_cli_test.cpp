/*
 * Runs the render verb of molvar-cli as a separate process through RunCli and checks what it
 * leaves behind: the PNG size, the colours at fixed places, the structure of the PDF, and the
 * one-line error with status 1. Each test gets a fresh temporary folder from RenderCliTest. File
 * builds paths inside that folder, and Count tallies the pixels of one exact colour. NoDisplay
 * clears the platform and display variables for as long as it lives. Every picture is converted to
 * RGB32 before it is checked, so that pixel() returns opaque ARGB values that can be compared with
 * the 0xFF-prefixed constants.
 */
#include "e2e/cli_runner.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <optional>

namespace {

using clitest::CliRun;
using clitest::RunCli;

// Built from the MOLVAR_TEST_DATA macro given at compile time; every render in these tests reads
// this one sample.
const std::string kSample = std::string(MOLVAR_TEST_DATA) + "/sample.mrtf";

class RenderCliTest : public ::testing::Test {
  protected:
    // The ASSERT stops the test here when the folder could not be made, so File never hands out
    // paths in a folder that does not exist.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    std::string File(const char* name) const { return m_dir.filePath(name).toStdString(); }
    static int Count(const QImage& image, QRgb colour) { return Count(image, colour, image.rect()); }
    // The bounds are inclusive because QRect's right() and bottom() are left+width-1 and
    // top+height-1, so QRect(395, 295, 10, 10) covers x 395..404 and y 295..304, which is 100
    // pixels. Colours must match exactly, alpha included, so anti-aliased edges do not count.
    static int Count(const QImage& image, QRgb colour, const QRect& area)
    {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                n += image.pixel(x, y) == colour;
        return n;
    }
    QTemporaryDir m_dir;
};

// Runs with no display and no platform chosen, as on a server.
class NoDisplay {
  public:
    // Each of the three names is stored with its value, or with nullopt if it was unset, and then
    // removed from the environment.
    NoDisplay()
    {
        for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    // Only the variables that had a value are set again; those that were unset before stay unset.
    ~NoDisplay()
    {
        for (auto& [name, value] : m_saved)
            if (value)
                setenv(name, value->c_str(), 1);
    }

  private:
    // The names are string literals, so these pointers stay valid for as long as the program runs.
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST_F(RenderCliTest, DrawsTheSampleIntoAPngWithoutADisplay)
{
    const std::string out = File("sample.png");
    // run is declared outside the block so that the result outlives NoDisplay, whose destructor
    // restores the environment before any of the checks below run.
    CliRun run;
    {
        NoDisplay noDisplay;
        run = RunCli({"render", kSample, out, "--scale-index", "20"});
    }
    // ASSERT rather than EXPECT, so that no image is loaded when the command failed; on failure
    // the stream shows the command's stderr.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
    const QImage image = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    // No --size was given, so this is the default picture size.
    ASSERT_EQ(image.size(), QSize(800, 600));
    EXPECT_EQ(image.pixel(20, 20), 0xFFDDDDFFu);
    EXPECT_EQ(image.pixel(40, 20), 0xFF000000u);
    // The visible track's first point chooses the origin: its circle sits at the centre.
    EXPECT_GT(Count(image, 0xFFFF0000u, QRect(395, 295, 10, 10)), 10);
}

TEST_F(RenderCliTest, SizeCentreAndScale)
{
    const std::string out = File("small.png");
    ASSERT_EQ(
        RunCli({"render", kSample, out, "--size", "320x200", "--scale-index", "24", "--centre", "55.75,37.6"})
            .status,
        0);
    const QImage image = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    // For 320 x 200 the centre is (160, 100), and the box checked below spans x 155..164 and y
    // 95..104.
    ASSERT_EQ(image.size(), QSize(320, 200));
    // Centred on waypoint P1 (55.75N 37.6E): its circle is at the centre of the picture.
    EXPECT_GT(Count(image, 0xFFFF0000u, QRect(155, 95, 10, 10)), 10);
}

TEST_F(RenderCliTest, BeyondTheSquareAPictureIsWhite)
{
    const std::string out = File("large.png");
    // No --scale-index is passed here, so the picture uses the command's default scale.
    ASSERT_EQ(RunCli({"render", kSample, out, "--size", "2100x2050"}).status, 0);
    const QImage image = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.size(), QSize(2100, 2050));
    EXPECT_EQ(image.pixel(20, 20), 0xFFDDDDFFu);
    // Each point lies at x >= 2000 or y >= 2000, including the far corner (2099, 2049).
    for (QPoint at : {QPoint(2000, 0), QPoint(2099, 2049), QPoint(0, 2000), QPoint(1999, 2049)})
        EXPECT_EQ(image.pixel(at), 0xFFFFFFFFu) << at.x() << "," << at.y();
    // The sample's items reach past the square and are drawn there too, over white.
    EXPECT_GT(Count(image, 0xFFFFFFFFu, QRect(2000, 0, 100, 2050)), 100 * 2050 * 99 / 100);
    // This strip is 2000 x 50 = 100000 pixels, so more than 99000 of them must be white.
    EXPECT_GT(Count(image, 0xFFFFFFFFu, QRect(0, 2000, 2000, 50)), 2000 * 50 * 99 / 100);
}

TEST_F(RenderCliTest, AllAddsTheHiddenRecords)
{
    const std::string visible = File("visible.png");
    const std::string all = File("all.png");
    // Centred between the waypoints so that the hidden one (33.9S 18.4E) is in the picture.
    ASSERT_EQ(RunCli({"render", kSample, visible, "--scale-index", "24", "--centre", "10,20"}).status, 0);
    ASSERT_EQ(RunCli({"render", kSample, all, "--scale-index", "24", "--centre", "10,20", "--all"}).status,
              0);
    const QImage a = QImage(QString::fromStdString(visible)).convertToFormat(QImage::Format_RGB32);
    const QImage b = QImage(QString::fromStdString(all)).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(a.size(), QSize(800, 600));
    // The hidden waypoint covers the track's first point and writes its name beside it.
    EXPECT_FALSE(a == b);
    // The extra waypoint and its label add black pixels to the --all picture.
    EXPECT_GT(Count(b, 0xFF000000u), Count(a, 0xFF000000u));
}

TEST_F(RenderCliTest, PdfIsOnePageOfThePictureSizeWithPaperPens)
{
    // The upper-case extension checks that PDF output is chosen without regard to case.
    const std::string out = File("map.PDF");
    const CliRun run = RunCli({"render", kSample, out, "--size", "400x300", "--scale-index", "24", "--all"});
    ASSERT_EQ(run.status, 0) << run.err;
    QFile file(QString::fromStdString(out));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_TRUE(bytes.startsWith("%PDF"));
    // The page size in points equals the requested 400 x 300.
    EXPECT_TRUE(bytes.contains("/MediaBox [0 0 400.000000 300.000000]")) << "a page of 400 x 300 points";
    // Both spellings end straight after "Page", so "/Type /Pages" is not counted; exactly one page
    // object must be present.
    EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page "), 1);

    // The structural checks above have already run by the time the test skips.
    if (QStandardPaths::findExecutable("pdftoppm").isEmpty())
        GTEST_SKIP() << "pdftoppm is not installed";
    // At 72 dpi one point becomes one pixel, so the page image should be 400 x 300. -singlefile
    // writes page.png with no page number in its name.
    QProcess::execute(
        "pdftoppm", {"-r", "72", "-png", "-singlefile", QString::fromStdString(out), m_dir.filePath("page")});
    const QImage page = QImage(m_dir.filePath("page.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(page.size(), QSize(400, 300));
    EXPECT_EQ(Count(page, 0xFFDDDDFFu), 0) << "no background square on paper";
    // More than 90% of the 120000 pixels, which is more than 108000, must be paper white.
    EXPECT_GT(Count(page, 0xFFFFFFFFu), 400 * 300 * 9 / 10);
    int dark = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            dark += qGray(page.pixel(x, y)) < 80;
    EXPECT_GT(dark, 30) << "the route's black line and the labels";
}

TEST_F(RenderCliTest, BadArgumentsAndFilesGetOneLineAndStatusOne)
{
    const std::string out = File("out.png");
    // This file exists but holds text that is not a valid sample, so the failure comes from
    // reading it, not from opening it.
    const std::string broken = File("broken.mrtf");
    {
        QFile f(QString::fromStdString(broken));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("MRTF but not really");
    }
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* says;
    };
    // Each case gives its arguments and a piece of text the error must contain. As the cases show,
    // scale index 25 and -1, latitude 90 and longitude -180 all lie outside the accepted ranges.
    const Case cases[] = {
        {"no output", {"render", kSample}, "usage: molvar-cli render FILE OUT"},
        {"nothing at all", {"render"}, "usage: molvar-cli render FILE OUT"},
        {"scale index past the table", {"render", kSample, out, "--scale-index", "25"}, "--scale-index"},
        {"negative scale index", {"render", kSample, out, "--scale-index", "-1"}, "--scale-index"},
        {"scale index not a number", {"render", kSample, out, "--scale-index", "5x"}, "--scale-index"},
        {"scale index missing", {"render", kSample, out, "--scale-index"}, "--scale-index"},
        {"empty size", {"render", kSample, out, "--size", "0x10"}, "--size"},
        {"size without x", {"render", kSample, out, "--size", "640"}, "--size"},
        {"huge size", {"render", kSample, out, "--size", "100000x10"}, "--size"},
        {"latitude out of range", {"render", kSample, out, "--centre", "90,0"}, "--centre"},
        {"longitude out of range", {"render", kSample, out, "--centre", "0,-180"}, "--centre"},
        {"centre without a comma", {"render", kSample, out, "--centre", "10"}, "--centre"},
        {"centre not numbers", {"render", kSample, out, "--centre", "a,b"}, "--centre"},
        {"unknown option", {"render", kSample, out, "--colour"}, "unknown option --colour"},
        {"third file", {"render", kSample, out, "more"}, "unexpected argument more"},
        {"missing file", {"render", File("none.mrtf"), out}, "none.mrtf"},
        {"broken file", {"render", broken, out}, "broken.mrtf"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(clitest::CountLines(run.err), 1) << c.what << ": " << run.err;
        // rfind with position 0 only looks for a match at the start, so this checks that the error
        // begins with "molvar-cli: ".
        EXPECT_EQ(run.err.rfind("molvar-cli: ", 0), 0u) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << ": " << run.err;
        // out is shared by every case, so this also shows that no failing run creates the output
        // file, not even partly.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(out))) << c.what;
    }
}

TEST_F(RenderCliTest, AFailureLeavesAnEarlierPictureAlone)
{
    const std::string out = File("keep.png");
    // The first render succeeds and leaves a picture to protect.
    ASSERT_EQ(RunCli({"render", kSample, out}).status, 0);
    QFile before(QString::fromStdString(out));
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray bytes = before.readAll();
    EXPECT_EQ(RunCli({"render", File("none.mrtf"), out}).status, 1);
    QFile after(QString::fromStdString(out));
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // A failed render with the same output path must leave the earlier file byte for byte
    // unchanged.
    EXPECT_EQ(after.readAll(), bytes);
    // An output in a missing folder is reported and leaves nothing behind.
    const CliRun run = RunCli({"render", kSample, File("no/such/dir/x.png")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(clitest::CountLines(run.err), 1) << run.err;
}

TEST_F(RenderCliTest, UsageListsTheVerb)
{
    // Running the command with no arguments at all prints the usage on stderr.
    const CliRun run = RunCli({});
    EXPECT_NE(
        run.err.find("molvar-cli render FILE OUT [--scale-index I] [--size WxH] [--centre LAT,LON] [--all]"),
        std::string::npos)
        << run.err;
}

} // namespace
