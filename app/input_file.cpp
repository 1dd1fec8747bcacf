/*
 * Opens user-named input files without blocking and reads how many entries a zip announces before
 * any zip library sees it. OpenInputFile opens non-blocking, checks the type with fstat, then
 * turns blocking back on, closing the descriptor on every failure. The two ZipAnnouncedEntries
 * overloads share AnnouncedEntries and differ only in the ReadAt callback: one copies from a byte
 * buffer with bounds checks, the other loops pread over a descriptor. AnnouncedEntries scans the
 * file's tail for each end-record signature and keeps the largest count found there or in a zip64
 * record.
 */
#include "app/input_file.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

std::string FileKindText(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

int OpenInputFile(const std::string& path, struct stat& st, std::string& error, bool allowPipe)
{
    // O_NONBLOCK: a named pipe opens at once whether or not a writer is there; the type decides next.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::generic_category().message(errno);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        error = "cannot read " + path + ": " + std::generic_category().message(errno);
        ::close(fd);
        return -1;
    }
    // Refused unless regular, or a FIFO when allowPipe; ", not a regular file" is added only when
    // FileKindText named a specific kind.
    if (!S_ISREG(st.st_mode) && !(allowPipe && S_ISFIFO(st.st_mode))) {
        const std::string kind = FileKindText(st.st_mode);
        error = "cannot read " + path + ": " + kind +
                (kind == "not a regular file" ? "" : ", not a regular file");
        ::close(fd);
        return -1;
    }
    // Reads wait for data again; a pipe without a writer reads as its end.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = "cannot read " + path + ": " + std::generic_category().message(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Little-endian value of the given number of bytes: 34 12 read as 2 bytes gives 0x1234.
uint64_t Le(const unsigned char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

constexpr size_t kEndRecord = 22, kLocator = 20, kEnd64Record = 56;
constexpr size_t kTail = kEndRecord + 0xFFFF; // the record and the longest comment

// read(offset, n, out): false when the bytes are not there.
using ReadAt = std::function<bool(uint64_t, size_t, unsigned char*)>;

bool AnnouncedEntries(uint64_t size, const ReadAt& read, uint64_t& entries)
{
    if (size < kEndRecord)
        return false;
    // The tail is the last kTail bytes, or the whole file when it is smaller.
    const uint64_t tailStart = size - std::min<uint64_t>(size, kTail);
    std::vector<unsigned char> tail(static_cast<size_t>(size - tailStart));
    if (!read(tailStart, tail.size(), tail.data()))
        return false;
    bool found = false;
    entries = 0;
    // Every candidate: a zip library may settle on any of them.
    for (size_t at = 0; at + kEndRecord <= tail.size(); ++at) {
        const unsigned char* p = tail.data() + at;
        if (p[0] != 'P' || p[1] != 'K' || p[2] != 5 || p[3] != 6)
            continue;
        found = true;
        // Offsets 8 and 10 hold the entries on this disk and the total entries; the larger of
        // either, over all candidates, is kept.
        entries = std::max({entries, Le(p + 8, 2), Le(p + 10, 2)});
        const uint64_t recordAt = tailStart + at;
        if (recordAt < kLocator)
            continue;
        unsigned char locator[kLocator];
        // A zip64 locator, when present, sits right before the end record and carries its
        // signature in the first four bytes.
        if (!read(recordAt - kLocator, kLocator, locator) || Le(locator, 4) != 0x07064b50)
            continue;
        // Where the locator points, and right before it, where writers put the record.
        for (uint64_t at64 : {Le(locator + 8, 8),
                              recordAt - kLocator - std::min<uint64_t>(recordAt - kLocator, kEnd64Record)}) {
            unsigned char record[kEnd64Record];
            // A candidate must lie wholly inside the file; offsets 24 and 32 of the zip64 record
            // hold its two entry counts.
            if (at64 <= size - std::min<uint64_t>(size, kEnd64Record) && read(at64, kEnd64Record, record) &&
                Le(record, 4) == 0x06064b50)
                entries = std::max({entries, Le(record + 24, 8), Le(record + 32, 8)});
        }
    }
    return found;
}

} // namespace

bool ZipAnnouncedEntries(std::string_view bytes, uint64_t& entries)
{
    return AnnouncedEntries(
        bytes.size(),
        [&](uint64_t offset, size_t n, unsigned char* out) {
            // Written as two comparisons so that offset + n cannot overflow.
            if (offset > bytes.size() || n > bytes.size() - offset)
                return false;
            std::copy_n(bytes.data() + offset, n, reinterpret_cast<char*>(out));
            return true;
        },
        entries);
}

bool ZipAnnouncedEntries(int fd, uint64_t size, uint64_t& entries)
{
    return AnnouncedEntries(
        size,
        [&](uint64_t offset, size_t n, unsigned char* out) {
            size_t got = 0;
            while (got < n) {
                const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
                // pread may return fewer bytes than asked, so the loop goes on; it retries after a
                // signal and treats end of file or an error as missing bytes.
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    return false;
                got += static_cast<size_t>(r);
            }
            return true;
        },
        entries);
}
