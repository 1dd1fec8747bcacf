/*
 * Tests the name search over stored records at three levels: NameContains on single names,
 * FindItems over the global stores g_localStore and g_handsetStore, and the find-point dialog that
 * CMolvarView::OnSearch opens as a modal window. Names are Windows-1251 byte arrays of NAME_SIZE
 * bytes. The records are filled in through AddWaypoint, AddRoute and AddTrack. The dialog runs its
 * own event loop, so RunSearch queues a zero-delay timer before calling OnSearch. The timer fires
 * inside that loop, runs the test's script on the dialog, and then closes the dialog so that
 * OnSearch can return. After that the test checks the view and the stores.
 */
#include "map_test_support.h"
#include "mapview/point_search.h"
#include "ui/molvar_doc.h"
#include "ui/molvar_view.h"
#include "ui/find_point_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

TEST(PointSearchMatch, NamesHoldingTheTextMatchAndLettersFoldCaseInLatinAndCyrillicOnly)
{
    struct Case {
        const char* what;
        const char* name; // Windows-1251 bytes
        const char* wanted;
        bool match;
    };
    const Case cases[] = {
        {"same text", "CAMP1", "CAMP1", true},
        {"Latin letters in another case", "Camp1", "cAMP1", true},
        {"the beginning of a name", "CAMP12", "CAMP1", true},
        {"the middle of a name, another case", "OLD CAMP 2", "d ca", true},
        {"the end of a name", "BIGCAMP", "camp", true},
        {"a start that fails, then one that fits", "AAAB", "AAB", true},
        {"letters apart are no match", "CXAMP", "camp", false},
        {"text running past the name's end", "ABC", "BCD", false},
        {"a longer search name is no match", "CAMP", "CAMP1", false},
        {"Cyrillic inside a name, another case: дом in Мой Дом", "\xCC\xEE\xE9 \xC4\xEE\xEC", "\xE4\xEE\xEC",
         true},
        {"Cyrillic in the same case", "\xC4\xEE\xEC", "\xC4\xEE\xEC", true},
        {"Cyrillic in another case: Дом, дОМ", "\xC4\xEE\xEC", "\xE4\xCE\xCC", true},
        {"first and last Russian pair: А а, Я я", "\xC0\xDF", "\xE0\xFF", true},
        {"Ё and ё", "\xA8\xEB\xEA\xE0", "\xB8\xCB\xCA\xC0", true},
        {"Ё is not Е", "\xA8", "\xC5", false},
        {"Ukrainian and Belarusian pairs: І і, Ї ї, Є є, Ґ ґ, Ў ў", "\xB2\xAF\xAA\xA5\xA1",
         "\xB3\xBF\xBA\xB4\xA2", true},
        {"Serbian and Macedonian pairs: Ђ ђ, Ј ј, Љ љ, Њ њ, Ћ ћ, Џ џ, Ѓ ѓ, Ќ ќ, Ѕ ѕ",
         "\x80\xA3\x8A\x8C\x8E\x8F\x81\x8D\xBD", "\x90\xBC\x9A\x9C\x9E\x9F\x83\x9D\xBE", true},
        {"Cyrillic А is not Latin A", "\xC0", "A", false},
        {"punctuation is compared as is", "A-1", "a_1", false},
        {"signs of the code page do not fold: № and ©", "\xB9", "\xA9", false},
        {"an empty name matches an empty search", "", "", true},
        {"an empty search is in every name", "X", "", true},
        {"an empty name holds nothing else", "", "X", false},
        {"letters next to the Latin range do not fold", "@[", "`{", false},
    };
    for (const Case& c : cases) {
        // The buffer starts zero-filled and strncpy copies at most NAME_SIZE bytes, so every name
        // shorter than that stays NUL-terminated.
        char name[NAME_SIZE] = {};
        std::strncpy(name, c.name, NAME_SIZE);
        EXPECT_EQ(NameContains(name, c.wanted), c.match) << c.what;
        // Swapping only makes sense for texts of equal length. Between unequal lengths the result
        // would change: "CAMP1" holds "CAMP", but "CAMP" does not hold "CAMP1".
        if (std::strlen(c.name) != std::strlen(c.wanted))
            continue;
        // Folding goes both ways: between texts of one length the roles can swap.
        char swapped[NAME_SIZE] = {};
        std::strncpy(swapped, c.wanted, NAME_SIZE);
        EXPECT_EQ(NameContains(swapped, c.name), c.match) << c.what << ", swapped";
    }
    // A name that fills all 16 bytes has no NUL and is searched in full, and no further.
    struct {
        char name[NAME_SIZE];
        char after[4];
    } full;
    // Copies exactly the 16 letters and leaves out the literal's NUL.
    std::memcpy(full.name, "ABCDEFGHIJKLMNOP", NAME_SIZE);
    std::memcpy(full.after, "QRS", 4);
    EXPECT_TRUE(NameContains(full.name, "abcdefghijklmnop"));
    EXPECT_TRUE(NameContains(full.name, "nop"));
    EXPECT_FALSE(NameContains(full.name, "opq"));
}

