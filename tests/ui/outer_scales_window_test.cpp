// The window at the outermost scales: "Показать всё", Ctrl+U and Ctrl+I over items across a continent,
// and the position readout after a drag. Expected places come from the scale table's entries and the
// length of a degree, not from the map's own functions.
#include "mapview/map_test_support.h"
#include "ui/molvar_view.h"
#include "ui_support.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <cmath>
#include <vector>

namespace {

using uitest::ShownFrameTest;

// Metres in a degree along the equator of the WGS 84 sphere: 2 pi 6378137 / 360.
constexpr double kMetresPerDegree = 111319.490793273573;
constexpr QRgb kRed = 0xFFFF0000;

struct LatLon {
    double lat;
    double lon;
};

class OuterScalesWindowTest : public ShownFrameTest {
  protected:
    void SetUp() override
    {
        ShownFrameTest::SetUp();
        // Nameless waypoints over Europe, 36..70 N and 10 W..40 E: no labels to cover the circles.
        for (double lat = 36.0; lat <= 70.0; lat += 2.0)
            for (double lon = -10.0; lon <= 40.0; lon += 2.5) {
                AddWaypoint(g_localStore, "", lat, lon);
                points.push_back({lat, lon});
            }
    }

    CMolvarView* View() const { return frame->View(); }

    void MoveMouse(QPoint at)
    {
        QMouseEvent move(QEvent::MouseMove, at, View()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(View(), &move);
    }

    // The status bar's longitude and latitude as numbers, east and north positive.
    LatLon Readout() const
    {
        const QString lon = frame->PaneText(1);
        const QString lat = frame->PaneText(2);
        EXPECT_FALSE(lon.isEmpty());
        EXPECT_FALSE(lat.isEmpty());
        return {lat.chopped(1).toDouble() * (lat.endsWith('S') ? -1 : 1),
                lon.chopped(1).toDouble() * (lon.endsWith('W') ? -1 : 1)};
    }

    LatLon ReadoutAt(QPoint at)
    {
        MoveMouse(at);
        return Readout();
    }

    QPoint Centre() const { return QPoint(View()->width() / 2, View()->height() / 2); }

    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ControlModifier)
    {
        QTest::keyClick(frame.get(), key, modifiers);
    }

    std::vector<LatLon> points;
};

TEST_F(OuterScalesWindowTest, ShowAllThenOutToTheEndAndBackInKeepsThePlace)
{
    Key(Qt::Key_0); // "Показать всё"
    const int fitted = TheDocument().m_nScaleIndex;
    ASSERT_LT(fitted, 24);
    const LatLon before = ReadoutAt(Centre());

    // The middle of the items stays at the centre's longitude; the view's top edge stops at the pole.
    const double centreLon = 15.0, centreLat = 53.0;
    for (int index = fitted + 1; index < SCALE_COUNT; ++index) {
        Key(Qt::Key_U);
        ASSERT_EQ(TheDocument().m_nScaleIndex, index);
        if (index < 23)
            continue;
        SCOPED_TRACE(frame->PaneText(3).toStdString());
        const QImage image = View()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const double perDegree = kMetresPerDegree / (ScaleDenominator(index) * 0.5);
        const double westEdge = centreLon - View()->width() * 0.5 / perDegree;
        const double topEdge = std::min(90.0, centreLat + View()->height() * 0.5 / perDegree);
        int checked = 0, found = 0;
        for (const LatLon& p : points) {
            const QPoint at(static_cast<int>((p.lon - westEdge) * perDegree),
                            static_cast<int>((topEdge - p.lat) * perDegree));
            if (!image.rect().adjusted(5, 5, -5, -5).contains(at))
                continue;
            ++checked;
            bool red = false;
            for (int y = at.y() - 4; y <= at.y() + 3 && !red; ++y)
                for (int x = at.x() - 4; x <= at.x() + 3 && !red; ++x)
                    red = image.pixel(x, y) == kRed;
            found += red;
        }
        EXPECT_GT(checked, 100);
        EXPECT_EQ(found, checked) << "circles at their places";
    }
    EXPECT_EQ(frame->PaneText(3), QStringLiteral("1:50000"));

    for (int index = SCALE_COUNT - 2; index >= fitted; --index)
        Key(Qt::Key_I);
    ASSERT_EQ(TheDocument().m_nScaleIndex, fitted);
    const LatLon after = ReadoutAt(Centre());
    EXPECT_NEAR(after.lat, before.lat, 2e-6);
    EXPECT_NEAR(after.lon, before.lon, 2e-6);
}

TEST_F(OuterScalesWindowTest, TheReadoutShowsTheNewPositionWhenADragEnds)
{
    Key(Qt::Key_0);
    for (int scale : {0, 1}) {
        SCOPED_TRACE(scale == 0 ? "as fitted" : "at 1:50000, top edge at the pole");
        if (scale == 1)
            for (int i = TheDocument().m_nScaleIndex; i < SCALE_COUNT - 1; ++i)
                Key(Qt::Key_U);
        const QPoint press = Centre();
        const QPoint release = press + QPoint(120, -60);
        const LatLon grabbed = ReadoutAt(press);
        const LatLon underRelease = ReadoutAt(release);
        QTest::mousePress(View(), Qt::LeftButton, Qt::NoModifier, press);
        MoveMouse(release);
        QTest::mouseRelease(View(), Qt::LeftButton, Qt::NoModifier, release);
        // The map follows the mouse: what was under the press point is under the release point now,
        // and the status bar says so without waiting for the mouse to move again.
        const LatLon shown = Readout();
        EXPECT_NEAR(shown.lon, grabbed.lon, 2e-6);
        EXPECT_NEAR(shown.lat, grabbed.lat, 2e-6);
        EXPECT_GT(std::fabs(shown.lon - underRelease.lon), 1e-3);
    }
}

} // namespace
