// Command line of molvar-handset-sim: files, line pacing and the faults it can put on the line.
#pragma once

#include "sim/fault.h"

#include <string>

namespace sim {

struct Options {
    std::string statePath; // empty: an empty handset
    std::string dumpPath;
    std::string logPath;
    std::string statsPath;
    std::string linkPath;
    bool quitOnEof = false;
    bool verbose = false;
    bool maskBit15 = true;
    long baud = 0;              // 0: no pacing
    FaultSettings faults;       // the options of the fault table (sim/fault.h)
    bool stopOnRequest = false; // a request that comes while a reply goes out ends the reply
    std::string replayPath;     // a wire trace to play instead of a handset
    bool replayFast = false;
};

enum class ParseResult { Run, Help, Error };

// On Error, `error` says which argument and why.
ParseResult ParseOptions(int argc, char** argv, Options& options, std::string& error);
const char* UsageText();

} // namespace sim
