// Opening the files a user names as input, and bounds read from a file before a library sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>

// Opens path for reading without ever blocking in open (a named pipe nobody writes to would wait for
// ever there): anything but a regular file is refused, unless allowPipe, which lets a pipe through for
// the readers that stream. The descriptor comes back in blocking mode, with st filled; on failure -1 and
// error reads "cannot open PATH: reason" or "cannot read PATH: it is a named pipe, not a regular file".
int OpenInputFile(const std::string& path, struct stat& st, std::string& error, bool allowPipe = false);

// What the path names when it is not a regular file ("a folder", "a named pipe"...).
std::string FileKindText(mode_t mode);

// The number of entries a zip's end of central directory records announce (the zip64 one as well,
// the largest of every candidate in the tail), read before a zip library builds its table of entries:
// libzip spends some 300 bytes an entry up front. False when the tail holds no end record (the zip
// library then says what is wrong). A bound, not a zip reader.
bool ZipAnnouncedEntries(std::string_view bytes, uint64_t& entries);
// The same for an open file of the given size (its tail read with pread).
bool ZipAnnouncedEntries(int fd, uint64_t size, uint64_t& entries);
