// The faults molvar-handset-sim can put on the line, as one table: each row names its option, the syntax
// of its value, its help line and the handler that applies it while a request is served. A new fault is
// a row in fault.cpp, and a field in FaultSettings when it needs one.
#pragma once

#include "sim/handset.h"
#include "sim/wire.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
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

// What the fault options asked for, and what the handlers remember between requests.
struct FaultSettings {
    std::vector<CommandRule> silent;
    std::vector<CommandRule> loseReply;
    std::vector<CommandRule> refuse;
    std::vector<CommandRule> corrupt;
    std::vector<CommandRule> lateDuplicate;
    std::vector<CommandRule> lateReply;
    int corruptFirst = 0;
    int corruptEvery = 0;
    std::vector<uint8_t> garbage; // --garbage and --garbage-bytes, in the order given
    int lateDelayMs = 50;
    int pauseEvery = 0; // > 0: the line falls silent for pauseMs after every pauseEvery-th reply frame
    int pauseMs = 0;
    std::set<int32_t> dropWaypoints;
    std::set<std::pair<int32_t, int32_t>> dropTrackPoints; // (track, point)
    int acceptPoints = 0;
    int keepWaypoints = 0;

    // Only the first stream of each kind loses frames.
    bool waypointStreamSent = false;
    std::set<int32_t> pointStreamsSent;
};

// One request on its way through the faults and the handset. The server fills in the request, the
// handlers the rest, stage by stage; a stage the server does not reach runs no handler.
struct ServedRequest {
    explicit ServedRequest(const Request& r) : request(r) {}

    const Request& request;
    std::function<void(const std::string&)> note; // --verbose reports

    // BEFORE_HANDLING and AFTER_HANDLING
    bool unanswered = false; // no reply goes out
    bool refused = false;    // the response was set instead of the handset's
    Response response;
    HandlingOptions handling;
    // BEFORE_FRAMES
    bool spoilAll = false;
    // EACH_FRAME, reset for every frame
    long frameNumber = 0;     // counted from 1 over the whole run
    bool pauseBefore = false; // the line falls silent before this frame (never before a reply's first)
    int pauseMs = 0;
    bool spoil = false;          // its checksum is spoiled; starts as spoilAll
    std::vector<uint8_t> before; // bytes sent ahead of it
    // INSTEAD_OF_SENDING and AFTER_SENDING: -1, or the delay after which the reply goes out (again)
    int holdBackMs = -1;
    int repeatMs = -1;
};

enum class FaultStage {
    NONE,               // a setting other handlers read
    BEFORE_HANDLING,    // may answer for the handset or not at all, or change how it handles
    AFTER_HANDLING,     // may drop the reply or frames of it
    BEFORE_FRAMES,      // once per reply that goes out
    EACH_FRAME,         // for every frame, in order
    INSTEAD_OF_SENDING, // may hold the reply back
    AFTER_SENDING,      // once the reply is on the line
};

struct Fault {
    const char* name;     // the option, "--silent"
    const char* syntax;   // its value, "C[:K]"
    const char* help;     // one or more lines, '\n' between them
    const char* expected; // the error text for a value it cannot take
    bool (*parse)(std::string_view value, FaultSettings& settings);
    FaultStage stage;
    void (*apply)(ServedRequest& served, FaultSettings& settings);
    // True when the option was given in a way that changes what goes on the line; a replay refuses
    // those. nullptr: a setting of the handset, not the line.
    bool (*given)(const FaultSettings& settings);
};

const std::vector<Fault>& FaultTable();
// The row of an option name; nullptr for any other argument.
const Fault* FindFault(std::string_view name);
// Runs the handlers of one stage, in table order.
void ApplyFaults(FaultStage stage, ServedRequest& served, FaultSettings& settings);
// True when any line fault was given.
bool AnyLineFault(const FaultSettings& settings);
// The "Faults" part of --help.
std::string FaultUsage();

} // namespace sim
