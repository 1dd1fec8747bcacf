/*
 * Drives the map view widget over a document as the window system and a user would, and checks
 * what it reports and draws. The fixture builds the view over m_doc at 400 x 300, keeps the last
 * text of each status pane from PaneTextChanged in m_panes (1 longitude, 2 latitude, 3 scale) and
 * counts paints through an event filter. Tests change the stores with AddWaypoint and AddTrack and
 * the scale through m_doc.m_nScaleIndex, then read positions back with ViewToGeo and GeoToView.
 * Expected positions come from DegreesPerPixel, and printing is checked in PDF files, rasterised
 * with pdftoppm when it is installed.
 */
#include "gui_support/paint_counter.h"
#include "gui_support/pdf_page.h"
#include "mapview/map_test_support.h"
#include "ui/molvar_doc.h"
#include "ui/molvar_view.h"

#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace {

class MapViewTest : public MapTest {
  protected:
    void SetUp() override
    {
        MapTest::SetUp();
        m_view = std::make_unique<CMolvarView>(m_doc);
        m_view->resize(400, 300);
        // Only the latest text of each pane is kept; a pane never sent is absent from the map,
        // which tests check with count.
        QObject::connect(m_view.get(), &CMolvarView::PaneTextChanged,
                         [this](int pane, const QString& text) { m_panes[pane] = text; });
        // The paint counter watches the view's events, so tests can tell that a repaint happened
        // without grabbing.
        m_view->installEventFilter(&m_paints);
        m_view->show();
        // Geometry and painting only mean something once the window is really exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    }
    void TearDown() override
    {
        m_view.reset();
        MapTest::TearDown();
    }

    void MoveMouse(QPoint at)
    {
        QMouseEvent move(QEvent::MouseMove, at, m_view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(m_view.get(), &move);
    }

    // One turn of the wheel over the view, in wheel units (120 a notch; positive is forward).
    void Wheel(QPoint at, int units)
    {
        // The angle delta carries the units vertically and the pixel delta is empty, as a mouse
        // wheel sends them.
        QWheelEvent wheel(at, m_view->mapToGlobal(at), QPoint(), QPoint(0, units), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_view.get(), &wheel);
    }

    // Paints the view now, as the window system would.
    QImage Paint() { return m_view->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    CMolvarDoc m_doc;
    std::unique_ptr<CMolvarView> m_view;
    std::map<int, QString> m_panes;
    PaintCounter m_paints;
};

TEST_F(MapViewTest, HalfSizesFollowTheWindow)
{
    // Half of 400 by 300; an odd size gives a half pixel: 301 gives 150.5 and 99 gives 49.5.
    EXPECT_EQ(m_view->Geometry().halfWidth, 200.0);
    EXPECT_EQ(m_view->Geometry().halfHeight, 150.0);
    m_view->resize(301, 99);
    EXPECT_EQ(m_view->Geometry().halfWidth, 150.5);
    EXPECT_EQ(m_view->Geometry().halfHeight, 49.5);
}

TEST_F(MapViewTest, CursorReadoutAppearsOnceTheOriginIsSet)
{
    // Until something has been drawn the view has no origin, so a mouse move reports nothing.
    MoveMouse(QPoint(10, 10));
    EXPECT_TRUE(m_panes.empty()) << "no coordinates before anything was drawn";

    // AddWaypoint takes latitude, then longitude; after the first paint the waypoint sits at the
    // view's centre, 200,150, where the readout then shows it.
    AddWaypoint(g_localStore, "HOME", -33.9, 18.4);
    Paint();
    ASSERT_TRUE(m_view->Geometry().OriginIsSet());
    MoveMouse(QPoint(200, 150));
    EXPECT_EQ(m_panes[1], "18.400000E");
    EXPECT_EQ(m_panes[2], "33.900000S");
    // A mouse move sends no scale text.
    EXPECT_EQ(m_panes.count(3), 0u);

    // CentreOn takes latitude, then longitude, as the readout at the centre shows.
    m_view->CentreOn(12.25, -70.5);
    MoveMouse(QPoint(200, 150));
    EXPECT_EQ(m_panes[1], "70.500000W");
    EXPECT_EQ(m_panes[2], "12.250000N");
}

TEST_F(MapViewTest, CursorReadoutIsExactAtTheLargestScaleAndBlankBeyondTheGlobe)
{
    // Worked through: 300 pixels right of an origin at -170 gives -170 + 300 × 0.2245788 =
    // -102.626, and 150 pixels down from 40 gives 40 - 33.687 = 6.313, the first case.
    m_doc.m_nScaleIndex = 24; // 1:50000: 0.2245788 degrees per pixel
    m_view->resize(1000, 600);
    struct Case {
        const char* what;
        double originLon;
        double originLat;
        QPoint at;
        const char* lon; // empty: the pane is cleared
        const char* lat;
    };
    const Case cases[] = {
        {"300 pixels right", -170.0, 40.0, {300, 150}, "102.626354W", "6.313177N"},
        {"500 pixels right, past the old cap", -170.0, 40.0, {500, 150}, "57.710589W", "6.313177N"},
        {"900 pixels right", -170.0, 40.0, {900, 150}, "32.120939E", "6.313177N"},
        {"east of 180 degrees", 0.0, 40.0, {900, 150}, "", ""},
        {"south of the south pole", 10.0, -60.0, {100, 200}, "", ""},
        {"north of the north pole, above the window", 10.0, 80.0, {100, -50}, "", ""},
        {"west of 180 degrees, left of the window", -170.0, 40.0, {-50, 150}, "", ""},
        {"back on the globe", -170.0, 40.0, {100, 0}, "147.542118W", "40.000000N"},
    };
    for (const Case& c : cases) {
        ViewGeometry view = m_view->Geometry();
        view.originLon = c.originLon;
        view.originLat = c.originLat;
        m_view->SetGeometry(view);
        // Stale text first, so an off-globe position must clear the panes rather than leave them
        // as they were.
        m_panes[1] = m_panes[2] = QStringLiteral("stale");
        MoveMouse(c.at);
        EXPECT_EQ(m_panes[1].toStdString(), c.lon) << c.what;
        EXPECT_EQ(m_panes[2].toStdString(), c.lat) << c.what;
    }
}

TEST_F(MapViewTest, DraggingMovesTheMapWithTheMouse)
{
    // Index 15 is 1:1000 in the scale table.
    m_doc.m_nScaleIndex = 15;
    m_view->CentreOn(10.0, 10.0);
    const double lon0 = m_view->Geometry().originLon, lat0 = m_view->Geometry().originLat;
    QTest::mousePress(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(m_view->cursor().shape(), Qt::PointingHandCursor);
    MoveMouse(QPoint(150, 100));
    EXPECT_EQ(m_view->Geometry().originLon, lon0) << "the map moves only when the button is released";
    // Pressed at x 100 and released at 200: the map moves 100 pixels right, so the origin goes 100
    // pixels' worth of degrees west.
    QTest::mouseRelease(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(200, 100));
    EXPECT_NEAR(lon0 - m_view->Geometry().originLon, PixelsToDegrees(100, 15), 1e-12);
    EXPECT_EQ(m_view->Geometry().originLat, lat0);
    EXPECT_NE(m_view->cursor().shape(), Qt::PointingHandCursor) << "the cursor is given back";

    // Release points outside the window count too.
    QTest::mousePress(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // Released 100 pixels above where it was pressed, above the window's top edge.
    QTest::mouseRelease(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(10, -90));
    EXPECT_NEAR(m_view->Geometry().originLat - lat0, PixelsToDegrees(-100, 15), 1e-12);
}

TEST_F(MapViewTest, AClickWithoutMovementStillRedraws)
{
    // Exposes come to the view's window: a paint that no expose came before is the click's redraw.
    class ExposeCounter : public QObject {
      public:
        int exposes = 0;
        // Counts exposes and passes every event on.
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Expose)
                ++exposes;
            return false;
        }
    } exposeCounter;
    ASSERT_NE(m_view->windowHandle(), nullptr);
    m_view->windowHandle()->installEventFilter(&exposeCounter);
    // Centring repaints too: that paint is over before counting starts.
    m_view->CentreOn(1.0, 1.0);
    QTest::qWait(50);
    const int before = m_paints.paints;
    const int exposesBefore = exposeCounter.exposes;
    const double lon0 = m_view->Geometry().originLon;
    QTest::mouseClick(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 60));
    // QTRY_VERIFY would report to QTest, not to this test.
    for (int waited = 0; waited < 2000 && m_paints.paints == before; waited += 10)
        QTest::qWait(10);
    // Up to two seconds for a paint; one that came with no expose was asked for by the view.
    EXPECT_GT(m_paints.paints, before);
    EXPECT_EQ(exposeCounter.exposes, exposesBefore);
    // A click that doesn't move leaves the map where it was.
    EXPECT_EQ(m_view->Geometry().originLon, lon0);
}

TEST_F(MapViewTest, ZoomRewritesTheScaleAndKeepsTheCentre)
{
    m_view->CentreOn(10.0, 20.0);
    struct Step {
        // Each step calls the command through a member pointer and names the index and scale text
        // expected after it.
        void (CMolvarView::*command)();
        int index;
        const char* text;
    };
    const Step steps[] = {
        {&CMolvarView::OnZoomIn, 0, "1:1"}, // at 1:1 already: still rewritten
        {&CMolvarView::OnZoomOut, 1, "1:2"},
        {&CMolvarView::OnZoomOut, 2, "1:5"},
        {&CMolvarView::OnZoomIn, 1, "1:2"},
    };
    for (const Step& s : steps) {
        // Erased first, so each command must send the scale text again.
        m_panes.erase(3);
        (m_view.get()->*s.command)();
        EXPECT_EQ(m_doc.m_nScaleIndex, s.index);
        EXPECT_EQ(m_panes[3], s.text);
        double lon = 0, lat = 0;
        // The view's centre, 200,150, stays at latitude 10 and longitude 20 through every zoom.
        ViewToGeo(m_view->Geometry(), 200, 150, &lon, &lat);
        EXPECT_NEAR(lon, 20.0, 1e-9);
        EXPECT_NEAR(lat, 10.0, 1e-9);
    }
    // 24 is the last index: zooming out there keeps it and still sends its text.
    m_doc.m_nScaleIndex = 24;
    m_view->OnZoomOut();
    EXPECT_EQ(m_doc.m_nScaleIndex, 24);
    EXPECT_EQ(m_panes[3], "1:50000");
}

// Degrees a pixel spans at 1:denominator: half a metre for each unit of the denominator, over the
// metres in a degree along the equator (2 pi 6378137 / 360).
double DegreesPerPixel(int denominator)
{
    // For 1:1000: 500 / 111319.49 ≈ 0.0044916 degrees a pixel.
    return denominator * 0.5 / (2.0 * M_PI * 6378137.0 / 360.0);
}

QString LonText(double lon)
{
    // The six-decimal text with a hemisphere letter that the readout panes use.
    return lon >= 0 ? QString::asprintf("%.6fE", lon) : QString::asprintf("%.6fW", -lon);
}

QString LatText(double lat)
{
    return lat >= 0 ? QString::asprintf("%.6fN", lat) : QString::asprintf("%.6fS", -lat);
}

TEST_F(MapViewTest, TheWheelZoomsAboutTheCursor)
{
    struct Case {
        QPoint at;
        int index; // the scale in force before the notch
        int denominator;
        int units; // positive: forward
        int indexAfter;
        int denominatorAfter;
    };
    // Each notch of 120 moves one index, forward zooming in and backward out; 240 moves two, from
    // 6 to 4.
    const Case cases[] = {
        {{50, 40}, 15, 1000, 120, 14, 750},
        {{350, 260}, 15, 1000, -120, 16, 1500},
        {{200, 150}, 10, 250, 120, 9, 200},
        {{0, 0}, 20, 10000, -120, 21, 15000},
        {{399, 299}, 1, 2, 120, 0, 1},
        {{13, 287}, 23, 25000, -120, 24, 50000},
        {{120, 80}, 6, 50, 240, 4, 20}, // two notches at once
        // At the ends of the table nothing moves.
        {{70, 90}, 0, 1, 120, 0, 1},
        {{330, 30}, 24, 50000, -120, 24, 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "at " << c.at.x() << "," << c.at.y() << " 1:" << c.denominator << " " << c.units);
        m_doc.m_nScaleIndex = c.index;
        m_view->CentreOn(10.0, 20.0);
        const ViewGeometry before = m_view->Geometry();
        // The position under the cursor, from the centre of the 400 x 300 view.
        const double lon = 20.0 + (c.at.x() - 200) * DegreesPerPixel(c.denominator);
        const double lat = 10.0 - (c.at.y() - 150) * DegreesPerPixel(c.denominator);
        m_panes.clear();
        Wheel(c.at, c.units);
        EXPECT_EQ(m_doc.m_nScaleIndex, c.indexAfter);
        EXPECT_EQ(m_panes[3], QString::asprintf("1:%d", c.denominatorAfter));
        // The readout shows the position under the cursor as the notch is taken.
        EXPECT_EQ(m_panes[1], LonText(lon));
        EXPECT_EQ(m_panes[2], LatText(lat));
        double lonAfter = 0, latAfter = 0;
        ViewToGeo(m_view->Geometry(), c.at.x(), c.at.y(), &lonAfter, &latAfter);
        EXPECT_NEAR(lonAfter, lon, 1e-9);
        EXPECT_NEAR(latAfter, lat, 1e-9);
        // The whole map is placed about that point: the top-left pixel is where the new scale puts it.
        EXPECT_NEAR(m_view->Geometry().originLon, lon - c.at.x() * DegreesPerPixel(c.denominatorAfter), 1e-9);
        EXPECT_NEAR(m_view->Geometry().originLat, lat + c.at.y() * DegreesPerPixel(c.denominatorAfter), 1e-9);
        // At the ends of the table the origin stays exactly as it was, not just close to it.
        if (c.index == c.indexAfter) {
            EXPECT_EQ(m_view->Geometry().originLon, before.originLon);
            EXPECT_EQ(m_view->Geometry().originLat, before.originLat);
        }
    }
}

TEST_F(MapViewTest, TouchpadWheelUnitsAddUpToNotches)
{
    AddWaypoint(g_localStore, "PAD", 10.0, 20.0);
    m_doc.m_nScaleIndex = 15;
    m_view->CentreOn(10.0, 20.0);
    const QImage untouched = Paint();
    // Less than a notch either way moves nothing, not a pixel.
    Wheel(QPoint(100, 100), 30);
    Wheel(QPoint(100, 100), 30);
    EXPECT_EQ(m_doc.m_nScaleIndex, 15);
    Wheel(QPoint(100, 100), -60); // the other way: starts again
    EXPECT_EQ(m_doc.m_nScaleIndex, 15);
    // Below a notch the picture stays the same pixel for pixel.
    EXPECT_TRUE(Paint() == untouched);

    struct Step {
        int units;
        int index;
    };
    // Traced: three 30s make 90 and the fourth 120, a notch in to 14; 30, 30 and 90 make 150, one
    // notch to 13 with 30 left; -60 turns round and drops those 30, so the second -60 reaches -120
    // and zooms out to 14.
    const Step steps[] = {{30, 15}, {30, 15}, {30, 15}, {30, 14}, {30, 14}, {90, 13}, {-60, 13}, {-60, 14}};
    for (const Step& s : steps) {
        Wheel(QPoint(100, 100), s.units);
        EXPECT_EQ(m_doc.m_nScaleIndex, s.index) << s.units;
    }
}

TEST_F(MapViewTest, KeysOnTheMapPanAndZoom)
{
    AddWaypoint(g_localStore, "KEYS", 10.0, 20.0);
    m_doc.m_nScaleIndex = 15;
    m_view->CentreOn(10.0, 20.0);
    const QImage untouched = Paint();
    // The window must be active for key events to reach its focus widget.
    m_view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_view.get()));
    // Alone in its window the view takes the focus with it; in the main window nothing gives it.
    m_view->clearFocus();
    ASSERT_FALSE(m_view->hasFocus());
    QTest::mouseClick(m_view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    ASSERT_TRUE(m_view->hasFocus()) << "a click gives the map the keys";
    // Keys go to whichever widget has the focus, as the application would route them.
    const auto Press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };

