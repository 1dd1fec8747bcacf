// The point dialog's checks and the texts of the information dialogs.
#include "panes_support.h"

#include "mapview/map_painter.h"
#include "ui/point_edit_dlg.h"
#include "ui/point_info_dlg.h"
#include "ui/route_info_dlg.h"
#include "ui/track_info_dlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>

using namespace panestest;

namespace {

// Routes every message that the code under test reports into this fixture's vector for the length
// of one test. A test can then compare the whole ordered list of texts with what it expects.
class MessagesTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        SetMessageSink([this](const QString& text) { messages.push_back(text.toStdString()); });
    }
    // Replacing the sink with an empty function drops the lambda that captures this fixture. A
    // message reported after the fixture is destroyed can then not reach its vector.
    void TearDown() override { SetMessageSink({}); }
    std::vector<std::string> messages;
};

// Holds the texts typed into each field of the point dialog. The defaults make a point that passes
// every check: the "all sound" case types them unchanged and is accepted with no message.
struct Input {
    const char* name = "Point";
    const char* symbol = "0";
    const char* altitude = "0";
    const char* longitude = "0";
    const char* eastWest = "E";
    const char* latitude = "0";
    const char* northSouth = "N";
};

// One row of the validation table. It holds the ordered messages expected, whether the dialog ends
// accepted, and the accessor of the field that should hold the focus after a refusal. A null
// accessor skips the focus check.
struct ValidationCase {
    const char* what;
    Input input;
    std::vector<std::string> messages;
    bool accepted;
    QLineEdit* (CPointEditDlg::*focus)() const = nullptr; // where a refused field leaves the focus
};

void Type(CPointEditDlg& dlg, const Input& in)
{
    // The dialog limits the name to 15 characters, as EditKeepsTheOtherFieldsOfTheCopy checks.
    // With that limit in place, setText would cut "ABCDEFGHIJKLMNOP" to 15 before any check ran,
    // and the too-long message could never appear.
    dlg.NameEdit()->setMaxLength(32767); // typed in one go, as a paste of a longer text would be
    dlg.NameEdit()->setText(QString::fromUtf8(in.name));
    dlg.SymbolEdit()->setText(QString::fromUtf8(in.symbol));
    dlg.AltitudeEdit()->setText(QString::fromUtf8(in.altitude));
    dlg.LongitudeEdit()->setText(QString::fromUtf8(in.longitude));
    // setEditText puts any text into the combo box, even values that are not among its items, such
    // as "w" or "West". This lets the tests check how the dialog reads the letter.
    dlg.EastWestBox()->setEditText(QString::fromUtf8(in.eastWest));
    dlg.LatitudeEdit()->setText(QString::fromUtf8(in.latitude));
    dlg.NorthSouthBox()->setEditText(QString::fromUtf8(in.northSouth));
}

using PointEditTest = MessagesTest;

// Types text into the widget with the keyboard focus, key by key as a user would; QTest's own
// typing knows no Cyrillic keys.
void TypeIntoFocus(const QString& text)
{
    // Each character goes as its own click, with Key_unknown and the character as the event text.
    // The widget inserts the text without needing a key code for it.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(c),
                            Qt::NoModifier);
}

