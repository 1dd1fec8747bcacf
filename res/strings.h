// The string table: messages, prompts, status and stage texts, pane root labels and the like, by number,
// UTF-8. Not every text the user sees is here: the menu, key and toolbar texts are in res/commands.cpp;
// dialog captions, field labels and button texts are set where each dialog is built (ui/*_dlg.cpp),
// and the panes' context menu items in ui/local_tree.cpp and ui/handset_tree.cpp.
#pragma once

#include <string>

enum StringId : int {
    IDS_STATUS_CAPTION = 129,
    IDS_PROMPT_FIND_POINT = 32805,
    // Status prompts of molvar's own commands: each shares its command's number.
    IDS_PROMPT_IMPORT_GPX = 33001,
    IDS_PROMPT_EXPORT_GPX = 33002,
    IDS_PROMPT_ZOOM_ALL = 33010,
    IDS_PROMPT_BASEMAP_NONE = 33020,
    IDS_PROMPT_BASEMAP_OSM = 33021,
    IDS_PROMPT_BASEMAP_MBTILES = 33022,
    IDS_PROMPT_BASEMAP_TILE_URL = 33023,
    IDS_APP_TITLE = 57344,
    IDS_IDLE_MESSAGE = 57345,
    IDS_PROMPT_OPEN = 57601,
    IDS_PROMPT_SAVE = 57603,
    IDS_PROMPT_ABOUT = 57664,
    IDS_SCALE_INDICATOR = 59142,
    IDS_UNTITLED = 61443,
    IDS_DISCONNECT = 61447, // "Отключить &D\t Ctrl+D"
    IDS_PORT_NOT_FOUND = 61448,
    IDS_PORT_OPEN_FAILED = 61449,
    IDS_NOT_SYNCHRONISED = 61450,
    IDS_DEVICE_INFO = 61451,
    IDS_DEVICE_INFO_EMPTY = 61452,
    IDS_DOWNLOAD_WAYPOINTS = 61455, // "Скачать точку,всего %d"
    IDS_DOWNLOAD_ROUTES = 61456,    // "Скачать маршрут"
    IDS_DOWNLOAD_TRACKS = 61458,    // "Скачать трек"
    IDS_DOWNLOAD_TRACK_N = 61459,   // "Скачать %dth трек,всего %d"
    IDS_SYNC_FAILED = 61460,
    IDS_SYNC_DONE = 61461,
    IDS_UPLOAD_FAILED = 61468,
    IDS_UPLOAD_DONE = 61469,
    IDS_TRACK_DISTANCE = 61470,         // "%fметр(ов)"
    IDS_TRACK_MAX_SPEED = 61471,        // "%fметр(ов)/с"
    IDS_HANDSET_WAYPOINTS_ROOT = 61477, // "Точка"
    IDS_HANDSET_ROUTES_ROOT = 61478,    // "Маршрут"
    IDS_HANDSET_TRACKS_ROOT = 61479,    // "Трек"
    IDS_LOCAL_WAYPOINTS_ROOT = 61480,   // "Сохраненная точка"
    IDS_LOCAL_ROUTES_ROOT = 61481,      // "Сохраненный маршрут"
    IDS_LOCAL_TRACKS_ROOT = 61482,      // "Сохраненный трек"
    IDS_STAGE_VERSION = 61483,
    IDS_STAGE_WAYPOINT_COUNTS = 61484,
    IDS_STAGE_ROUTE_COUNTS = 61485,
    IDS_SYNC_TITLE = 61486,
    IDS_UPLOADING = 61487,
    IDS_UPLOAD_TRACK_TITLE = 61488,
    IDS_NAME_EMPTY = 61489,
    IDS_LONGITUDE_RANGE = 61490,
    IDS_LATITUDE_RANGE = 61491,
    IDS_ALTITUDE_NEGATIVE = 61492,
    IDS_SYMBOL_NEGATIVE = 61493,
    IDS_NAME_COMMA_REPLACED = 61494,
    IDS_CONNECT = 61546,
    IDS_DOWNLOAD_ROUTE_N = 61557, // "Скачать %d маршрут, всего %d"
    IDS_DELETE_DONE = 61572,
    IDS_DELETE_FAILED = 61573,
    IDS_CHANGE_FAILED = 61574,
    IDS_MEMORY_FULL = 61575,
    IDS_CREATE_FAILED = 61576,
    IDS_FOUND_POINT = 61577,       // "%s(Точка)"
    IDS_FOUND_ROUTE = 61578,       // "%s(Маршрут)"
    IDS_FOUND_TRACK = 61579,       // "%s(Трек)"
    IDS_FOUND_SAVED_POINT = 61580, // "%s(Сохраненная точка)"
    IDS_FOUND_SAVED_ROUTE = 61581, // "%s(Сохраненный маршрут)"
    IDS_FOUND_SAVED_TRACK = 61582, // "%s(Сохраненный трек)"