    // A quarter of the 400 x 300 view: 100 and 75 pixels.
    const double step = DegreesPerPixel(1000);
    struct Move {
        Qt::Key key;
        double dLon; // of the centre
        double dLat;
    };
    const Move moves[] = {
        {Qt::Key_Left, -100 * step, 0},
        {Qt::Key_Right, 100 * step, 0},
        {Qt::Key_Up, 0, 75 * step},
        {Qt::Key_Down, 0, -75 * step},
    };
    for (const Move& m : moves) {
        // Each arrow starts again from the same centre, so the moves don't add up.
        m_view->CentreOn(10.0, 20.0);
        Press(m.key);
        double lon = 0, lat = 0;
        ViewToGeo(m_view->Geometry(), 200, 150, &lon, &lat);
        EXPECT_NEAR(lon, 20.0 + m.dLon, 1e-9) << m.key;
        EXPECT_NEAR(lat, 10.0 + m.dLat, 1e-9) << m.key;
        EXPECT_EQ(m_doc.m_nScaleIndex, 15);
    }

    struct Zoom {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int index;
        const char* text;
    };
    // Shift+Plus, as the main keyboard gives it, and keypad Plus zoom in; Minus and keypad Minus
    // zoom out; Ctrl+Minus is left alone and sends no scale text.
    const Zoom zooms[] = {
        {Qt::Key_Plus, Qt::ShiftModifier, 14, "1:750"},     {Qt::Key_Plus, Qt::KeypadModifier, 13, "1:500"},
        {Qt::Key_Minus, Qt::NoModifier, 14, "1:750"},       {Qt::Key_Minus, Qt::KeypadModifier, 15, "1:1000"},
        {Qt::Key_Minus, Qt::ControlModifier, 15, "1:1000"}, // not the map's
    };
    m_view->CentreOn(10.0, 20.0);
    for (const Zoom& z : zooms) {
        m_panes.erase(3);
        Press(z.key, z.modifiers);
        EXPECT_EQ(m_doc.m_nScaleIndex, z.index) << z.text;
        if (z.modifiers != Qt::ControlModifier) {
            EXPECT_EQ(m_panes[3], z.text);
        } else {
            EXPECT_EQ(m_panes.count(3), 0u);
        }
        // Key zooms keep the centre, as the zoom commands do.
        double lon = 0, lat = 0;
        ViewToGeo(m_view->Geometry(), 200, 150, &lon, &lat);
        EXPECT_NEAR(lon, 20.0, 1e-9) << z.text;
        EXPECT_NEAR(lat, 10.0, 1e-9) << z.text;
    }

