// Simplifying a PC track from the window: the dialog with its figures and preview, the question of a GPX
// import with long tracks, and the upload that offers a copy simplified to fit a handset.
#include "panes_support.h"

#include "gui_support/drop_files.h"
#include "gui_support/pdf_page.h"
#include "ui/molvar_view.h"
#include "ui/simplify_dlg.h"

#include <GeographicLib/Geodesic.hpp>
#include <GeographicLib/GeodesicLine.hpp>

#include <QFile>
#include <QLabel>
#include <QPaintEvent>
#include <QPdfWriter>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace panestest;

namespace {

// The exact colour counted in grabbed images to detect the dashed preview. Only pixels equal to it
// count, so blended edge pixels of another shade add nothing, and grabs are converted to RGB32
// before counting.
const QColor kPreviewColour(0xD0, 0x00, 0x90);

// ---- an independent measure of the deviation -----------------------------------------------------------

const GeographicLib::Geodesic& Wgs84()
{
    // GeographicLib's shared WGS84 ellipsoid. Every measure in this file goes through it, so
    // distances here are ellipsoidal geodesics computed apart from the code under test.
    return GeographicLib::Geodesic::WGS84();
}

// Geodesic distance in metres between two points given in degrees. Inverse writes only the length
// into s, and no azimuths are asked for.
double Distance(double lat1, double lon1, double lat2, double lon2)
{
    double s = 0;
    Wgs84().Inverse(lat1, lon1, lat2, lon2, s);
    return s;
}

// The least distance from p to the geodesic a-b, by golden-section search along the geodesic: slow, and
// sharing nothing with the code under test.
double SegmentDistance(const TrackPoint& p, const TrackPoint& a, const TrackPoint& b)
{
    // Inverse gives the length of a-b and the azimuth at a. The line is then started at a along
    // azi1, so line.Position(s) walks from a at s = 0 to b at s = length.
    double length = 0, azi1 = 0, azi2 = 0;
    Wgs84().Inverse(a.latitude, a.longitude, b.latitude, b.longitude, length, azi1, azi2);
    const GeographicLib::GeodesicLine line = Wgs84().Line(a.latitude, a.longitude, azi1);
    const auto at = [&](double s) {
        double lat = 0, lon = 0;
        line.Position(s, lat, lon);
        return Distance(p.latitude, p.longitude, lat, lon);
    };
    double lo = 0, hi = length;
    // g is the inverse golden ratio, about 0.618. With lo = 0 and hi = 100 the probes are m1 =
    // 38.2 and m2 = 61.8; if m1 is nearer to p, the bracket becomes [0, 61.8]. The loop ends after
    // 200 steps or once the bracket is under 1e-7 m.
    const double g = (std::sqrt(5.0) - 1) / 2;
    for (int i = 0; i < 200 && hi - lo > 1e-7; ++i) {
        const double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
        // Both probes are solved afresh on each step, two geodesic solves per step, which is what
        // makes the search slow. It finds the minimum when the distance along the line falls and
        // then rises; the ends are checked separately below.
        if (at(m1) < at(m2))
            hi = m2;
        else
            lo = m1;
    }
    // The ends take part in the minimum as well. A point whose closest approach lies beyond a or b
    // therefore measures to the nearer end, and the search's leftover tolerance cannot push the
    // result above those two distances.
    return std::min({at((lo + hi) / 2), Distance(p.latitude, p.longitude, a.latitude, a.longitude),
                     Distance(p.latitude, p.longitude, b.latitude, b.longitude)});
}

// Every dropped point against the kept segment that spans it.
double BruteMaxDeviation(const TrackPoint* points, const std::vector<int>& kept)
{
    // For each pair of consecutive kept indices, every original index strictly between them counts
    // as dropped and is measured against that pair's segment. With kept {0, 5, 9}, points 1 to 4
    // go against 0-5 and points 6 to 8 against 5-9. The result is 0 when nothing lies between kept
    // indices.
    double worst = 0;
    for (size_t k = 0; k + 1 < kept.size(); ++k)
        for (int i = kept[k] + 1; i < kept[k + 1]; ++i)
            worst = std::max(worst, SegmentDistance(points[i], points[kept[k]], points[kept[k + 1]]));
    return worst;
}

// Where each of shown lies in original (points are kept in order and unchanged); fails on a point
// that is not there.
std::vector<int> KeptIndices(const TrackPoint* original, int count, const std::vector<TrackPoint>& shown)
{
    // original is scanned once, and from moves past each match. Matching needs exact equality of
    // latitude and longitude, so shown points must carry the very same doubles; where a file or
    // the wire changed the digits, callers round the original first. A repeated coordinate matches
    // its earliest unused occurrence.
    std::vector<int> kept;
    int from = 0;
    for (const TrackPoint& p : shown) {
        while (from < count &&
               !(original[from].latitude == p.latitude && original[from].longitude == p.longitude))
            ++from;
        // Running off the end means a shown point is absent or out of order. A non-fatal failure
        // is recorded and the partial list is returned, so the caller's size checks fail too.
        if (from == count) {
            ADD_FAILURE() << "a point that the track does not hold";
            return kept;
        }
        kept.push_back(from++);
    }
    return kept;
}

// A wiggling walk north: deviations of every size up to about 150 m.
void FillWiggle(Track& t, int points)
{
    // Latitude climbs 0.0005° per point, about 55 m. Longitude adds two sines of different period
    // and amplitude, so chords between any kept points miss dropped points by many different
    // amounts. Speeds cycle through 0 to 6 so that the recomputed maxSpeed can be checked.
    t.pointCount = points;
    for (int k = 0; k < points; ++k) {
        t.points[k].latitude = 55 + k * 0.0005;
        t.points[k].longitude = 37 + 0.002 * std::sin(k * 0.37) + 0.0007 * std::sin(k * 1.9);
        t.points[k].speed = k % 7;
        t.points[k].received = 1;
    }
    t.visible = 1;
}

// A full scan comparing each pixel's QColor with colour, so its cost grows with the size of the
// grabbed view.
int CountColour(const QImage& image, const QColor& colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour;
    return n;
}

// The metres a label shows after "отклонение".
double ShownMetres(const QString& text)
{
    // Captures the first number with exactly one decimal digit that is followed by " м", with any
    // non-digits allowed after the word. For example, "наибольшее отклонение 3.4 м" gives 3.4.
    // With no match it records a failure and returns -1, so a following near-comparison fails as
    // well.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("отклонение[^0-9]*([0-9]+\\.[0-9]) м")).match(text);
    EXPECT_TRUE(m.hasMatch()) << text.toStdString();
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// Collects the areas the view repaints.
class PaintAreas : public QObject {
  public:
    // The union of every paint region seen since the test last reset it.
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        // Returning false lets the view still receive and paint each event; the filter only
        // watches.
        return false;
    }
};

// Adds a choice sink for questions with several buttons, and a temporary directory to hold the GPX
// files written by the import tests.
class SimplifyTest : public HandsetPaneTest {
  protected:
    void SetUp() override
    {
        HandsetPaneTest::SetUp();
        // WriteGpx writes into this directory, so the test stops here if it could not be made.
        ASSERT_TRUE(m_dir.isValid());
        // Each question's text is appended, but m_buttons keeps only the latest question's
        // buttons. The answer is whatever m_choice holds when the question is asked, so tests set
        // it before starting an import.
        SetChoiceSink([this](const QString& text, const QStringList& buttons) {
            m_choices.push_back(text);
            m_buttons = buttons;
            return m_choice;
        });
    }
    void TearDown() override
    {
        // Cleared before the base tear-down destroys the frame, the reverse of the order in SetUp.
        SetChoiceSink({});
        HandsetPaneTest::TearDown();
    }

