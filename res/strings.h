// The string table: every text the user sees, by number, UTF-8.
#pragma once

#include <string>

enum StringId : int {
    IDS_DOWNLOAD_WAYPOINTS = 61455, // "Скачать точку,всего %d"
    IDS_DOWNLOAD_ROUTES = 61456,    // "Скачать маршрут"
    IDS_DOWNLOAD_TRACKS = 61458,    // "Скачать трек"
    IDS_DOWNLOAD_TRACK_N = 61459,   // "Скачать %dth трек,всего %d"
    IDS_SYNC_FAILED = 61460,
    IDS_SYNC_DONE = 61461,
    IDS_UPLOAD_FAILED = 61468,
    IDS_UPLOAD_DONE = 61469,
    IDS_STAGE_VERSION = 61483,
    IDS_STAGE_WAYPOINT_COUNTS = 61484,
    IDS_STAGE_ROUTE_COUNTS = 61485,
    IDS_SYNC_TITLE = 61486,
    IDS_UPLOADING = 61487,
    IDS_UPLOAD_TRACK_TITLE = 61488,
    IDS_DOWNLOAD_ROUTE_N = 61557, // "Скачать %d маршрут, всего %d"
    IDS_PORT_NOT_FOUND = 61448,
    IDS_PORT_OPEN_FAILED = 61449,
    IDS_NOT_SYNCHRONISED = 61450,
    IDS_DEVICE_INFO = 61451,
    IDS_DEVICE_INFO_EMPTY = 61452,
    IDS_DISCONNECT = 61447,
    IDS_CONNECT = 61546,
    IDS_DELETE_DONE = 61572,
    IDS_DELETE_FAILED = 61573,
    IDS_CHANGE_FAILED = 61574,
    IDS_MEMORY_FULL = 61575,
    IDS_CREATE_FAILED = 61576,
};

// The text of a string, or "" for a number the table does not hold.
const char* LoadResString(int id);
// The string formatted printf-style (integers and texts only, so the locale does not matter).
std::string FormatResString(int id, ...);
