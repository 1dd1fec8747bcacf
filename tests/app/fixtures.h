// Stores and helpers shared by the app tests. The two sample stores match the reference
// files under tests/data (written by tests/data/make_golden.py) field for field.
#pragma once

#include "store/stores.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

constexpr PackedTime kHalfPastTwelve = 0x159EC7AD; // 2005/06/15 12:30:45

// Zeroes the whole store, then fills 2 waypoints, 1 route and 1 track (tests/data/sample.mrtf).
void FillSampleStore(LocalStore& store);
// Zeroes the whole store, then fills the export cases (tests/data/export_sample.*).
void FillExportStore(LocalStore& store);

Waypoint MakeWaypoint(const char* name, double latitude, double longitude, float altitude, int32_t symbol,
                      PackedTime time = 0);

// Every slot of every collection filled with random values: names of any bytes but NUL, coordinates
// and figures of any bits (NaNs, infinities, -0, 180), times valid or not, symbols in and out of 0..35.
std::unique_ptr<LocalStore> RandomFullStore(uint64_t seed);

// Stores are 4 MB: keep copies on the heap.
std::unique_ptr<LocalStore> CopyOf(const LocalStore& store);
bool SameBytes(const LocalStore& a, const LocalStore& b);

std::string TestDataPath(const std::string& name);
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Byte-for-byte comparison that shows the first difference as a hex dump of both sides.
::testing::AssertionResult SameBytesAsHex(const std::string& expected, const std::string& actual);

// The table of formats takes a file of the path and first bytes for the format of that id; nullptr for
// none.
void ExpectDetected(std::string_view path, std::string_view head, const char* expected);

// An outside program's exit status (-1 when it could not be run or did not exit) and what it wrote to
// its output and error streams together.
struct ToolRun {
    int status = -1;
    std::string out;
};
// Runs a shell command line to its end.
ToolRun RunTool(const std::string& command);
// Whether GPSBabel answers; the tests that compare with it are skipped where it is not installed.
bool HaveGpsBabel();

// A fresh directory under /tmp, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// Reads a named pipe to its end on a thread of its own, so that a writer opening it does not block.
class PipeReader {
  public:
    explicit PipeReader(const std::string& path);
    ~PipeReader();
    // Waits for the writer to close its end, then gives everything it wrote.
    std::string Received();

  private:
    std::thread m_thread;
    std::string m_received;
};
