// The track edits of the PC pane driven as the user drives them: the track's menu, the dialog filled in
// and its complaints, the store afterwards, and Ctrl+Z putting back the exact bytes.
#include "panes_support.h"

#include "res/commands.h"
#include "ui/cool_bar.h"
#include "ui/profile_pane.h"
#include "ui/track_join_dlg.h"
#include "ui/track_outliers_dlg.h"
#include "ui/track_split_dlg.h"
#include "ui/track_trim_dlg.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QUndoStack>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace panestest;

namespace {

// Packed as the handset does: second:6 minute:6 hour:5 day:5 month:4 (year-2000):6; 2005-06-15.
PackedTime At(int hour, int minute, int second)
{
    // Each field is scaled by the widths of all fields below it, so on this one day a later time
    // always packs to a larger number. For example, At(12, 0, 20) differs from At(12, 0, 0) by
    // exactly 20.
    return static_cast<PackedTime>(((((5 * 16 + 6) * 32 + 15) * 32 + hour) * 64 + minute) * 64 + second);
}

// Uses the same day as At. The dialogs' date-time edits are compared against these values and set
// from them, so the tests expect the dialogs to show point times in UTC.
QDateTime Utc(int hour, int minute, int second)
{
    return QDateTime(QDate(2005, 6, 15), QTime(hour, minute, second), Qt::UTC);
}

std::string StoreBytes()
{
    // Copies every byte of the global store, including slots past the counts. Comparing two copies
    // therefore catches any change an edit or undo leaves behind, not just changes to the visible
    // fields.
    return std::string(reinterpret_cast<const char*>(&g_localStore), sizeof(LocalStore));
}

std::string Name(const Track& t)
{
    // Converts the fixed-size name field with Cp1251FieldToUtf8 so it can be compared with the
    // UTF-8 literals used throughout the tests.
    return Cp1251FieldToUtf8(t.name, NAME_SIZE);
}

// Expected menu of a PC track: the two entries every item has, an empty string standing for the
// separator, then the track edits.
const std::vector<std::string> kTrackMenu = {
    "Удалить",     "Загрузить",          "", "Упростить...", "Разделить...", "Объединить...", "Развернуть",
    "Обрезать...", "Удалить выбросы...",
};

// Every test starts from one store. It holds a PC waypoint and route, so other kinds of item have
// menus to compare. It also holds two PC tracks with known coordinates and times, and one handset
// track. Edits go through right-click menus and modal dialogs, and undo goes through key presses
// on the main window.
class TrackEditPaneTest : public PaneTest {
  protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        // Ctrl+Z and Ctrl+Shift+Z are sent as key clicks to the frame, so the frame must be the
        // active window before the first test action.
        m_frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
        LocalStore& s = g_localStore;
        s.waypoints[s.nWaypoints++] = MakeWaypoint("Дом", 55.75, 37.6);
        AddRoute(s.routes, s.nRoutes, "R", 2);
        // "Утро": six points ten seconds apart from 12:00:00, the fourth 55 km off the line.
        Track& morning = AddTrack(s.tracks, s.nTracks, "Утро", 6);
        // Latitude steps by 0.001 and time by 10 s, so point i is at 55.00i and 12:00:(10·i). The
        // last point is at 12:00:50.
        for (int i = 0; i < 6; ++i) {
            morning.points[i] = TrackPoint{55.0 + i * 0.001, 37.0, 1.0 + i, At(12, 0, 10 * i), 0};
        }
        // 0.5° of latitude is about 55 km. Covered in 10 s, that is far above 200 km/h, so this is
        // the only point the outlier edit should drop.
        morning.points[3].latitude = 55.5;
        morning.visible = 1;
        // "Вечер": four points from 13:00:00.
        Track& evening = AddTrack(s.tracks, s.nTracks, "Вечер", 4);
        // Same 0.001° per 10 s, about 111 m per 10 s or 40 km/h. The points run from 13:00:00 to
        // 13:00:30, so Вечер lies wholly after Утро.
        for (int i = 0; i < 4; ++i)
            evening.points[i] = TrackPoint{56.0 + i * 0.001, 37.0, 2.0, At(13, 0, 10 * i), 0};
        // Rebuilds the PC tree from the store; without it the items added above would not appear
        // in the pane.
        RefreshLocalPane(ITEM_TRACK);
        HandsetStore& h = g_handsetStore;
        AddTrack(h.tracks, h.nTracks, "Поход", 5);
        RefreshHandsetPane(ITEM_TRACK);
    }

