/*
 * Turns argv into Options, one argument at a time. An option's value comes after '=' or as the
 * next argument, and flags refuse any value. The first argument that is not an option names the
 * state file. Fault options are looked up in the fault table, which both parses them and supplies
 * their usage lines. Once every argument is read, the --replay and --fast combinations are checked
 * as a whole, because a replay would never show a loaded memory, a dump, pacing or faults.
 */
#include "sim/options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace sim {

namespace {

// FaultUsage's lines are placed between this head and kUsageTail when UsageText builds the full
// text.
const char kUsageHead[] = R"(usage: molvar-handset-sim [options] [STATE.json]

Simulates a GPS handset on a pseudo-terminal. Prints the terminal's path as the first line on stdout,
then answers requests until SIGTERM or SIGINT (or, with --quit-on-eof, until stdin ends). Without
STATE.json the handset starts empty.

Files:
  --dump FILE             write the handset's memory as JSON (the state file's schema) on exit
  --log FILE              append one line per request received: the command character, then a space
                          and the field text when there are fields
  --stats FILE            write {"bytesSent": N} on exit: every byte put on the line
  --link PATH             also make PATH a symbolic link to the terminal (removed on exit)
  --quit-on-eof           stop when stdin reaches its end
  --verbose               report bad frames and faults on stderr

Replay:
  --replay TRACE          play the handset's side of a wire trace instead of a handset: wait for each
                          PC chunk ('>'), check it, answer with the recorded handset bytes ('<') at the
                          recorded pace. The first difference is reported with its line number and ends
                          the simulator with exit status 1; so does a trace the PC did not finish
  --fast                  with --replay: send the handset's bytes without the recorded pauses

Line:
  --baud N                pace replies at N bits per second (N/10 bytes per second)
  --no-mask               do not clear bit 15 of reply checksums
  --stop-on-request       a request that comes while a reply is going out ends that reply after the
                          frame being sent (a handset that abandons a stream nobody waits for)

)";

const char kUsageTail[] = R"(
Frames are counted from 1 in the order sent, bulk frames one by one; late duplicates are not counted.
Status characters of the handset's own refusals: 1 bad request, 2 no such item, 3 memory full,
4 track points out of order.
)";

// The whole string must be a number within lo..hi, both ends included. "9600" passes. "96k" fails
// because parsing stops before the end, and "5" fails because it is below 10 for --baud.
bool ParseNumber(std::string_view s, long& out, long lo, long hi)
{
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty() && out >= lo && out <= hi;
}

// Options that take a value, besides the faults.
bool IsValueOption(const std::string& arg)
{
    static const char* const kNames[] = {"--dump", "--log", "--stats", "--link", "--baud", "--replay"};
    for (const char* name : kNames)
        if (arg == name)
            return true;
    return FindFault(arg) != nullptr;
}

} // namespace

const char* UsageText()
{
    // Built once on the first call; the static string keeps the returned pointer valid for the
    // whole run.
    static const std::string usage = kUsageHead + FaultUsage() + kUsageTail;
    return usage.c_str();
}

ParseResult ParseOptions(int argc, char** argv, Options& o, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Only arguments starting with "--" are split, at the first '='. "--baud=9600" becomes
        // "--baud" with value "9600", while "-v=1" stays whole and is then rejected as unknown.
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            hasValue = true;
        }
        auto fail = [&](const std::string& why) {
            // The message shows the value when there is one, such as "--baud 5: expected bits per
            // second, 10 or more".
            error = arg + (hasValue ? " " + value : std::string()) + ": " + why;
            return ParseResult::Error;
        };
        // Without an '=' value the next argument is taken whatever it looks like, so "--log
        // --verbose" logs to a file named "--verbose". i is advanced so that argument is not
        // parsed again.
        auto need = [&]() {
            if (hasValue)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            hasValue = true;
            return true;
        };
        // A flag given with '=' is refused, so "--verbose=1" is an error.
        auto flag = [&](bool& target) {
            if (hasValue)
                return false;
            target = true;
            return true;
        };
        long n = 0;

        if (arg == "--help" || arg == "-h") {
            return ParseResult::Help;
        } else if (arg == "--quit-on-eof") {
            if (!flag(o.quitOnEof))
                return fail("takes no value");
        } else if (arg == "--verbose" || arg == "-v") {
            if (!flag(o.verbose))
                return fail("takes no value");
        } else if (arg == "--stop-on-request") {
            if (!flag(o.stopOnRequest))
                return fail("takes no value");
        } else if (arg == "--fast") {
            if (!flag(o.replayFast))
                return fail("takes no value");
        } else if (arg == "--no-mask") {
            // flag needs a bool to set; only the result matters, and maskBit15 is then cleared.
            bool noMask = false;
            if (!flag(noMask))
                return fail("takes no value");
            o.maskBit15 = false;
        } else if (!IsValueOption(arg)) {
            // A lone "-" is not taken as an option and becomes the state path.
            if (arg.rfind("-", 0) == 0 && arg.size() > 1)
                return fail("unknown option (see --help)");
            if (!o.statePath.empty())
                return fail("only one state file");
            o.statePath = arg;
        } else if (!need()) {
            return fail("needs a value");
        } else if (arg == "--dump") {
            o.dumpPath = value;
        } else if (arg == "--log") {
            o.logPath = value;
        } else if (arg == "--stats") {
            o.statsPath = value;
        } else if (arg == "--link") {
            o.linkPath = value;
        } else if (arg == "--replay") {
            o.replayPath = value;
        } else if (arg == "--baud") {
            if (!ParseNumber(value, n, 10, 100000000))
                return fail("expected bits per second, 10 or more");
            o.baud = n;
        } else if (const Fault* fault = FindFault(arg)) {
            // The fault table parses its own value, and its expected text becomes the error
            // message.
            if (!fault->parse(value, o.faults))
                return fail(fault->expected);
        }
    }
    // A replay plays what the trace holds; a memory or faults of its own would not be seen.
    if (!o.replayPath.empty()) {
        // A non-empty statePath, a dump path, any line fault or a baud above 0 each rule out
        // --replay.
        if (!o.statePath.empty() || !o.dumpPath.empty() || AnyLineFault(o.faults) || o.baud > 0) {
            error = "--replay plays the handset's side of a trace: a state file, --dump, --baud and fault "
                    "options do not go with it";
            return ParseResult::Error;
        }
    } else if (o.replayFast) {
        // --fast changes only the replay's pacing, so without --replay it is an error.
        error = "--fast: only with --replay";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

} // namespace sim