    // Keys the map does not use change nothing, and focus from a click draws no frame.
    m_view->CentreOn(10.0, 20.0);
    Press(Qt::Key_A);
    Press(Qt::Key_Left, Qt::ShiftModifier);
    ASSERT_TRUE(m_view->hasFocus());
    // An unchanged picture means neither key moved the map and the click's focus drew no frame.
    EXPECT_TRUE(Paint() == untouched);
    // Focus from the keyboard does.
    m_view->clearFocus();
    // Shortcut focus counts as focus from the keyboard.
    m_view->setFocus(Qt::ShortcutFocusReason);
    EXPECT_FALSE(Paint() == untouched);
}

TEST_F(MapViewTest, ThePictureIsTheDrawPass)
{
    m_doc.m_nScaleIndex = 15;
    AddTrack(g_handsetStore, "T", {{5.0, 5.0}, {5.0, 5.1}});
    const QImage image = Paint();
    ASSERT_EQ(image.size(), QSize(400, 300));
    // The pale blue 0xFFDDDDFF is the background square; at 40,20 the picture is black.
    EXPECT_EQ(image.pixel(20, 20), 0xFFDDDDFF);
    EXPECT_EQ(image.pixel(40, 20), 0xFF000000);
    int x = 0, y = 0;
    ViewGeometry view = m_view->Geometry();
    GeoToView(view, 5.0, 5.05, &x, &y);
    // The middle of the handset track, from latitude 5.0 to 5.1, is blue.
    EXPECT_EQ(image.pixel(x, y), 0xFF0000FF);
}