// Each row gets a fresh dialog on a new point, types its input and presses Save. It then checks
// the messages, the result, whether the dialog is still open, the focus, and that nothing was
// stored.
TEST_F(PointEditTest, ChecksInTheirOrder)
{
    // These texts are compared with the dialog's messages character for character, so they must
    // stay exactly as the dialog writes them.
    const std::string name = "Имя не может буть пустым";
    const std::string lon = "Долгота0 ~ 180)";
    const std::string lat = "Широта (0 ~ 90)";
    const std::string alt = "Высота не может быть меньше нуля";
    const std::string sym = "Тип не может быть меньше нуля";
    const std::string integer = "Please enter an integer.";
    const std::string number = "Please enter a number.";
    const std::string tooLong = "Имя не может быть длиннее 15 знаков";
    const std::string notCp1251 = "В имени есть знаки, которых нет в кодировке Windows-1251";
    // Worked limits: "Озеро Светлое 1" is 15 characters and passes, while "ABCDEFGHIJKLMNOP" is 16
    // and is refused. 99999999999 is above the 32-bit signed maximum 2147483647, and 1e39 is above
    // the largest float, about 3.4e38. The rows with two bad fields show the order of the checks,
    // symbol before altitude and empty name before the longitude range, each giving a single
    // message. The comma row is the only accepted row that also gives a message.
    const ValidationCase cases[] = {
        {"all sound", {}, {}, true},
        {"bounds are inclusive", {.longitude = "180", .latitude = "90"}, {}, true},
        {"blanks around numbers", {.symbol = " 3 ", .altitude = " 1.5"}, {}, true},
        {"symbol not an integer", {.symbol = "1.5"}, {integer}, false, &CPointEditDlg::SymbolEdit},
        {"symbol empty", {.symbol = ""}, {integer}, false, &CPointEditDlg::SymbolEdit},
        {"symbol beyond 32 bits", {.symbol = "99999999999"}, {integer}, false, &CPointEditDlg::SymbolEdit},
        {"name of 15 characters", {.name = "Озеро Светлое 1"}, {}, true},
        {"name of 16 characters", {.name = "ABCDEFGHIJKLMNOP"}, {tooLong}, false, &CPointEditDlg::NameEdit},
        {"character outside Windows-1251",
         {.name = "Point 中"},
         {notCp1251},
         false,
         &CPointEditDlg::NameEdit},
        {"accented letter outside Windows-1251",
         {.name = "Café"},
         {notCp1251},
         false,
         &CPointEditDlg::NameEdit},
        {"altitude not a number", {.altitude = "abc"}, {number}, false, &CPointEditDlg::AltitudeEdit},
        {"altitude beyond a float", {.altitude = "1e39"}, {number}, false, &CPointEditDlg::AltitudeEdit},
        {"latitude not a number", {.latitude = "1,5"}, {number}, false, &CPointEditDlg::LatitudeEdit},
        {"longitude infinite", {.longitude = "inf"}, {number}, false, &CPointEditDlg::LongitudeEdit},
        {"longitude nan", {.longitude = "nan"}, {number}, false, &CPointEditDlg::LongitudeEdit},
        {"the exchange stops at the first refusal", {.symbol = "x", .altitude = "y"}, {integer}, false},
        {"empty name", {.name = ""}, {name}, false},
        {"empty name before a bad longitude", {.name = "", .longitude = "200"}, {name}, false},
        {"longitude above 180", {.longitude = "180.5"}, {lon}, false},
        {"longitude below 0", {.longitude = "-1"}, {lon}, false},
        {"latitude below 0", {.latitude = "-1"}, {lat}, false},
        {"latitude above 90", {.latitude = "90.01"}, {lat}, false},
        {"negative altitude", {.altitude = "-0.5"}, {alt}, false},
        {"negative symbol", {.symbol = "-1"}, {sym}, false},
        {"comma replaced", {.name = "A,B"}, {"Имя включая (,) заменить на (.)"}, true},
    };
    for (const ValidationCase& c : cases) {
        // The fixture lives across the whole loop, so the messages of the previous row are cleared
        // first.
        messages.clear();
        CPointEditDlg dlg;
        dlg.SetNewPoint();
        dlg.show();
        Type(dlg, c.input);
        dlg.SaveButton()->click();
        EXPECT_EQ(messages, c.messages) << c.what;
        EXPECT_EQ(dlg.result() == QDialog::Accepted, c.accepted) << c.what;
        // An accepted dialog closes, while a refused one stays open so the user can correct the
        // field.
        EXPECT_EQ(dlg.isVisible(), !c.accepted) << c.what << ": the dialog stays open on an input error";
        if (c.focus) {
            // Calls the member-function pointer on this dialog to get the field that should now
            // hold the focus.
            EXPECT_EQ(dlg.focusWidget(), (dlg.*c.focus)()) << c.what;
        }
        if (!c.accepted) {
            // SetNewPoint leaves the stored name empty. A first byte that is still zero shows that
            // a refused save wrote nothing into m_point.
            EXPECT_EQ(dlg.m_point.name[0], 0) << c.what << ": nothing is stored";
        }
    }
}

