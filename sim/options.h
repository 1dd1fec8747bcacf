// Command line of molvar-handset-sim: files, line pacing and the faults it can put on the line.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// A fault bound to one command, for its first `times` requests (-1: every request).
struct CommandRule {
    char command = 0;
    char status = 0; // --refuse only
    int times = -1;

    bool Matches(char c) const { return command == c && times != 0; }
    void Used()
    {
        if (times > 0)
            --times;
    }
};

struct Options {
    std::string statePath; // empty: an empty handset
    std::string dumpPath;
    std::string logPath;
    std::string statsPath;
    std::string linkPath;
    bool quitOnEof = false;
    bool verbose = false;
    bool maskBit15 = true;
    long baud = 0; // 0: no pacing
    int acceptPoints = 0;
    int keepWaypoints = 0;

    std::set<int32_t> dropWaypoints;
    std::set<std::pair<int32_t, int32_t>> dropTrackPoints; // (track, point)
    std::vector<CommandRule> silent;
    std::vector<CommandRule> refuse;
    std::vector<CommandRule> loseReply;
    std::vector<CommandRule> corrupt;
    std::vector<CommandRule> lateDuplicate;
    std::vector<CommandRule> lateReply;
    int pauseEvery = 0; // > 0: the line falls silent for pauseMs after every pauseEvery-th reply frame
    int pauseMs = 0;
    int corruptFirst = 0;
    int corruptEvery = 0;
    std::vector<uint8_t> garbage; // sent before every reply frame
    int lateDelayMs = 50;
    bool stopOnRequest = false; // a request that comes while a reply goes out ends the reply
    std::string replayPath;     // a wire trace to play instead of a handset
    bool replayFast = false;
};

enum class ParseResult { Run, Help, Error };

// On Error, `error` says which argument and why.
ParseResult ParseOptions(int argc, char** argv, Options& options, std::string& error);
const char* UsageText();

} // namespace sim