using PointSearchTest = MapTest;

TEST_F(PointSearchTest, HandsetCollectionsComeFirstEachInStoreOrder)
{
    AddTrack(g_localStore, "Same", {{1, 1}});
    AddWaypoint(g_localStore, "same", 2, 2);
    AddWaypoint(g_localStore, "other", 2, 2);
    AddWaypoint(g_localStore, "SAME", 3, 3);
    AddRoute(g_handsetStore, "same", {{4, 4}});
    AddWaypoint(g_handsetStore, "Same", 5, 5);
    AddTrack(g_handsetStore, "same", {{6, 6}});

    // The default SearchCollections finds all six matches here, so every collection is searched.
    // The expected order is handset waypoints, routes and tracks, then local waypoints and tracks.
    // "other" at local index 1 is skipped, and the record pointers must be the addresses of the
    // store entries.
    const std::vector<FoundItem> found = FindItems(SearchCollections{}, "same");
    ASSERT_EQ(found.size(), 6u);
    const struct {
        ItemKind kind;
        bool handset;
        void* record;
    } expected[] = {
        {ITEM_WAYPOINT, true, &g_handsetStore.waypoints[0]},
        {ITEM_ROUTE, true, &g_handsetStore.routes[0]},
        {ITEM_TRACK, true, &g_handsetStore.tracks[0]},
        {ITEM_WAYPOINT, false, &g_localStore.waypoints[0]},
        {ITEM_WAYPOINT, false, &g_localStore.waypoints[2]},
        {ITEM_TRACK, false, &g_localStore.tracks[0]},
    };
    for (size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(found[k].kind, expected[k].kind) << k;
        EXPECT_EQ(found[k].handset, expected[k].handset) << k;
        EXPECT_EQ(found[k].record, expected[k].record) << k;
    }

    SearchCollections noHandsetTracks;
    // track turns off only the handset tracks, which drops one of the six results.
    noHandsetTracks.track = false;
    EXPECT_EQ(FindItems(noHandsetTracks, "same").size(), 5u);
    // With all six collections off, nothing is searched.
    SearchCollections nothing{false, false, false, false, false, false};
    EXPECT_TRUE(FindItems(nothing, "same").empty());
}

class SearchDialogTest : public MapTest {
  protected:
    void SetUp() override
    {
        MapTest::SetUp();
        m_view = std::make_unique<CMolvarView>(m_doc);
        m_view->resize(400, 300);
        m_view->show();
        // Waits until the window is really shown, so that later size, geometry and grab() checks
        // see its final state.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_view.get()));
    }
    void TearDown() override
    {
        // The view goes first, while the state the fixture built it over still exists.
        m_view.reset();
        MapTest::TearDown();
    }

