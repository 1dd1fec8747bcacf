// The main menu, the accelerator table and the toolbar: texts, command numbers and keys. The frame
// builds its menus, shortcuts and toolbar from these tables alone.
#pragma once

#include <cstddef>

enum CommandId : int {
    ID_VIEW_LOCAL_PANE = 32777,
    ID_VIEW_HANDSET_PANE = 32778,
    ID_ZOOM_IN = 32780,
    ID_SELECT_PORT = 32781,
    ID_SYNC = 32782,
    ID_CONNECT = 32783,
    ID_ZOOM_OUT = 32786,
    ID_EXPORT_TEXT = 32799,
    ID_EXPORT_GLOBAL_MAPPER = 32800,
    ID_FIND_POINT = 32805,
    ID_IMPORT_GPX = 33001,
    ID_EXPORT_GPX = 33002,
    ID_DEVICE_INFO = 32806,
    ID_ZOOM_ALL = 33010, // "Показать всё": every ticked item in view
    // "Вид" > "Подложка": what is drawn under the map, one of the four at a time.
    ID_BASEMAP_NONE = 33020,
    ID_BASEMAP_OSM = 33021,
    ID_BASEMAP_MBTILES = 33022,
    ID_BASEMAP_TILE_URL = 33023,
    ID_EDIT_REDO = 33030, // "Повторить": the step undone last, again
    // The map's own menu (right button, Menu key) and the ruler.
    ID_MAP_CREATE_POINT = 33040, // "Создать точку здесь": the PC create dialog at the cursor's position
    ID_MAP_COPY_POSITION = 33041, // "Копировать координаты": "lat lon" in decimal degrees
    ID_MAP_CENTRE_HERE = 33042,   // "Центрировать здесь"
    ID_MEASURE = 33043, // "Измерить расстояние": on until Esc, a right click or the command again
    // "Профиль": the pane of the selected track's or route's profile.
    ID_VIEW_PROFILE_PANE = 33045,
    ID_DEM_FOLDER = 33046, // "Вид" > "Высоты (SRTM)...": the folder of elevation tiles, or none
    ID_TRACK_SIMPLIFY = 33047, // "Упростить..." on a PC track: its pane menu's track entries
    // Edits of a PC track, from the PC pane's menu on a track (not on the main menu: they act on the
    // pane's item).
    ID_TRACK_SPLIT = 33050,
    ID_TRACK_JOIN = 33051,
    ID_TRACK_REVERSE = 33052,
    ID_TRACK_TRIM = 33053,
    ID_TRACK_DROP_OUTLIERS = 33054,
    // "Файл": every format of the table of file formats (app/file_formats.h).
    ID_IMPORT_FILES = 33060,
    ID_EXPORT_FILE = 33061,
    ID_FILE_OPEN = 57601,
    ID_FILE_SAVE = 57603,
    ID_FILE_SAVE_AS = 57604,
    ID_FILE_PRINT_SETUP = 57606,
    ID_FILE_PRINT = 57607,
    ID_FILE_PRINT_PREVIEW = 57609,
    ID_FILE_MRU_FILE1 = 57616,
    ID_EDIT_COPY = 57634,
    ID_EDIT_CUT = 57635,
    ID_EDIT_PASTE = 57637,
    ID_EDIT_UNDO = 57643,
    ID_APP_ABOUT = 57664,
    ID_APP_EXIT = 57665,
    ID_NEXT_PANE = 57680,
    ID_PREV_PANE = 57681,
    ID_VIEW_TOOLBAR = 59392,
    ID_VIEW_STATUS_BAR = 59393,
};

// Recent files offered in the "Файл" menu.
constexpr int RECENT_FILE_COUNT = 4;

enum class MenuEntryKind { Popup, EndPopup, Item, Separator };

struct MenuEntry {
    MenuEntryKind kind;
    const char* text; // menu text with its "\t" key part, exactly as shown
    int command;      // 0 for popups and separators
    bool grayed;      // shown disabled until the program enables it
};

// Popups nest: every Popup is closed by its EndPopup.
extern const MenuEntry kMainMenu[];
extern const size_t kMainMenuSize;

struct Accelerator {
    const char* keys; // a key in Qt's portable notation, e.g. "Ctrl+O", "Shift+Ins"
    int command;
};

extern const Accelerator kAccelerators[];
extern const size_t kAcceleratorCount;

// The map's context menu: its own entries; an item's pane entries follow them after a separator.
extern const MenuEntry kMapMenu[];
extern const size_t kMapMenuSize;

// Toolbar buttons in order, without separators; images are 16 x 15 pixels.
extern const int kToolbarButtons[];
extern const size_t kToolbarButtonCount;
constexpr int TOOLBAR_IMAGE_WIDTH = 16;
constexpr int TOOLBAR_IMAGE_HEIGHT = 15;
