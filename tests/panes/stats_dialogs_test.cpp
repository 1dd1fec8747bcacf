// What the information dialogs add below their own rows (a track's length, times, speeds and heights, a
// route's length and legs), the ground height beside a waypoint's altitude, and the heights folder chosen
// under "Вид" > "Высоты (SRTM)...", all through the shown window.
#include "panes_support.h"

#include "res/commands.h"
#include "ui/dem_folder_dlg.h"
#include "ui/dem_setting.h"
#include "ui/height_worker.h"
#include "ui/molvar_app.h"
#include "ui/point_info_dlg.h"
#include "ui/route_info_dlg.h"
#include "ui/track_info_dlg.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>

#include <cmath>
#include <future>
#include <unistd.h>
#include <utility>

using namespace panestest;

namespace {

constexpr int kSide = 1201; // a 3" tile

// The height of the fixture tile N55E037 at a sample: falling by a metre a row from 2000 m at its north
// edge (56°) to 800 m at its south edge (55°), so that along a meridian 0.01° is 12 m. One node stands
// apart, to show that a node's value comes back as it is.
int FixtureSample(int row, int column)
{
    if (row == 600 && column == 600) // 55.5° N 37.5° E
        return 153;
    return 2000 - row;
}

bool WriteFixtureTile(const QString& folder)
{
    QByteArray bytes(kSide * kSide * 2, '\0');
    for (int row = 0; row < kSide; ++row)
        for (int column = 0; column < kSide; ++column) {
            const int value = FixtureSample(row, column);
            const size_t at = (static_cast<size_t>(row) * kSide + column) * 2;
            bytes[at] = static_cast<char>((value >> 8) & 0xFF);
            bytes[at + 1] = static_cast<char>(value & 0xFF);
        }
    QFile file(QDir(folder).filePath(QStringLiteral("N55E037.hgt")));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The meridian arc between two latitudes on WGS 84, by Simpson's rule over the meridian's radius of
// curvature: along a meridian the geodesic is the meridian itself.
double MeridianArc(double lat1, double lat2)
{
    constexpr double kA = 6378137.0, kF = 1 / 298.257223563, kE2 = kF * (2 - kF);
    constexpr double kDegree = 3.14159265358979323846 / 180;
    auto radius = [&](double phi) {
        const double s = std::sin(phi);
        return kA * (1 - kE2) / std::pow(1 - kE2 * s * s, 1.5);
    };
    const int n = 200;
    const double a = lat1 * kDegree, h = (lat2 - lat1) * kDegree / n;
    double sum = radius(a) + radius(a + n * h);
    for (int i = 1; i < n; ++i)
        sum += (i % 2 ? 4 : 2) * radius(a + i * h);
    return std::abs(sum * h / 3);
}

PackedTime Packed(int year, int month, int day, int hour, int minute, int second)
{
    return static_cast<PackedTime>(second) | static_cast<PackedTime>(minute) << 6 |
           static_cast<PackedTime>(hour) << 12 | static_cast<PackedTime>(day) << 17 |
           static_cast<PackedTime>(month) << 22 | static_cast<PackedTime>(year - 2000) << 26;
}

struct Fix {
    double latitude;
    int minute, second; // past 10:00 on 2024-05-01 UTC
};

// Along the meridian 37.5° E, northwards 0.01° every 100 s with a 10-minute stop at 55.02°, then back
// 0.01° in 50 s. Heights on the fixture tile: 800, 812, 824, 824, 836, 848, 836 m.
const Fix kMorning[] = {
    {55.00, 0, 0},  {55.01, 1, 40},  {55.02, 3, 20},  {55.02, 13, 20},
    {55.03, 15, 0}, {55.04, 16, 40}, {55.03, 17, 30},
};

Track& PutTrack(Track* tracks, int32_t& count, const char* name, const Fix* fixes, int n)
{
    Track& t = AddTrack(tracks, count, name, n);
    for (int i = 0; i < n; ++i) {
        t.points[i].latitude = fixes[i].latitude;
        t.points[i].longitude = 37.5;
        t.points[i].time = fixes[i].minute < 0 ? 0 : Packed(2024, 5, 1, 10, fixes[i].minute, fixes[i].second);
    }
    // The header as a handset keeps it: figures of its own, which the dialog shows as they are.
    t.startTime = Packed(2024, 5, 1, 9, 59, 58);
    t.endTime = 0;
    t.distance = -1520.5;
    t.maxSpeed = 0;
    return t;
}

QString Km(double metres)
{
    return QString::asprintf("%.3f км", metres / 1000);
}

QString Kmh(double metresPerSecond)
{
    return QString::asprintf("%.1f км/ч", metresPerSecond * 3.6);
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// What an information dialog showed: its rows (label, text), where its fields stood, its size and,
// for the waypoint dialog, the ground height beside the altitude.
struct Shown {
    std::string caption;
    Rows rows;
    std::vector<QRect> fieldPlaces;
    QSize size;
    bool hasGround = false;
    std::string ground;
};

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 2000);

// Whether an information dialog still waits for heights from the worker.
bool HeightsPending(QDialog* dlg)
{
    if (auto* track = qobject_cast<CTrackInfoDlg*>(dlg))
        return track->HeightsPending();
    if (auto* point = qobject_cast<CPointInfoDlg*>(dlg))
        return point->GroundPending();
    return false;
}

// Runs open and reads the information dialog it shows once its heights have come, then closes it.
Shown ShownDialog(const std::function<void()>& open)
{
    auto shown = std::make_shared<Shown>();
    WhenModal([shown](QDialog* d) {
        auto* dlg = qobject_cast<CInfoDlgBase*>(d);
        if (!dlg)
            return d->reject();
        EXPECT_TRUE(WaitFor([dlg] { return !HeightsPending(dlg); })) << "the heights never came";
        shown->caption = dlg->windowTitle().toStdString();
        for (int i = 0; i < dlg->FieldCount(); ++i) {
            shown->rows.emplace_back(dlg->Label(i).toStdString(), dlg->Field(i)->text().toStdString());
            shown->fieldPlaces.push_back(dlg->Field(i)->geometry());
        }
        shown->size = dlg->size();
        if (auto* point = qobject_cast<CPointInfoDlg*>(dlg); point && point->GroundLabel()) {
            shown->hasGround = true;
            shown->ground = point->GroundLabel()->text().toStdString();
        }
        dlg->accept();
    });
    open();
    return *shown;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    for (int waited = 0; !done(); waited += 10) {
        if (waited >= timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

Rows Head(const Rows& rows, size_t n)
{
    return Rows(rows.begin(), rows.begin() + static_cast<long>(std::min(n, rows.size())));
}

Rows Tail(const Rows& rows, size_t from)
{
    return from < rows.size() ? Rows(rows.begin() + static_cast<long>(from), rows.end()) : Rows();
}

// Keeps the heights worker busy, as a heights folder on a slow disk does, until released.
class SlowFolder {
  public:
    SlowFolder()
    {
        RunHeightJob(
            QCoreApplication::instance(), nullptr,
            [gate = m_gate](const HeightLookup&) {
                gate.wait();
                return 0;
            },
            [](int) {});
    }
    ~SlowFolder() { Release(); }
    void Release()
    {
        if (!m_released)
            m_open.set_value();
        m_released = true;
    }

  private:
    std::promise<void> m_open;
    std::shared_future<void> m_gate = m_open.get_future().share();
    bool m_released = false;
};

class StatsDialogsTest : public PaneTest {
  protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        SetDemFolder(QString());
        ASSERT_TRUE(m_tiles.isValid());
        ASSERT_TRUE(WriteFixtureTile(m_tiles.path()));
    }
    void TearDown() override
    {
        SetDemFolder(QString());
        PaneTest::TearDown();
    }

    // Double-clicks an item of a pane and reads the dialog that opens.
    Shown DoubleClick(CDataTree* tree, QTreeWidgetItem* item)
    {
        for (QTreeWidgetItem* up = item->parent(); up; up = up->parent())
            up->setExpanded(true);
        const QPoint at = TextPoint(tree, item);
        return ShownDialog([&] { QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at); });
    }

    QTemporaryDir m_tiles;
};

// The rows the track of kMorning shows below the handset's own, worked out by hand.
Rows MorningStats()
{
    const double length = MeridianArc(55.00, 55.04) + MeridianArc(55.03, 55.04);
    // The single fast step back (0.01° in 50 s) is outvoted by the median of five steps, 0.01° in
    // 100 s; that lies below the moving average (0.05° in 450 s), which the maximum never does.
    const double fastestMedian = MeridianArc(55.02, 55.03) / 100;
    EXPECT_LT(fastestMedian, length / 450);
    return {
        {"Длина", Km(length).toStdString()},
        {"Старт", "2024/05/01 10:00:00"},
        {"Финиш", "2024/05/01 10:17:30"},
        {"Общее время", "0:17:30"},
        {"В движении", "0:07:30"}, // 4 × 100 s + 50 s; the 600 s stop is a pause
        {"Ср. скорость", Kmh(length / 1050).toStdString()},
        {"Ср. в движении", Kmh(length / 450).toStdString()},
        {"Макс. скорость", Kmh(length / 450).toStdString()},
    };
}

TEST_F(StatsDialogsTest, TrackRowsFollowTheHandsetsOwnInBothPanes)
{
    PutTrack(g_localStore.tracks, g_localStore.nTracks, "Утро", kMorning, 7);
    PutTrack(g_handsetStore.tracks, g_handsetStore.nTracks, "Утро", kMorning, 7);
    Local()->Rebuild(3);
    Handset()->Rebuild(3);
    // The figures above the statistics, as the dialog always showed them.
    const Rows pcOwn = {{"Начало", "2024/05/01 09:59:58"},
                        {"Конец", ""},
                        {"Расст.", "1520.500000метр(ов)"},
                        {"Максю скорость", "-----"},
                        {"Номер точки", "7"}};
    Rows handsetOwn = pcOwn;
    handsetOwn[2].second = "";
    handsetOwn[3].second = "----";
    const Rows heights = {
        {"Мин. высота", "800 м"}, {"Макс. высота", "848 м"}, {"Подъём", "48 м"}, {"Спуск", "12 м"}};

    // The places of the dialog's own fields before any statistics came.
    CTrackInfoDlg bare;
    std::vector<QRect> ownPlaces;
    for (int i = 0; i < bare.FieldCount(); ++i)
        ownPlaces.push_back(bare.Field(i)->geometry());
    ASSERT_EQ(ownPlaces.size(), 5u);

    for (bool dem : {false, true}) {
        SetDemFolder(dem ? m_tiles.path() : QString());
        for (bool handset : {false, true}) {
            SCOPED_TRACE(std::string(handset ? "GPS pane" : "PC pane") +
                         (dem ? ", heights" : ", no heights"));
            CDataTree* tree = handset ? static_cast<CDataTree*>(Handset()) : static_cast<CDataTree*>(Local());
            const Shown shown = DoubleClick(tree, tree->TracksRoot()->child(0));
            EXPECT_EQ(shown.caption, "Св-ва трека");
            EXPECT_EQ(Head(shown.rows, 5), handset ? handsetOwn : pcOwn);
            Rows expected = MorningStats();
            if (dem)
                expected.insert(expected.end(), heights.begin(), heights.end());
            EXPECT_EQ(Tail(shown.rows, 5), expected);
            ASSERT_GE(shown.fieldPlaces.size(), 5u);
            EXPECT_EQ(std::vector<QRect>(shown.fieldPlaces.begin(), shown.fieldPlaces.begin() + 5),
                      ownPlaces);
            EXPECT_EQ(shown.size.width(), bare.width());
            // Every new row lies below the last of the dialog's own and above the button's row.
            for (size_t i = 5; i < shown.fieldPlaces.size(); ++i)
                EXPECT_GT(shown.fieldPlaces[i].top(), shown.fieldPlaces[i - 1].bottom()) << i;
            EXPECT_LT(shown.fieldPlaces.back().bottom(), shown.size.height());
        }
    }
}

TEST_F(StatsDialogsTest, PointsWithoutAHeightAreCountedNotTakenAsZero)
{
    // The first point lies in N54E037, which the folder lacks; no point has a time.
    const Fix fixes[] = {{54.99, -1, 0}, {55.00, -1, 0}, {55.01, -1, 0}};
    PutTrack(g_localStore.tracks, g_localStore.nTracks, "Край", fixes, 3);
    Local()->Rebuild(3);
    SetDemFolder(m_tiles.path());
    const Shown shown = DoubleClick(Local(), Local()->TracksRoot()->child(0));
    const Rows expected = {
        {"Длина", Km(MeridianArc(54.99, 55.01)).toStdString()},
        {"Старт", ""},
        {"Финиш", ""},
        {"Общее время", ""},
        {"В движении", ""},
        {"Ср. скорость", ""},
        {"Ср. в движении", ""},
        {"Макс. скорость", ""},
        {"Мин. высота", "800 м"},
        {"Макс. высота", "812 м"},
        {"Подъём", "12 м"},
        {"Спуск", "0 м"},
        {"Без высоты", "1 из 3"},
    };
    EXPECT_EQ(Tail(shown.rows, 5), expected);

    // A track wholly outside the tiles knows no height at all.
    const Fix away[] = {{10.0, -1, 0}, {10.01, -1, 0}};
    g_localStore.nTracks = 0;
    PutTrack(g_localStore.tracks, g_localStore.nTracks, "Юг", away, 2);
    Local()->Rebuild(3);
    const Rows heights = Tail(DoubleClick(Local(), Local()->TracksRoot()->child(0)).rows, 13);
    EXPECT_EQ(heights, (Rows{{"Мин. высота", "нет данных"},
                             {"Макс. высота", "нет данных"},
                             {"Подъём", "нет данных"},
                             {"Спуск", "нет данных"},
                             {"Без высоты", "2 из 2"}}));
}

TEST_F(StatsDialogsTest, RouteRowsGiveItsLengthAndLegs)
{
    // Legs of 0.01°, 0.03° and 0.02° along a meridian: the second is the longest.
    const double latitudes[] = {50.00, 50.01, 50.04, 50.06};
    Route& r = AddRoute(g_localStore.routes, g_localStore.nRoutes, "Q", 4);
    for (int i = 0; i < 4; ++i)
        r.points[i].latitude = latitudes[i];
    std::memcpy(&g_handsetStore.routes[g_handsetStore.nRoutes++], &r, sizeof r);
    AddRoute(g_localStore.routes, g_localStore.nRoutes, "W", 1);
    Local()->Rebuild(2);
    Handset()->Rebuild(2);

    CRouteInfoDlg bare;
    for (bool handset : {false, true}) {
        SCOPED_TRACE(handset ? "GPS pane" : "PC pane");
        CDataTree* tree = handset ? static_cast<CDataTree*>(Handset()) : static_cast<CDataTree*>(Local());
        const Shown shown = DoubleClick(tree, tree->RoutesRoot()->child(0));
        EXPECT_EQ(shown.caption, "Св-ва маршрута");
        EXPECT_EQ(Head(shown.rows, 3), (Rows{{"Имя", "Q"}, {"Номер", "4"}, {"Начал.", "1"}}));
        EXPECT_EQ(
            Tail(shown.rows, 3),
            (Rows{{"Длина", Km(MeridianArc(50.00, 50.06)).toStdString()},
                  {"Участков", "3"},
                  {"Длиннейший", (Km(MeridianArc(50.01, 50.04)) + QStringLiteral(" (2-3)")).toStdString()}}));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(shown.fieldPlaces[static_cast<size_t>(i)], bare.Field(i)->geometry()) << i;
    }
    // A route of one point has no leg.
    const Shown single = DoubleClick(Local(), Local()->RoutesRoot()->child(1));
    EXPECT_EQ(Tail(single.rows, 3), (Rows{{"Длина", "0.000 км"}, {"Участков", "0"}}));
}

TEST_F(StatsDialogsTest, WaypointShowsTheGroundBesideItsAltitude)
{
    LocalStore& l = g_localStore;
    l.waypoints[l.nWaypoints++] = MakeWaypoint("Узел", 55.5, 37.5, 160.25f);
    // Halfway between the rows of 1401 m and 153 m.
    l.waypoints[l.nWaypoints++] = MakeWaypoint("Склон", 56 - 599.5 / 1200, 37.5, 0);
    l.waypoints[l.nWaypoints++] = MakeWaypoint("Далеко", 10, 10);
    g_handsetStore.waypoints[g_handsetStore.nWaypoints++] = MakeWaypoint("Узел", 55.5, 37.5, 160.25f);
    Local()->Rebuild(1);
    Handset()->Rebuild(1);

    const Shown without = DoubleClick(Local(), Local()->PointsRoot()->child(0));
    EXPECT_FALSE(without.hasGround);
    CPointInfoDlg bare;
    EXPECT_EQ(without.size, bare.size()) << "without heights the dialog is as it was";

    SetDemFolder(m_tiles.path());
    struct Case {
        CDataTree* tree;
        int child;
        const char* altitude;
        const char* ground;
    } cases[] = {
        {Local(), 0, "160.250000", "рельеф: 153 м"},
        {Local(), 1, "0.000000", "рельеф: 777 м"},
        {Local(), 2, "100.000000", "рельеф: нет данных"},
        {Handset(), 0, "160.250000", "рельеф: 153 м"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ground);
        const Shown shown = DoubleClick(c.tree, c.tree->PointsRoot()->child(c.child));
        ASSERT_EQ(shown.rows.size(), 5u);
        EXPECT_EQ(shown.rows[1], (std::pair<std::string, std::string>{"ВЫС", c.altitude}));
        EXPECT_TRUE(shown.hasGround);
        EXPECT_EQ(shown.ground, c.ground);
        EXPECT_EQ(shown.fieldPlaces, without.fieldPlaces) << "the rows keep their places";
        EXPECT_GT(shown.size.width(), without.size.width());
        EXPECT_EQ(shown.size.height(), without.size.height());
    }
}

// The heights folder through its menu item: chosen, kept for the next start, refused when it cannot be
// read, and turned off with "Нет".
class DemFolderTest : public StatsDialogsTest {
  protected:
    // Opens "Высоты (SRTM)..." from the menu and hands the dialog to driver.
    void Choose(const std::function<void(CDemFolderDlg*)>& driver)
    {
        WhenModal([driver](QDialog* d) {
            auto* dlg = qobject_cast<CDemFolderDlg*>(d);
            ASSERT_NE(dlg, nullptr);
            driver(dlg);
            if (dlg->isVisible())
                dlg->reject();
        });
        m_frame->Action(ID_DEM_FOLDER)->trigger();
    }

    static QString Kept() { return AppSettings().value(QStringLiteral("Elevation/Folder")).toString(); }
};

TEST_F(DemFolderTest, AChosenFolderIsKeptAndNoneTurnsHeightsOff)
{
    EXPECT_EQ(ActiveDem(), nullptr);
    // From the keyboard: "Вид", then В.
    m_frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
    QMenu* viewMenu = m_frame->Menus().value(2);
    ASSERT_NE(viewMenu, nullptr);
    QString shownFolder = QStringLiteral("unset");
    WhenModal([&](QDialog* d) {
        auto* dlg = qobject_cast<CDemFolderDlg*>(d);
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Высоты (SRTM)"));
        shownFolder = dlg->Edit()->text();
        dlg->Edit()->setText(m_tiles.path());
        dlg->OkButton()->click();
    });
    m_frame->menuBar()->setActiveAction(viewMenu->menuAction());
    ASSERT_TRUE(WaitFor([&] { return QApplication::activePopupWidget() == viewMenu; }));
    QTest::sendKeyEvent(QTest::Click, viewMenu, Qt::Key(0x0412), QStringLiteral("в"), Qt::NoModifier);
    ASSERT_TRUE(WaitFor([&] { return ActiveDem() != nullptr; }));
    EXPECT_EQ(shownFolder, QString()) << "no folder yet";
    EXPECT_EQ(DemFolder(), QDir(m_tiles.path()).absolutePath());
    EXPECT_EQ(Kept(), DemFolder());

    // The next start finds it in the settings.
    ReloadDemFolder();
    ASSERT_NE(ActiveDem(), nullptr);
    EXPECT_EQ(ActiveDem()->Height(55.5, 37.5), 153.0);

    // The dialog shows the folder in use; "Нет" turns heights off, for the next start too.
    Choose([&](CDemFolderDlg* dlg) {
        shownFolder = dlg->Edit()->text();
        dlg->NoneButton()->click();
    });
    EXPECT_EQ(shownFolder, QDir::toNativeSeparators(QDir(m_tiles.path()).absolutePath()));
    EXPECT_EQ(ActiveDem(), nullptr);
    EXPECT_EQ(Kept(), QString());
    ReloadDemFolder();
    EXPECT_EQ(ActiveDem(), nullptr);

    // "Обзор..." puts the folder picked in the folder dialog into the field.
    Choose([&](CDemFolderDlg* dlg) {
        WhenModal([&](QDialog* d) {
            auto* files = qobject_cast<QFileDialog*>(d);
            ASSERT_NE(files, nullptr);
            EXPECT_EQ(files->fileMode(), QFileDialog::Directory);
            files->setDirectory(m_tiles.path());
            QMetaObject::invokeMethod(files, "accept");
        });
        dlg->BrowseButton()->click();
        shownFolder = dlg->Edit()->text();
        dlg->OkButton()->click();
    });
    EXPECT_EQ(QDir(QDir::fromNativeSeparators(shownFolder)).canonicalPath(),
              QDir(m_tiles.path()).canonicalPath());
    EXPECT_NE(ActiveDem(), nullptr);
    EXPECT_FALSE(Kept().isEmpty());
}

TEST_F(DemFolderTest, AFolderThatCannotBeReadIsRefusedAndTheChoiceStays)
{
    SetDemFolder(m_tiles.path());
    const QString before = DemFolder();
    const QString missing = m_tiles.filePath(QStringLiteral("нет такой"));
    const QString file = m_tiles.filePath(QStringLiteral("N55E037.hgt"));
    struct Case {
        QString typed;
        QString complaint;
    };
    std::vector<Case> cases = {
        {missing, QStringLiteral("Папка %1 не найдена. Выбор высот не изменён.").arg(missing)},
        {file, QStringLiteral("%1 - не папка. Выбор высот не изменён.").arg(file)},
    };
    QTemporaryDir locked;
    // Root reads any folder, so the locked one only tells something to an ordinary user.
    if (::geteuid() != 0 && QFile::setPermissions(locked.path(), QFileDevice::WriteOwner))
        cases.push_back(
            {locked.path(),
             QStringLiteral("Папку %1 нельзя прочитать. Выбор высот не изменён.").arg(locked.path())});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        bool stayedOpen = false;
        QString complaint;
        Choose([&](CDemFolderDlg* dlg) {
            dlg->Edit()->setText(c.typed);
            dlg->OkButton()->click();
            stayedOpen = dlg->isVisible();
            complaint = dlg->ErrorText()->isVisible() ? dlg->ErrorText()->text() : QString();
        });
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(complaint, c.complaint);
        EXPECT_EQ(DemFolder(), before);
        EXPECT_EQ(Kept(), before);
        EXPECT_NE(ActiveDem(), nullptr);
    }
    QFile::setPermissions(locked.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(StatsDialogsTest, DialogsOpenAtOnceAndTheirHeightsFollow)
{
    PutTrack(g_localStore.tracks, g_localStore.nTracks, "Утро", kMorning, 7);
    g_localStore.waypoints[g_localStore.nWaypoints++] = MakeWaypoint("Узел", 55.5, 37.5, 160.25f);
    Local()->Rebuild(0);
    Local()->TracksRoot()->setExpanded(true);
    Local()->PointsRoot()->setExpanded(true);
    SetDemFolder(m_tiles.path());
    const QString pending = QStringLiteral("…");

    {
        SCOPED_TRACE("track");
        SlowFolder slow;
        bool seen = false;
        WhenModal([&](QDialog* d) {
            auto* dlg = qobject_cast<CTrackInfoDlg*>(d);
            if (!dlg)
                return d->reject();
            seen = true;
            // Open with everything but the heights, which wait for the worker; the window goes on.
            EXPECT_TRUE(dlg->HeightsPending());
            if (dlg->FieldCount() != 5 + 8 + 4) {
                ADD_FAILURE() << dlg->FieldCount() << " rows";
                return dlg->reject();
            }
            EXPECT_EQ(dlg->Field(5)->text(), Km(MeridianArc(55.00, 55.04) + MeridianArc(55.03, 55.04)));
            for (int i = 13; i < 17; ++i)
                EXPECT_EQ(dlg->Field(i)->text(), pending) << dlg->Label(i).toStdString();
            QTest::qWait(100);
            EXPECT_TRUE(dlg->HeightsPending());
            slow.Release();
            EXPECT_TRUE(WaitFor([dlg] { return !dlg->HeightsPending(); }));
            const char* heights[4] = {"800 м", "848 м", "48 м", "12 м"};
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(dlg->Field(13 + i)->text().toStdString(), heights[i]);
            dlg->accept();
        });
        QTest::mouseDClick(Local()->viewport(), Qt::LeftButton, {},
                           TextPoint(Local(), Local()->TracksRoot()->child(0)));
        EXPECT_TRUE(seen);
    }
    {
        SCOPED_TRACE("waypoint");
        SlowFolder slow;
        bool seen = false;
        WhenModal([&](QDialog* d) {
            auto* dlg = qobject_cast<CPointInfoDlg*>(d);
            if (!dlg)
                return d->reject();
            seen = true;
            EXPECT_TRUE(dlg->GroundPending());
            EXPECT_EQ(dlg->Field(1)->text(), QStringLiteral("160.250000"));
            if (!dlg->GroundLabel()) {
                ADD_FAILURE() << "no ground height beside the altitude";
                return dlg->reject();
            }
            EXPECT_EQ(dlg->GroundLabel()->text(), QStringLiteral("рельеф: …"));
            slow.Release();
            EXPECT_TRUE(WaitFor([dlg] { return !dlg->GroundPending(); }));
            EXPECT_EQ(dlg->GroundLabel()->text(), QStringLiteral("рельеф: 153 м"));
            dlg->accept();
        });
        QTest::mouseDClick(Local()->viewport(), Qt::LeftButton, {},
                           TextPoint(Local(), Local()->PointsRoot()->child(0)));
        EXPECT_TRUE(seen);
    }
    {
        SCOPED_TRACE("closed before its heights came");
        SlowFolder slow;
        for (QTreeWidgetItem* item : {Local()->TracksRoot()->child(0), Local()->PointsRoot()->child(0)}) {
            WhenModal([](QDialog* d) { d->accept(); });
            QTest::mouseDClick(Local()->viewport(), Qt::LeftButton, {}, TextPoint(Local(), item));
        }
        // Both dialogs are gone; their heights arrive after them and are dropped.
        EXPECT_GE(PendingHeightJobs(), 2);
        slow.Release();
        EXPECT_TRUE(WaitFor([] { return PendingHeightJobs() == 0; }));
    }
    // The worker goes on serving the next dialog.
    const Shown shown = DoubleClick(Local(), Local()->PointsRoot()->child(0));
    EXPECT_EQ(shown.ground, "рельеф: 153 м");
}

} // namespace
