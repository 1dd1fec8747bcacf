/*
 * Stores the program's user-visible texts in one table keyed by string id, in ascending id order,
 * and gives two ways to read them. LoadResString finds an id by binary search and returns its
 * text, or an empty string when the id is absent. FormatResString uses the found text as a printf
 * format for its extra arguments and returns the result as a std::string, cut to fit a fixed
 * buffer. The binary search only works if the table stays in order, and a compile-time check
 * enforces that.
 */
#include "res/strings.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>

namespace {

// One row of the table: a string id and the text shown for it.
struct Entry {
    // Compared with plain < both when the order is checked and when a text is looked up.
    int id;
    // A UTF-8 literal. It may hold printf conversions such as %s, %d or %f, which FormatResString
    // fills in.
    const char* text;
};

// Sorted by number.
constexpr Entry kStrings[] = {
    {IDS_STATUS_CAPTION, "molvar 2.0"},
    {IDS_PROMPT_FIND_POINT, "Найти точку по имени"},
    {IDS_PROMPT_IMPORT_GPX, "Добавить точки, маршруты и треки из файлов GPX"},
    {IDS_PROMPT_EXPORT_GPX, "Сохранить точки, маршруты и треки ПК в файл GPX"},
    {IDS_PROMPT_ZOOM_ALL, "Показать все отмеченные объекты"},
    {IDS_PROMPT_BASEMAP_NONE, "Без подложки"},
    {IDS_PROMPT_BASEMAP_OSM, "Подложка из тайлов OpenStreetMap"},
    {IDS_PROMPT_BASEMAP_MBTILES, "Подложка из файла MBTiles"},
    {IDS_PROMPT_BASEMAP_TILE_URL, "Подложка с сервера тайлов по шаблону адреса"},
    {IDS_APP_TITLE, "molvar"},
    {IDS_IDLE_MESSAGE, " "},
    {IDS_PROMPT_OPEN, "Открыть файл"},
    {IDS_PROMPT_SAVE, "Сохранить файл"},
    {IDS_PROMPT_ABOUT, "Номер версии"},
    {IDS_SCALE_INDICATOR, "12"},
    {IDS_UNTITLED, "untitle"},
    {IDS_DISCONNECT, "Отключить &D\t Ctrl+D"},
    {IDS_PORT_NOT_FOUND, "GPS не найден"},
    {IDS_PORT_OPEN_FAILED, "Ошибка при открытии порта"},
    {IDS_NOT_SYNCHRONISED, "Не соединен или не синхронизирован"},
    {IDS_DEVICE_INFO, "Версия \r\n\t%s\r\nТочек : %d\r\nМаршрутов : %d\r\nТреков : %d"},
    {IDS_DEVICE_INFO_EMPTY, "Версия \r\n\t%s\r\n\r\n Пожалуйста синхронизируйте"},
    {IDS_DOWNLOAD_WAYPOINTS, "Скачать точку,всего %d"},
    {IDS_DOWNLOAD_ROUTES, "Скачать маршрут"},
    {IDS_DOWNLOAD_TRACKS, "Скачать трек"},
    {IDS_DOWNLOAD_TRACK_N, "Скачать %dth трек,всего %d"},
    {IDS_SYNC_FAILED, "Ошибка при синхронизации"},
    {IDS_SYNC_DONE, "Синхронизация прошла успешно"},
    {IDS_UPLOAD_FAILED, "Ошибка при загрузке"},
    {IDS_UPLOAD_DONE, "Загрузка прошла успешно"},
    {IDS_TRACK_DISTANCE, "%fметр(ов)"},
    {IDS_TRACK_MAX_SPEED, "%fметр(ов)/с"},
    {IDS_HANDSET_WAYPOINTS_ROOT, "Точка"},
    {IDS_HANDSET_ROUTES_ROOT, "Маршрут"},
    {IDS_HANDSET_TRACKS_ROOT, "Трек"},
    {IDS_LOCAL_WAYPOINTS_ROOT, "Сохраненная точка"},
    {IDS_LOCAL_ROUTES_ROOT, "Сохраненный маршрут"},
    {IDS_LOCAL_TRACKS_ROOT, "Сохраненный трек"},
    {IDS_STAGE_VERSION, "Версия ПО"},
    {IDS_STAGE_WAYPOINT_COUNTS, "Получить номер Точки"},
    {IDS_STAGE_ROUTE_COUNTS, "Получить информацию по маршруту"},
    {IDS_SYNC_TITLE, "Статус синхронизации"},
    {IDS_UPLOADING, "Загрузка..."},
    {IDS_UPLOAD_TRACK_TITLE, "Загрузить трек"},
    {IDS_NAME_EMPTY, "Имя не может буть пустым"},
    {IDS_LONGITUDE_RANGE, "Долгота0 ~ 180)"},
    {IDS_LATITUDE_RANGE, "Широта (0 ~ 90)"},
    {IDS_ALTITUDE_NEGATIVE, "Высота не может быть меньше нуля"},
    {IDS_SYMBOL_NEGATIVE, "Тип не может быть меньше нуля"},
    {IDS_NAME_COMMA_REPLACED, "Имя включая (,) заменить на (.)"},
    {IDS_CONNECT, "Подключить"},
    {IDS_DOWNLOAD_ROUTE_N, "Скачать %d маршрут, всего %d"},
    {IDS_DELETE_DONE, "Удаление прошло успешно"},
    {IDS_DELETE_FAILED, "Ошибка при удалении"},
    {IDS_CHANGE_FAILED, "Ошибка при изменении"},
    {IDS_MEMORY_FULL, "Память заполнена"},
    {IDS_CREATE_FAILED, "Ошибка при создании точки"},
    {IDS_FOUND_POINT, "%s(Точка)"},
    {IDS_FOUND_ROUTE, "%s(Маршрут)"},
    {IDS_FOUND_TRACK, "%s(Трек)"},
    {IDS_FOUND_SAVED_POINT, "%s(Сохраненная точка)"},
    {IDS_FOUND_SAVED_ROUTE, "%s(Сохраненный маршрут)"},
    {IDS_FOUND_SAVED_TRACK, "%s(Сохраненный трек)"},
    {IDS_SAVE_CHANGES, "Сохранить изменения в %s?"},
    {IDS_CONFIRM_DELETE_WAYPOINTS, "Удалить все точки (%d)?"},
    {IDS_CONFIRM_DELETE_ROUTES, "Удалить все маршруты (%d)?"},
    {IDS_CONFIRM_DELETE_TRACKS, "Удалить все треки (%d)?"},
    {IDS_CONFIRM_DELETE_HANDSET_WAYPOINTS, "Удалить все точки в GPS (%d)?"},
    {IDS_CONFIRM_DELETE_HANDSET_ROUTES, "Удалить все маршруты в GPS (%d)?"},
    {IDS_CONFIRM_DELETE_HANDSET_TRACKS, "Удалить все треки в GPS (%d)?"},
    {IDS_CONFIRM_REPLACE, "%s уже существует.\nЗаменить?"},
    {IDS_CANCELLING, "Отмена..."},
    {IDS_BUTTON_YES, "Да"},
    {IDS_BUTTON_NO, "Нет"},
    {IDS_BUTTON_CANCEL, "Отмена"},
    {IDS_BUTTON_OK, "ОК"},
    {IDS_GPX_IMPORT_FAILED, "Файл GPX не импортирован, ничего не изменено:\n%s"},
    {IDS_GPX_IMPORT_CHANGES, "Импорт GPX выполнен. Чтобы данные поместились, изменено:"},
    {IDS_GPX_NAMES_SHORTENED, "имена укорочены до 15 знаков: %d"},
    {IDS_GPX_NAMES_UNMAPPED, "знаки имён вне кодировки Windows-1251 заменены на \"?\": %d"},
    {IDS_GPX_NAMES_COMMAS, "запятые в именах заменены на точки: %d"},
    {IDS_GPX_TRACK_ELEVATIONS, "высоты точек треков не сохранены (треков: %d)"},
    {IDS_GPX_TRACKS_SPLIT, "треки длиннее 2000 точек разделены: %d (добавлено треков: %d)"},
    {IDS_GPX_ROUTES_SPLIT, "маршруты длиннее 100 точек разделены: %d (добавлено маршрутов: %d)"},
    {IDS_GPX_SYMBOLS_UNKNOWN, "неизвестные символы точек заменены на 0: %d"},
    {IDS_GPX_TIMES_DROPPED, "время не распознано или вне 2000..2063, не сохранено: %d"},
    {IDS_GPX_VALUES_NOT_NUMBERS, "высоты или скорости не числа, пропущены: %d"},
    {IDS_GPX_IMPORT_CAPTION, "Импорт GPX"},
    {IDS_GPX_EXPORT_CAPTION, "Экспорт GPX"},
    {IDS_GPX_FIELDS_DROPPED, "описания, комментарии, ссылки и другие поля GPX не сохранены (точек, маршрутов и треков: %d)"},
    {IDS_TOOLBAR_TITLE, "Панель инструментов"},
    {IDS_POINT_NOT_FOUND, "Точка не найдена"},
    {IDS_BASEMAP_MBTILES_CAPTION, "Подложка из файла MBTiles"},
    {IDS_BASEMAP_MBTILES_FILTER, "Файлы MBTiles (*.mbtiles) (*.mbtiles)"},
    {IDS_BASEMAP_OFF, "Подложка отключена."},
    {IDS_BASEMAP_URL_CAPTION, "Источник тайлов"},
    {IDS_BASEMAP_URL_PROMPT,
     "Адрес тайлов с {z} (масштаб), {x} и {y} (номер тайла); {s} - сервер a, b или c, "
     "если нужно.\nНапример: https://tiles.example.org/{z}/{x}/{y}.png"},
    {IDS_BASEMAP_OPEN_FAILED, "Не удалось открыть файл MBTiles %s: %s"},
    {IDS_BASEMAP_SOURCE_FAILED, "Подложка: тайлы с %s не получены (%s)"},
    {IDS_TILE_TEMPLATE_SCHEME, "Адрес источника тайлов должен начинаться с http:// или https://"},
    {IDS_TILE_TEMPLATE_FIELDS, "В адресе источника тайлов должны быть {z}, {x} и {y}"},
    {IDS_TILE_REASON_HTTP, "ответ HTTP %d"},
    {IDS_TILE_REASON_NOT_IMAGE, "получено не изображение"},
    {IDS_TILE_REASON_NO_ANSWER, "нет ответа"},
    {IDS_UNDO, "Отменить"},
    {IDS_REDO, "Повторить"},
    {IDS_STEP_DELETE_WAYPOINT, "удаление точки «%s»"},
    {IDS_STEP_DELETE_ROUTE, "удаление маршрута «%s»"},
    {IDS_STEP_DELETE_TRACK, "удаление трека «%s»"},
    {IDS_STEP_DELETE_ALL_WAYPOINTS, "удаление всех точек"},
    {IDS_STEP_DELETE_ALL_ROUTES, "удаление всех маршрутов"},
    {IDS_STEP_DELETE_ALL_TRACKS, "удаление всех треков"},
    {IDS_STEP_CREATE_WAYPOINT, "создание точки «%s»"},
    {IDS_STEP_EDIT_WAYPOINT, "изменение точки «%s»"},
    {IDS_STEP_SAVE_WAYPOINT, "сохранение точки «%s»"},
    {IDS_STEP_SAVE_ROUTE, "сохранение маршрута «%s»"},
    {IDS_STEP_SAVE_TRACK, "сохранение трека «%s»"},
    {IDS_STEP_SAVE_ALL_WAYPOINTS, "сохранение всех точек"},
    {IDS_STEP_SAVE_ALL_ROUTES, "сохранение всех маршрутов"},
    {IDS_STEP_SAVE_ALL_TRACKS, "сохранение всех треков"},
    {IDS_STEP_IMPORT_GPX, "импорт GPX «%s»"},
    {IDS_STEP_IMPORT_GPX_FILES, "импорт GPX из %d файлов"},
    {IDS_STEP_TICK, "отметку «%s»"},
    {IDS_STEP_UNTICK, "снятие отметки «%s»"},
    {IDS_STEP_TICK_ALL_WAYPOINTS, "отметку всех точек"},
    {IDS_STEP_TICK_ALL_ROUTES, "отметку всех маршрутов"},
    {IDS_STEP_TICK_ALL_TRACKS, "отметку всех треков"},
    {IDS_STEP_UNTICK_ALL_WAYPOINTS, "снятие отметки всех точек"},
    {IDS_STEP_UNTICK_ALL_ROUTES, "снятие отметки всех маршрутов"},
    {IDS_STEP_UNTICK_ALL_TRACKS, "снятие отметки всех треков"},
};

// Checked at compile time, which needs a constexpr std::is_sorted. An entry added out of order
// stops the build instead of making later lookups miss. Equal ids still pass this check, and the
// lookup would then return the first of them.
static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }));

} // namespace