// Only the upper-case letters "W" and "S" make a coordinate negative; "w", "s", "West" and "South"
// all leave it positive. The name is stored in the Windows-1251 code page, one byte per character.
// So "Смотровая площа" takes 15 bytes there, while its UTF-8 text takes 29.
TEST_F(PointEditTest, StoresSignedCoordinatesAndTheWholeName)
{
    struct Case {
        const char* what;
        Input input;
        const char* storedName;
        double latitude, longitude;
    } cases[] = {
        {"west and south",
         {.longitude = "37.5", .eastWest = "W", .latitude = "55.75", .northSouth = "S"},
         "Point",
         -55.75,
         -37.5},
        {"lower-case w and s mean east and north",
         {.longitude = "37.5", .eastWest = "w", .latitude = "1", .northSouth = "s"},
         "Point",
         1,
         37.5},
        {"anything but W is east",
         {.longitude = "2", .eastWest = "West", .latitude = "3", .northSouth = "South"},
         "Point",
         3,
         2},
        {"eight characters kept", {.name = "ABCDEFGH"}, "ABCDEFGH", 0, 0},
        {"fifteen characters kept", {.name = "ABCDEFGHIJKLMNO"}, "ABCDEFGHIJKLMNO", 0, 0},
        {"Cyrillic name kept in the code page", {.name = "Причал"}, "Причал", 0, 0},
        {"fifteen Cyrillic characters, one byte each", {.name = "Смотровая площа"}, "Смотровая площа", 0, 0},
        {"Windows-1251's own signs", {.name = "№5 «Ёлки» ±2°"}, "№5 «Ёлки» ±2°", 0, 0},
        {"comma replaced anywhere", {.name = "A,B,C,D,E,F,G,H"}, "A.B.C.D.E.F.G.H", 0, 0},
    };
    for (const Case& c : cases) {
        CPointEditDlg dlg;
        dlg.SetNewPoint();
        dlg.show();
        Type(dlg, c.input);
        dlg.SaveButton()->click();
        ASSERT_EQ(dlg.result(), QDialog::Accepted) << c.what;
        std::string expected;
        // Converts the expected name into Windows-1251 bytes, the form in which the point holds
        // its name.
        Utf8ToCp1251(c.storedName, expected);
        // Keeps each row's expectation within the dialog's 15-character limit, so a wrong table
        // row fails here rather than in the byte comparison.
        ASSERT_LE(expected.size(), 15u) << c.what;
        // Every byte of the field: the name, then NULs to the end.
        char field[NAME_SIZE] = {};
        std::memcpy(field, expected.data(), expected.size());
        EXPECT_EQ(std::memcmp(dlg.m_point.name, field, NAME_SIZE), 0) << c.what;
        EXPECT_EQ(dlg.m_point.latitude, c.latitude) << c.what;
        EXPECT_EQ(dlg.m_point.longitude, c.longitude) << c.what;
    }
}

// SetPoint shows a negative coordinate as its magnitude with a W or S letter. A save that changes
// only the symbol must keep index, visible, treeItem and time, which have no field in the dialog.
TEST_F(PointEditTest, EditKeepsTheOtherFieldsOfTheCopy)
{
    Waypoint w = MakeWaypoint("Мост", -55.75, -37.5, 130, 25);
    w.index = 4;
    w.visible = 1;
    w.treeItem = 77;
    w.time = 0x159EC7AD;
    CPointEditDlg dlg;
    dlg.SetPoint(w);
    dlg.show();
    EXPECT_EQ(dlg.NameEdit()->text(), QStringLiteral("Мост"));
    EXPECT_EQ(dlg.LongitudeEdit()->text(), QStringLiteral("37.5"));
    EXPECT_EQ(dlg.EastWestBox()->currentText(), QStringLiteral("W"));
    EXPECT_EQ(dlg.LatitudeEdit()->text(), QStringLiteral("55.75"));
    EXPECT_EQ(dlg.NorthSouthBox()->currentText(), QStringLiteral("S"));
    EXPECT_EQ(dlg.AltitudeEdit()->text(), QStringLiteral("130"));
    EXPECT_EQ(dlg.SymbolEdit()->text(), QStringLiteral("25"));
    // This is the dialog's own limit of 15, which Type lifts for its table.
    EXPECT_EQ(dlg.NameEdit()->maxLength(), 15);
    dlg.SymbolEdit()->setText(QStringLiteral("26"));
    dlg.SaveButton()->click();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.m_point.symbol, 26);
    EXPECT_EQ(dlg.m_point.latitude, -55.75);
    EXPECT_EQ(dlg.m_point.longitude, -37.5);
    EXPECT_EQ(dlg.m_point.index, 4);
    EXPECT_EQ(dlg.m_point.visible, 1);
    EXPECT_EQ(dlg.m_point.treeItem, 77u);
    EXPECT_EQ(dlg.m_point.time, 0x159EC7ADu);
    EXPECT_TRUE(messages.empty());
}