    // Expands the root so the item has a visual rectangle for clicks. On a miss it records a
    // failure but returns the root, so callers never get a null pointer and the test carries on.
    QTreeWidgetItem* TrackItem(const char* name) const
    {
        QTreeWidgetItem* root = Local()->TracksRoot();
        root->setExpanded(true);
        for (int i = 0; i < root->childCount(); ++i)
            if (root->child(i)->text(0) == QString::fromUtf8(name))
                return root->child(i);
        ADD_FAILURE() << "no track " << name;
        return root;
    }

    // Chooses entry on the menu of the PC track name, with driver filling the dialog that opens.
    void Edit(const char* name, const std::string& entry, std::function<void(QDialog*)> driver = {})
    {
        // Registered before the right click, because a modal dialog blocks inside the menu handler
        // until driver closes it. Without a driver, an edit that opens a dialog would wait there.
        if (driver)
            WhenModal(driver);
        RightClick(Local(), TrackItem(name), entry);
        // Gives queued events time to run after the menu action returns, before the test reads the
        // store or the pane.
        QTest::qWait(20);
    }

    void Undo()
    {
        m_frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
        QTest::keyClick(m_frame.get(), Qt::Key_Z, Qt::ControlModifier);
    }
    // Redo is bound to Ctrl+Shift+Z; the frame is activated first for the same reason as in Undo.
    void Redo()
    {
        m_frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
        QTest::keyClick(m_frame.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    }
};

// Only PC tracks get the separator and the edits. The tracks root and a route get the two common
// entries, a waypoint gets its own two extra entries, and a handset track must not offer
// splitting.
TEST_F(TrackEditPaneTest, APcTrackOffersTheEditsBelowASeparatorAndNothingElseDoes)
{
    Local()->PointsRoot()->setExpanded(true);
    Local()->RoutesRoot()->setExpanded(true);
    Handset()->TracksRoot()->setExpanded(true);
    EXPECT_EQ(RightClick(Local(), TrackItem("Утро")), kTrackMenu);
    EXPECT_EQ(RightClick(Local(), Local()->TracksRoot()), (std::vector<std::string>{"Удалить", "Загрузить"}));
    EXPECT_EQ(RightClick(Local(), Local()->RoutesRoot()->child(0)),
              (std::vector<std::string>{"Удалить", "Загрузить"}));
    EXPECT_EQ(RightClick(Local(), Local()->PointsRoot()->child(0)),
              (std::vector<std::string>{"Удалить", "Загрузить", "Создать", "Редактировать"}));
    const std::vector<std::string> handset = RightClick(Handset(), Handset()->TracksRoot()->child(0));
    EXPECT_EQ(std::count(handset.begin(), handset.end(), "Разделить..."), 0);
}

// One edit scenario. The driver fills and confirms the dialog, or is empty when the entry acts at
// once. The check inspects the store after the edit, and step is the undo action's text after its
// fixed prefix.
struct EditCase {
    const char* what;
    const char* track;
    const char* entry;
    const char* step; // after "Отменить "
    std::function<void(QDialog*)> driver;
    std::function<void()> check;
};

TEST_F(TrackEditPaneTest, EachEditIsOneStepThatCtrlZTakesBackByteForByte)
{
    const LocalStore& s = g_localStore;
    const EditCase cases[] = {
        {"split at the third point, by number", "Утро", "Разделить...", "разделение трека «Утро»",
         [](QDialog* d) {
             // Splitting at number 3 shares that point. The first part keeps points 1–3 (indexes
             // 0..2), and the second starts again at index 2 (55.002, 12:00:20) and runs to index
             // 5, so 3 + 4 = 7 = 6 + 1.
             auto* dlg = qobject_cast<CTrackSplitDlg*>(d);
             ASSERT_NE(dlg, nullptr);
             dlg->NumberEdit()->setText(QStringLiteral("3"));
             QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
         },
         [&s] {
             ASSERT_EQ(s.nTracks, 3);
             EXPECT_EQ(Name(s.tracks[0]), "Утро 1");
             EXPECT_EQ(Name(s.tracks[1]), "Утро 2");
             EXPECT_EQ(Name(s.tracks[2]), "Вечер");
             EXPECT_EQ(s.tracks[0].pointCount, 3);
             EXPECT_EQ(s.tracks[1].pointCount, 4);
             EXPECT_EQ(s.tracks[1].points[0].latitude, 55.002);
             EXPECT_EQ(s.tracks[1].startTime, At(12, 0, 20));
             EXPECT_EQ(s.tracks[1].visible, 1);
         }},
        {"split by time: the first point at 12:00:25 or later", "Утро", "Разделить...",
         "разделение трека «Утро»",
         [](QDialog* d) {
             // 12:00:25 falls between 12:00:20 and 12:00:30, so the split lands on index 3 (the
             // 55.5 point). The first part gets indexes 0..3 and the second 3..5: 4 and 3 points.
             auto* dlg = qobject_cast<CTrackSplitDlg*>(d);
             ASSERT_NE(dlg, nullptr);
             QTest::mouseClick(dlg->ByTime(), Qt::LeftButton);
             ASSERT_TRUE(dlg->TimeEdit()->isEnabled());
             dlg->TimeEdit()->setDateTime(Utc(12, 0, 25));
             QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
         },
         [&s] {
             ASSERT_EQ(s.nTracks, 3);
             EXPECT_EQ(s.tracks[0].pointCount, 4);
             EXPECT_EQ(s.tracks[1].pointCount, 3);
             EXPECT_EQ(s.tracks[1].points[0].latitude, 55.5);
         }},
        {"join with the later track", "Утро", "Объединить...", "объединение треков «Утро» и «Вечер»",
         [](QDialog* d) {
             // Only tracks other than the one being edited are listed, shown as name with point
             // count. Here that leaves just Вечер with its 4 points.
             auto* dlg = qobject_cast<CTrackJoinDlg*>(d);
             ASSERT_NE(dlg, nullptr);
             ASSERT_EQ(dlg->List()->count(), 1);
             EXPECT_EQ(dlg->List()->item(0)->text(), QStringLiteral("Вечер (4)"));
             dlg->List()->setCurrentRow(0);
             QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
         },
         [&s] {
             // 6 + 4 = 10 points under the first track's name. Вечер's first point lands at index
             // 6 and must open a new segment, and the end time becomes Вечер's last point,
             // 13:00:30.
             ASSERT_EQ(s.nTracks, 1);
             EXPECT_EQ(Name(s.tracks[0]), "Утро");
             EXPECT_EQ(s.tracks[0].pointCount, 10);
             EXPECT_EQ(s.tracks[0].points[6].latitude, 56.0);
             EXPECT_TRUE(StartsSegment(s.tracks[0].points[6]));
             EXPECT_EQ(s.tracks[0].endTime, At(13, 0, 30));
         }},
        {"join onto the later track: the earlier one still leads", "Вечер", "Объединить...",
         "объединение треков «Вечер» и «Утро»",
         [](QDialog* d) {
             auto* dlg = qobject_cast<CTrackJoinDlg*>(d);
             ASSERT_NE(dlg, nullptr);
             dlg->List()->setCurrentRow(0);
             QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
         },
         [&s] {
             // Started from Вечер, the result keeps Вечер's name, but points are ordered by time.
             // Утро's first point (55.0, 12:00:00) therefore leads.
             ASSERT_EQ(s.nTracks, 1);
             EXPECT_EQ(Name(s.tracks[0]), "Вечер");
             EXPECT_EQ(s.tracks[0].points[0].latitude, 55.0);
             EXPECT_EQ(s.tracks[0].startTime, At(12, 0, 0));
         }},
        {"reverse",
         "Утро",
         "Развернуть",
         "разворот трека «Утро» с удалением времени точек",
         {},
         [&s] {
             // Point order is reversed and every time is cleared, so the track start and end
             // become 0. The undo text announces the time removal for this reason.
             EXPECT_EQ(s.tracks[0].points[0].latitude, 55.005);
             EXPECT_EQ(s.tracks[0].points[5].latitude, 55.0);
             EXPECT_EQ(s.tracks[0].points[0].time, 0u);
             EXPECT_EQ(s.tracks[0].startTime, 0u);
             EXPECT_EQ(s.tracks[0].endTime, 0u);
         }},
        {"trim to 12:00:10 .. 12:00:40", "Утро", "Обрезать...", "обрезку трека «Утро»",
         [](QDialog* d) {
             auto* dlg = qobject_cast<CTrackTrimDlg*>(d);
             ASSERT_NE(dlg, nullptr);
             // The dialog opens on the full span of the track, its first and last point times.
             EXPECT_EQ(dlg->FromEdit()->dateTime(), Utc(12, 0, 0)) << "the whole track to begin with";
             EXPECT_EQ(dlg->ToEdit()->dateTime(), Utc(12, 0, 50));
             dlg->FromEdit()->setDateTime(Utc(12, 0, 10));
             dlg->ToEdit()->setDateTime(Utc(12, 0, 40));
             QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
         },
         [&s] {
             // Points at 12:00:10, 20, 30 and 40 fall inside the inclusive bounds: indexes 1..4,
             // four points.
             EXPECT_EQ(s.tracks[0].pointCount, 4);
             EXPECT_EQ(s.tracks[0].startTime, At(12, 0, 10));
             EXPECT_EQ(s.tracks[0].endTime, At(12, 0, 40));
         }},
        {"outliers above 200 km/h", "Утро", "Удалить выбросы...", "удаление выбросов из трека «Утро»",
         [](QDialog* d) {
             auto* dlg = qobject_cast<CTrackOutliersDlg*>(d);
             ASSERT_NE(dlg, nullptr);
             EXPECT_EQ(dlg->LimitEdit()->text(), QStringLiteral("200"));
             QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
         },
         [this, &s] {
             // Dropping the 55.5 point shifts 55.004 from index 4 to index 3, leaving 5 points.
             // The count of removed points is reported as a message rather than a complaint.
             EXPECT_EQ(s.tracks[0].pointCount, 5);
             EXPECT_EQ(s.tracks[0].points[3].latitude, 55.004);
             EXPECT_EQ(s.tracks[0].maxSpeed, 6.0);
             EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"Удалено точек: 1"}));
         }},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the same bytes, because the previous case's undo must have
        // restored them. A failed undo therefore also skews the cases after it.
        const std::string before = StoreBytes();
        const int steps = m_frame->UndoStack()->index();
        Edit(c.track, c.entry, c.driver);
        c.check();
        // Any message the check left unread would fail here. The outlier case takes its own
        // message inside its check.
        EXPECT_TRUE(TakeMessages().empty());
        // An edit must push exactly one command. Several pushes would make one Ctrl+Z restore only
        // part of the store.
        ASSERT_EQ(m_frame->UndoStack()->index(), steps + 1) << "one step";
        EXPECT_EQ(m_frame->Action(ID_EDIT_UNDO)->text(),
                  QStringLiteral("Отменить %1\tCtrl+Z").arg(QString::fromUtf8(c.step)));
        // The tree must be rebuilt to match the store both after the edit and after the undo,
        // since splits and joins change the track count.
        EXPECT_EQ(Local()->TracksRoot()->childCount(), g_localStore.nTracks);
        Undo();
        EXPECT_TRUE(StoreBytes() == before) << "Ctrl+Z";
        EXPECT_EQ(Local()->TracksRoot()->childCount(), g_localStore.nTracks);
    }
}