    // One PC track "Зигзаг" of the given points, ticked, listed and in view.
    Track& MakeTrack(int points)
    {
        LocalStore& s = g_localStore;
        // Added with no points so that FillWiggle sets the count and the points itself; AddTrack
        // has already zeroed the slot.
        Track& t = AddTrack(s.tracks, s.nTracks, "Зигзаг", 0);
        FillWiggle(t, points);
        // The pane is refreshed so the track appears as TrackItem(0), and the view is zoomed to
        // show all of it. Processing events lets the pending layout and painting finish before any
        // pixels are checked.
        RefreshLocalPane(ITEM_TRACK);
        View()->OnZoomAll();
        QCoreApplication::processEvents();
        return t;
    }
    CMolvarView* View() const { return m_frame->View(); }
    QTreeWidgetItem* TrackItem(int i) const { return Local()->TracksRoot()->child(i); }

    // "Упростить..." from the track's menu; driver works the dialog while it is open.
    void OpenSimplify(int track, std::function<void(CSimplifyDlg*)> driver)
    {
        // seen lives on this stack frame and is captured by reference. The modal dialog opens and
        // closes inside RightClick, so the driver has run before the check below reads seen.
        bool seen = false;
        WhenModal([&seen, driver](QDialog* d) {
            auto* dlg = qobject_cast<CSimplifyDlg*>(d);
            // Any other modal dialog is recorded as a failure and rejected so the test does not
            // stay stuck inside it.
            if (!dlg) {
                ADD_FAILURE() << "another dialog opened";
                d->reject();
                return;
            }
            seen = true;
            driver(dlg);
        });
        RightClick(Local(), TrackItem(track), "Упростить...");
        EXPECT_TRUE(seen) << "the dialog did not open";
    }