// Names of 9 and 15 characters, Cyrillic and Latin, are loaded from a point and saved after an
// unrelated altitude change. They must come back byte for byte across the whole field, padding
// included.
TEST_F(PointEditTest, LoadedFifteenCharacterNameSavesUnchanged)
{
    // "Перевал 5" and most imported names are longer than the old field took.
    const char* const names[] = {"Перевал 5", "Озеро Светлое 1", "ABCDEFGHIJKLMNO"};
    for (const char* name : names) {
        Waypoint w = MakeWaypoint(name, 55.5, 37.5, 130, 25);
        CPointEditDlg dlg;
        dlg.SetPoint(w);
        dlg.show();
        EXPECT_EQ(dlg.NameEdit()->text(), QString::fromUtf8(name));
        dlg.AltitudeEdit()->setText(QStringLiteral("140"));
        dlg.SaveButton()->click();
        ASSERT_EQ(dlg.result(), QDialog::Accepted) << name;
        EXPECT_EQ(std::memcmp(dlg.m_point.name, w.name, NAME_SIZE), 0) << name;
        EXPECT_EQ(dlg.m_point.altitude, 140.0f);
    }
    EXPECT_TRUE(messages.empty());
}

// The dialog keeps the loaded double for a coordinate whose text was left alone, so changing only
// the altitude gives back the original bits.
TEST_F(PointEditTest, PositionLeftAsShownKeepsItsBits)
{
    // 17 significant digits, shown with 15: reading the text back would give other bits.
    Waypoint w = MakeWaypoint("Мост", 55.123456789012345, -37.987654321098765, 130, 25);
    w.time = 0x159EC7AD;
    {
        CPointEditDlg dlg;
        dlg.SetPoint(w);
        dlg.show();
        // Guards the fixture: if the shown text parsed back to the same double, the test would
        // prove nothing.
        ASSERT_NE(dlg.LatitudeEdit()->text().toDouble(), w.latitude)
            << "the fixture must lose bits in the text";
        dlg.AltitudeEdit()->setText(QStringLiteral("150"));
        dlg.SaveButton()->click();
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_TRUE(SamePosition(dlg.m_point, w));
    }
    {
        CPointEditDlg dlg;
        dlg.SetPoint(w);
        dlg.show();
        // Once a coordinate text is changed, the untouched longitude is also read from its text.
        // It comes back as its shown 15 digits, -37.9876543210988, not the loaded
        // -37.987654321098765.
        dlg.LatitudeEdit()->setText(QStringLiteral("55.5"));
        dlg.SaveButton()->click();
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.m_point.latitude, 55.5);
        EXPECT_EQ(dlg.m_point.longitude, -37.9876543210988) << "the longitude as its text says";
    }
}

