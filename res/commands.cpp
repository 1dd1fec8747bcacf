/*
 * Static tables for the main menu, the map's context menu, the keyboard shortcuts and the toolbar,
 * each paired with a count taken from the array itself. A menu table is read in order as a flat
 * stream: a Popup entry opens a submenu, the entries after it belong to it, and its EndPopup
 * closes it, so one popup can sit inside another, as the export popup does inside the file popup.
 * The key text after a tab in a menu entry is only shown; the shortcuts themselves come from
 * kAccelerators.
 */
#include "res/commands.h"

#include <iterator>

namespace {
// One-letter aliases keep each table row short, and the unnamed namespace keeps them local to this
// file.
constexpr MenuEntryKind P = MenuEntryKind::Popup;
constexpr MenuEntryKind E = MenuEntryKind::EndPopup;
constexpr MenuEntryKind I = MenuEntryKind::Item;
constexpr MenuEntryKind S = MenuEntryKind::Separator;
} // namespace

// A const object at namespace scope would have internal linkage, but the extern declaration in
// res/commands.h, included above, gives this one external linkage so that other files can reach
// it. Each P needs a later E at the same depth, and the entries marked true start greyed.
const MenuEntry kMainMenu[] = {
    {P, "Файл", 0, false},
    {I, "Открыть\tCtrl+O", ID_FILE_OPEN, false},
    {I, "Сохранить\tCtrl+S", ID_FILE_SAVE, false},
    {I, "Сохр. как", ID_FILE_SAVE_AS, false},
    {P, "Экспорт", 0, false},
    {I, "Текст \t Ctrl+M", ID_EXPORT_TEXT, false},
    {I, "&Global Mapper 6.0\t Ctrl+G", ID_EXPORT_GLOBAL_MAPPER, false},
    {E, nullptr, 0, false},
    {I, "Импорт GPX...", ID_IMPORT_GPX, false},
    {I, "Экспорт GPX...", ID_EXPORT_GPX, false},
    {I, "Импорт...", ID_IMPORT_FILES, false},
    {I, "Экспорт...", ID_EXPORT_FILE, false},
    {S, nullptr, 0, false},
    {I, "Печать\tCtrl+P", ID_FILE_PRINT, false},
    {I, "Предв. просмотр", ID_FILE_PRINT_PREVIEW, false},
    {I, "Настр. печати", ID_FILE_PRINT_SETUP, false},
    {S, nullptr, 0, false},
    {I, "Посл. файл", ID_FILE_MRU_FILE1, true},
    {S, nullptr, 0, false},
    {I, "Выход", ID_APP_EXIT, false},
    {E, nullptr, 0, false},
    // The frame adds the name of the step to both texts, and greys them while there is none.
    {P, "Правка", 0, false},
    {I, "Отменить\tCtrl+Z", ID_EDIT_UNDO, true},
    {I, "Повторить\tCtrl+Shift+Z", ID_EDIT_REDO, true},
    {E, nullptr, 0, false},
    {P, "Вид", 0, false},
    {I, "Панель инстр. \t Ctrl+O", ID_VIEW_TOOLBAR, false},
    {I, "Строка состояния\t Ctrl+R", ID_VIEW_STATUS_BAR, false},
    {S, nullptr, 0, false},
    {I, "Локальный\t Ctrl+L", ID_VIEW_LOCAL_PANE, false},
    {I, "GPS\t Ctrl+A", ID_VIEW_HANDSET_PANE, false},
    {I, "Профиль", ID_VIEW_PROFILE_PANE, false},
    {S, nullptr, 0, false},
    {P, "&Подложка", 0, false},
    {I, "&Нет", ID_BASEMAP_NONE, false},
    {I, "&OpenStreetMap", ID_BASEMAP_OSM, false},
    {I, "&Файл MBTiles...", ID_BASEMAP_MBTILES, false},
    {I, "&Источник тайлов...", ID_BASEMAP_TILE_URL, false},
    {E, nullptr, 0, false},
    {I, "&Высоты (SRTM)...", ID_DEM_FOLDER, false},
    {S, nullptr, 0, false},
    {I, "Измерить расстояние", ID_MEASURE, false},
    {E, nullptr, 0, false},
    {P, "Порт", 0, false},
    {I, "Выбрать порт\t Ctrl+T", ID_SELECT_PORT, false},
    {I, "Подкючение", ID_CONNECT, false},
    {I, "Синхронизация\t Ctrl+N", ID_SYNC, false},
    {E, nullptr, 0, false},
    {P, "Экран", 0, false},
    {I, "Увеличить\t Ctrl+I", ID_ZOOM_IN, false},
    {I, "Уменьшить\t Ctrl+U", ID_ZOOM_OUT, false},
    {I, "Показать всё\t Ctrl+0", ID_ZOOM_ALL, false},
    {E, nullptr, 0, false},
    {P, "Инструменты", 0, false},
    {I, "Поиск точки", ID_FIND_POINT, false},
    {I, "Информация о GPS", ID_DEVICE_INFO, false},
    {E, nullptr, 0, false},
    {P, "Помощь", 0, false},
    {I, "О программе", ID_APP_ABOUT, false},
    {E, nullptr, 0, false},
};
// Counted from the initializer, so adding or removing a row needs no other change.
const size_t kMainMenuSize = std::size(kMainMenu);