    static void Type(QLineEdit* field, const QString& text)
    {
        // Selecting all and pressing Delete, then typing key by key, sends the dialog the same
        // edit events a user would make. Empty text leaves the field empty.
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    QString WriteGpx(const char* name, const std::vector<int>& trackPoints)
    {
        // A GPX 1.1 document built as text. Each entry of trackPoints becomes one track, named
        // Long1, Long2 and so on, with that many points.
        QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                      "<gpx version=\"1.1\" creator=\"t\" "
                                      "xmlns=\"http://www.topografix.com/GPX/1/1\">\n");
        int number = 0;
        for (int points : trackPoints) {
            text += QStringLiteral("<trk><name>Long%1</name><trkseg>\n").arg(++number);
            // Latitude steps 0.0001° north while longitude wiggles by two sines. Coordinates are
            // written with seven decimals, which the import test rounds to again when it rebuilds
            // these points.
            for (int k = 0; k < points; ++k)
                text += QString::asprintf("<trkpt lat=\"%.7f\" lon=\"%.7f\"/>\n", 50 + k * 0.0001,
                                          10 + 0.0005 * std::sin(k * 0.21) + 0.0002 * std::sin(k * 2.3));
            text += QStringLiteral("</trkseg></trk>\n");
        }
        text += QStringLiteral("</gpx>\n");
        // The file sits in m_dir, which QTemporaryDir deletes when the fixture is destroyed.
        const QString path = m_dir.filePath(QString::fromUtf8(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        return path;
    }

    QTemporaryDir m_dir;
    QStringList m_choices;
    QStringList m_buttons;
    // The index of the button chosen in each question, counted from 0 for the first button.
    int m_choice = 0;
};

} // namespace

TEST_F(SimplifyTest, TheTrackMenuOffersSimplifyOnlyOnAPcTrack)
{
    MakeTrack(10);
    // The empty entry is the separator's text. The track tools appear only on a track item; the
    // tracks root lists just the first two entries.
    EXPECT_EQ(RightClick(Local(), TrackItem(0)),
              (std::vector<std::string>{"Удалить", "Загрузить", "", "Упростить...", "Разделить...",
                                        "Объединить...", "Развернуть", "Обрезать...", "Удалить выбросы..."}));
    EXPECT_EQ(RightClick(Local(), Local()->TracksRoot()), (std::vector<std::string>{"Удалить", "Загрузить"}));
}

TEST_F(SimplifyTest, TypedValuesShowTheCountAndTheTrueDeviationAndTheDashedPreview)
{
    Track& track = MakeTrack(400);
    // A full copy taken before the dialog. KeptIndices looks up the preview's points in it, and
    // after undo the store is compared with it byte for byte.
    const auto original = std::make_unique<Track>(track);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Count cases use maxPoints and error cases use maxErrorM. The "2,5" case checks that a comma
    // is read as the decimal separator.
    struct Case {
        const char* what;
        bool byCount;
        const char* typed;
        int maxPoints;    // the count's limit, 0 for an error
        double maxErrorM; // the error's limit, 0 for a count
    } cases[] = {
        {"40 points", true, "40", 40, 0},
        {"12 points", true, "12", 12, 0},
        {"2 points: the ends", true, "2", 2, 0},
        {"every point", true, "400", 400, 0},
        {"25 m", false, "25", 0, 25},
        {"2,5 m with a comma", false, "2,5", 0, 2.5},
        {"0.4 m", false, "0.4", 0, 0.4},
    };
    std::vector<int> lastKept;
    OpenSimplify(0, [&](CSimplifyDlg* dlg) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            Type(c.byCount ? dlg->CountField() : dlg->ErrorField(), QString::fromUtf8(c.typed));
            // Typing in a field chooses it.
            EXPECT_EQ(dlg->CountChoice()->isChecked(), c.byCount);
            ASSERT_TRUE(dlg->OkButton()->isEnabled());
            EXPECT_FALSE(dlg->ProblemText()->isVisible());
            const std::vector<TrackPoint>& shown = View()->PreviewTrack();
            // The preview must be an ordered subset of the original points, and it must keep both
            // ends, indices 0 and 399.
            const std::vector<int> kept = KeptIndices(original->points, 400, shown);
            ASSERT_GE(kept.size(), 2u);
            EXPECT_EQ(kept.front(), 0);
            EXPECT_EQ(kept.back(), 399);
            if (c.maxPoints) {
                EXPECT_LE(static_cast<int>(kept.size()), c.maxPoints);
            }
            // The label names the preview's own count; 40 kept points read "Останется точек: 40 из
            // 400".
            EXPECT_EQ(dlg->PointsText()->text(),
                      QStringLiteral("Останется точек: %1 из 400").arg(static_cast<int>(kept.size())));
            // For error cases, the true worst deviation measured by the slow method may exceed the
            // typed limit by at most 1 mm.
            const double brute = BruteMaxDeviation(original->points, kept);
            if (c.maxErrorM) {
                EXPECT_LE(brute, c.maxErrorM + 1e-3);
            }
            // One decimal shown: the true figure rounded.
            EXPECT_NEAR(ShownMetres(dlg->DeviationText()->text()), brute, 0.05 + 1e-6);
            // The last case, 0.4 m, is the one OK accepts, so its kept indices are what the store
            // must hold afterwards.
            lastKept = kept;
        }
        // The preview on screen: dashed, its colour on the map.
        View()->repaint();
        // More than 50 pixels of the exact preview colour must appear on the grabbed map.
        EXPECT_GT(CountColour(View()->grab().toImage().convertToFormat(QImage::Format_RGB32), kPreviewColour),
                  50);
        // Never on paper.
        const QString pdf = dir.filePath(QStringLiteral("map.pdf"));
        {
            // The inner scope destroys the writer, which finishes the PDF before it is rasterised.
            QPdfWriter writer(pdf);
            View()->PrintTo(writer);
        }
        // The paper check is skipped when pdftoppm is not available.
        if (pdftest::HavePdftoppm()) {
            QImage page;
            pdftest::RasterisePdf(pdf, dir.path(), &page);
            int previewLike = 0, black = 0;
            for (int y = 0; y < page.height(); ++y)
                for (int x = 0; x < page.width(); ++x) {
                    const QColor c = page.pixelColor(x, y);
                    // Rasterising blends colours, so pixels are sorted loosely into bands.
                    // kPreviewColour, (208, 0, 144), falls in the first band; the second catches
                    // near-black track ink.
                    previewLike += c.red() > 120 && c.green() < 90 && c.blue() > 90;
                    black += c.red() < 60 && c.green() < 60 && c.blue() < 60;
                }
            EXPECT_EQ(previewLike, 0) << "the preview is printed";
            EXPECT_GT(black, 100) << "the track itself is printed";
        }
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(View()->PreviewTrack().empty()) << "the preview goes with the dialog";

    // The store holds what the preview showed last, with its figures recomputed.
    ASSERT_EQ(track.pointCount, static_cast<int>(lastKept.size()));
    // The expected length sums geodesic legs between consecutive kept points, and the expected top
    // speed is the largest speed among them. Tolerance on the length is 1 cm plus a relative 1e-5.
    double length = 0, fastest = 0;
    for (size_t k = 0; k < lastKept.size(); ++k) {
        const TrackPoint& p = original->points[lastKept[k]];
        EXPECT_EQ(track.points[k].latitude, p.latitude);
        EXPECT_EQ(track.points[k].longitude, p.longitude);
        EXPECT_EQ(track.points[k].speed, p.speed);
        fastest = std::max(fastest, p.speed);
        if (k > 0) {
            const TrackPoint& q = original->points[lastKept[k - 1]];
            length += Distance(q.latitude, q.longitude, p.latitude, p.longitude);
        }
    }
    EXPECT_NEAR(track.distance, length, 0.01 + length * 1e-5);
    EXPECT_EQ(track.maxSpeed, fastest);
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{});

