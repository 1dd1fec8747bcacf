#include "sim/options.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace sim {

namespace {

const char kUsage[] = R"(usage: molvar-handset-sim [options] [STATE.json]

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

Faults (C is a command character, e.g. 9 or '<', or its code as 0x3C; K limits a fault to the first
K requests of that command, every request without it; options may be repeated and combined):
  --silent C[:K]          ignore the request: no effect, no reply
  --lose-reply C[:K]      carry the request out but send no reply
  --refuse C:S[:K]        do not carry it out; reply with status character S
  --corrupt C[:K]         spoil the checksum of every frame of the reply
  --corrupt-first K       spoil the checksums of the first K reply frames sent
  --corrupt-every N       spoil the checksum of every Nth reply frame sent
  --garbage N             send N noise bytes (never 0xA0) before every reply frame
  --garbage-bytes HEX     send these bytes (e.g. "A0 A2 00") before every reply frame
  --late-duplicate C[:K]  send the reply to C again a little later, or just before the next reply
  --late-reply C[:K]      hold the reply to C back and send it --late-delay ms later instead, or just
                          before the next reply if a request comes first
  --late-delay MS         how much later (default 50 ms)
  --pause-every N:MS      fall silent for MS milliseconds after every Nth reply frame sent
  --drop-waypoint N[,N..] leave waypoint N out of the first waypoint stream
  --drop-trackpoint T:N   leave point N of track T out of the first point stream of track T
  --accept-points K       accept at most K track points per write
  --keep-waypoints K      deleting every waypoint keeps the first K (protected waypoints)

Frames are counted from 1 in the order sent, bulk frames one by one; late duplicates are not counted.
Status characters of the handset's own refusals: 1 bad request, 2 no such item, 3 memory full,
4 track points out of order.
)";

bool ParseNumber(std::string_view s, long& out, long lo, long hi)
{
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty() && out >= lo && out <= hi;
}

bool ParseCommand(std::string_view& s, char& command)
{
    if (s.size() >= 4 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(s.data() + 2, s.data() + 4, value, 16);
        if (ec == std::errc() && end == s.data() + 4) {
            command = static_cast<char>(value);
            s.remove_prefix(4);
            return true;
        }
    }
    if (s.empty())
        return false;
    command = s[0];
    s.remove_prefix(1);
    return true;
}