// With all times already zero, reversing has no times to remove, so the undo text drops the part
// about them. 56.003 is Вечер's last point, now first.
TEST_F(TrackEditPaneTest, ReversingATrackWithoutTimesSaysNothingOfTimes)
{
    Track& evening = g_localStore.tracks[1];
    for (int i = 0; i < evening.pointCount; ++i)
        evening.points[i].time = 0;
    const std::string before = StoreBytes();
    Edit("Вечер", "Развернуть");
    EXPECT_EQ(evening.points[0].latitude, 56.003);
    EXPECT_EQ(m_frame->Action(ID_EDIT_UNDO)->text(),
              QStringLiteral("Отменить разворот трека «Вечер»\tCtrl+Z"));
    Undo();
    EXPECT_TRUE(StoreBytes() == before);
}

TEST_F(TrackEditPaneTest, DialogsSayWhatIsWrongAndStayOpen)
{
    const std::string before = StoreBytes();
    // Reports the error label's text only while both the dialog and the label are visible.
    // "(none)" thus means no complaint was shown or the dialog closed.
    auto complaint = [](CTrackEditDlg* dlg) {
        return dlg->isVisible() && dlg->ErrorText()->isVisible() ? dlg->ErrorText()->text().toStdString()
                                                                 : std::string("(none)");
    };
    std::vector<std::string> said;

    Edit("Утро", "Разделить...", [&](QDialog* d) {
        auto* dlg = qobject_cast<CTrackSplitDlg*>(d);
        // Утро has 6 points, so only 2..5 are inner points. 1 and 6 are the ends, and "x" and ""
        // are not numbers; all four get the same complaint.
        for (const char* text : {"1", "6", "x", ""}) {
            dlg->NumberEdit()->setText(QString::fromUtf8(text));
            QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
            said.push_back(complaint(dlg));
        }
        QTest::mouseClick(dlg->ByTime(), Qt::LeftButton);
        // 12:00:51 is after the last point at 12:00:50, so no point qualifies.
        dlg->TimeEdit()->setDateTime(Utc(12, 0, 51));
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
        said.push_back(complaint(dlg));
        // 11:00:00 is before the whole track, so the first qualifying point is the 1st. That point
        // is an end and cannot be split.
        dlg->TimeEdit()->setDateTime(Utc(11, 0, 0));
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
        said.push_back(complaint(dlg));
        dlg->reject();
    });
    const std::string ends =
        "Номер точки — целое число от 2 до 5: в первой и последней точке трек не делится";
    EXPECT_EQ(said,
              (std::vector<std::string>{ends, ends, ends, ends, "В треке нет точки в это время или позже",
                                        "Первая точка в это время или позже — 1-я, а трек делится "
                                        "только в точках от 2 до 5"}));

    said.clear();
    Edit("Утро", "Обрезать...", [&](QDialog* d) {
        auto* dlg = qobject_cast<CTrackTrimDlg*>(d);
        dlg->FromEdit()->setDateTime(Utc(12, 0, 30));
        dlg->ToEdit()->setDateTime(Utc(12, 0, 20));
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
        said.push_back(complaint(dlg));
        // The points nearest this span are at 12:00:30 and 12:00:40, both outside
        // 12:00:31..12:00:39, so the span is empty.
        dlg->FromEdit()->setDateTime(Utc(12, 0, 31));
        dlg->ToEdit()->setDateTime(Utc(12, 0, 39));
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
        said.push_back(complaint(dlg));
        dlg->reject();
    });
    EXPECT_EQ(said, (std::vector<std::string>{"Начало промежутка позже его конца",
                                              "В этом промежутке нет ни одной точки трека"}));

    said.clear();
    Edit("Утро", "Удалить выбросы...", [&](QDialog* d) {
        auto* dlg = qobject_cast<CTrackOutliersDlg*>(d);
        // Zero, a negative number, words, empty text and infinity are all rejected with one
        // message.
        for (const char* text : {"0", "-5", "быстро", "", "inf"}) {
            dlg->LimitEdit()->setText(QString::fromUtf8(text));
            QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
            said.push_back(complaint(dlg));
        }
        dlg->reject();
    });
    EXPECT_EQ(said, std::vector<std::string>(5, "Скорость — число больше 0, например 200"));

    said.clear();
    Edit("Утро", "Объединить...", [&](QDialog* d) {
        auto* dlg = qobject_cast<CTrackJoinDlg*>(d);
        // Pressing OK with no row chosen must complain, not pick a track.
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
        said.push_back(complaint(dlg));
        dlg->reject();
    });
    EXPECT_EQ(said, (std::vector<std::string>{"Выберите трек"}));

    // None of the complaints may touch the store or the undo stack.
    EXPECT_TRUE(StoreBytes() == before);
    EXPECT_EQ(m_frame->UndoStack()->count(), 0);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(TrackEditPaneTest, RefusalsChangeNothing)
{
    LocalStore& s = g_localStore;
    // A join past 2000 points is refused in the dialog with the count; another choice is possible.
    AddTrack(s.tracks, s.nTracks, "Длинный", 1995);
    // No times at all.
    AddTrack(s.tracks, s.nTracks, "Без времени", 5);
    // Two points have no inner point.
    AddTrack(s.tracks, s.nTracks, "Короткий", 2);
    // The three tracks added above must be in the tree before their menus can be opened.
    RefreshLocalPane(ITEM_TRACK);
    const std::string before = StoreBytes();

    std::string said;
    Edit("Утро", "Объединить...", [&](QDialog* d) {
        auto* dlg = qobject_cast<CTrackJoinDlg*>(d);
        // Picks the long track by the start of its list text, since the list shows name with
        // count.
        for (int i = 0; i < dlg->List()->count(); ++i)
            if (dlg->List()->item(i)->text().startsWith(QStringLiteral("Длинный")))
                dlg->List()->setCurrentRow(i);
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
        said = dlg->ErrorText()->text().toStdString();
        EXPECT_TRUE(dlg->isVisible());
        dlg->reject();
    });
    // Утро's 6 points plus Длинный's 1995 make 2001, one over the 2000 limit.
    EXPECT_EQ(said, "В объединённом треке было бы 2001 точек, а трек вмещает не более 2000");

    // These refusals come before any dialog opens, so no driver is given. They are read back as
    // messages.
    Edit("Без времени", "Обрезать...");
    Edit("Без времени", "Удалить выбросы...");
    Edit("Короткий", "Разделить...");
    EXPECT_EQ(TakeMessages(),
              (std::vector<std::string>{"У точек трека нет времени", "У точек трека нет времени",
                                        "В треке меньше трёх точек: его не разделить"}));
    EXPECT_TRUE(StoreBytes() == before);

    // A full store has no slot for the second part: said before any dialog.
    while (s.nTracks < MAX_TRACKS)
        AddTrack(s.tracks, s.nTracks, "Ещё", 3);
    RefreshLocalPane(ITEM_TRACK);
    const std::string full = StoreBytes();
    Edit("Утро", "Разделить...");
    // The message names the same count that the loop above fills up to.
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"На ПК уже 50 треков: для второй части нет места"}));
    EXPECT_TRUE(StoreBytes() == full);

    // A refusal leaves no command on the undo stack.
    EXPECT_EQ(m_frame->UndoStack()->count(), 0);
}