    // One step; undoing it gives back every byte of the track.
    QUndoStack* stack = m_frame->UndoStack();
    // Simplifying adds exactly one undo step, named after the track.
    ASSERT_EQ(stack->count(), 1);
    EXPECT_EQ(stack->undoText(), QStringLiteral("упрощение трека «Зигзаг»"));
    stack->undo();
    // Undo must restore the whole Track structure, the fields beside the points included.
    EXPECT_EQ(std::memcmp(&track, original.get(), sizeof(Track)), 0);
    stack->redo();
    EXPECT_EQ(track.pointCount, static_cast<int>(lastKept.size()));
}

TEST_F(SimplifyTest, BadNumbersDisableOkAndSayWhatIsWanted)
{
    MakeTrack(300);
    // The count message names the track's own 300 as its upper bound.
    const QString badCount = QStringLiteral("Число точек должно быть целым, от 2 до 300");
    const QString badError = QStringLiteral("Погрешность должна быть числом метров больше 0");
    // good marks values the dialog must accept. Counts must be whole numbers from 2 to 300; errors
    // must be positive numbers of metres. "1e999" lies beyond double range and is rejected, while
    // "0,01" with a comma is accepted.
    struct Case {
        const char* typed;
        bool byCount;
        bool good;
    } cases[] = {
        {"0", true, false},   {"-5", true, false},     {"1", true, false},    {"301", true, false},
        {"abc", true, false}, {"", true, false},       {"12.5", true, false}, {"2", true, true},
        {"300", true, true},  {"0", false, false},     {"-1", false, false},  {"x1", false, false},
        {"", false, false},   {"1e999", false, false}, {"0,01", false, true}, {"5000", false, true},
    };
    OpenSimplify(0, [&](CSimplifyDlg* dlg) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.byCount ? "count " : "error ") + "\"" + c.typed + "\"");
            Type(c.byCount ? dlg->CountField() : dlg->ErrorField(), QString::fromUtf8(c.typed));
            EXPECT_EQ(dlg->OkButton()->isEnabled(), c.good);
            EXPECT_EQ(dlg->ProblemText()->isVisible(), !c.good);
            if (!c.good) {
                EXPECT_EQ(dlg->ProblemText()->text(), c.byCount ? badCount : badError);
                EXPECT_TRUE(View()->PreviewTrack().empty()) << "no preview of a bad value";
                EXPECT_TRUE(dlg->PointsText()->text().isEmpty());
            } else {
                EXPECT_FALSE(View()->PreviewTrack().empty());
            }
        }
        // Enter on a bad value does not close the dialog.
        Type(dlg->CountField(), QStringLiteral("1"));
        // Count "1" is invalid, so Enter must leave the dialog open; it is rejected by hand
        // afterwards.
        QTest::keyClick(dlg->CountField(), Qt::Key_Return);
        EXPECT_TRUE(dlg->isVisible());
        dlg->reject();
    });
    // Rejecting the dialog leaves no undo step.
    EXPECT_EQ(m_frame->UndoStack()->count(), 0);
}

