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
    IDS_PROMPT_MAP_CREATE_POINT = 33040,
    IDS_PROMPT_MAP_COPY_POSITION = 33041,
    IDS_PROMPT_MAP_CENTRE_HERE = 33042,
    IDS_PROMPT_MEASURE = 33043,
    IDS_PROMPT_VIEW_PROFILE = 33045,
    IDS_PROMPT_DEM_FOLDER = 33046,
    IDS_PROMPT_IMPORT_FILES = 33060,
    IDS_PROMPT_EXPORT_FILE = 33061,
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
    IDS_DROP_SKIPPED = 62450,      // heading of the names of dropped files of no format molvar reads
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
    // The map's tooltip over an item: the side, the name, and for lines the points and the length in km.
    IDS_TIP_WAYPOINT = 62700, // "%s" side, "%s" name
    IDS_TIP_ROUTE = 62701,    // "%s" side, "%s" name, "%d" points, "%s" km
    IDS_TIP_TRACK = 62702,    // as the route
    IDS_SIDE_PC = 62703,
    IDS_SIDE_HANDSET = 62704,
    IDS_STEP_MOVE_WAYPOINT = 62705,
    // The ruler on the map: 62720..62739.
    IDS_RULER_FIGURES = 62720,     // "%s" the total, "%s" the last leg
    IDS_RULER_METRES = 62721,      // "%d" whole metres, below a kilometre
    IDS_RULER_KM = 62722,          // "%d" whole kilometres, "%03d" metres beyond them
    IDS_RULER_FIRST_POINT = 62723, // beside the cursor before the first click
    IDS_RULER_HELP = 62724,        // the status line before the first click
    // The "Профиль" pane.
    IDS_PROFILE_TITLE = 62740,
    IDS_PROFILE_HINT = 62741,
    IDS_PROFILE_TOO_FEW_POINTS = 62742, // "%s" the item's name
    IDS_PROFILE_NO_TRACK_DATA = 62743,  // "%s" the track's name
    IDS_PROFILE_NO_ROUTE_DATA = 62744,  // "%s" the route's name
    IDS_PROFILE_KM = 62745,
    IDS_PROFILE_KMH = 62746,
    IDS_PROFILE_M = 62747,
    IDS_PROFILE_DISTANCE = 62748,
    IDS_PROFILE_SPEED = 62749,
    IDS_PROFILE_HEIGHT = 62750,
    IDS_PROFILE_TIME = 62751,
    IDS_PROFILE_HEIGHTS_MISSING = 62752, // "%d" points without a height, "%d" points in all
    IDS_PROFILE_NO_VALUE = 62753,
    // Heights from elevation tiles and the statistics rows of the information dialogs: 62760..62779.
    IDS_DEM_CAPTION = 62760,
    IDS_DEM_PROMPT = 62761,
    IDS_DEM_BROWSE = 62762,
    IDS_DEM_NONE = 62763,           // the button that turns heights off
    IDS_DEM_NONE_CHOSEN = 62764,    // the empty folder field
    IDS_DEM_NO_SUCH_FOLDER = 62765, // "%s" the folder; the choice stays as it was
    IDS_DEM_NOT_A_FOLDER = 62766,
    IDS_DEM_UNREADABLE = 62767,
    IDS_STATS_HEADING = 62768,      // above the statistics rows of the track and route dialogs
    IDS_TRACK_STATS_LABELS = 62769, // the track rows' labels, one a line
    IDS_ROUTE_STATS_LABELS = 62770, // the route rows' labels, one a line
    IDS_STATS_KM = 62771,           // "%.3f": kilometres
    IDS_STATS_KMH = 62772,          // "%.1f": kilometres an hour
    IDS_STATS_M = 62773,            // "%d": whole metres
    IDS_STATS_LEG = 62774,          // "%.3f" kilometres, "%d" and "%d" the leg's points
    IDS_STATS_NO_DATA = 62775,
    IDS_STATS_MISSING = 62776, // "%d" points without a height "%d" points in all
    IDS_GROUND_HEIGHT = 62777, // "%s" a height or IDS_STATS_NO_DATA
    // Simplifying a track: the dialog, the long-track question of an import, the upload's offer:
    // 62780..62799. Figures in metres are formatted with "%.1f" in the C locale.
    IDS_SIMPLIFY_TITLE = 62780, // "%s" the track's name
    IDS_SIMPLIFY_TO_COUNT = 62781,
    IDS_SIMPLIFY_TO_ERROR = 62782,
    IDS_SIMPLIFY_POINTS = 62783,    // "%d" points kept, "%d" points now
    IDS_SIMPLIFY_DEVIATION = 62784, // "%.1f" metres
    IDS_SIMPLIFY_BAD_COUNT = 62785, // "%d" the track's points
    IDS_SIMPLIFY_BAD_ERROR = 62786,
    IDS_STEP_SIMPLIFY_TRACK = 62787,  // "%s" the track's name
    IDS_LONG_TRACKS_QUESTION = 62788, // "%d" tracks, "%d" tracks added by continuing, "%.1f" metres
    IDS_LONG_TRACKS_CONTINUE = 62789,
    IDS_LONG_TRACKS_SIMPLIFY = 62790,
    IDS_GPX_TRACKS_SIMPLIFIED = 62791,    // "%d" tracks, "%.1f" metres: a line of the import's changes
    IDS_UPLOAD_SIMPLIFY_QUESTION = 62792, // "%s" name, "%d" taken, "%d" points, "%d" to keep, "%.1f" metres
    IDS_UPLOAD_SIMPLIFIED_DONE = 62793,   // "%d" points, "%.1f" metres
    IDS_SIMPLIFY_TOO_SHORT = 62794,       // "%d" the track's points
    // Track edits in the PC pane: the undo steps, the dialogs and their complaints: 62800..62829.
    IDS_STEP_SPLIT_TRACK = 62800,
    IDS_STEP_JOIN_TRACKS = 62801, // the track joined onto, then the chosen one
    IDS_STEP_REVERSE_TRACK = 62802,
    IDS_STEP_TRIM_TRACK = 62803,
    IDS_STEP_DROP_OUTLIERS = 62804,
    IDS_SPLIT_CAPTION = 62805,
    IDS_SPLIT_POINTS = 62806, // "%s" the track's name, "%d" its points
    IDS_SPLIT_BY_NUMBER = 62807,
    IDS_SPLIT_BY_TIME = 62808,
    IDS_SPLIT_BAD_NUMBER = 62809, // "%d" the last inner point
    IDS_SPLIT_NO_POINT_AT_TIME = 62810,
    IDS_SPLIT_TOO_SHORT = 62811,
    IDS_SPLIT_STORE_FULL = 62812, // "%d" MAX_TRACKS
    IDS_JOIN_CAPTION = 62813,
    IDS_JOIN_PROMPT = 62814, // "%s" the track joined onto
    IDS_JOIN_ORDER = 62815,
    IDS_JOIN_NONE_CHOSEN = 62816,
    IDS_JOIN_TOO_LONG = 62817, // "%d" the points, "%d" MAX_TRACK_POINTS
    IDS_JOIN_NO_OTHER = 62818,
    IDS_TRIM_CAPTION = 62819,
    IDS_TRIM_FROM = 62820,
    IDS_TRIM_TO = 62821,
    IDS_TRIM_BAD_RANGE = 62822,
    IDS_TRIM_NOTHING_IN_RANGE = 62823,
    IDS_TRACK_NO_TIMES = 62824,
    IDS_OUTLIERS_CAPTION = 62825,
    IDS_OUTLIERS_PROMPT = 62826,
    IDS_OUTLIERS_BAD_LIMIT = 62827,
    IDS_OUTLIERS_DROPPED = 62828,  // "%d" the points dropped, 0 too
    IDS_SPLIT_TIME_AT_END = 62829, // "%d" the point the time gives, "%d" the last inner point
    // "Импорт..." and "Экспорт..." through the table of file formats.
    IDS_FORMAT_GPX = 62830, // a format's name in the file dialogs' filters
    IDS_FORMAT_CSV = 62831,
    IDS_IMPORT_CAPTION = 62832,
    IDS_EXPORT_CAPTION = 62833,
    IDS_FORMATS_ALL = 62834,       // the filter of every readable format
    IDS_IMPORT_FAILED = 62835,     // "%s" the reader's words
    IDS_IMPORT_CHANGES = 62836,    // heading of the lines of changes, as IDS_GPX_IMPORT_CHANGES
    IDS_STEP_IMPORT = 62837,       // "%s" the file's name
    IDS_STEP_IMPORT_FILES = 62838, // "%d" how many files
    // File-dialog captions of the formats in app/file_formats.cpp.
    IDS_FILES_KML = 62850,
    IDS_FILES_KMZ = 62851,
    IDS_FILES_GEOJSON = 62852,
    // File-dialog captions of the formats' rows (app/file_formats.cpp).
    IDS_FORMAT_TCX = 62860,
    IDS_FORMAT_FIT = 62861,
    // The handset pane's check of the item under a number, and group uploads.
    IDS_HANDSET_NOT_CURRENT = 62870,  // the handset pane's status line while its list may be another's
    IDS_HANDSET_ITEM_OTHER = 62871,   // "%d" the number, "%s" the handset's name there, "%s" the one shown
    IDS_HANDSET_ITEM_CHANGED = 62872, // "%s" the name, "%d" the number: same name, other position or size
    IDS_HANDSET_ITEM_GONE = 62873,    // "%d" the number, "%s" the name shown
    IDS_TRACK_TIMES_NOT_KEPT = 62874,
    IDS_UPLOAD_WAYPOINTS_TITLE = 62875,
    IDS_UPLOAD_TRACKS_TITLE = 62876,
    IDS_UPLOAD_WAYPOINT_STAGE = 62877,  // "%d" which, "%d" of how many, "%s" name
    IDS_UPLOAD_TRACK_STAGE = 62878,     // likewise
    IDS_UPLOAD_GROUP_DONE = 62879,      // "%d" uploaded, "%d" of how many
    IDS_UPLOAD_GROUP_PARTIAL = 62880,   // "%d" uploaded, "%d" of how many, "%s" the names not uploaded
    IDS_UPLOAD_GROUP_CANCELLED = 62881, // "%d" uploaded, "%d" of how many
    IDS_UPLOAD_GROUP_EMPTY = 62882,
    IDS_UPLOAD_GROUP_MORE = 62883, // "%d" names left out of the list
    // Track geometry.
    IDS_STEP_REVERSE_TRACK_TIMES = 62890, // "%s" the track's name: reversed, its point times dropped
    // Heights read by the window's worker.
    IDS_HEIGHT_PENDING = 62900, // stands for a height not yet read
    // Lines of an import's changes, as IDS_GPX_NAMES_SHORTENED: the count as %d.
    IDS_IMPORT_TEXT_CP1251 = 62920,
    IDS_IMPORT_SHAPES_DROPPED = 62921,
    IDS_IMPORT_POINTS_UNPLACED = 62922,
};

// The text of a string, or "" for a number the table does not hold.
const char* LoadResString(int id);
// The string formatted printf-style (integers and texts only, so the locale does not matter).
std::string FormatResString(int id, ...);
