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
    ID_EDIT_REDO = 33030,  // "Повторить": the step undone last, again
    ID_DEM_FOLDER = 33046, // "Вид" > "Высоты (SRTM)...": the folder of elevation tiles, or none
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

// Toolbar buttons in order, without separators; images are 16 x 15 pixels.
extern const int kToolbarButtons[];
extern const size_t kToolbarButtonCount;
constexpr int TOOLBAR_IMAGE_WIDTH = 16;
constexpr int TOOLBAR_IMAGE_HEIGHT = 15;