TEST_F(MapViewTest, BeyondTheSquareTheWindowBackgroundShows)
{
    m_doc.m_nScaleIndex = 15;
    AddWaypoint(g_localStore, "EDGE", 5.0, 5.0);
    // Larger than the map square both ways, so the window background shows past it.
    m_view->resize(2300, 2100);
    m_view->CentreOn(5.0, 5.0);
    const QImage image = Paint();
    ASSERT_EQ(image.size(), QSize(2300, 2100));
    const QRgb window = m_view->palette().color(QPalette::Window).rgb();
    // The window colour must differ from the square's for the checks to tell the two apart.
    ASSERT_NE(window, 0xFFDDDDFFu);
    for (QPoint at : {QPoint(2100, 50), QPoint(50, 2050), QPoint(2100, 2050), QPoint(2000, 0),
                      QPoint(0, 2000), QPoint(2299, 2099)})
        EXPECT_EQ(image.pixel(at), window) << at.x() << "," << at.y();

    // The square itself is the draw pass alone, pixel for pixel.
    QImage pass(image.size(), QImage::Format_RGB32);
    // Green shows through anywhere the draw pass leaves unpainted.
    pass.fill(Qt::green);
    {
        QPainter painter(&pass);
        MapDrawOptions options;
        options.view = m_view->Geometry();
        // The same geometry the view used, drawn straight onto the image.
        CMapPainter().Draw(painter, options, pass.rect());
    }
    const QRect square(0, 0, MAP_GRID_SIZE, MAP_GRID_SIZE);
    EXPECT_EQ(image.pixel(20, 20), 0xFFDDDDFFu);
    EXPECT_TRUE(image.copy(square) == pass.copy(square));
}