    // Runs the search command with script acting on the open dialog.
    void RunSearch(std::function<void(CFindPointDlg&)> script)
    {
        bool ran = false;
        // The timer only fires once the event loop runs, which is the dialog's own modal loop
        // inside OnSearch, so the active modal widget is the search dialog. If the cast fails,
        // ASSERT_NE only returns from the lambda, which leaves ran false.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CFindPointDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            script(*dialog);
            // If the script did not close the dialog itself, rejecting it ends the modal loop so
            // that OnSearch returns.
            if (dialog->isVisible())
                dialog->reject();
        });
        m_view->OnSearch();
        EXPECT_TRUE(ran);
    }

    static QStringList Lines(CFindPointDlg& dialog)
    {
        QStringList lines;
        for (int i = 0; i < dialog.Results()->count(); ++i)
            lines << dialog.Results()->item(i)->text();
        return lines;
    }

    // Fills in the name and clicks the button, as a user would, so the dialog's own click handler
    // runs the search.
    static void Search(CFindPointDlg& dialog, const QString& name)
    {
        dialog.NameEdit()->setText(name);
        QTest::mouseClick(dialog.SearchButton(), Qt::LeftButton);
    }

    CMolvarDoc m_doc;
    std::unique_ptr<CMolvarView> m_view;
};

TEST_F(SearchDialogTest, StartsWithEveryBoxTickedAndAFifteenCharacterName)
{
    RunSearch([](CFindPointDlg& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Поиск точки");
        const char* labels[6] = {
            "Точка", "Маршрут", "Трек ", "Сохраненная точка", "Сохраненный маршрут", "Сохраненный трек"};
        for (int i = 0; i < 6; ++i) {
            EXPECT_TRUE(dialog.CheckBox(i)->isChecked()) << i;
            EXPECT_EQ(dialog.CheckBox(i)->text(), QString::fromUtf8(labels[i]));
        }
        EXPECT_TRUE(dialog.NameEdit()->text().isEmpty());
        EXPECT_EQ(dialog.NameEdit()->maxLength(), 15) << "a name holds 15 characters";
        EXPECT_EQ(dialog.Results()->count(), 0);
        EXPECT_EQ(dialog.CentreButton()->text(), "Установить центр экрана");
        EXPECT_EQ(dialog.CloseButton()->text(), "Закрыть");
        EXPECT_TRUE(dialog.CentreButton()->isDefault());
        EXPECT_EQ(dialog.focusWidget(), dialog.NameEdit()) << "the name is typed first";
        // m_dLat keeps 400.0 as long as nothing has been centred on;
        // CloseOrNoChoiceLeavesTheMapAlone checks this value again.
        EXPECT_EQ(dialog.m_dLat, 400.0);
    });
}