TEST_F(SimplifyTest, CancelRemovesThePreviewAndChangesNothing)
{
    Track& track = MakeTrack(200);
    const auto original = std::make_unique<Track>(track);
    OpenSimplify(0, [&](CSimplifyDlg* dlg) {
        // Ten points allowed, so the preview must hold between 2 and 10 points.
        Type(dlg->CountField(), QStringLiteral("10"));
        EXPECT_GE(View()->PreviewTrack().size(), 2u);
        EXPECT_LE(View()->PreviewTrack().size(), 10u);
        View()->repaint();
        EXPECT_GT(CountColour(View()->grab().toImage().convertToFormat(QImage::Format_RGB32), kPreviewColour),
                  0);
        // Escape rejects the dialog, the same path as Cancel.
        QTest::keyClick(dlg, Qt::Key_Escape);
    });
    EXPECT_TRUE(View()->PreviewTrack().empty());
    View()->repaint();
    // After the dialog is gone, no pixel of the preview colour may remain on the map.
    EXPECT_EQ(CountColour(View()->grab().toImage().convertToFormat(QImage::Format_RGB32), kPreviewColour), 0);
    EXPECT_EQ(std::memcmp(&track, original.get(), sizeof(Track)), 0);
    EXPECT_EQ(m_frame->UndoStack()->count(), 0);
    // The document must not be marked as modified.
    EXPECT_FALSE(TheDocument().IsModified());
}

