/*
 * Checks the main window's shell against fixed expectations: the start-up state of panes, status
 * bar and document, the whole menu item by item, the exact key bindings, the toolbar and the
 * status prompts. Further tests cover pane toggles, zoom and Show All, pane widths, floating
 * panes, the about box, accessibility and Qt's translated dialogs. ShellTest tests build their own
 * CMainFrame, while ShownFrameTest tests use the fixture's shown frame. Each action carries its
 * command number in data(), and that is how menu items, keys and toolbar buttons are matched to
 * the tables here. Show All is checked geometrically with GeoToView, and by pixels with a map
 * drawn beyond the view.
 */
#include "mapview/map_painter.h"
#include "res/commands.h"
#include "res/strings.h"
#include "ui/cool_bar.h"
#include "ui/data_tree.h"
#include "ui/handset_tree.h"
#include "ui/local_tree.h"
#include "ui/molvar_view.h"
#include "ui_support.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTranslator>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>

using uitest::ShellTest;
using uitest::ShownFrameTest;

namespace {

// One leaf of the menu. A separator has the path ending in "-" and command 0.
struct ExpectedItem {
    const char* path; // menu titles and item text, joined by " > "
    int command;
    bool enabled;
};

// The main menu as users see it, item by item.
const ExpectedItem kExpectedMenu[] = {
    {"Файл > Открыть\tCtrl+O", 57601, true},
    {"Файл > Сохранить\tCtrl+S", 57603, true},
    {"Файл > Сохр. как", 57604, true},
    {"Файл > Экспорт > Текст \t Ctrl+M", 32799, true},
    {"Файл > Экспорт > &Global Mapper 6.0\t Ctrl+G", 32800, true},
    {"Файл > Импорт GPX...", 33001, true},
    {"Файл > Экспорт GPX...", 33002, true},
    {"Файл > Импорт...", 33060, true},
    {"Файл > Экспорт...", 33061, true},
    {"Файл > -", 0, true},
    {"Файл > Печать\tCtrl+P", 57607, true},
    {"Файл > Предв. просмотр", 57609, true},
    {"Файл > Настр. печати", 57606, true},
    {"Файл > -", 0, true},
    {"Файл > Посл. файл", 57616, false},
    {"Файл > -", 0, true},
    {"Файл > Выход", 57665, true},
    {"Правка > Отменить\tCtrl+Z", 57643, false},
    {"Правка > Повторить\tCtrl+Shift+Z", 33030, false},
    {"Вид > Панель инстр. \t Ctrl+O", 59392, true},
    {"Вид > Строка состояния\t Ctrl+R", 59393, true},
    {"Вид > -", 0, true},
    {"Вид > Локальный\t Ctrl+L", 32777, true},
    {"Вид > GPS\t Ctrl+A", 32778, true},
    {"Вид > Профиль", 33045, true},
    {"Вид > -", 0, true},
    {"Вид > &Подложка > &Нет", 33020, true},
    {"Вид > &Подложка > &OpenStreetMap", 33021, true},
    {"Вид > &Подложка > &Файл MBTiles...", 33022, true},
    {"Вид > &Подложка > &Источник тайлов...", 33023, true},
    {"Вид > &Высоты (SRTM)...", 33046, true},
    {"Вид > -", 0, true},
    {"Вид > Измерить расстояние", 33043, true},
    {"Порт > Выбрать порт\t Ctrl+T", 32781, true},
    {"Порт > Подключить", 32783, true},
    {"Порт > Синхронизация\t Ctrl+N", 32782, true},
    {"Экран > Увеличить\t Ctrl+I", 32780, true},
    {"Экран > Уменьшить\t Ctrl+U", 32786, true},
    {"Экран > Показать всё\t Ctrl+0", 33010, true},
    {"Инструменты > Поиск точки", 32805, true},
    {"Инструменты > Информация о GPS", 32806, true},
    {"Помощь > О программе", 57664, true},
};

// Every key of the accelerator table and the command it runs.
const std::pair<const char*, int> kExpectedKeys[] = {
    {"Ctrl+A", 32778},       {"Ctrl+C", 32783},        {"Ctrl+G", 32800},
    {"Ctrl+I", 32780},       {"Ctrl+L", 32777},        {"Ctrl+M", 32799},
    {"Ctrl+N", 32782},       {"Ctrl+O", 57601},        {"Ctrl+P", 57607},
    {"Ctrl+R", 59393},       {"Ctrl+S", 57603},        {"Ctrl+T", 32781},
    {"Ctrl+U", 32786},       {"Ctrl+0", 33010},        {"Ctrl+V", 57637},
    {"Shift+Ins", 57637},    {"Alt+Backspace", 57643}, {"Ctrl+Z", 57643},
    {"Shift+Del", 57635},    {"Ctrl+X", 57635},        {"F6", 57680},
    {"Shift+F6", 57681},     {"Ctrl+Ins", 57634},      {"Ctrl+Y", 57634},
    {"Ctrl+Shift+Z", 33030},
};

// Walks a menu depth first and skips hidden actions. A submenu adds its title and " > " to the
// path and is entered rather than listed, so only leaves and separators are recorded, such as
// "Файл > Экспорт > Текст \t Ctrl+M". The three lists stay parallel, one entry per recorded item.
void CollectMenu(QMenu* menu, const QString& prefix, QStringList& paths, QList<int>& commands,
                 QList<bool>& enabled)
{
    for (QAction* action : menu->actions()) {
        if (!action->isVisible())
            continue;
        if (action->menu()) {
            CollectMenu(action->menu(), prefix + action->text() + QStringLiteral(" > "), paths, commands,
                        enabled);
            continue;
        }
        paths.append(prefix + (action->isSeparator() ? QStringLiteral("-") : action->text()));
        commands.append(action->isSeparator() ? 0 : action->data().toInt());
        enabled.append(action->isEnabled());
    }
}

} // namespace

