/*
 * Converts the in-memory store to and from its data file: a 20-byte header of magic, version and
 * three int32 counts, then the waypoint, route and track records copied byte for byte in that
 * order. Loading runs CheckFile, which judges the header against the file size, then CheckRecords,
 * which looks inside each record, and only then copies into the store. Saving builds the header
 * with MakeHeader and hands it and the three arrays to WriteFileAtomically. kBlocks ties each
 * block's record size, capacity and header offset together, so every loop over blocks follows the
 * file's order.
 */
#include "app/datafile.h"

#include "app/input_file.h"
#include "app/safe_file.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// The first four bytes of every data file; it is compared with memcmp, so it has no terminating
// NUL.
const char kMagic[4] = {'M', 'R', 'T', 'F'};

// One block of records: the noun used in messages, the size of one record, the most records the
// store holds, and where its int32 count lies in the header.
struct Block {
    const char* noun; // singular, as in the messages
    size_t recordSize;
    int32_t capacity;
    size_t countOffset;
};

// In file order; the count offsets 8, 12 and 16 follow the magic (bytes 0..3) and version (4..7)
// and end the header at byte 20.
const Block kBlocks[3] = {
    {"waypoint", sizeof(Waypoint), MAX_WAYPOINTS, 8},
    {"route", sizeof(Route), MAX_ROUTES, 12},
    {"track", sizeof(Track), MAX_TRACKS, 16},
};