// Every text in the table is a non-null literal, so this never returns null, and the result can be
// handed straight to a printf-style call.
const char* LoadResString(int id)
{
    // Gives the first entry whose id is not less than the one wanted. For an id that falls between
    // two table ids, this is the larger one.
    auto it = std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                               [](const Entry& e, int key) { return e.id < key; });
    // An id past the end of the table, or one that falls between two table ids, gives "" instead
    // of a neighbour's text.
    return it != std::end(kStrings) && it->id == id ? it->text : "";
}

// The arguments after id must match the conversions in that id's text, in number and type. For
// example, IDS_DOWNLOAD_TRACK_N needs two ints and IDS_TRACK_DISTANCE needs a double. An unknown
// id formats "" and returns an empty string.
std::string FormatResString(int id, ...)
{
    // Output longer than 511 characters is cut, and vsnprintf still ends the buffer with a NUL
    // because its size is above zero.
    char text[512];
    va_list args;
    // id is the last named parameter, so the variable arguments start right after it.
    va_start(args, id);
    // The table text is the format itself, so a literal percent sign in a text would have to be
    // written as %%.
    std::vsnprintf(text, sizeof text, LoadResString(id), args);
    // Every va_start must be paired with va_end before the function returns.
    va_end(args);
    // The std::string copies the buffer up to its NUL, so the local array can go out of scope
    // safely.
    return text;
}