// The focus only means something once the window is active, hence the wait. The nine expected
// stops end back at the name, so one full loop also checks that Tab wraps around.
TEST_F(PointEditTest, FocusStartsInTheNameAndTabVisitsEveryFieldInReadingOrder)
{
    CPointEditDlg dlg;
    dlg.SetNewPoint();
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    EXPECT_EQ(QApplication::focusWidget(), dlg.NameEdit());
    const std::vector<QWidget*> expected{dlg.AltitudeEdit(), dlg.SymbolEdit(),   dlg.LongitudeEdit(),
                                         dlg.EastWestBox(),  dlg.LatitudeEdit(), dlg.NorthSouthBox(),
                                         dlg.SaveButton(),   dlg.CancelButton(), dlg.NameEdit()};
    std::vector<QWidget*> order;
    for (size_t i = 0; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(order, expected);
    // Shift+Tab walks back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    // From the name, one step back lands on Cancel, the last stop before the wrap.
    EXPECT_EQ(QApplication::focusWidget(), dlg.CancelButton());
    // Each field reached by Tab takes what is typed there.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); // Имя, ВЫС, ТИП
    ASSERT_EQ(QApplication::focusWidget(), dlg.SymbolEdit());
    // Selecting first makes the typed "17" replace the field's text instead of joining it.
    dlg.SymbolEdit()->selectAll();
    QTest::keyClicks(QApplication::focusWidget(), "17");
    EXPECT_EQ(dlg.SymbolEdit()->text(), QStringLiteral("17"));
    // Enter in the name saves, as the default button does.
    dlg.NameEdit()->setText(QStringLiteral("Камень"));
    // Return in a line edit triggers the dialog's default button, here Save, so the dialog ends
    // accepted.
    QTest::keyClick(dlg.NameEdit(), Qt::Key_Return);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(PointEditTest, ANameTypedAsTheDialogOpensIsKept)
{
    // A new point, and an edit whose name shown is replaced by what is typed.
    Waypoint old = MakeWaypoint("Старый", 55.5, 37.5);
    for (bool editing : {false, true}) {
        SCOPED_TRACE(editing ? "edit" : "new point");
        CPointEditDlg dlg;
        if (editing)
            dlg.SetPoint(old);
        else
            dlg.SetNewPoint();
        dlg.show();
        dlg.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        // Types right after activation, with no click into the name field, so the text lands
        // wherever the dialog put the focus. For the edit, a stored "Родник" alone shows that the
        // shown "Старый" was selected and replaced, not added to.
        TypeIntoFocus(QStringLiteral("Родник"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // The streamed front() is evaluated only when the check fails, that is, only when the
        // vector holds at least one message.
        EXPECT_TRUE(messages.empty()) << messages.front();
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(NameText(dlg.m_point.name), QStringLiteral("Родник"));
    }
}

TEST_F(PointEditTest, CancelEndsWithoutSavingWhateverWasTyped)
{
    CPointEditDlg dlg;
    dlg.SetNewPoint();
    dlg.show();
    dlg.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    EXPECT_EQ(dlg.CancelButton()->text(), QStringLiteral("Отмена"));
    // Cancel is not the default button, so Return in a field saves rather than cancels.
    EXPECT_FALSE(dlg.CancelButton()->isDefault());
    // Even with a refused value typed: nothing is checked, nothing said.
    TypeIntoFocus(QStringLiteral("Родник"));
    dlg.AltitudeEdit()->setText(QStringLiteral("abc"));
    // Clicked with the mouse through QTest, so the button gets a real press and release.
    QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(messages.empty());
    // Even with a name typed into the field, m_point's name stays empty.
    EXPECT_EQ(dlg.m_point.name[0], '\0');
}

// Fill with false gives the PC texts and with true the handset texts. The handset cuts a name to 7
// characters, "ABCDEFGHIJ" to "ABCDEFG". Numbers are written with six decimals, and a coordinate
// shows its magnitude with a letter: 18.4 gives "18.400000E" and -33.9 gives "33.900000S".
TEST(InfoDialogTest, PointTexts)
{
    Waypoint w = MakeWaypoint("ABCDEFGHIJ", -33.9, 18.4, 12.5f, 7);
    CPointInfoDlg pc;
    pc.Fill(w, false);
    EXPECT_EQ(pc.m_strName, QStringLiteral("ABCDEFGHIJ"));
    EXPECT_EQ(pc.m_strAltitude, QStringLiteral("12.500000"));
    EXPECT_EQ(pc.m_strLongitude, QStringLiteral("18.400000E"));
    EXPECT_EQ(pc.m_strLatitude, QStringLiteral("33.900000S"));
    EXPECT_EQ(pc.m_nSymbol, 7);

    CPointInfoDlg handset;
    handset.Fill(w, true);
    EXPECT_EQ(handset.m_strName, QStringLiteral("ABCDEFG"));

    Waypoint zero = MakeWaypoint("Дом", 0, 0);
    CPointInfoDlg z;
    z.Fill(zero, true);
    EXPECT_EQ(z.m_strName, QStringLiteral("Дом"));
    // Zero is written with S and W, the letters of the negative side.
    EXPECT_EQ(z.m_strLatitude, QStringLiteral("0.000000S"));
    EXPECT_EQ(z.m_strLongitude, QStringLiteral("0.000000W"));

    // What the fields show once the dialog is up.
    pc.show();
    // After show, the fields hold the texts from Fill: field 0 holds the name and field 2 the
    // symbol. The fields cannot be edited.
    EXPECT_EQ(pc.Field(0)->text(), QStringLiteral("ABCDEFGHIJ"));
    EXPECT_EQ(pc.Field(2)->text(), QStringLiteral("7"));
    EXPECT_TRUE(pc.Field(0)->isReadOnly());
    EXPECT_EQ(pc.windowTitle(), QStringLiteral("Св-ва точки"));
}

// The start text is the route's index plus one, so index 2 shows "3". The handset form cuts
// "Прогулка", 8 characters, to 7.
TEST(InfoDialogTest, RouteTexts)
{
    Route r{};
    SetName(r.name, "Прогулка");
    r.pointCount = 4;
    r.index = 2;
    CRouteInfoDlg pc;
    pc.Fill(r, false);
    EXPECT_EQ(pc.m_strName, QStringLiteral("Прогулка"));
    EXPECT_EQ(pc.m_nCount, 4);
    EXPECT_EQ(pc.m_strStart, QStringLiteral("3"));
    CRouteInfoDlg handset;
    handset.Fill(r, true);
    EXPECT_EQ(handset.m_strName, QStringLiteral("Прогулк"));
}

// Uses one track, and each row changes only its distance and maximum speed. On the PC a negative
// distance is shown negated, -1520.5 as "1520.500000метр(ов)". On the handset a distance of zero
// or below gives an empty text. A zero speed shows five dashes on the PC and four on the handset.
TEST(InfoDialogTest, TrackTexts)
{
    Track* t = new Track{};
    SetName(t->name, "Утро");
    t->startTime = 0x159EC7AD;
    t->endTime = 0;
    t->distance = -1520.5;
    t->maxSpeed = 0;
    t->pointCount = 4;
    struct Case {
        const char* what;
        bool handset;
        double distance, maxSpeed;
        const char *distanceText, *speedText;
    } cases[] = {
        {"PC, distance negated, no speed", false, -1520.5, 0, "1520.500000метр(ов)", "-----"},
        {"handset, no distance, no speed", true, -1520.5, 0, "", "----"},
        {"handset, zero distance", true, 0, 0, "", "----"},
        {"both with values", true, 10.25, 3.5, "10.250000метр(ов)", "3.500000метр(ов)/с"},
        {"PC with values", false, 10.25, 3.5, "10.250000метр(ов)", "3.500000метр(ов)/с"},
    };
    for (const Case& c : cases) {
        t->distance = c.distance;
        t->maxSpeed = c.maxSpeed;
        CTrackInfoDlg dlg;
        dlg.Fill(*t, c.handset);
        // The start text is the same in every row: neither the handset flag nor distance and speed
        // change it. An end time of zero leaves the end text empty.
        EXPECT_EQ(dlg.m_strStart, QStringLiteral("2005/06/15 12:30:45")) << c.what;
        EXPECT_EQ(dlg.m_strEnd, QString()) << c.what << ": no time, empty field";
        EXPECT_EQ(dlg.m_strDistance.toStdString(), c.distanceText) << c.what;
        EXPECT_EQ(dlg.m_strMaxSpeed.toStdString(), c.speedText) << c.what;
        EXPECT_EQ(dlg.m_strPointCount, QStringLiteral("4")) << c.what;
    }
    delete t;
}

} // namespace