// C[:K], or C:S[:K] when `withStatus`.
bool ParseRule(std::string_view s, bool withStatus, CommandRule& rule)
{
    if (!ParseCommand(s, rule.command))
        return false;
    if (withStatus) {
        if (s.size() < 2 || s[0] != ':')
            return false;
        rule.status = s[1];
        s.remove_prefix(2);
    }
    if (s.empty())
        return true;
    long times = 0;
    if (s[0] != ':' || !ParseNumber(s.substr(1), times, 1, 1000000000))
        return false;
    rule.times = static_cast<int>(times);
    return true;
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out)
{
    std::string digits;
    for (char c : s)
        if (c != ' ' && c != ',' && c != ':')
            digits += c;
    if (digits.empty() || digits.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
        if (ec != std::errc() || end != digits.data() + i + 2)
            return false;
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// Noise that cannot start a frame, the same on every run.
std::vector<uint8_t> Noise(long count)
{
    std::vector<uint8_t> out;
    uint32_t seed = 0x2545F491;
    while (static_cast<long>(out.size()) < count) {
        seed = seed * 1103515245 + 12345;
        uint8_t b = static_cast<uint8_t>(seed >> 16);
        if (b != 0xA0)
            out.push_back(b);
    }
    return out;
}

bool IsValueOption(const std::string& arg)
{
    static const char* const kNames[] = {"--dump",
                                         "--log",
                                         "--stats",
                                         "--link",
                                         "--baud",
                                         "--accept-points",
                                         "--keep-waypoints",
                                         "--corrupt-first",
                                         "--corrupt-every",
                                         "--garbage",
                                         "--garbage-bytes",
                                         "--late-delay",
                                         "--drop-waypoint",
                                         "--drop-trackpoint",
                                         "--silent",
                                         "--lose-reply",
                                         "--corrupt",
                                         "--late-duplicate",
                                         "--late-reply",
                                         "--pause-every",
                                         "--refuse",
                                         "--replay"};
    for (const char* name : kNames)
        if (arg == name)
            return true;
    return false;
}

} // namespace

const char* UsageText()
{
    return kUsage;
}

ParseResult ParseOptions(int argc, char** argv, Options& o, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
            hasValue = true;
        }
        auto fail = [&](const std::string& why) {
            error = arg + (hasValue ? " " + value : std::string()) + ": " + why;
            return ParseResult::Error;
        };
        auto need = [&]() {
            if (hasValue)
                return true;
            if (i + 1 >= argc)
                return false;
            value = argv[++i];
            hasValue = true;
            return true;
        };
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
            bool noMask = false;
            if (!flag(noMask))
                return fail("takes no value");
            o.maskBit15 = false;
        } else if (!IsValueOption(arg)) {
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
        } else if (arg == "--accept-points") {
            if (!ParseNumber(value, n, 1, 1000000))
                return fail("expected a number of points, 1 or more");
            o.acceptPoints = static_cast<int>(n);
        } else if (arg == "--keep-waypoints") {
            if (!ParseNumber(value, n, 0, 1000000))
                return fail("expected a number of waypoints");
            o.keepWaypoints = static_cast<int>(n);
        } else if (arg == "--corrupt-first") {
            if (!ParseNumber(value, n, 1, 1000000000))
                return fail("expected a number of frames");
            o.corruptFirst = static_cast<int>(n);
        } else if (arg == "--corrupt-every") {
            if (!ParseNumber(value, n, 1, 1000000000))
                return fail("expected a frame interval, 1 or more");
            o.corruptEvery = static_cast<int>(n);
        } else if (arg == "--garbage") {
            if (!ParseNumber(value, n, 1, 4096))
                return fail("expected a byte count, 1..4096");
            std::vector<uint8_t> noise = Noise(n);
            o.garbage.insert(o.garbage.end(), noise.begin(), noise.end());
        } else if (arg == "--garbage-bytes") {
            if (!ParseHexBytes(value, o.garbage))
                return fail("expected hexadecimal bytes such as \"A0 A2 00\"");
        } else if (arg == "--late-delay") {
            if (!ParseNumber(value, n, 0, 60000))
                return fail("expected milliseconds, 0..60000");
            o.lateDelayMs = static_cast<int>(n);
        } else if (arg == "--drop-waypoint") {
            std::string_view rest = value;
            while (!rest.empty()) {
                size_t comma = rest.find(',');
                if (!ParseNumber(rest.substr(0, comma), n, 1, INT32_MAX))
                    return fail("expected waypoint numbers such as 7 or 7,9");
                o.dropWaypoints.insert(static_cast<int32_t>(n));
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        } else if (arg == "--pause-every") {
            size_t colon = value.find(':');
            long ms = 0;
            if (colon == std::string::npos ||
                !ParseNumber(std::string_view(value).substr(0, colon), n, 1, 1000000000) ||
                !ParseNumber(std::string_view(value).substr(colon + 1), ms, 0, 60000))
                return fail("expected FRAMES:MS such as 50:1500");
            o.pauseEvery = static_cast<int>(n);
            o.pauseMs = static_cast<int>(ms);
        } else if (arg == "--drop-trackpoint") {
            size_t colon = value.find(':');
            long point = 0;
            if (colon == std::string::npos ||
                !ParseNumber(std::string_view(value).substr(0, colon), n, 1, INT32_MAX) ||
                !ParseNumber(std::string_view(value).substr(colon + 1), point, 1, INT32_MAX))
                return fail("expected TRACK:POINT such as 2:15");
            o.dropTrackPoints.insert({static_cast<int32_t>(n), static_cast<int32_t>(point)});
        } else if (arg == "--silent" || arg == "--lose-reply" || arg == "--corrupt" ||
                   arg == "--late-duplicate" || arg == "--late-reply" || arg == "--refuse") {
            CommandRule rule;
            const bool withStatus = arg == "--refuse";
            if (!ParseRule(value, withStatus, rule))
                return fail(withStatus ? "expected C:S or C:S:K, e.g. '<':2 or 9:3:1"
                                       : "expected C or C:K, e.g. 9 or 9:3");
            (arg == "--silent"       ? o.silent
             : arg == "--lose-reply" ? o.loseReply
             : arg == "--corrupt"    ? o.corrupt
             : arg == "--refuse"     ? o.refuse
             : arg == "--late-reply" ? o.lateReply
                                     : o.lateDuplicate)
                .push_back(rule);
        }
    }
    // A replay plays what the trace holds; a memory or faults of its own would not be seen.
    if (!o.replayPath.empty()) {
        const bool faults = !o.silent.empty() || !o.refuse.empty() || !o.loseReply.empty() ||
                            !o.corrupt.empty() || !o.lateDuplicate.empty() || !o.lateReply.empty() ||
                            o.pauseEvery > 0 || o.corruptFirst > 0 || o.corruptEvery > 0 ||
                            !o.garbage.empty() || !o.dropWaypoints.empty() || !o.dropTrackPoints.empty();
        if (!o.statePath.empty() || !o.dumpPath.empty() || faults || o.baud > 0) {
            error = "--replay plays the handset's side of a trace: a state file, --dump, --baud and fault "
                    "options do not go with it";
            return ParseResult::Error;
        }
    } else if (o.replayFast) {
        error = "--fast: only with --replay";
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

} // namespace sim