TEST_F(ShellTest, StartsUntitledWithEmptyPanesDefaultsAndScaleInStatusBar)
{
    CMainFrame frame;
    // Building the frame makes it the one MainFrame() returns.
    EXPECT_EQ(MainFrame(), &frame);
    EXPECT_EQ(uitest::Caption(&frame), QStringLiteral("untitle - molvar"));

    // Each tree starts with three roots and no children; the first root of each is the waypoint
    // root.
    ASSERT_EQ(frame.LocalTree()->topLevelItemCount(), 3);
    EXPECT_TRUE(frame.LocalTree()->topLevelItem(0)->text(0).startsWith(QStringLiteral("Сохраненная точка")));
    EXPECT_EQ(frame.LocalTree()->topLevelItem(0)->childCount(), 0);
    ASSERT_EQ(frame.HandsetTree()->topLevelItemCount(), 3);
    EXPECT_TRUE(frame.HandsetTree()->topLevelItem(0)->text(0).startsWith(QStringLiteral("Точка")));
    EXPECT_EQ(frame.HandsetTree()->topLevelItem(0)->childCount(), 0);

    // Pane 0 shows a single space while idle, and pane 3 shows the scale 1:1 at index 0. Pane 4
    // must also be non-empty, so its equality with LoadResString(129) cannot pass with both empty.
    EXPECT_EQ(frame.PaneText(0), QStringLiteral(" "));
    EXPECT_EQ(frame.PaneText(1), QString());
    EXPECT_EQ(frame.PaneText(2), QString());
    EXPECT_EQ(frame.PaneText(3), QStringLiteral("1:1"));
    EXPECT_EQ(frame.PaneText(4), QString::fromUtf8(LoadResString(129)));
    EXPECT_FALSE(frame.PaneText(4).isEmpty());

    // Document defaults: port, baud, first scale, not connected and no export path.
    const CMolvarDoc& doc = TheDocument();
    EXPECT_EQ(doc.m_strPort, QStringLiteral("COM1"));
    EXPECT_EQ(doc.m_strBaud, QStringLiteral("38400"));
    EXPECT_EQ(doc.m_nScaleIndex, 0);
    EXPECT_EQ(doc.m_bConnected, 0);
    EXPECT_TRUE(doc.m_strExportPath.isEmpty());

    // The PC pane docks on the left and the GPS pane on the right, both shown.
    EXPECT_EQ(frame.dockWidgetArea(frame.LocalBar()), Qt::LeftDockWidgetArea);
    EXPECT_EQ(frame.dockWidgetArea(frame.HandsetBar()), Qt::RightDockWidgetArea);
    EXPECT_EQ(frame.LocalBar()->windowTitle(), QStringLiteral("Local PC"));
    EXPECT_EQ(frame.HandsetBar()->windowTitle(), QStringLiteral("HandSet"));
    EXPECT_FALSE(frame.LocalBar()->isHidden());
    EXPECT_FALSE(frame.HandsetBar()->isHidden());
}

TEST_F(ShellTest, MenuHoldsEveryItemWithItsTextCommandAndState)
{
    CMainFrame frame;
    QStringList titles;
    for (QMenu* menu : frame.Menus())
        titles.append(menu->title());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Файл"), QStringLiteral("Правка"), QStringLiteral("Вид"),
                                   QStringLiteral("Порт"), QStringLiteral("Экран"),
                                   QStringLiteral("Инструменты"), QStringLiteral("Помощь")}));

    QStringList paths;
    QList<int> commands;
    QList<bool> enabled;
    for (QMenu* menu : frame.Menus())
        CollectMenu(menu, menu->title() + QStringLiteral(" > "), paths, commands, enabled);

    // The count is asserted first, so the indexed loop below cannot read past the end of paths.
    ASSERT_EQ(paths.size(), static_cast<int>(std::size(kExpectedMenu)));
    for (size_t i = 0; i < std::size(kExpectedMenu); ++i) {
        SCOPED_TRACE(kExpectedMenu[i].path);
        EXPECT_EQ(paths[i], QString::fromUtf8(kExpectedMenu[i].path));
        EXPECT_EQ(commands[i], kExpectedMenu[i].command);
        EXPECT_EQ(enabled[i], kExpectedMenu[i].enabled);
        // Every command in the menu must also be found through Action() by its number; separators,
        // with 0, are left out.
        if (kExpectedMenu[i].command != 0) {
            EXPECT_EQ(frame.Action(kExpectedMenu[i].command)->data().toInt(), kExpectedMenu[i].command);
        }
    }
}