TEST_F(MapViewTest, PrintingDrawsPaperPensWithoutTheGrid)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    m_doc.m_nScaleIndex = 15;
    AddTrack(g_localStore, "T", {{5.0, 5.0}, {5.0, 5.3}, {4.8, 5.3}});
    AddWaypoint(g_localStore, "PAPER", 4.9, 5.1);
    Paint();
    const QString pdf = dir.filePath(QStringLiteral("map.pdf"));
    {
        QPdfWriter writer(pdf);
        m_view->PrintTo(writer);
    }
    EXPECT_EQ(m_view->Geometry().unitsPerPixel, 1) << "paper units stay with the printed pass";
    Paint();

    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    // Page objects are counted by whatever follows /Type /Page, so /Type /Pages is not counted.
    EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "), 1)
        << "one page";

    if (!pdftest::HavePdftoppm())
        GTEST_SKIP() << "pdftoppm is not installed";
    QImage page;
    ASSERT_NO_FATAL_FAILURE(pdftest::RasterisePdf(pdf, dir.path(), &page));
    int paleBlue = 0, black = 0, red = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            // The exact screen background colour must not appear on paper.
            paleBlue += c == QColor(221, 221, 255);
            black += c.red() < 60 && c.green() < 60 && c.blue() < 60;
            red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    EXPECT_EQ(paleBlue, 0) << "no background square on paper";
    // A 2-point black line along the 67-point and 44-point legs of the track, and the label.
    EXPECT_GT(black, 150);
    EXPECT_GT(red, 10);
}