TEST_F(SimplifyTest, APreviewRepaintsOnlyWhereItsLinesLie)
{
    MakeTrack(200);
    PaintAreas areas;
    View()->installEventFilter(&areas);
    // A short line at the track's start, then another one: each change repaints the old and new line.
    std::vector<TrackPoint> first(g_localStore.tracks[0].points, g_localStore.tracks[0].points + 3);
    std::vector<TrackPoint> second(g_localStore.tracks[0].points + 3, g_localStore.tracks[0].points + 6);
    // The first preview is points 0 to 2. It is replaced by points 3 to 5, then cleared. Each
    // change must repaint something, and the bounding box of what it repaints must stay under a
    // quarter of the view's area.
    for (const auto& line : {first, second, std::vector<TrackPoint>{}}) {
        areas.painted = QRegion();
        View()->SetPreviewTrack(line);
        QCoreApplication::processEvents();
        ASSERT_FALSE(areas.painted.isEmpty());
        const QRect all = View()->rect();
        EXPECT_LT(areas.painted.boundingRect().width() * areas.painted.boundingRect().height(),
                  all.width() * all.height() / 4)
            << "the whole map was repainted";
    }
    View()->removeEventFilter(&areas);
}

TEST_F(SimplifyTest, ATrackOfTwoPointsHasNothingToSimplify)
{
    MakeTrack(2);
    RightClick(Local(), TrackItem(0), "Упростить...");
    // A two-point track gets only a message: no dialog and no undo step.
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"В треке 2 точек: упрощать нечего"});
    EXPECT_EQ(m_frame->UndoStack()->count(), 0);
}

// ---- the import ----------------------------------------------------------------------------------------

TEST_F(SimplifyTest, AGpxImportWithALongTrackAsksAndDoesWhatTheAnswerSays)
{
    // Two tracks, of 2500 and 30 points; only the first is over the 2000-point limit.
    const QString path = WriteGpx("long.gpx", {2500, 30});
    struct Case {
        const char* what;
        int choice; // 0 continue, 1 simplify, 2 cancel
        int tracks; // in the store afterwards
    } cases[] = {{"continue in further tracks", 0, 3}, {"simplify", 1, 2}, {"cancel", 2, 0}};
    // Each case clears the stores, the pane, the undo stack, the recorded choices and the
    // messages, so the three imports do not affect one another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClearAllStores();
        RefreshLocalPane(0);
        m_frame->UndoStack()->clear();
        m_choices.clear();
        m_choice = c.choice;
        TakeMessages();
        m_frame->ImportGpx({path});
        ASSERT_EQ(m_choices.size(), 1);
        EXPECT_EQ(m_buttons, (QStringList{QStringLiteral("Продолжить в следующих"),
                                          QStringLiteral("Упростить до 2000"), QStringLiteral("Отмена")}));
        EXPECT_TRUE(m_choices[0].startsWith(QStringLiteral(
            "Треков длиннее 2000 точек в файле: 1.\r\nПродолжить их в следующих треках "
            "(добавится треков: 1) или упростить каждый до 2000 точек (наибольшее отклонение ")))
            << m_choices[0].toStdString();
        // Continuing splits 2500 points into 2000 plus 500, and with the short track that makes 3
        // tracks. Simplifying leaves 2 tracks. Cancelling imports nothing.
        EXPECT_EQ(g_localStore.nTracks, c.tracks);
        EXPECT_EQ(m_frame->UndoStack()->count(), c.choice == 2 ? 0 : 1);
        const std::vector<std::string> messages = TakeMessages();
        if (c.choice == 2) {
            EXPECT_EQ(messages, std::vector<std::string>{});
            continue;
        }
        if (c.choice == 0) {
            EXPECT_EQ(g_localStore.tracks[0].pointCount, 2000);
            EXPECT_EQ(g_localStore.tracks[1].pointCount, 500);
            continue;
        }
        // Simplified: the question named the deviation the store's track really has.
        const Track& t = g_localStore.tracks[0];
        EXPECT_EQ(t.pointCount, 2000);
        EXPECT_EQ(g_localStore.tracks[1].pointCount, 30);
        // Rebuilds the points WriteGpx wrote, using the same formulas.
        std::vector<TrackPoint> original(2500);
        for (int k = 0; k < 2500; ++k) {
            original[k].latitude = 50 + k * 0.0001;
            original[k].longitude = 10 + 0.0005 * std::sin(k * 0.21) + 0.0002 * std::sin(k * 2.3);
        }
        // The file holds 7 decimals: compare with what was written.
        for (TrackPoint& p : original) {
            p.latitude = QString::asprintf("%.7f", p.latitude).toDouble();
            p.longitude = QString::asprintf("%.7f", p.longitude).toDouble();
        }
        const std::vector<int> kept =
            KeptIndices(original.data(), 2500, std::vector<TrackPoint>(t.points, t.points + t.pointCount));
        const double brute = BruteMaxDeviation(original.data(), kept);
        EXPECT_GT(brute, 0);
        // The deviation named in the question must match, to one decimal, the true worst deviation
        // of the track the store now holds.
        EXPECT_NEAR(ShownMetres(m_choices[0]), brute, 0.05 + 1e-6);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find(QString::asprintf("треки длиннее 2000 точек упрощены: 1 (наибольшее "
                                                     "отклонение %.1f м)",
                                                     ShownMetres(m_choices[0]))
                                       .toStdString()),
                  std::string::npos)
            << messages[0];
        // One step takes the whole import back.
        m_frame->UndoStack()->undo();
        // A single undo removes every track of the import, the short one included.
        EXPECT_EQ(g_localStore.nTracks, 0);
    }
}