TEST_F(SearchDialogTest, LinesNameTheCollectionAndKeepTheSearchOrder)
{
    AddWaypoint(g_localStore, "\xC4\xEE\xEC", 1, 1); // "Дом"
    AddRoute(g_localStore, "Dom", {{1, 1}});
    AddTrack(g_localStore, "DOM", {{1, 1}});
    AddWaypoint(g_handsetStore, "dom", 2, 2);
    AddRoute(g_handsetStore, "DoM", {{2, 2}});
    AddTrack(g_handsetStore, "dOm", {{2, 2}});
    RunSearch([](CFindPointDlg& dialog) {
        // Five results appear: the handset waypoint, route and track first, then the local route
        // and track. The local waypoint's bytes are not Latin letters and so do not match "dom".
        Search(dialog, "dom");
        EXPECT_EQ(Lines(dialog), QStringList({"dom(Точка)", "DoM(Маршрут)", "dOm(Трек)",
                                              "Dom(Сохраненный маршрут)", "DOM(Сохраненный трек)"}));
        EXPECT_EQ(dialog.m_nFound, 5);
        Search(dialog, "Дом");
        EXPECT_EQ(Lines(dialog), QStringList({"Дом(Сохраненная точка)"}));
        Search(dialog, "дОМ");
        EXPECT_EQ(Lines(dialog), QStringList({"Дом(Сохраненная точка)"})) << "Cyrillic letters fold too";
        // Box 2 is the handset tracks. Unticking it drops "dOm(Трек)" and leaves m_bTrack at 0
        // after the search.
        dialog.CheckBox(2)->setChecked(false);
        Search(dialog, "DOM");
        EXPECT_EQ(Lines(dialog), QStringList({"dom(Точка)", "DoM(Маршрут)", "Dom(Сохраненный маршрут)",
                                              "DOM(Сохраненный трек)"}));
        EXPECT_EQ(dialog.m_bTrack, 0);
        Search(dialog, "Do");
        EXPECT_EQ(Lines(dialog), QStringList({"dom(Точка)", "DoM(Маршрут)", "Dom(Сохраненный маршрут)",
                                              "DOM(Сохраненный трек)"}))
            << "a name's beginning finds it";
        // A search for the last two letters still finds the name.
        Search(dialog, "ом");
        EXPECT_EQ(Lines(dialog), QStringList({"Дом(Сохраненная точка)"})) << "and so does its end";
        const QStringList notFound{QStringLiteral("Точка не найдена")};
        Search(dialog, "dox");
        // When nothing matches, the list shows a single line that says so, and m_nFound is 0.
        EXPECT_EQ(Lines(dialog), notFound);
        EXPECT_EQ(dialog.m_nFound, 0);
        // No name continues past "dom", so a search with one more character finds nothing.
        Search(dialog, "dom€");
        EXPECT_EQ(Lines(dialog), notFound);
    });
}

TEST_F(SearchDialogTest, CentringShowsTheChosenItemAndCentresOnItsFirstPoint)
{
    AddWaypoint(g_handsetStore, "R1", 1, 1);
    // The route starts hidden (last argument 0); its first point is latitude 12.5, longitude
    // -3.25.
    Route& route = AddRoute(g_handsetStore, "R1", {{12.5, -3.25}, {13.0, -3.0}}, 0);
    RunSearch([](CFindPointDlg& dialog) {
        Search(dialog, "r1");
        // Waypoints are listed before routes, so row 1 is the route and row 0 the waypoint of the
        // same name.
        ASSERT_EQ(dialog.Results()->count(), 2);
        dialog.Results()->setCurrentRow(1);
        QTest::mouseClick(dialog.CentreButton(), Qt::LeftButton);
        EXPECT_EQ(dialog.m_dLat, 12.5);
        EXPECT_EQ(dialog.m_dLon, -3.25);
    });
    // Centring makes the chosen item visible.
    EXPECT_EQ(route.visible, 1);
    double lon = 0, lat = 0;
    // (200, 150) is the centre of the 400 x 300 view, and it must map back to the route's first
    // point.
    ViewToGeo(m_view->Geometry(), 200, 150, &lon, &lat);
    EXPECT_NEAR(lat, 12.5, 1e-9);
    EXPECT_NEAR(lon, -3.25, 1e-9);
}