std::string Plural(int64_t n, const char* noun)
{
    // Example: 1 gives "1 waypoint", while 0 and 2 give "0 waypoints" and "2 waypoints".
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

int32_t ReadInt32(std::string_view bytes, size_t offset)
{
    // Copied rather than cast, so the offset need not be aligned; the value is in host byte order,
    // as MakeHeader wrote it.
    int32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Everything about a file can be judged from its header and its size; fileSize may exceed
// header.size() when only the beginning of the file has been read.
bool CheckFile(std::string_view header, uint64_t fileSize, int32_t counts[3], std::string& error)
{
    // The checks run from the first bytes outward, so each message names the earliest fault: size,
    // magic, version, counts, then block lengths.
    if (fileSize == 0) {
        error = "empty file";
        return false;
    }
    if (fileSize < DATA_FILE_HEADER_SIZE) {
        error = "short header: the file holds " + std::to_string(fileSize) + " of the " +
                std::to_string(DATA_FILE_HEADER_SIZE) + " header bytes";
        return false;
    }
    // From here header must hold at least the 20 header bytes; LoadDataFile passes a smaller
    // fileSize when fewer were read, so the check above stops first.
    if (std::memcmp(header.data(), kMagic, sizeof kMagic) != 0) {
        char shown[32];
        std::snprintf(shown, sizeof shown, "%02X %02X %02X %02X", static_cast<unsigned char>(header[0]),
                      static_cast<unsigned char>(header[1]), static_cast<unsigned char>(header[2]),
                      static_cast<unsigned char>(header[3]));
        error = std::string("not a data file: the first 4 bytes are ") + shown + ", not \"MRTF\"";
        return false;
    }
    int32_t version = ReadInt32(header, 4);
    if (version != DATA_FILE_VERSION) {
        error = "unsupported version " + std::to_string(version) + " at offset 4 (only version " +
                std::to_string(DATA_FILE_VERSION) + " is known)";
        return false;
    }
    // Counts are bounded before any size is computed, so the products in the next loop stay within
    // the largest data file.
    for (int b = 0; b < 3; ++b) {
        const Block& block = kBlocks[b];
        counts[b] = ReadInt32(header, block.countOffset);
        if (counts[b] < 0) {
            error = std::string("negative ") + block.noun + " count " + std::to_string(counts[b]) +
                    " at offset " + std::to_string(block.countOffset);
            return false;
        }
        if (counts[b] > block.capacity) {
            error = std::string(block.noun) + " count " + std::to_string(counts[b]) + " at offset " +
                    std::to_string(block.countOffset) + " is above the capacity of " +
                    std::to_string(block.capacity);
            return false;
        }
    }
    uint64_t end = DATA_FILE_HEADER_SIZE;
    for (int b = 0; b < 3; ++b) {
        const Block& block = kBlocks[b];
        uint64_t blockSize = block.recordSize * static_cast<uint64_t>(counts[b]);
        if (fileSize < end + blockSize) {
            // fileSize is at least end here, because every earlier block passed; example: a count
            // of 5 with room for 3 records and part of a fourth reports 3.
            uint64_t held = (fileSize - end) / block.recordSize;
            error = "truncated: the header announces " + Plural(counts[b], block.noun) + ", the file holds " +
                    std::to_string(held);
            return false;
        }
        end += blockSize;
    }
    // With counts no larger than the capacities, end never exceeds DATA_FILE_MAX_SIZE, so any
    // larger file stops here once its header passes.
    if (fileSize > end) {
        error = "trailing bytes: the header's counts make " + std::to_string(end) +
                " bytes, the file holds " + std::to_string(fileSize);
        return false;
    }
    return true;
}

bool NameEnds(const char* name)
{
    return std::memchr(name, 0, NAME_SIZE) != nullptr;
}

// Every reader of the store walks points up to pointCount and prints names up to their NUL; a record
// that breaks either would send them past its end, so such a file is refused as damaged.
bool CheckRecords(std::string_view bytes, const int32_t counts[3], std::string& error)
{
    // Offsets count from the start of the file, as in CheckFile's messages; record numbers in
    // messages start at 1.
    size_t offset = DATA_FILE_HEADER_SIZE;
    auto fail = [&](const char* noun, int number, size_t at, const std::string& what) {
        error = std::string(noun) + " " + std::to_string(number) + " at offset " + std::to_string(at) + ": " +
                what;
        return false;
    };
    // A point count that the record's array cannot hold, as a message; empty when it fits.
    auto pointCountFault = [](const char* record, size_t countOffset, int32_t capacity) {
        int32_t pointCount;
        std::memcpy(&pointCount, record + countOffset, sizeof pointCount);
        if (pointCount >= 0 && pointCount <= capacity)
            return std::string();
        return "point count " + std::to_string(pointCount) + " is outside 0.." + std::to_string(capacity);
    };
    const char* base = bytes.data();
    // Waypoints only need their names ended; offset keeps running across the three loops, so each
    // block starts where the previous one ended.
    for (int i = 0; i < counts[0]; ++i, offset += sizeof(Waypoint)) {
        if (!NameEnds(base + offset + offsetof(Waypoint, name)))
            return fail("waypoint", i + 1, offset, "the name has no terminating NUL in its 16 bytes");
    }
    for (int i = 0; i < counts[1]; ++i, offset += sizeof(Route)) {
        const char* r = base + offset;
        if (!NameEnds(r + offsetof(Route, name)))
            return fail("route", i + 1, offset, "the name has no terminating NUL in its 16 bytes");
        if (std::string fault = pointCountFault(r, offsetof(Route, pointCount), MAX_ROUTE_POINTS);
            !fault.empty())
            return fail("route", i + 1, offset, fault);
        // Read again only after pointCountFault accepted it, so the loop below stays inside the
        // route's points array.
        int32_t pointCount;
        std::memcpy(&pointCount, r + offsetof(Route, pointCount), sizeof pointCount);
        for (int k = 0; k < pointCount; ++k)
            if (!NameEnds(r + offsetof(Route, points) + sizeof(Waypoint) * k + offsetof(Waypoint, name)))
                return fail("route", i + 1, offset,
                            "the name of point " + std::to_string(k + 1) +
                                " has no terminating NUL in its 16 bytes");
    }
    // Track points carry no names, so only the track's own name and point count are checked.
    for (int i = 0; i < counts[2]; ++i, offset += sizeof(Track)) {
        const char* t = base + offset;
        if (!NameEnds(t + offsetof(Track, name)))
            return fail("track", i + 1, offset, "the name has no terminating NUL in its 16 bytes");
        if (std::string fault = pointCountFault(t, offsetof(Track, pointCount), MAX_TRACK_POINTS);
            !fault.empty())
            return fail("track", i + 1, offset, fault);
    }
    return true;
}

std::string SystemReason(int err)
{
    return std::generic_category().message(err);
}

// Reads until end of file or limit bytes into buffer; the count read, or -1 with errno set.
ssize_t ReadUpTo(int fd, char* buffer, size_t limit)
{
    size_t got = 0;
    // One read may return fewer bytes than asked; the loop goes on until limit, end of file, or an
    // error other than EINTR.
    while (got < limit) {
        ssize_t n = read(fd, buffer + got, limit - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// The header of a store's data file; false with error when a count is outside its block.
bool MakeHeader(const LocalStore& store, char (&header)[DATA_FILE_HEADER_SIZE], size_t& total,
                std::string& error)
{
    // The same three counts in the same order as kBlocks; all are checked before header is
    // written, so header is untouched on failure.
    const int32_t counts[3] = {store.nWaypoints, store.nRoutes, store.nTracks};
    total = DATA_FILE_HEADER_SIZE;
    for (int b = 0; b < 3; ++b) {
        if (counts[b] < 0 || counts[b] > kBlocks[b].capacity) {
            error = std::string("the ") + kBlocks[b].noun + " count " + std::to_string(counts[b]) +
                    " is outside 0.." + std::to_string(kBlocks[b].capacity);
            return false;
        }
        // Each count is already bounded, so total never exceeds DATA_FILE_MAX_SIZE.
        total += kBlocks[b].recordSize * static_cast<size_t>(counts[b]);
    }
    std::memcpy(header, kMagic, 4);
    const int32_t version = DATA_FILE_VERSION;
    std::memcpy(header + 4, &version, 4);
    // The three int32s fill bytes 8..19, in the order CheckFile reads them back.
    std::memcpy(header + 8, counts, sizeof counts);
    return true;
}

} // namespace

bool SerializeDataFile(const LocalStore& store, std::string& bytes, std::string& error)
{
    // bytes is resized only after MakeHeader succeeds, so on failure it keeps what it held.
    error.clear();
    char header[DATA_FILE_HEADER_SIZE];
    size_t total = 0;
    if (!MakeHeader(store, header, total, error))
        return false;
    bytes.resize(total);
    char* p = bytes.data();
    std::memcpy(p, header, DATA_FILE_HEADER_SIZE);
    p += DATA_FILE_HEADER_SIZE;
    // Each block copies exactly its count of records from the front of its array; slots beyond the
    // counts are not written.
    std::memcpy(p, store.waypoints, sizeof(Waypoint) * store.nWaypoints);
    p += sizeof(Waypoint) * store.nWaypoints;
    std::memcpy(p, store.routes, sizeof(Route) * store.nRoutes);
    p += sizeof(Route) * store.nRoutes;
    std::memcpy(p, store.tracks, sizeof(Track) * store.nTracks);
    return true;
}

bool ParseDataFile(std::string_view bytes, LocalStore& store, std::string& error)
{
    error.clear();
    int32_t counts[3];
    // CheckRecords relies on counts from a passing CheckFile, which proves every record lies
    // inside bytes; nothing in store changes unless both succeed.
    if (!CheckFile(bytes, bytes.size(), counts, error) || !CheckRecords(bytes, counts, error))
        return false;
    const char* p = bytes.data() + DATA_FILE_HEADER_SIZE;
    std::memcpy(store.waypoints, p, sizeof(Waypoint) * counts[0]);
    p += sizeof(Waypoint) * counts[0];
    std::memcpy(store.routes, p, sizeof(Route) * counts[1]);
    p += sizeof(Route) * counts[1];
    std::memcpy(store.tracks, p, sizeof(Track) * counts[2]);
    // The counts last: a reader never sees a count ahead of its records.
    store.nWaypoints = counts[0];
    store.nRoutes = counts[1];
    store.nTracks = counts[2];
    return true;
}

bool SaveDataFile(const std::string& path, std::string& error)
{
    error.clear();
    const LocalStore& store = g_localStore;
    char header[DATA_FILE_HEADER_SIZE];
    size_t total = 0;
    if (!MakeHeader(store, header, total, error)) {
        // Only this message gets the path here; a failure inside WriteFileAtomically returns its
        // own error as it stands.
        error = "cannot save " + path + ": " + error;
        return false;
    }
    // Straight from the store's arrays: a full store is 4 MB that need not be copied first.
    const std::string_view pieces[] = {
        {header, DATA_FILE_HEADER_SIZE},
        {reinterpret_cast<const char*>(store.waypoints), sizeof(Waypoint) * store.nWaypoints},
        {reinterpret_cast<const char*>(store.routes), sizeof(Route) * store.nRoutes},
        {reinterpret_cast<const char*>(store.tracks), sizeof(Track) * store.nTracks}};
    // The four pieces are written in this order as one file, matching the layout ParseDataFile
    // reads.
    return WriteFileAtomically(path, pieces, error);
}

bool LoadDataFile(const std::string& path, std::string& error)
{
    error.clear();
    struct stat st;
    // On failure OpenInputFile's error is returned unchanged; st is used only after success.
    const int fd = OpenInputFile(path, st, error);
    if (fd < 0)
        return false;

    // Read in one piece of its own size (no zero fill, no regrowth).
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    // A file larger than any data file is judged by its header and size alone.
    const bool oversized = fileSize > DATA_FILE_MAX_SIZE;
    // For an oversized file limit caps ReadUpTo at the header.
    const size_t limit = oversized ? DATA_FILE_HEADER_SIZE : static_cast<size_t>(fileSize);
    // At least one byte, so an empty file still gets a buffer; got is then 0 and CheckFile reports
    // the empty file.
    std::unique_ptr<char[]> buffer(new char[std::max<size_t>(limit, 1)]);
    ssize_t got = ReadUpTo(fd, buffer.get(), limit);
    // Saved before close, which may change errno.
    int readErrno = errno;
    close(fd);
    if (got < 0) {
        error = "cannot read " + path + ": " + SystemReason(readErrno);
        return false;
    }
    // got may be below fileSize if the file shrank after fstat; the checks then judge only the
    // bytes actually read.
    std::string_view bytes(buffer.get(), static_cast<size_t>(got));

    if (oversized) {
        int32_t counts[3];
        // The file may have shrunk since fstat; never look past what was read.
        uint64_t size = bytes.size() < DATA_FILE_HEADER_SIZE ? bytes.size() : fileSize;
        // This cannot succeed: it reports either a header fault or trailing bytes, since the
        // counts add up to at most DATA_FILE_MAX_SIZE; only error is used.
        CheckFile(bytes, size, counts, error);
    } else if (ParseDataFile(bytes, g_localStore, error)) {
        return true;
    }
    // Both failure paths, the oversized file and a refusal from ParseDataFile, get the path in
    // front here.
    error = path + ": " + error;
    return false;
}