TEST_F(SimplifyTest, ADroppedFileWithALongTrackAsksOnlyOnceTheDropIsOver)
{
    const QString path = WriteGpx("long.gpx", {2500});
    // The drop is delivered, but the import must wait until the event loop runs again.
    EXPECT_TRUE(guitest::DropFiles(m_frame.get(), {path}).dropped);
    // The program the file came from waits for the drop: no question yet, nothing imported.
    EXPECT_TRUE(m_choices.isEmpty());
    EXPECT_EQ(g_localStore.nTracks, 0);
    m_choice = 1;
    // Processing events lets the deferred import run. It asks its one question, answered with 1 to
    // simplify.
    QCoreApplication::processEvents();
    EXPECT_EQ(m_choices.size(), 1);
    ASSERT_EQ(g_localStore.nTracks, 1);
    EXPECT_EQ(g_localStore.tracks[0].pointCount, 2000);
}

TEST_F(SimplifyTest, AnImportWithoutLongTracksAsksNothing)
{
    const QString path = WriteGpx("short.gpx", {2000, 10});
    m_frame->ImportGpx({path});
    EXPECT_TRUE(m_choices.isEmpty());
    EXPECT_EQ(g_localStore.nTracks, 2);
}

TEST_F(SimplifyTest, ALongTrackThatFitsOnlySimplifiedIsStillOffered)
{
    // 49 tracks held: continuing would need two more slots, simplified the track takes one.
    for (int i = 0; i < MAX_TRACKS - 1; ++i)
        AddTrack(g_localStore.tracks, g_localStore.nTracks, "T", 2);
    // MAX_TRACKS - 1 two-point tracks fill all slots but one.
    RefreshLocalPane(0);
    const QString path = WriteGpx("long.gpx", {2500});
    m_choice = 0;
    m_frame->ImportGpx({path});
    ASSERT_EQ(m_choices.size(), 1);
    EXPECT_EQ(g_localStore.nTracks, MAX_TRACKS - 1) << "continuing does not fit";
    const std::vector<std::string> messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    // A start position of 0 from rfind means the message begins with this text: continuing needs
    // two slots, so the import is refused.
    EXPECT_EQ(messages[0].rfind("Файл GPX не импортирован", 0), 0u) << messages[0];
    m_choice = 1;
    // Simplified, the track takes the last free slot with 2000 points.
    m_frame->ImportGpx({path});
    EXPECT_EQ(g_localStore.nTracks, MAX_TRACKS);
    EXPECT_EQ(g_localStore.tracks[MAX_TRACKS - 1].pointCount, 2000);
}

// ---- the upload ----------------------------------------------------------------------------------------