TEST_F(ShellTest, KeysAreTheAcceleratorTableAndNothingElse)
{
    CMainFrame frame;
    std::map<QString, int> bound; // every shortcut of every action of the window
    for (QAction* action : frame.findChildren<QAction*>()) {
        for (const QKeySequence& key : action->shortcuts()) {
            // PortableText gives one spelling per key, so both maps compare the same strings on
            // any platform.
            const QString text = key.toString(QKeySequence::PortableText);
            // A key held by two actions would make Qt's shortcut ambiguous, so each key may appear
            // only once.
            EXPECT_EQ(bound.count(text), 0u) << "two actions share " << text.toStdString();
            bound[text] = action->data().toInt();
        }
    }
    std::map<QString, int> expected;
    // The expected keys go through the same parse and print, so their spelling matches the bound
    // side. Several keys may run one command, such as Ctrl+Z and Alt+Backspace.
    for (const auto& [keys, command] : kExpectedKeys)
        expected[QKeySequence::fromString(QString::fromLatin1(keys)).toString(QKeySequence::PortableText)] =
            command;
    // Whole-map equality: no binding may be missing or extra.
    EXPECT_EQ(bound, expected);
    // The menu prints Ctrl+O beside the toolbar item too, but the key opens a file.
    EXPECT_TRUE(frame.Action(ID_VIEW_TOOLBAR)->shortcuts().isEmpty());
}

TEST_F(ShellTest, ToolbarHasNineButtonsWithImagesAndPrompts)
{
    CMainFrame frame;
    QList<int> commands;
    for (QAction* action : frame.ToolBar()->actions()) {
        commands.append(action->data().toInt());
        EXPECT_FALSE(action->icon().isNull());
        // Each icon must yield a 16x15 pixmap, the toolbar's icon size.
        EXPECT_EQ(action->icon().pixmap(QSize(16, 15)).size(), QSize(16, 15));
    }
    // Exactly nine buttons, in this order.
    EXPECT_EQ(commands, (QList<int>{57601, 57603, 57664, 32780, 32786, 33010, 33043, 57643, 33030}));
    EXPECT_EQ(frame.Action(57643)->toolTip(), QStringLiteral("Отменить"));
    EXPECT_EQ(frame.Action(33030)->toolTip(), QStringLiteral("Повторить"));
    EXPECT_EQ(frame.Action(33010)->toolTip(), QStringLiteral("Показать всё"));
    EXPECT_EQ(frame.Action(33043)->toolTip(), QStringLiteral("Измерить расстояние"));
    EXPECT_EQ(frame.ToolBar()->windowTitle(), QStringLiteral("Панель инструментов"));
    EXPECT_EQ(frame.ToolBar()->iconSize(), QSize(16, 15));
    EXPECT_EQ(frame.Action(57601)->statusTip(), QStringLiteral("Открыть файл"));
    EXPECT_EQ(frame.Action(57603)->statusTip(), QStringLiteral("Сохранить файл"));
    EXPECT_EQ(frame.Action(57664)->statusTip(), QStringLiteral("Номер версии"));
    EXPECT_EQ(frame.Action(32805)->statusTip(), QStringLiteral("Найти точку по имени"));
    EXPECT_EQ(frame.Action(33010)->statusTip(), QStringLiteral("Показать все отмеченные объекты"));
    EXPECT_EQ(frame.Action(33043)->statusTip(), QStringLiteral("Измерить расстояние по точкам на карте"));
    // The "Увеличить" command offers no status prompt.
    EXPECT_TRUE(frame.Action(32780)->statusTip().isEmpty());
}

TEST_F(ShownFrameTest, CtrlLAndCtrlAToggleThePanesAndTheirCheckMarks)
{
    struct Case {
        Qt::Key key;
        CCoolBar* bar;
        int command;
    } cases[] = {{Qt::Key_L, frame->LocalBar(), ID_VIEW_LOCAL_PANE},
                 {Qt::Key_A, frame->HandsetBar(), ID_VIEW_HANDSET_PANE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bar->windowTitle().toStdString());
        // The pane's widget is its tree. The checks after the two toggles show that the same tree,
        // with the same first root, comes back rather than a rebuilt one.
        QTreeWidget* tree = qobject_cast<QTreeWidget*>(c.bar->widget());
        const QString firstRoot = tree->topLevelItem(0)->text(0);
        EXPECT_TRUE(frame->Action(c.command)->isChecked());
        // Each press toggles both the pane's visibility and the check mark of its menu command.
        QTest::keyClick(frame.get(), c.key, Qt::ControlModifier);
        EXPECT_TRUE(c.bar->isHidden());
        EXPECT_FALSE(frame->Action(c.command)->isChecked());
        QTest::keyClick(frame.get(), c.key, Qt::ControlModifier);
        EXPECT_FALSE(c.bar->isHidden());
        EXPECT_TRUE(frame->Action(c.command)->isChecked());
        EXPECT_EQ(c.bar->widget(), tree);
        EXPECT_EQ(tree->topLevelItem(0)->text(0), firstRoot);
    }
}

