// Whole-file writes that never leave a half-written file in place of a good one.
#pragma once

#include <string>
#include <string_view>

// Writes data to a temporary file beside path, flushes it to disk and renames it over path.
// A new file gets the mode a plain create would give; a replaced file keeps its mode.
// A symbolic link is followed: the file it points to is replaced, the link stays.
// On failure nothing at path changes, the temporary file is removed and error says what
// failed, where, and the system's reason.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string& error);
