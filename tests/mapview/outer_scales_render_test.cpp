// Items across a continent at the outermost scales, drawn by molvar-cli render: each lands where the
// projection puts it, worked out here from the scale table's entries and the length of a degree.
#include "app/datafile.h"
#include "e2e/cli_runner.h"
#include "map_test_support.h"

#include <QImage>
#include <QTemporaryDir>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using clitest::CliRun;
using clitest::RunCli;

// Metres in a degree along the equator of the WGS 84 sphere: 2 pi 6378137 / 360.
constexpr double kMetresPerDegree = 111319.490793273573;
constexpr QRgb kRed = 0xFFFF0000;

// One pixel spans S * 0.5 metres at scale 1:S.
double PixelsPerDegree(int denominator)
{
    return kMetresPerDegree / (denominator * 0.5);
}

struct LatLon {
    double lat;
    double lon;
};

// Nameless waypoints (no labels to cover circles) over Europe, 36..70 N and 10 W..40 E, after first.
std::vector<LatLon> Europe(std::optional<LatLon> first)
{
    std::vector<LatLon> points;
    if (first)
        points.push_back(*first);
    for (double lat = 36.0; lat <= 70.0; lat += 2.0)
        for (double lon = -10.0; lon <= 40.0; lon += 2.5)
            points.push_back({lat, lon});
    return points;
}

class OuterScalesRenderTest : public MapTest {
  protected:
    void SetUp() override
    {
        MapTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
    }
    std::string File(const char* name) const { return m_dir.filePath(name).toStdString(); }
    QTemporaryDir m_dir;
};

TEST_F(OuterScalesRenderTest, EveryItemLandsWhereTheScaleTablePutsIt)
{
    struct Case {
        const char* what;
        int denominator; // the table's entry at index
        int index;
        int width;
        int height;
        std::optional<LatLon> centre; // --centre, else the first item drawn chooses
        std::optional<LatLon> first;  // drawn before the others
    };
    const Case cases[] = {
        {"1:50000, 800x600, centred on 46 N 20 E", 50000, 24, 800, 600, LatLon{46, 20}, std::nullopt},
        {"1:50000, 1280x1000: half the width is over 90 degrees", 50000, 24, 1280, 1000, LatLon{46, 20},
         std::nullopt},
        {"1:25000, 1000x800, first item drawn at 66.5 N", 25000, 23, 1000, 800, std::nullopt,
         LatLon{66.5, 25}},
        {"1:25000, 800x600, centred on 46 N 20 E (top edge below the pole)", 25000, 23, 800, 600,
         LatLon{46, 20}, std::nullopt},
        {"1:20000, 1000x800, centred on 46 N 20 E", 20000, 22, 1000, 800, LatLon{46, 20}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearAllStores();
        const std::vector<LatLon> points = Europe(c.first);
        for (const LatLon& p : points)
            AddWaypoint(g_localStore, "", p.lat, p.lon);
        const std::string data = File("europe.mrtf");
        std::string error;
        ASSERT_TRUE(SaveDataFile(data, error)) << error;

        const std::string out = File("europe.png");
        std::vector<std::string> args = {"render",
                                         data,
                                         out,
                                         "--all",
                                         "--scale-index",
                                         std::to_string(c.index),
                                         "--size",
                                         std::to_string(c.width) + "x" + std::to_string(c.height)};
        if (c.centre) {
            args.push_back("--centre");
            args.push_back(std::to_string(c.centre->lat) + "," + std::to_string(c.centre->lon));
        }
        const CliRun run = RunCli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const QImage image = QImage(QString::fromStdString(out)).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(c.width, c.height));

        // The position at the centre, or the first item drawn, goes half the view (at most 90 degrees)
        // right of the left edge and half the view down from the top edge, which stops at the pole.
        const double perDegree = PixelsPerDegree(c.denominator);
        const LatLon anchor = c.centre ? *c.centre : points.front();
        const double westEdge = anchor.lon - std::min(90.0, c.width * 0.5 / perDegree);
        const double topEdge = std::min(90.0, anchor.lat + std::min(90.0, c.height * 0.5 / perDegree));
        std::vector<QPoint> expected;
        for (const LatLon& p : points)
            expected.emplace_back(static_cast<int>((p.lon - westEdge) * perDegree),
                                  static_cast<int>((topEdge - p.lat) * perDegree));

        // Each circle (radius 3) within a pixel of its place...
        const QRect inner = image.rect().adjusted(5, 5, -5, -5);
        int checked = 0;
        for (const QPoint& at : expected) {
            if (!inner.contains(at))
                continue;
            ++checked;
            bool red = false;
            for (int y = at.y() - 4; y <= at.y() + 3 && !red; ++y)
                for (int x = at.x() - 4; x <= at.x() + 3 && !red; ++x)
                    red = image.pixel(x, y) == kRed;
            EXPECT_TRUE(red) << "no circle near (" << at.x() << ", " << at.y() << ")";
        }
        EXPECT_GT(checked, 100) << "most of the items show";
        // ...and nothing red anywhere else.
        int stray = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != kRed)
                    continue;
                bool near = false;
                for (const QPoint& at : expected)
                    near = near || (std::abs(at.x() - x) <= 4 && std::abs(at.y() - y) <= 4);
                stray += !near;
            }
        EXPECT_EQ(stray, 0);
    }
}

} // namespace