// The clipboard and pane-switching keys have no handler: they exist and do nothing.
const Accelerator kAccelerators[] = {
    {"Ctrl+A", ID_VIEW_HANDSET_PANE},
    {"Ctrl+C", ID_CONNECT},
    {"Ctrl+G", ID_EXPORT_GLOBAL_MAPPER},
    {"Ctrl+I", ID_ZOOM_IN},
    {"Ctrl+L", ID_VIEW_LOCAL_PANE},
    {"Ctrl+M", ID_EXPORT_TEXT},
    {"Ctrl+N", ID_SYNC},
    {"Ctrl+O", ID_FILE_OPEN},
    {"Ctrl+P", ID_FILE_PRINT},
    {"Ctrl+R", ID_VIEW_STATUS_BAR},
    {"Ctrl+S", ID_FILE_SAVE},
    {"Ctrl+T", ID_SELECT_PORT},
    {"Ctrl+U", ID_ZOOM_OUT},
    {"Ctrl+0", ID_ZOOM_ALL},
    {"Ctrl+V", ID_EDIT_PASTE},
    {"Shift+Ins", ID_EDIT_PASTE},
    {"Alt+Backspace", ID_EDIT_UNDO},
    {"Ctrl+Z", ID_EDIT_UNDO},
    {"Ctrl+Shift+Z", ID_EDIT_REDO},
    {"Shift+Del", ID_EDIT_CUT},
    {"Ctrl+X", ID_EDIT_CUT},
    {"F6", ID_NEXT_PANE},
    {"Shift+F6", ID_PREV_PANE},
    {"Ctrl+Ins", ID_EDIT_COPY},
    {"Ctrl+Y", ID_EDIT_COPY},
};
// Each key string appears once, while a command may have two keys, as paste, undo, cut and copy
// do.
const size_t kAcceleratorCount = std::size(kAccelerators);

// A flat list with no popups. The separator that comes before an item's pane entries is not in
// this table.
const MenuEntry kMapMenu[] = {
    {I, "Создать точку здесь", ID_MAP_CREATE_POINT, false},
    {I, "Копировать координаты", ID_MAP_COPY_POSITION, false},
    {I, "Центрировать здесь", ID_MAP_CENTRE_HERE, false},
    {S, nullptr, 0, false},
    {I, "Измерить расстояние", ID_MEASURE, false},
};
const size_t kMapMenuSize = std::size(kMapMenu);

// The buttons come in this order, and each of the nine commands needs its own 16 by 15 image.
const int kToolbarButtons[] = {ID_FILE_OPEN, ID_FILE_SAVE, ID_APP_ABOUT, ID_ZOOM_IN,  ID_ZOOM_OUT,
                               ID_ZOOM_ALL,  ID_MEASURE,   ID_EDIT_UNDO, ID_EDIT_REDO};
// Counted from the initializer, like the menu sizes.
const size_t kToolbarButtonCount = std::size(kToolbarButtons);
