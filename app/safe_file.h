// Whole-file writes that replace a good file only once the new one is complete, wherever a rename can
// do that; where it cannot (the in-place cases below) a failed write can leave the target half-written.
#pragma once

#include <span>
#include <string>
#include <string_view>

// Writes data to a temporary file beside path, flushes it to disk and renames it over path.
// A new file gets the mode a plain create would give; a replaced file keeps its mode.
// A symbolic link is followed: the file it points to is replaced, the link stays.
// Targets a rename must not replace are written in place instead: anything that is not a regular
// file (a pipe, a terminal, /dev/stdout), a file with more than one hard link (every link sees the
// new content), and a writable file in a directory that takes no temporary file. Those writes are not
// atomic: one that fails part way (a full disk, a closed pipe) leaves the new bytes written so far over
// the old ones.
// On failure error says what failed, where, and the system's reason; after a failed atomic write
// nothing at path has changed and the temporary file is removed.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string& error);
// The same for data in several pieces, written one after another (no copy into one buffer).
bool WriteFileAtomically(const std::string& path, std::span<const std::string_view> data, std::string& error);