TEST_F(TrackEditPaneTest, OutliersFoundNoneIsNoStep)
{
    // Вечер moves about 111 m per 10 s, about 40 km/h, so a 150.5 limit drops nothing.
    Edit("Вечер", "Удалить выбросы...", [](QDialog* d) {
        auto* dlg = qobject_cast<CTrackOutliersDlg*>(d);
        dlg->LimitEdit()->setText(QStringLiteral("150,5"));
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    });
    // The dialog accepted "150,5" and ran, since it reports zero removed points. An edit with
    // nothing removed leaves the undo stack empty.
    EXPECT_EQ(TakeMessages(), (std::vector<std::string>{"Удалено точек: 0"}));
    EXPECT_EQ(m_frame->UndoStack()->count(), 0);
}

TEST_F(TrackEditPaneTest, TheProfileFollowsEveryChangeOfTheTrackItShows)
{
    m_frame->Action(ID_VIEW_PROFILE_PANE)->trigger();
    CProfilePane* pane = m_frame->ProfilePane();
    ASSERT_TRUE(pane->isVisible());
    // Chosen with the mouse, drawn once: the series is worked out for this store.
    const QRect row = Local()->visualItemRect(TrackItem("Утро"));
    // Clicks just right of the checkbox, on the text, so the item gets selected without its
    // visibility being toggled.
    QTest::mouseClick(Local()->viewport(), Qt::LeftButton, {},
                      QPoint(Local()->CheckBoxRect(TrackItem("Утро")).right() + 12, row.center().y()));
    ASSERT_EQ(pane->Shown().kind, CProfilePane::Kind::Track);
    const uint32_t key = pane->Shown().key;
    // Forces a paint, so the profile is computed once from the current store before any edit
    // changes it.
    pane->grab();

    // What the pane shows, as the latitudes of its points in order.
    const auto shown = [pane] {
        std::vector<double> latitudes;
        for (const ProfilePoint& p : pane->Profile().points)
            latitudes.push_back(p.latitude);
        return latitudes;
    };
    const std::vector<double> original = {55.0, 55.001, 55.002, 55.5, 55.004, 55.005};
    const std::vector<double> reversed(original.rbegin(), original.rend());
    const std::vector<double> trimmed = {55.001, 55.002, 55.5, 55.004};                // 12:00:10 .. 12:00:40
    // Same as original without 55.5, the point that would mean 55 km in 10 s.
    const std::vector<double> withoutOutlier = {55.0, 55.001, 55.002, 55.004, 55.005}; // 55 km off, 10 s
    ASSERT_EQ(shown(), original);

    const auto trim = [](QDialog* d) {
        auto* dlg = qobject_cast<CTrackTrimDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        dlg->FromEdit()->setDateTime(Utc(12, 0, 10));
        dlg->ToEdit()->setDateTime(Utc(12, 0, 40));
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    };
    const auto outliers = [](QDialog* d) {
        auto* dlg = qobject_cast<CTrackOutliersDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        QTest::mouseClick(dlg->OkButton(), Qt::LeftButton);
    };
    const struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<double> expected;
    } steps[] = {
        {"Развернуть", [this] { Edit("Утро", "Развернуть"); }, reversed},
        {"undo", [this] { Undo(); }, original},
        {"redo", [this] { Redo(); }, reversed},
        {"undo again", [this] { Undo(); }, original},
        {"Обрезать...", [&] { Edit("Утро", "Обрезать...", trim); }, trimmed},
        {"undo the trim", [this] { Undo(); }, original},
        {"Удалить выбросы...", [&] { Edit("Утро", "Удалить выбросы...", outliers); }, withoutOutlier},
        {"undo the outliers", [this] { Undo(); }, original},
        {"redo the outliers", [this] { Redo(); }, withoutOutlier},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Painting before each change means the pane already holds a computed series. A pane that
        // redrew from a stale copy instead of following the change would then fail.
        pane->grab(); // drawn before the change, as the window would have it
        step.act();
        // The shown track keeps its key through every edit and undo, so the pane never switches to
        // another track.
        EXPECT_EQ(pane->Shown().key, key) << "the same track stays shown";
        EXPECT_EQ(shown(), step.expected);
        // Guards the length separately, in case the latitude comparison were fed a truncated
        // series.
        EXPECT_EQ(pane->Profile().points.size(), step.expected.size());
    }

    // The track deleted: the pane clears rather than show another.
    Local()->setCurrentItem(TrackItem("Утро"));
    pane->grab();
    // The pane must drop a deleted track rather than fall back to another one.
    RightClick(Local(), TrackItem("Утро"), "Удалить");
    EXPECT_EQ(pane->Shown().kind, CProfilePane::Kind::None);
    EXPECT_TRUE(pane->Profile().points.empty());
    EXPECT_EQ(pane->Message(),
              QStringLiteral("Выберите трек или маршрут в одной из панелей, и здесь появится его профиль"));
    // Undone, it is back in the store but no longer chosen; chosen again, it shows.
    Undo();
    // Undo restores the track in the store, but the selection is not restored, so the pane stays
    // empty until the item is chosen again.
    EXPECT_EQ(pane->Shown().kind, CProfilePane::Kind::None);
    Local()->setCurrentItem(TrackItem("Утро"));
    // The outlier removal redone last in the loop still holds, so the restored track shows five
    // points.
    EXPECT_EQ(shown(), withoutOutlier);
}

} // namespace