TEST_F(SearchDialogTest, CentringAtTheLargestScalePutsTheItemAtTheCentre)
{
    // 1:50000 with half sizes of 600 x 450 pixels, more than 90 degrees each way.
    m_doc.m_nScaleIndex = 24;
    m_view->resize(1200, 900);
    // The track starts hidden; its first point is latitude -40, longitude 30.
    AddTrack(g_localStore, "SOUTH", {{-40.0, 30.0}, {-40.5, 31.0}}, 0);
    RunSearch([](CFindPointDlg& dialog) {
        Search(dialog, "south");
        ASSERT_EQ(dialog.Results()->count(), 1);
        dialog.Results()->setCurrentRow(0);
        QTest::mouseClick(dialog.CentreButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(m_view->Geometry().OriginIsSet());
    // Painting the now visible track keeps the origin where the centring put it.
    const QImage image = m_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int x = 0, y = 0;
    ViewGeometry view = m_view->Geometry();
    GeoToView(view, -40.0, 30.0, &x, &y);
    // The first point must land within a pixel of (600, 450), the centre of the 1200 x 900 view.
    EXPECT_NEAR(x, 600, 1);
    EXPECT_NEAR(y, 450, 1);
    int red = 0;
    // Checks a 9 x 9 box around that point, which is 81 pixels, for the red circle drawn there.
    for (int dy = -4; dy <= 4; ++dy)
        for (int dx = -4; dx <= 4; ++dx)
            red += image.pixel(x + dx, y + dy) == 0xFFFF0000u;
    EXPECT_GT(red, 10) << "the track's first circle";
}

TEST_F(SearchDialogTest, CloseOrNoChoiceLeavesTheMapAlone)
{
    AddTrack(g_localStore, "T", {{40, 40}}, 0);
    // Sets an origin beforehand so that any later move of the map can be seen.
    m_view->CentreOn(1.0, 2.0);
    const double lon0 = m_view->Geometry().originLon, lat0 = m_view->Geometry().originLat;
    RunSearch([](CFindPointDlg& dialog) {
        Search(dialog, "t");
        dialog.Results()->setCurrentRow(0);
        QTest::mouseClick(dialog.CloseButton(), Qt::LeftButton);
    });
    EXPECT_EQ(m_view->Geometry().originLon, lon0);
    EXPECT_EQ(m_view->Geometry().originLat, lat0);
    // Close does not centre, so the track stays hidden.
    EXPECT_EQ(g_localStore.tracks[0].visible, 0);

    RunSearch([](CFindPointDlg& dialog) {
        Search(dialog, "t");
        // clearSelection leaves no chosen line, so the Centre click has nothing to act on.
        dialog.Results()->clearSelection(); // the search chose the first line; now nothing is
        QTest::mouseClick(dialog.CentreButton(), Qt::LeftButton);
    });
    EXPECT_EQ(m_view->Geometry().originLon, lon0);
    EXPECT_EQ(g_localStore.tracks[0].visible, 0);

    // The line that says nothing was found is no item to centre on.
    RunSearch([](CFindPointDlg& dialog) {
        Search(dialog, "none");
        ASSERT_EQ(dialog.Results()->count(), 1);
        dialog.Results()->setCurrentRow(0);
        QTest::mouseClick(dialog.CentreButton(), Qt::LeftButton);
        // The not-found line is not an item, so m_dLat stays at 400.0 and the origin does not
        // move.
        EXPECT_EQ(dialog.m_dLat, 400.0);
    });
    EXPECT_EQ(m_view->Geometry().originLon, lon0);
    EXPECT_EQ(m_view->Geometry().originLat, lat0);
}

TEST_F(SearchDialogTest, AWholeNameOfFifteenCharactersCanBeTypedAndFound)
{
    // Eight bytes plus seven Latin letters make a name of exactly 15 characters, the most the
    // field takes.
    AddWaypoint(g_localStore,
                "\xC0\xC1\xC2\xC3\xC4\xC5\xC6\xC7"
                "ABCDEFG",
                3, 4); // "АБВГДЕЖЗABCDEFG"
    RunSearch([](CFindPointDlg& dialog) {
        dialog.NameEdit()->setFocus();
        // One character more than a name holds: the field keeps the first fifteen.
        // Typed key by key; QTest's own typing knows no Cyrillic keys.
        for (const QChar c : QStringLiteral("абвгдежзabcdefgh"))
            QTest::sendKeyEvent(QTest::Click, dialog.NameEdit(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        // The sixteenth character is dropped because of maxLength 15.
        EXPECT_EQ(dialog.NameEdit()->text(), QStringLiteral("абвгдежзabcdefg"));
        QTest::mouseClick(dialog.SearchButton(), Qt::LeftButton);
        // Searching for the whole 15-character name finds the local waypoint.
        EXPECT_EQ(Lines(dialog), QStringList({"АБВГДЕЖЗABCDEFG(Сохраненная точка)"}));
    });
}

} // namespace