TEST_F(MapViewTest, ThePrintedPageShowsTheWholeViewScaledToThePage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Wider than a page holds at one pixel to the point.
    m_view->resize(1200, 400);
    m_doc.m_nScaleIndex = 15;
    m_view->CentreOn(0.0, 0.0);
    // Two circles near the left and the right edge of the view.
    const int viewX[2] = {30, 1170};
    for (int x : viewX) {
        double lon = 0, lat = 0;
        ViewToGeo(m_view->Geometry(), x, 200, &lon, &lat);
        // ViewToGeo gives longitude, then latitude; AddWaypoint takes latitude first, so the order
        // flips.
        AddWaypoint(g_localStore, "", lat, lon);
    }
    const QString pdf = dir.filePath(QStringLiteral("wide.pdf"));
    double pageWidth = 0; // the paintable width in points
    {
        QPdfWriter writer(pdf);
        m_view->PrintTo(writer);
        // Device units times 72 over the resolution give points.
        pageWidth = writer.width() * 72.0 / writer.resolution();
    }
    if (!pdftest::HavePdftoppm())
        GTEST_SKIP() << "pdftoppm is not installed";
    QImage page;
    ASSERT_NO_FATAL_FAILURE(pdftest::RasterisePdf(pdf, dir.path(), &page));
    // Columns holding red, at 72 dpi one pixel to the point; the thin outline comes out blended.
    std::vector<int> columns;
    for (int x = 0; x < page.width(); ++x)
        for (int y = 0; y < page.height(); ++y) {
            const QColor c = page.pixelColor(x, y);
            // Red above 200 with green equal to blue also catches the pale pinks a blended outline
            // leaves.
            if (c.red() > 200 && c.green() < 200 && c.green() == c.blue()) {
                columns.push_back(x);
                break;
            }
        }
    ASSERT_FALSE(columns.empty());
    // The page is scaled to its width: 1140 view pixels between the centres become 1140/1200 of it.
    const double margin = (page.width() - pageWidth) / 2;
    EXPECT_GT(columns.back(), margin + pageWidth * 0.9) << "the view's right edge is on the page";
    EXPECT_LT(columns.front(), margin + pageWidth * 0.1);
    const double between = (columns.back() + columns.front()) / 2.0 - margin;
    // The outermost red columns are the outer edges of the two circles, so their distance is the
    // 1140 pixels scaled plus about one circle's 6 points.
    EXPECT_NEAR(columns.back() - columns.front(), 1140.0 / 1200.0 * pageWidth + 6, 4.0);
    EXPECT_NEAR(between, pageWidth / 2, 4.0) << "the area is centred";
    // The circles keep their size in points: radius 3, so about 6 to 7 points across.
    int rightCircle = 0;
    // Columns within 20 of the right edge belong to the right circle: 5 to 9 of them.
    for (int x : columns)
        rightCircle += x > columns.back() - 20;
    EXPECT_GE(rightCircle, 5);
    EXPECT_LE(rightCircle, 9);
}