    // molvar's own texts, beyond the original table: 62000..62999.
    IDS_SAVE_CHANGES = 62000, // "Сохранить изменения в %s?"
    IDS_CONFIRM_DELETE_WAYPOINTS = 62001,
    IDS_CONFIRM_DELETE_ROUTES = 62002,
    IDS_CONFIRM_DELETE_TRACKS = 62003,
    IDS_CONFIRM_DELETE_HANDSET_WAYPOINTS = 62004,
    IDS_CONFIRM_DELETE_HANDSET_ROUTES = 62005,
    IDS_CONFIRM_DELETE_HANDSET_TRACKS = 62006,
    IDS_CONFIRM_REPLACE = 62007, // "%s уже существует.\nЗаменить?"
    IDS_CANCELLING = 62010,      // stage text once "Отмена" was taken
    IDS_BUTTON_YES = 62020,
    IDS_BUTTON_NO = 62021,
    IDS_BUTTON_CANCEL = 62022,
    IDS_BUTTON_OK = 62023,
    // GPX import and export: 62100..62199.
    IDS_GPX_IMPORT_FAILED = 62100, // "Файл GPX не импортирован, ничего не изменено:\n%s"
    IDS_GPX_IMPORT_CHANGES = 62101,  // heading of the box that lists the changes an import made
    IDS_GPX_NAMES_SHORTENED = 62102, // one line per kind of change, the count as %d
    IDS_GPX_NAMES_UNMAPPED = 62103,
    IDS_GPX_NAMES_COMMAS = 62104,
    IDS_GPX_TRACK_ELEVATIONS = 62105,
    IDS_GPX_TRACKS_SPLIT = 62106, // "%d" tracks split, "%d" tracks added
    IDS_GPX_ROUTES_SPLIT = 62107, // "%d" routes split, "%d" routes added
    IDS_GPX_SYMBOLS_UNKNOWN = 62108,
    IDS_GPX_TIMES_DROPPED = 62109,
    IDS_GPX_VALUES_NOT_NUMBERS = 62110,
    IDS_GPX_IMPORT_CAPTION = 62111,
    IDS_GPX_EXPORT_CAPTION = 62112,
    IDS_GPX_FIELDS_DROPPED = 62113,
    IDS_NAME_TOO_LONG = 62120,       // the point dialog: a name of more than 15 characters
    IDS_NAME_NOT_CP1251 = 62121,     // the point dialog: a character the record cannot keep
    IDS_GPX_NAMES_PLAIN = 62122,     // accented letters given as plain ones, the count as %d
    IDS_GPX_NAMES_UNIQUE = 62123,    // names given a numeric ending to stay apart, the count as %d
    IDS_GPX_SEGMENTS_JOINED = 62124, // tracks whose segments were kept as one track, the count as %d
    IDS_TOOLBAR_TITLE = 62200,       // "Панель инструментов"
    IDS_POINT_NOT_FOUND = 62201,     // "Точка не найдена": the search list when nothing matched
    // The basemap menu and its dialogs: 62300..62389.
    IDS_BASEMAP_MBTILES_CAPTION = 62300,
    IDS_BASEMAP_MBTILES_FILTER = 62301, // the file dialog's filter: shown name, then the pattern
    IDS_BASEMAP_OFF = 62302,            // after the reason a source could not be opened
    IDS_BASEMAP_URL_CAPTION = 62303,
    IDS_BASEMAP_URL_PROMPT = 62304,
    IDS_BASEMAP_URL_ZOOMS = 62305, // the label before the tile server's zoom range
    IDS_BASEMAP_URL_ZOOMS_TO = 62306,
    // Why an MBTiles file could not be opened, for the window.
    IDS_MBTILES_NO_SUCH_FILE = 62307,
    IDS_MBTILES_NOT_A_FILE = 62308,
    IDS_MBTILES_LOCKED = 62309,
    IDS_MBTILES_NOT_SQLITE = 62310,
    IDS_MBTILES_NO_TILES_TABLE = 62311,
    IDS_MBTILES_DAMAGED = 62312,
    IDS_MBTILES_VECTOR = 62313,
    IDS_MBTILES_EMPTY = 62314,
    IDS_MBTILES_UNREADABLE = 62315, // "%d" SQLite's error code
    IDS_MBTILES_NO_ACCESS = 62316,
    // Why a tile did not come, in the status line.
    IDS_TILE_REASON_TOO_BIG = 62317,          // "%d" the limit in MB
    IDS_TILE_REASON_REDIRECT_REFUSED = 62318, // "%s" where the server sent it
    IDS_TILE_REASON_TOO_MANY_REDIRECTS = 62319,
    IDS_TILE_REASON_BUSY = 62320, // "%d" the HTTP status, "%d" seconds until the next try
    // The basemap's own texts (the engine, not the menu): 62390..62399.
    IDS_BASEMAP_OPEN_FAILED = 62390,   // "%s" the file, "%s" the reason
    IDS_BASEMAP_SOURCE_FAILED = 62391, // status line: "%s" the server, "%s" what went wrong
    IDS_TILE_TEMPLATE_SCHEME = 62392,
    IDS_TILE_TEMPLATE_FIELDS = 62393,
    IDS_TILE_REASON_HTTP = 62394, // "%d" the HTTP status
    IDS_TILE_REASON_NOT_IMAGE = 62395,
    IDS_TILE_REASON_NO_ANSWER = 62396,
    IDS_TILE_REASON_NONE_AT_ANY_ZOOM = 62397,
    // The long handset procedures: cancel, failure causes, progress figures, the wire trace: 62400..62449.
    IDS_SYNC_CANCELLED = 62400,
    IDS_SYNC_FAILED_BECAUSE = 62401, // "%s" the stage, "%s" the cause
    IDS_CAUSE_NO_ANSWER = 62402,
    IDS_CAUSE_CHECKSUM = 62403,
    IDS_CAUSE_REFUSED = 62404, // "%d" the status character less '0'
    IDS_CAUSE_WRONG_REPLY = 62405,
    IDS_CAUSE_PORT_CLOSED = 62406,
    IDS_CAUSE_INCOMPLETE = 62407,
    IDS_WAITING_FOR_HANDSET = 62408, // "%d" KB drained so far
    IDS_TRANSFER_FIGURES = 62409,    // items done, items in all, KB done, KB in all, seconds left
    IDS_TRACE_WRITE_FAILED = 62410,  // "%s" the trace file and the reason
    // Dropped files: 62450..62499.
    IDS_DROP_SKIPPED = 62450,      // heading of the names of dropped files that are not GPX
    IDS_DROP_SKIPPED_MORE = 62451, // "%d" names left out of that list
    // The undo history of the PC store: the two items and the names of the steps ("%s" an item's
    // name), which follow "Отменить " and "Повторить ".
    IDS_UNDO = 62600,
    IDS_REDO = 62601,
    IDS_STEP_DELETE_WAYPOINT = 62602,
    IDS_STEP_DELETE_ROUTE = 62603,
    IDS_STEP_DELETE_TRACK = 62604,
    IDS_STEP_DELETE_ALL_WAYPOINTS = 62605,
    IDS_STEP_DELETE_ALL_ROUTES = 62606,
    IDS_STEP_DELETE_ALL_TRACKS = 62607,
    IDS_STEP_CREATE_WAYPOINT = 62608,
    IDS_STEP_EDIT_WAYPOINT = 62609,
    IDS_STEP_SAVE_WAYPOINT = 62610,
    IDS_STEP_SAVE_ROUTE = 62611,
    IDS_STEP_SAVE_TRACK = 62612,
    IDS_STEP_SAVE_ALL_WAYPOINTS = 62613,
    IDS_STEP_SAVE_ALL_ROUTES = 62614,
    IDS_STEP_SAVE_ALL_TRACKS = 62615,
    IDS_STEP_IMPORT_GPX = 62616,       // "%s" the file's name
    IDS_STEP_IMPORT_GPX_FILES = 62617, // "%d" how many files
    IDS_STEP_TICK = 62618,
    IDS_STEP_UNTICK = 62619,
    IDS_STEP_TICK_ALL_WAYPOINTS = 62620,
    IDS_STEP_TICK_ALL_ROUTES = 62621,
    IDS_STEP_TICK_ALL_TRACKS = 62622,
    IDS_STEP_UNTICK_ALL_WAYPOINTS = 62623,
    IDS_STEP_UNTICK_ALL_ROUTES = 62624,
    IDS_STEP_UNTICK_ALL_TRACKS = 62625,
    // File-dialog captions of the formats in app/file_formats.cpp.
    IDS_FILES_KML = 62850,
    IDS_FILES_KMZ = 62851,
    IDS_FILES_GEOJSON = 62852,
};

// The text of a string, or "" for a number the table does not hold.
const char* LoadResString(int id);
// The string formatted printf-style (integers and texts only, so the locale does not matter).
std::string FormatResString(int id, ...);
