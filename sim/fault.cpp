/*
 * Defines the simulator's fault options as one table, kFaults, whose rows each pair an option name
 * and syntax with a parser that records the option into FaultSettings, a stage, a handler that
 * marks or changes a ServedRequest at that stage, and a check of whether the option was given.
 * Options are looked up with FindFault and stored by the row's parser. While serving, ApplyFaults
 * is called per stage and runs that stage's handlers in table order on one ServedRequest, so flags
 * set early (unanswered, refused) steer later handlers. FaultSettings persists across requests,
 * holding rule lists that get used up and first-stream flags. FaultUsage builds the help text from
 * the same rows.
 */
#include "sim/fault.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>

namespace sim {

namespace {

// Accepts only a whole string that is a decimal number within lo..hi: "12" passes, while "12x", ""
// or a value out of range fails.
bool ParseNumber(std::string_view s, long& out, long lo, long hi)
{
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty() && out >= lo && out <= hi;
}

// Narrows to int; every caller passes a hi small enough to fit.
bool ParseInt(std::string_view s, int& out, long lo, long hi)
{
    long n = 0;
    if (!ParseNumber(s, n, lo, hi))
        return false;
    out = static_cast<int>(n);
    return true;
}

// C is a character, or its code as 0xNN.
bool ParseCommand(std::string_view& s, char& command)
{
    // The 0xNN form needs two hex digits after the prefix: "0x3C:2" gives '<' and leaves ":2".
    // When those digits are not hex, as in "0xZZ", it falls back to the plain character '0' and
    // leaves "xZZ", which ParseRule then rejects.
    if (s.size() >= 4 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(s.data() + 2, s.data() + 4, value, 16);
        if (ec == std::errc() && end == s.data() + 4) {
            command = static_cast<char>(value);
            s.remove_prefix(4);
            return true;
        }
    }
    // An empty option value gives no command.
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
    // S is one raw character, never the 0xNN form: with status, "9:3:1" gives command '9', status
    // '3', times 1.
    if (withStatus) {
        if (s.size() < 2 || s[0] != ':')
            return false;
        rule.status = s[1];
        s.remove_prefix(2);
    }
    // Without ":K" the rule keeps the times CommandRule starts with.
    if (s.empty())
        return true;
    long times = 0;
    // K must be 1..1000000000, so "9:0" and "9:" fail.
    if (s[0] != ':' || !ParseNumber(s.substr(1), times, 1, 1000000000))
        return false;
    rule.times = static_cast<int>(times);
    return true;
}

bool AddRule(std::string_view s, std::vector<CommandRule>& rules, bool withStatus = false)
{
    CommandRule rule;
    if (!ParseRule(s, withStatus, rule))
        return false;
    // Rules keep the order given, which matters because UseRule takes the first match.
    rules.push_back(rule);
    return true;
}

// Two numbers as A:B.
bool ParsePair(std::string_view s, long& a, long aHi, long& b, long bLo, long bHi)
{
    // Splits at the first colon: "50:1500" gives a=50, checked against 1..aHi, and b=1500, checked
    // against bLo..bHi; no colon fails.
    const size_t colon = s.find(':');
    return colon != std::string_view::npos && ParseNumber(s.substr(0, colon), a, 1, aHi) &&
           ParseNumber(s.substr(colon + 1), b, bLo, bHi);
}

bool ParseHexBytes(std::string_view s, std::vector<uint8_t>& out)
{
    // Spaces, commas and colons are only separators, so "A0 A2 00", "A0,A2,00" and "A0A200" give
    // the same three bytes.
    std::string digits;
    for (char c : s)
        if (c != ' ' && c != ',' && c != ':')
            digits += c;
    // Each byte needs two digits, so an odd count fails.
    if (digits.empty() || digits.size() % 2 != 0)
        return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(digits.data() + i, digits.data() + i + 2, value, 16);
        if (ec != std::errc() || end != digits.data() + i + 2)
            return false;
        // Appends, so repeated options add to what out already holds.
        out.push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// Noise that cannot start a frame, the same on every run.
std::vector<uint8_t> Noise(long count)
{
    std::vector<uint8_t> out;
    // Fixed seed: the same count gives the same bytes on every run.
    uint32_t seed = 0x2545F491;
    while (static_cast<long>(out.size()) < count) {
        // A linear congruential step; the byte is bits 16..23 of the new state, and 0xA0 bytes are
        // skipped, so the loop runs until count other bytes are gathered.
        seed = seed * 1103515245 + 12345;
        uint8_t b = static_cast<uint8_t>(seed >> 16);
        if (b != 0xA0)
            out.push_back(b);
    }
    return out;
}

// The first rule of the list that still applies to the request's command, used up by one; nullptr when
// none does.
CommandRule* UseRule(std::vector<CommandRule>& rules, const ServedRequest& served)
{
    for (CommandRule& rule : rules)
        if (rule.Matches(served.request.command)) {
            rule.Used();
            return &rule;
        }
    return nullptr;
}

std::string Quoted(char c)
{
    return std::string("'") + c + "'";
}

// An empty reply counts as a stream; one whose first frame has any status but STATUS_OK does not,
// and the drop handlers leave it whole.
bool IsStream(const Response& response)
{
    return response.frames.empty() || response.frames.front().status == STATUS_OK;
}

// The complaint for a bad value of any C[:K] option.
const char kRuleExpected[] = "expected C or C:K, e.g. 9 or 9:3";

// Rows in the order of --help; within a stage, handlers run in this order too.
const std::vector<Fault> kFaults = {
    {"--silent", "C[:K]", "ignore the request: no effect, no reply", kRuleExpected,
     [](std::string_view v, FaultSettings& s) { return AddRule(v, s.silent); }, FaultStage::BEFORE_HANDLING,
     [](ServedRequest& r, FaultSettings& s) {
         // Checking unanswered first leaves the rule unused for a request already silenced.
         if (!r.unanswered && UseRule(s.silent, r)) {
             r.unanswered = true;
             r.note("silent to " + Quoted(r.request.command));
         }
     },
     [](const FaultSettings& s) { return !s.silent.empty(); }},
    {"--lose-reply", "C[:K]", "carry the request out but send no reply", kRuleExpected,
     [](std::string_view v, FaultSettings& s) { return AddRule(v, s.loseReply); }, FaultStage::AFTER_HANDLING,
     [](ServedRequest& r, FaultSettings& s) {
         if (!r.unanswered && UseRule(s.loseReply, r)) {
             r.unanswered = true;
             r.note("lost the reply to " + Quoted(r.request.command));
         }
     },
     [](const FaultSettings& s) { return !s.loseReply.empty(); }},
    {"--refuse", "C:S[:K]", "do not carry it out; reply with status character S",
     "expected C:S or C:S:K, e.g. '<':2 or 9:3:1",
     [](std::string_view v, FaultSettings& s) { return AddRule(v, s.refuse, true); },
     FaultStage::BEFORE_HANDLING,
     [](ServedRequest& r, FaultSettings& s) {
         // --silent runs earlier in this stage, so a request it silenced is not refused and does
         // not count against a refuse rule.
         if (r.unanswered)
             return;
         if (CommandRule* rule = UseRule(s.refuse, r)) {
             r.response = Refusal(r.request.command, rule->status);
             // refused keeps the AFTER_HANDLING drop handlers off this reply.
             r.refused = true;
             r.note("refused " + Quoted(r.request.command) + " with " + Quoted(rule->status));
         }
     },
     [](const FaultSettings& s) { return !s.refuse.empty(); }},
    {"--corrupt", "C[:K]", "spoil the checksum of every frame of the reply", kRuleExpected,
     [](std::string_view v, FaultSettings& s) { return AddRule(v, s.corrupt); }, FaultStage::BEFORE_FRAMES,
     [](ServedRequest& r, FaultSettings& s) {
         // This handler does not look at unanswered, so a silenced request still uses up one count
         // of a corrupt rule.
         if (UseRule(s.corrupt, r))
             r.spoilAll = true;
     },
     [](const FaultSettings& s) { return !s.corrupt.empty(); }},
    {"--corrupt-first", "K", "spoil the checksums of the first K reply frames sent",
     "expected a number of frames",
     [](std::string_view v, FaultSettings& s) { return ParseInt(v, s.corruptFirst, 1, 1000000000); },
     FaultStage::EACH_FRAME,
     [](ServedRequest& r, FaultSettings& s) {
         // frameNumber counts this frame too (see --pause-every), so K=3 spoils frames 1, 2 and 3.
         if (r.frameNumber <= s.corruptFirst)
             r.spoil = true;
     },
     [](const FaultSettings& s) { return s.corruptFirst > 0; }},
    {"--corrupt-every", "N", "spoil the checksum of every Nth reply frame sent",
     "expected a frame interval, 1 or more",
     [](std::string_view v, FaultSettings& s) { return ParseInt(v, s.corruptEvery, 1, 1000000000); },
     FaultStage::EACH_FRAME,
     [](ServedRequest& r, FaultSettings& s) {
         // With N=3 frames 3, 6, 9 and so on are spoiled.
         if (s.corruptEvery > 0 && r.frameNumber % s.corruptEvery == 0)
             r.spoil = true;
     },
     [](const FaultSettings& s) { return s.corruptEvery > 0; }},
    {"--garbage", "N", "send N noise bytes (never 0xA0) before every reply frame",
     "expected a byte count, 1..4096",
     [](std::string_view v, FaultSettings& s) {
         long n = 0;
         if (!ParseNumber(v, n, 1, 4096))
             return false;
         // Noise restarts from its seed on each call, so two "--garbage 4" options add the same
         // four bytes twice.
         std::vector<uint8_t> noise = Noise(n);
         s.garbage.insert(s.garbage.end(), noise.begin(), noise.end());
         return true;
     },
     FaultStage::EACH_FRAME,
     // Sends what --garbage and --garbage-bytes gathered, in the order they were given.
     [](ServedRequest& r, FaultSettings& s) {
         // The whole buffer goes before every frame, --garbage-bytes included, since that row has
         // no handler of its own.
         r.before.insert(r.before.end(), s.garbage.begin(), s.garbage.end());
     },
     [](const FaultSettings& s) { return !s.garbage.empty(); }},
    {"--garbage-bytes", "HEX", "send these bytes (e.g. \"A0 A2 00\") before every reply frame",
     "expected hexadecimal bytes such as \"A0 A2 00\"",
     [](std::string_view v, FaultSettings& s) { return ParseHexBytes(v, s.garbage); }, FaultStage::NONE,
     nullptr, [](const FaultSettings& s) { return !s.garbage.empty(); }},
    {"--late-duplicate", "C[:K]", "send the reply to C again a little later, or just before the next reply",
     kRuleExpected, [](std::string_view v, FaultSettings& s) { return AddRule(v, s.lateDuplicate); },
     FaultStage::AFTER_SENDING,
     [](ServedRequest& r, FaultSettings& s) {
         if (UseRule(s.lateDuplicate, r))
             r.repeatMs = s.lateDelayMs;
     },
     [](const FaultSettings& s) { return !s.lateDuplicate.empty(); }},
    {"--late-reply", "C[:K]",
     "hold the reply to C back and send it --late-delay ms later instead, or just\n"
     "before the next reply if a request comes first",
     kRuleExpected, [](std::string_view v, FaultSettings& s) { return AddRule(v, s.lateReply); },
     FaultStage::INSTEAD_OF_SENDING,
     [](ServedRequest& r, FaultSettings& s) {
         if (UseRule(s.lateReply, r)) {
             r.note("holding the reply to " + Quoted(r.request.command) + " back");
             // lateDelayMs is read when the request is served, as for --late-duplicate, so
             // --late-delay applies wherever it stands among the options.
             r.holdBackMs = s.lateDelayMs;
         }
     },
     [](const FaultSettings& s) { return !s.lateReply.empty(); }},
    {"--late-delay", "MS", "how much later (default 50 ms)", "expected milliseconds, 0..60000",
     [](std::string_view v, FaultSettings& s) { return ParseInt(v, s.lateDelayMs, 0, 60000); },
     FaultStage::NONE, nullptr, nullptr},
    {"--pause-every", "N:MS", "fall silent for MS milliseconds after every Nth reply frame sent",
     "expected FRAMES:MS such as 50:1500",
     [](std::string_view v, FaultSettings& s) {
         // "50:1500" means a pause of 1500 ms after every 50 frames; frames must be 1 or more, ms
         // 0..60000.
         long frames = 0, ms = 0;
         if (!ParsePair(v, frames, 1000000000, ms, 0, 60000))
             return false;
         s.pauseEvery = static_cast<int>(frames);
         s.pauseMs = static_cast<int>(ms);
         return true;
     },
     FaultStage::EACH_FRAME,
     [](ServedRequest& r, FaultSettings& s) {
         // Counts frames already sent: with N=50, frame 51 has 50 before it, so pauses fall before
         // frames 51, 101 and so on; frame 1 never pauses.
         const long sentBefore = r.frameNumber - 1;
         if (s.pauseEvery > 0 && sentBefore > 0 && sentBefore % s.pauseEvery == 0) {
             r.pauseBefore = true;
             r.pauseMs = s.pauseMs;
         }
     },
     [](const FaultSettings& s) { return s.pauseEvery > 0; }},
    {"--drop-waypoint", "N[,N..]", "leave waypoint N out of the first waypoint stream",
     "expected waypoint numbers such as 7 or 7,9",
     [](std::string_view rest, FaultSettings& s) {
         // Comma-separated numbers, each 1..INT32_MAX; an empty piece, as in "7,,9", fails.
         while (!rest.empty()) {
             const size_t comma = rest.find(',');
             long n = 0;
             if (!ParseNumber(rest.substr(0, comma), n, 1, INT32_MAX))
                 return false;
             s.dropWaypoints.insert(static_cast<int32_t>(n));
             rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
         }
         return true;
     },
     FaultStage::AFTER_HANDLING,
     // Dropped frames model a stream that lost them on the way.
     [](ServedRequest& r, FaultSettings& s) {
         // Only the first 'E' stream that was answered and not refused counts; later ones go
         // through whole.
         if (r.unanswered || r.refused || r.request.command != 'E' || !IsStream(r.response) ||
             s.waypointStreamSent)
             return;
         // Set before erasing, so the first stream is used up even if none of its frames matched.
         s.waypointStreamSent = true;
         std::erase_if(r.response.frames,
                       [&](const ReplyFrame& f) { return s.dropWaypoints.count(f.item) > 0; });
     },
     [](const FaultSettings& s) { return !s.dropWaypoints.empty(); }},
    {"--drop-trackpoint", "T:N", "leave point N of track T out of the first point stream of track T",
     "expected TRACK:POINT such as 2:15",
     [](std::string_view v, FaultSettings& s) {
         long track = 0, point = 0;
         if (!ParsePair(v, track, INT32_MAX, point, 1, INT32_MAX))
             return false;
         s.dropTrackPoints.insert({static_cast<int32_t>(track), static_cast<int32_t>(point)});
         return true;
     },
     FaultStage::AFTER_HANDLING,
     [](ServedRequest& r, FaultSettings& s) {
         std::vector<ReplyFrame>& frames = r.response.frames;
         if (r.unanswered || r.refused || r.request.command != 'F' || !IsStream(r.response) || frames.empty())
             return;
         // The track number is the leading integer of the first frame's fields; atoi gives 0 when
         // there is none.
         const int32_t track = std::atoi(frames.front().fields.c_str());
         // insert(...).second is true only the first time a track is seen, so only its first
         // stream loses points: "--drop-trackpoint 2:15" removes item 15 from track 2's first
         // stream.
         if (s.pointStreamsSent.insert(track).second)
             std::erase_if(frames, [&](const ReplyFrame& f) {
                 return s.dropTrackPoints.count({track, f.item}) > 0;
             });
     },
     [](const FaultSettings& s) { return !s.dropTrackPoints.empty(); }},
    {"--accept-points", "K", "accept at most K track points per write",
     "expected a number of points, 1 or more",
     [](std::string_view v, FaultSettings& s) { return ParseInt(v, s.acceptPoints, 1, 1000000); },
     FaultStage::BEFORE_HANDLING,
     [](ServedRequest& r, FaultSettings& s) { r.handling.acceptPoints = s.acceptPoints; }, nullptr},
    {"--keep-waypoints", "K", "deleting every waypoint keeps the first K (protected waypoints)",
     "expected a number of waypoints",
     [](std::string_view v, FaultSettings& s) { return ParseInt(v, s.keepWaypoints, 0, 1000000); },
     FaultStage::BEFORE_HANDLING,
     [](ServedRequest& r, FaultSettings& s) { r.handling.keepWaypoints = s.keepWaypoints; }, nullptr},
};

} // namespace

const std::vector<Fault>& FaultTable()
{
    return kFaults;
}

// Exact match on the full name, dashes included; nullptr for an unknown option.
const Fault* FindFault(std::string_view name)
{
    for (const Fault& f : kFaults)
        if (name == f.name)
            return &f;
    return nullptr;
}

// Rows of other stages and NONE rows, whose handler is nullptr, are skipped; the rest run in table
// order.
void ApplyFaults(FaultStage stage, ServedRequest& served, FaultSettings& settings)
{
    for (const Fault& f : kFaults)
        if (f.stage == stage && f.apply)
            f.apply(served, settings);
}

// Rows without a given-check, namely --late-delay, --accept-points and --keep-waypoints, never
// make this true.
bool AnyLineFault(const FaultSettings& settings)
{
    for (const Fault& f : kFaults)
        if (f.given && f.given(settings))
            return true;
    return false;
}

std::string FaultUsage()
{
    // Help starts in column 26: "  --silent C[:K]" is 16 characters and gets 10 spaces, and a
    // longer head would still get one.
    constexpr size_t HELP_COLUMN = 26;
    std::string text =
        "Faults (C is a command character, e.g. 9 or '<', or its code as 0x3C; K limits a fault to "
        "the first\nK requests of that command, every request without it; options may be "
        "repeated and combined):\n";
    for (const Fault& f : kFaults) {
        std::string line = std::string("  ") + f.name + " " + f.syntax;
        line.resize(std::max(line.size() + 1, HELP_COLUMN), ' ');
        // Indents after each newline so continued help lines, as in --late-reply's, start in the
        // help column.
        for (const char* p = f.help; *p; ++p) {
            line += *p;
            if (*p == '\n')
                line.append(HELP_COLUMN, ' ');
        }
        text += line + "\n";
    }
    return text;
}

} // namespace sim