TEST_F(MapViewTest, PrintCommandPrintsOnePageAfterTheDialog)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    AddWaypoint(g_localStore, "P", 1.0, 1.0);
    const QString pdf = dir.filePath(QStringLiteral("printed.pdf"));
    // Printing goes to a PDF file, not to a real printer.
    m_view->Printer().setOutputFormat(QPrinter::PdfFormat);
    m_view->Printer().setOutputFileName(pdf);
    bool sawDialog = false;
    // A zero-delay timer fires inside the dialog's modal loop, where the dialog is the active
    // modal widget.
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            sawDialog = true;
            dialog->accept();
        }
    });
    m_view->OnPrint();
    EXPECT_TRUE(sawDialog);
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("%PDF"));
}

TEST_F(MapViewTest, CancellingThePrintDialogPrintsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pdf = dir.filePath(QStringLiteral("cancelled.pdf"));
    m_view->Printer().setOutputFormat(QPrinter::PdfFormat);
    m_view->Printer().setOutputFileName(pdf);
    // Rejecting must end the print with no file written.
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    m_view->OnPrint();
    EXPECT_FALSE(QFile::exists(pdf));
}

TEST_F(MapViewTest, PrintPreviewKeepsTheNumberOfPagesShown)
{
    // Two pages shown at once is stored as 2, and the preview must open in facing-pages view.
    QSettings(QStringLiteral("Tarnwick"), QStringLiteral("molvar")).setValue("Settings/PreviewPages", 2);
    QPrintPreviewWidget::ViewMode seen = QPrintPreviewWidget::AllPagesView;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        if (auto* preview = dialog->findChild<QPrintPreviewWidget*>()) {
            seen = preview->viewMode();
            // Switching to one page before closing must store 1.
            preview->setViewMode(QPrintPreviewWidget::SinglePageView);
        }
        // Closing ends the modal loop that OnPrintPreview runs.
        dialog->close();
    });
    m_view->OnPrintPreview();
    EXPECT_EQ(seen, QPrintPreviewWidget::FacingPagesView);
    EXPECT_EQ(QSettings(QStringLiteral("Tarnwick"), QStringLiteral("molvar"))
                  .value("Settings/PreviewPages")
                  .toInt(),
              1);
}

} // namespace