TEST_F(ShownFrameTest, ToolbarAndStatusBarToggle)
{
    // The toolbar command has no key, so it is sent directly.
    frame->OnCommand(ID_VIEW_TOOLBAR);
    EXPECT_TRUE(frame->ToolBar()->isHidden());
    EXPECT_FALSE(frame->Action(ID_VIEW_TOOLBAR)->isChecked());
    frame->OnCommand(ID_VIEW_TOOLBAR);
    EXPECT_FALSE(frame->ToolBar()->isHidden());

    QTest::keyClick(frame.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(frame->statusBar()->isHidden());
    EXPECT_FALSE(frame->Action(ID_VIEW_STATUS_BAR)->isChecked());
    QTest::keyClick(frame.get(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(frame->statusBar()->isHidden());
    EXPECT_TRUE(frame->Action(ID_VIEW_STATUS_BAR)->isChecked());
}

TEST_F(ShownFrameTest, CtrlOOpensAFileAndCtrlCConnects)
{
    chosenFile.clear(); // the open dialog is cancelled
    QTest::keyClick(frame.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_EQ(dialogs[0].caption, QStringLiteral("Открыть"));
    EXPECT_EQ(dialogs[0].mode, FileDialogMode::Open);
    // Ctrl+O, which the toolbar's menu text also shows, opened a file and left the toolbar shown.
    EXPECT_FALSE(frame->ToolBar()->isHidden());

    // A port path that cannot exist makes Ctrl+C's connect fail, with exactly one box.
    TheDocument().m_strPort = QStringLiteral("/nonexistent/molvar-port");
    QTest::keyClick(frame.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(messages, QStringList{QStringLiteral("Ошибка при открытии порта")});
}

TEST_F(ShownFrameTest, KeysWithoutHandlerDoNothing)
{
    // Each of these keys is in the accelerator table, and pressing it must show no box, open no
    // dialog, hide no pane and not connect.
    const QList<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
        {Qt::Key_Y, Qt::ControlModifier},    {Qt::Key_V, Qt::ControlModifier},
        {Qt::Key_Z, Qt::ControlModifier},    {Qt::Key_X, Qt::ControlModifier},
        {Qt::Key_Insert, Qt::ShiftModifier}, {Qt::Key_Delete, Qt::ShiftModifier}};
    for (const auto& [key, modifiers] : keys)
        QTest::keyClick(frame.get(), key, modifiers);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(dialogs.isEmpty());
    EXPECT_FALSE(frame->LocalBar()->isHidden());
    EXPECT_FALSE(frame->HandsetBar()->isHidden());
    EXPECT_EQ(TheDocument().m_bConnected, 0);
}

// A command's status text is the string table's string with the command's number, wherever the command
// is offered; the message pane shows nothing while idle.
TEST_F(ShownFrameTest, StatusPromptsAreTheStringsWithTheCommandNumbers)
{
    // Every non-separator action offered in any menu or submenu, plus the toolbar's; an action
    // found in both places is checked twice.
    QList<QAction*> offered;
    std::function<void(QMenu*)> collect = [&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            if (action->menu())
                collect(action->menu());
            else if (!action->isSeparator())
                offered.append(action);
        }
    };
    for (QMenu* menu : frame->Menus())
        collect(menu);
    offered.append(frame->ToolBar()->actions());
    for (QAction* action : offered) {
        const int command = action->data().toInt();
        SCOPED_TRACE(command);
        // The status tip must be the string-table text for the action's command number.
        EXPECT_EQ(action->statusTip().toStdString(), LoadResString(command)) << action->text().toStdString();
    }
    EXPECT_EQ(frame->PaneText(0), QStringLiteral(" "));

    // molvar's own commands, as the status bar shows them while the item is under the mouse.
    const std::pair<int, const char*> prompts[] = {
        {33001, "Добавить точки, маршруты и треки из файлов GPX"},
        {33002, "Сохранить точки, маршруты и треки ПК в файл GPX"},
        {33010, "Показать все отмеченные объекты"},
        {33020, "Без подложки"},
        {33021, "Подложка из тайлов OpenStreetMap"},
        {33022, "Подложка из файла MBTiles"},
        {33023, "Подложка с сервера тайлов по шаблону адреса"},
        {33046, "Папка файлов высот SRTM: высоты местности для треков и точек"},
    };
    // Each of these actions must be offered somewhere and must put exactly this prompt into the
    // status bar.
    for (const auto& [command, prompt] : prompts) {
        SCOPED_TRACE(command);
        QAction* action = frame->Action(command);
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(offered.contains(action)) << "offered in a menu or on the toolbar";
        // showStatusText puts the tip into the frame's status bar, as hovering over the item
        // would.
        action->showStatusText(frame.get());
        EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(), prompt);
    }
    // Cleared, so the message pane is idle again when the test ends.
    frame->statusBar()->clearMessage();
}

TEST_F(ShellTest, RefreshOperationsRebuildTheTrees)
{
    CMainFrame frame;
    // The store is filled directly, and only the refresh makes the tree show the new item.
    g_localStore.nWaypoints = 1;
    std::strcpy(g_localStore.waypoints[0].name, "P1");
    RefreshLocalPane(1);
    ASSERT_EQ(frame.LocalTree()->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(frame.LocalTree()->topLevelItem(0)->child(0)->text(0), QStringLiteral("P1"));

    g_handsetStore.nWaypoints = 2;
    std::strcpy(g_handsetStore.waypoints[0].name, "H1");
    std::strcpy(g_handsetStore.waypoints[1].name, "H2");
    RefreshHandsetPane(1);
    EXPECT_EQ(frame.HandsetTree()->topLevelItem(0)->childCount(), 2);
}

TEST_F(ShownFrameTest, ZoomKeysReachTheMapView)
{
    QTest::keyClick(frame.get(), Qt::Key_U, Qt::ControlModifier);
    EXPECT_NE(frame->PaneText(3), QStringLiteral("1:1"));
    EXPECT_EQ(TheDocument().m_nScaleIndex, 1);
    QTest::keyClick(frame.get(), Qt::Key_I, Qt::ControlModifier);
    EXPECT_EQ(frame->PaneText(3), QStringLiteral("1:1"));
    EXPECT_EQ(TheDocument().m_nScaleIndex, 0);
}

TEST_F(ShownFrameTest, ShowAllFindsTheTickedItemsAndOpeningAFileLeavesTheView)
{
    // Nothing ticked: nothing happens.
    ViewGeometry unset = frame->View()->Geometry();
    // With the origin reset and nothing ticked, Ctrl+0 must leave the origin unset and the scale
    // at 0.
    unset.ResetOrigin();
    frame->View()->SetGeometry(unset);
    QTest::keyClick(frame.get(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(TheDocument().m_nScaleIndex, 0);
    EXPECT_FALSE(frame->View()->Geometry().OriginIsSet());

    // A file opened leaves scale and origin as they are, however far its items lie.
    QTest::keyClick(frame.get(), Qt::Key_U, Qt::ControlModifier);
    // Zoomed out and centred far from the file's items, so any move of the view by the open would
    // show.
    frame->View()->CentreOn(-30.0, 100.0);
    ViewGeometry view = frame->View()->Geometry();
    // MOLVAR_TEST_DATA is a string macro naming the test data directory.
    ASSERT_TRUE(frame->OpenDocumentFile(QStringLiteral(MOLVAR_TEST_DATA "/sample.mrtf")));
    EXPECT_EQ(TheDocument().m_nScaleIndex, 1);
    EXPECT_EQ(frame->View()->Geometry().originLon, view.originLon);
    EXPECT_EQ(frame->View()->Geometry().originLat, view.originLat);

    // The command finds them: two ticked waypoints 0.1 degrees apart.
    for (int i = 0; i < g_localStore.nWaypoints; ++i)
        g_localStore.waypoints[i].visible = 0;
    for (int i = 0; i < g_localStore.nRoutes; ++i)
        g_localStore.routes[i].visible = 0;
    for (int i = 0; i < g_localStore.nTracks; ++i)
        g_localStore.tracks[i].visible = 0;
    // Only these two waypoints stay ticked, on one latitude and 0.1 degrees of longitude apart.
    Waypoint& a = g_localStore.waypoints[0];
    Waypoint& b = g_localStore.waypoints[1];
    a.latitude = b.latitude = 45.0;
    a.longitude = 7.0;
    b.longitude = 7.1;
    a.visible = b.visible = 1;
    // True when the projected point lies within the view's pixels, 0 to 2*halfWidth across and 0
    // to 2*halfHeight down.
    const auto inView = [this](const Waypoint& w) {
        ViewGeometry g = frame->View()->Geometry();
        int x = 0, y = 0;
        GeoToView(g, w.latitude, w.longitude, &x, &y);
        return x >= 0 && x < 2 * g.halfWidth && y >= 0 && y < 2 * g.halfHeight;
    };
    QTest::keyClick(frame.get(), Qt::Key_0, Qt::ControlModifier);
    const int fitted = TheDocument().m_nScaleIndex;
    // The scale pane shows the denominator of the fitted scale index.
    EXPECT_EQ(frame->PaneText(3), QStringLiteral("1:%1").arg(ScaleDenominator(fitted)));
    EXPECT_TRUE(inView(a) && inView(b));
    // Centred on what they and their labels cover: from a's circle to the end of the longer label
    // reach, from the points down to the labels' bottom.
    view = frame->View()->Geometry();
    const QFontMetrics labelMetrics(MapLabelFont(MapTarget::Screen));
    int xa = 0, xb = 0, y = 0;
    GeoToView(view, 45.0, 7.0, &xa, &y);
    GeoToView(view, 45.0, 7.1, &xb, &y);
    // A label starts 2 pixels right of its point, so reach is the right end of whichever label
    // ends further east. The midpoint of a's x and reach must lie within a pixel of the view's
    // centre.
    const int reach = std::max(xa + 2 + labelMetrics.horizontalAdvance(NameText(a.name)),
                               xb + 2 + labelMetrics.horizontalAdvance(NameText(b.name)));
    EXPECT_NEAR((xa + reach) / 2.0, view.halfWidth, 1.0) << "centred on them";
    // Vertically, the midpoint between the points' row and the bottom of a label, one font height
    // below it, must be the view's centre.
    EXPECT_NEAR(y + labelMetrics.height() / 2.0, view.halfHeight, 1.0);
    // The largest such scale with room for the labels: one step in and the points and the eastern
    // label no longer all show.
    QTest::keyClick(frame.get(), Qt::Key_I, Qt::ControlModifier);
    {
        ViewGeometry g = frame->View()->Geometry();
        int bx = 0, by = 0;
        GeoToView(g, b.latitude, b.longitude, &bx, &by);
        const int labelEnd =
            bx + 2 + QFontMetrics(MapLabelFont(MapTarget::Screen)).horizontalAdvance(NameText(b.name));
        // One step in, a point or the end of b's label falls outside the view, so the fitted index
        // was the largest that fits.
        EXPECT_FALSE(inView(a) && inView(b) && labelEnd <= 2 * g.halfWidth);
    }

    // The toolbar button does the same.
    frame->Action(ID_ZOOM_ALL)->trigger();
    // Triggered while zoomed in one step, the toolbar action must return to the same fitted index.
    EXPECT_EQ(TheDocument().m_nScaleIndex, fitted);
}

namespace {

// Margin in pixels drawn around the view, so that label pixels spilling past the view can be seen.
constexpr int kBorder = 200;

// The map as the view would draw it, on a canvas reaching `border` pixels beyond the view on every
// side, the view's own area in the middle.
QImage DrawBeyondTheView(ViewGeometry view, int border)
{
    // The origin is the top-left corner. Moving it west and north by the same number of degrees,
    // the value of border pixels at this scale, puts the view's own area at border, border in the
    // larger image. The view is a copy, so the caller's geometry is untouched.
    const double degrees = PixelsToDegrees(border, view.scaleIndex);
    view.originLon -= degrees;
    view.originLat += degrees;
    view.halfWidth += border;
    view.halfHeight += border;
    // Twice the enlarged half sizes: a 600x400 view with a border of 200 gives 2*(300+200) by
    // 2*(200+200), 1000x800.
    QImage image(static_cast<int>(2 * view.halfWidth), static_cast<int>(2 * view.halfHeight),
                 QImage::Format_RGB32);
    // A white background in both drawings, so the pixels that differ come only from what was
    // drawn.
    image.fill(Qt::white);
    QPainter painter(&image);
    MapDrawOptions options;
    options.view = view;
    CMapPainter mapPainter;
    mapPainter.DrawPlain(painter, options);
    return image;
}

} // namespace

TEST_F(ShownFrameTest, ShowAllLeavesRoomForTheLabels)
{
    // A label runs right of its point and below it: the eastern and the southern one reach out.
    LocalStore& s = g_localStore;
    // Two points on one row 0.1 degrees apart and a third south between them, so the labels reach
    // out to the east and to the south.
    const struct {
        const char* name;
        double lat, lon;
    } points[] = {{"Start", 45.0, 7.0},
                  {"\xC2\xE5\xF0\xF8\xE8\xED\xE0", 45.0, 7.1} /* Вершина */,
                  {"Dno", 44.96, 7.05}};
    for (const auto& p : points) {
        Waypoint& w = s.waypoints[s.nWaypoints++];
        // Each slot is cleared first, so no field left in it from before affects the drawing.
        w = Waypoint{};
        std::strncpy(w.name, p.name, NAME_SIZE - 1);
        w.latitude = p.lat;
        w.longitude = p.lon;
        w.visible = 1;
    }
    RefreshLocalPane(ITEM_WAYPOINT);
    // One wide and one tall window, so that in one case the width limits the fit and in the other
    // the height.
    for (const QSize size : {QSize(1000, 700), QSize(700, 900)}) {
        SCOPED_TRACE(size.width());
        frame->resize(size);
        QApplication::processEvents();
        frame->Action(ID_ZOOM_ALL)->trigger();
        const ViewGeometry view = frame->View()->Geometry();
        // The view's own area within the enlarged canvas, starting at kBorder, kBorder.
        const QRect inside(kBorder, kBorder, static_cast<int>(2 * view.halfWidth),
                           static_cast<int>(2 * view.halfHeight));

        // The labels' pixels: what changes when the names are taken away.
        const QImage named = DrawBeyondTheView(view, kBorder);
        // The names are saved and blanked so the same map can be drawn without labels. They are
        // restored at once, so the store is whole again for the next size.
        char saved[3][NAME_SIZE];
        for (int i = 0; i < 3; ++i) {
            std::memcpy(saved[i], s.waypoints[i].name, NAME_SIZE);
            s.waypoints[i].name[0] = '\0';
        }
        const QImage nameless = DrawBeyondTheView(view, kBorder);
        for (int i = 0; i < 3; ++i)
            std::memcpy(s.waypoints[i].name, saved[i], NAME_SIZE);

        // Each pixel that differs belongs to a label. reach grows to their bounding box for the
        // failure message, and outside counts the pixels beyond the view.
        int labelPixels = 0, outside = 0;
        QRect reach;
        for (int y = 0; y < named.height(); ++y)
            for (int x = 0; x < named.width(); ++x)
                if (named.pixel(x, y) != nameless.pixel(x, y)) {
                    ++labelPixels;
                    reach |= QRect(x, y, 1, 1);
                    outside += inside.contains(x, y) ? 0 : 1;
                }
        // More than 100 differing pixels shows the labels were really drawn, so outside being 0
        // cannot pass on an empty drawing.
        EXPECT_GT(labelPixels, 100) << "the three labels are drawn";
        EXPECT_EQ(outside, 0) << "label pixels from " << reach.left() - kBorder << ","
                              << reach.top() - kBorder << " to " << reach.right() - kBorder << ","
                              << reach.bottom() - kBorder << " in a view of " << inside.width() << "x"
                              << inside.height();
    }
}

TEST_F(ShownFrameTest, PanesGetTheirWidthsBackAndTheMapKeepsAMinimum)
{
    // Each root's text ends inside the tree's visible width.
    const auto labelsWhole = [](CDataTree* tree) {
        const QFontMetrics metrics(tree->font());
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* root = tree->topLevelItem(i);
            // A root's text starts 4 pixels after its check box and must end before the viewport's
            // right edge.
            const int textEnd = tree->CheckBoxRect(root).right() + 4 + metrics.horizontalAdvance(root->text(0));
            if (textEnd >= tree->viewport()->width())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(labelsWhole(frame->LocalTree()));
    // The user widens the PC pane; the window keeps its size.
    frame->resizeDocks({frame->LocalBar()}, {300}, Qt::Horizontal);
    QApplication::processEvents();
    // After resizeDocks widens the PC pane to 300, it must be wider than the GPS pane; both widths
    // are kept to compare later.
    const int localWidth = frame->LocalBar()->width();
    const int handsetWidth = frame->HandsetBar()->width();
    ASSERT_GT(localWidth, handsetWidth);

    // At 260x200 the panes must give way, but the map keeps at least its minimum width, and that
    // minimum is at least 100 by 80.
    frame->resize(260, 200);
    QApplication::processEvents();
    EXPECT_LT(frame->LocalBar()->width(), localWidth);
    EXPECT_GE(frame->View()->width(), frame->View()->minimumWidth());
    EXPECT_GE(frame->View()->minimumWidth(), 100) << "a map to drag and zoom stays";
    EXPECT_GE(frame->View()->minimumHeight(), 80);

    // Back at 1000x700, each pane gets exactly its earlier width and its root labels fit whole
    // again.
    frame->resize(1000, 700);
    QApplication::processEvents();
    EXPECT_EQ(frame->LocalBar()->width(), localWidth);
    EXPECT_EQ(frame->HandsetBar()->width(), handsetWidth);
    EXPECT_TRUE(labelsWhole(frame->LocalTree()));
    EXPECT_TRUE(labelsWhole(frame->HandsetTree()));
}

TEST_F(ShownFrameTest, AFloatedPaneLiesOnTheScreen)
{
    QScreen* screen = frame->screen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    // A window as tall as the screen: its panes are too, and floated they would reach beyond it.
    frame->setGeometry(available);
    QApplication::processEvents();
    CCoolBar* bar = frame->LocalBar();
    bar->setFloating(true);
    // Floating changes geometry through events, hence the wait. The pane's whole frame, title
    // included, must fit within the screen's available area.
    EXPECT_TRUE(QTest::qWaitFor([&] { return available.contains(bar->frameGeometry()); }))
        << "frame " << bar->frameGeometry().height() << " of " << available.height();
    // A floated pane is at least kMinFloatSize wide.
    EXPECT_GE(bar->width(), CCoolBar::kMinFloatSize.width());
    // Docked again, so the frame is left as it was.
    bar->setFloating(false);
}

TEST_F(ShownFrameTest, AboutBoxFromTheToolbarShowsItsTextsAndCloses)
{
    QStringList texts;
    QString title, button;
    bool hasPicture = false;
    // The about box is modal, so its contents are read from a zero timer that runs inside its
    // loop. Clicking its close button lets the toolbar click below return.
    QTimer::singleShot(0, [&] {
        QWidget* dlg = QApplication::activeModalWidget();
        // With no modal widget, title and texts stay empty and the checks below fail.
        if (!dlg)
            return;
        title = dlg->windowTitle();
        for (QLabel* label : dlg->findChildren<QLabel*>()) {
            // The label with a pixmap is the picture, which must be 32x32; the other labels are
            // texts, taken in order.
            if (!label->pixmap().isNull())
                hasPicture = label->pixmap().size() == QSize(32, 32);
            else
                texts.append(label->text());
        }
        auto* close = dlg->findChild<QPushButton*>();
        button = close->text();
        QTest::mouseClick(close, Qt::LeftButton);
    });
    QWidget* aboutButton = frame->ToolBar()->widgetForAction(frame->Action(ID_APP_ABOUT));
    ASSERT_NE(aboutButton, nullptr);
    QTest::mouseClick(aboutButton, Qt::LeftButton);

    EXPECT_EQ(title, QStringLiteral("о программе"));
    EXPECT_TRUE(hasPicture);
    EXPECT_EQ(button, QStringLiteral("Закрыть"));
    EXPECT_EQ(
        texts,
        (QStringList{QStringLiteral("Программное обеспечение предназначено\nдля создания и обработки путевых "
                                    "точек\nи маршрутов. С помощью него, Вы заранее"),
                     QStringLiteral("сможете спланировать свой маршрут или \nсохранить предыдущие треки на "
                                    "диске\nдля дальнейшего использования.\nВерсия 2.0")}));
    // No modal widget is left: the close button ended the box.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

namespace {

// The accessible item of a menu entry, found by its name along the menu bar's accessible tree.
QAccessibleInterface* AccessibleMenuItem(QMenuBar* bar, const QString& menu, const QString& item)
{
    // Starts at the menu bar's accessible node and looks at each top-level title named menu that
    // has exactly one child, its pop-up. It returns the first entry whose accessible name equals
    // item, or null if none matches.
    QAccessibleInterface* root = QAccessible::queryAccessibleInterface(bar);
    for (int i = 0; root && i < root->childCount(); ++i) {
        QAccessibleInterface* top = root->child(i);
        if (!top || top->text(QAccessible::Name) != menu || top->childCount() != 1)
            continue;
        // The title's one child is its pop-up menu, whose children are the items.
        QAccessibleInterface* popup = top->child(0);
        for (int k = 0; popup && k < popup->childCount(); ++k)
            if (QAccessibleInterface* entry = popup->child(k);
                entry && entry->text(QAccessible::Name) == item)
                return entry;
    }
    return nullptr;
}

} // namespace

TEST_F(ShellTest, ConnectItemReadsConnectFromTheStartWithoutAKeyAppended)
{
    CMainFrame frame;
    // Before its menu was ever opened, as a screen reader meets it.
    QAccessibleInterface* item =
        AccessibleMenuItem(frame.menuBar(), QStringLiteral("Порт"), QStringLiteral("Подключить"));
    ASSERT_NE(item, nullptr) << "the item reads \"Подключить\"";
    // Qt would append a key it holds to a text that shows none; Ctrl+C lives elsewhere.
    EXPECT_TRUE(item->text(QAccessible::Accelerator).isEmpty())
        << item->text(QAccessible::Accelerator).toStdString();
    // The connect action holds no shortcut of its own. Ctrl+C still runs the "Подключить" command
    // number through another action, as the key table test shows.
    EXPECT_TRUE(frame.Action(ID_CONNECT)->shortcuts().isEmpty());
    // Items whose text shows their key keep it on themselves.
    EXPECT_EQ(
        AccessibleMenuItem(frame.menuBar(), QStringLiteral("Экран"), QStringLiteral("Показать всё\t Ctrl+0"))
            ->text(QAccessible::Accelerator),
        QKeySequence(QStringLiteral("Ctrl+0")).toString());
}

TEST_F(ShellTest, QtsOwnMenuOfToolbarAndPanesIsLeftOut)
{
    CMainFrame frame;
    frame.resize(800, 600);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QStringList shown;
    QTimer closer;
    // A context menu runs its own event loop, so a timer repeating every 10 ms records and closes
    // any pop-up that opens.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                shown.append(action->text());
            menu->close();
        }
    });
    closer.start(10);
    // Right clicks on the toolbar, on the PC pane's gripper and on the GPS pane, the places where
    // Qt would offer its menu of toolbars and docks.
    for (QWidget* target : {static_cast<QWidget*>(frame.ToolBar()), frame.LocalBar()->GripperWidget(),
                            static_cast<QWidget*>(frame.HandsetBar())}) {
        ASSERT_NE(target, nullptr);
        const QPoint at = target->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
    }
    // A short wait gives the timer time to catch a pop-up before the check.
    QTest::qWait(30);
    // Any recorded text means a menu opened.
    EXPECT_TRUE(shown.isEmpty()) << shown.join(QStringLiteral(", ")).toStdString();
}

TEST_F(ShellTest, QtsOwnDialogsSpeakRussian)
{
    // Skipped where Qt's Russian translation is not installed, since nothing could then be
    // checked.
    QTranslator* translator = InstallQtTranslation(*QCoreApplication::instance());
    if (!translator)
        GTEST_SKIP() << "Qt's Russian translation (qt6-translations-l10n) is not installed";
    // With an empty chooser, the open command shows Qt's own file dialog.
    SetFileNameChooser({}); // the real dialog this time
    CMainFrame frame;
    QString fileNameLabel;
    QString previewTitle;
    // Both dialogs are modal, so each is read and closed by a zero timer queued just before its
    // command.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        // The label is found by its object name; if it is absent, the text stays empty and the
        // check fails.
        if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("fileNameLabel")))
            fileNameLabel = label->text();
        dialog->close();
    });
    frame.OnCommand(ID_FILE_OPEN);
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        previewTitle = dialog->windowTitle();
        dialog->close();
    });
    frame.OnCommand(ID_FILE_PRINT_PREVIEW);
    // The translator is removed and deleted, so later tests get Qt's untranslated texts.
    QCoreApplication::removeTranslator(translator);
    delete translator;

    // A text counts as Russian when any one of its characters is Cyrillic.
    const auto cyrillic = [](const QString& text) {
        return std::any_of(text.begin(), text.end(),
                           [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
    };
    EXPECT_TRUE(cyrillic(fileNameLabel)) << fileNameLabel.toStdString();
    EXPECT_TRUE(cyrillic(previewTitle)) << previewTitle.toStdString();
}
