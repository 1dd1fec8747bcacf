// The PC store as a text report (".txt") and as a Global Mapper 6.0 "Simple Text" file (".xyz").
// Both are 8-bit text with CR LF line ends; names are written as their bytes, without conversion.
// Numbers are always formatted as in the "C" locale, whatever locale the process runs in.
#pragma once

#include "store/stores.h"

#include <string>

// The path an export writes to: the chosen path unless the (at most) three characters after its
// first '.' are exactly ext, in which case it is kept; otherwise "." + ext is appended.
// The first '.' may lie in a directory name: "a.txt/out" stays, "old.maps/out" gains ".txt".
std::string ExportFileName(const std::string& chosen, const char* ext);

// Global Mapper's name for a waypoint symbol; numbers outside the table get the generic "Shopping".
const char* GlobalMapperSymbolName(int32_t symbol);

std::string BuildTextReport(const LocalStore& store);
std::string BuildGlobalMapperText(const LocalStore& store);

// Write the export of g_localStore to path exactly as named, replacing any file there as app/safe_file.h
// says.
// False with the path and the system's reason when the file cannot be written.
bool ExportTextReport(const std::string& path, std::string& error);
bool ExportGlobalMapper(const std::string& path, std::string& error);