TEST_F(SimplifyTest, AHandsetWithoutRoomForTheTrackIsOfferedASimplifiedCopy)
{
    // The offer is declined in the first run and accepted in the second. Each run clears the
    // stores and starts a fresh track and simulator.
    for (const Answer answer : {Answer::No, Answer::Yes}) {
        SCOPED_TRACE(answer == Answer::Yes ? "accepted" : "declined");
        ClearAllStores();
        Track& track = MakeTrack(250);
        const auto original = std::make_unique<Track>(track);
        // Room for 100 more track points; no command tells it.
        StartHandset({{"trackPointFree", 100}});
        m_answer = answer;
        Select(Local(), TrackItem(0));
        RightClick(Local(), TrackItem(0), "Загрузить");

        const std::vector<std::string> questions = TakeQuestions();
        ASSERT_EQ(questions.size(), 1u);
        const std::string start = "Трек «Зигзаг» не поместился: прибор принял 100 из 250 точек и больше не "
                                  "берёт.\r\nУпростить загружаемую копию до ";
        EXPECT_EQ(questions[0].rfind(start, 0), 0u) << questions[0];
        // At most the 100 points it took.
        const int fit = std::atoi(questions[0].c_str() + start.size());
        // The number right after the prefix is the proposed size of the copy; it must lie between
        // 2 and the 100 points the handset took.
        EXPECT_GE(fit, 2);
        EXPECT_LE(fit, 100);
        EXPECT_EQ(std::memcmp(&track, original.get(), sizeof(Track)), 0) << "the PC track is unchanged";

        // The port is closed before the simulator stops, so the state it reports is final.
        TheLink().ClosePort();
        const simtest::SimOutcome out = m_sim->Stop();
        const std::vector<std::string> messages = TakeMessages();
        ASSERT_EQ(messages.size(), 1u);
        if (answer == Answer::No) {
            EXPECT_EQ(messages[0], "Ошибка при загрузке");
            EXPECT_EQ(out.state["tracks"].size(), 0u) << "the part-track is deleted";
            // Once declined, the partly written track is gone and the free count is back to 100.
            EXPECT_EQ(out.state["trackPointFree"], 100);
            EXPECT_EQ(g_handsetStore.nTracks, 0);
            continue;
        }
        // The handset holds the copy: 100 points, the ends and the points the dialog would keep.
        ASSERT_EQ(out.state["tracks"].size(), 1u);
        const nlohmann::json& points = out.state["tracks"][0]["points"];
        ASSERT_EQ(static_cast<int>(points.size()), fit);
        // Once accepted, the free count drops by exactly the points sent.
        EXPECT_EQ(out.state["trackPointFree"], 100 - fit);
        std::vector<TrackPoint> sent;
        for (const nlohmann::json& p : points) {
            TrackPoint q{};
            q.latitude = p["latitude"];
            q.longitude = p["longitude"];
            sent.push_back(q);
        }
        // The wire carries six decimals: match the original points as the wire would show them.
        std::vector<TrackPoint> rounded(original->points, original->points + 250);
        for (TrackPoint& p : rounded) {
            p.latitude = QString::asprintf("%.6f", p.latitude).toDouble();
            p.longitude = QString::asprintf("%.6f", p.longitude).toDouble();
        }
        // The sent points are located in the six-decimal copy, but the deviation is measured on
        // the unrounded original at those indices.
        const std::vector<int> kept = KeptIndices(rounded.data(), 250, sent);
        ASSERT_EQ(static_cast<int>(kept.size()), fit);
        const double brute = BruteMaxDeviation(original->points, kept);
        const QString said = QString::fromStdString(questions[0]);
        // The deviation offered in the question must match, to one decimal, the true worst
        // deviation of the copy actually sent.
        EXPECT_NEAR(ShownMetres(said), brute, 0.05 + 1e-3);
        EXPECT_EQ(messages[0], QString::asprintf("Загрузка прошла успешно: загружено %d точек, наибольшее "
                                                 "отклонение %.1f м\nGPS не сохраняет время точек трека: "
                                                 "останутся только начало и конец",
                                                 fit, ShownMetres(said))
                                   .toStdString());
        ASSERT_EQ(g_handsetStore.nTracks, 1);
        EXPECT_EQ(g_handsetStore.tracks[0].pointCount, fit);
    }
}

TEST_F(SimplifyTest, AHandsetThatStopsAnsweringIsNoOfferToSimplify)
{
    MakeTrack(30);
    // Point writes go unanswered: nothing says the memory is full, so nothing is offered.
    StartHandset(nlohmann::json::object(), {"--silent", "A"});
    RightClick(Local(), TrackItem(0), "Загрузить");
    EXPECT_EQ(TakeQuestions(), std::vector<std::string>{});
    EXPECT_EQ(TakeMessages(), std::vector<std::string>{"Ошибка при загрузке"});
}
