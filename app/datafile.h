// The data file: the PC store as a 20-byte header ("MRTF", version 1, the three counts)
// followed by the waypoint, route and track records, each exactly as it lies in memory.
#pragma once

#include "store/stores.h"

#include <cstddef>
#include <string>
#include <string_view>

constexpr int32_t DATA_FILE_VERSION = 1;
constexpr size_t DATA_FILE_HEADER_SIZE = 20;
constexpr size_t DATA_FILE_MAX_SIZE = DATA_FILE_HEADER_SIZE + sizeof(Waypoint) * MAX_WAYPOINTS +
                                      sizeof(Route) * MAX_ROUTES + sizeof(Track) * MAX_TRACKS;

// The file's bytes for store; false with a message when a count lies outside its capacity.
bool SerializeDataFile(const LocalStore& store, std::string& bytes, std::string& error);

// Checks bytes as a whole data file and only then copies its records into the first slots of
// store and sets the three counts; slots beyond the new counts keep what they held.
// On refusal store is untouched and error says what is wrong and where.
bool ParseDataFile(std::string_view bytes, LocalStore& store, std::string& error);

// g_localStore to and from a file. Saving replaces the file as app/safe_file.h says and changes nothing
// in memory.
// Error texts start with the path.
bool SaveDataFile(const std::string& path, std::string& error);
bool LoadDataFile(const std::string& path, std::string& error);
