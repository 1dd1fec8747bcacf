// Records every byte the serial port sends and receives to a trace file (link/trace_file.h), for the
// whole process: every port opened while it runs. The port layer feeds it; nothing else needs to know.
#pragma once

#include <cstdint>
#include <string>

// The program version named in trace headers; the About box shows the same.
constexpr const char* MOLVAR_VERSION = "2.0";

// Creates the file and writes the header (program, date, command). False, with the file named in error,
// when it cannot be created. A trace already running is stopped first.
bool StartPortTrace(const std::string& path, const std::string& program, const std::string& command,
                    std::string& error);
// Writes out what is buffered, ends a port session still open with its "# closed:" line, and closes the
// file. Safe to call when no trace runs.
void StopPortTrace();
// Empty while everything went to the file; else the first failure (the file named), after which nothing
// more is written. Kept after the trace stops, until the next one starts.
std::string PortTraceError();
// A comment line inside the open port's session ("# text"), e.g. marking the window's connect check.
void TracePortNote(const std::string& text);
// Writes out what is buffered; the file stays open.
void FlushPortTrace();
bool PortTraceActive();

// Called by the port layer.
void TracePortOpened(const char* name, int speed, bool opened);
void TracePortClosed();
void TracePortWrite(const void* data, int count);
void TracePortRead(const void* data, int count);
