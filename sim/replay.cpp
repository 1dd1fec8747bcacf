#include "sim/replay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;
using trace::Chunk;
using trace::Direction;

// How many bytes either side of a difference the report shows.
constexpr size_t SHOWN_BYTES = 16;

// Handset bytes queued for the PC beyond this wait until it has taken some: memory stays bounded and the
// loop goes back to poll (and to the stop flag) between batches.
constexpr size_t MAX_QUEUED_BYTES = 64 * 1024;
// What the PC sent of the current line is kept only this far back; a report shows less.
constexpr size_t SEEN_KEPT = 4 * SHOWN_BYTES;

class Player {
  public:
    Player(const trace::Trace& t, const ReplaySettings& s) : m_chunks(t.chunks), m_s(s)
    {
        for (const Chunk& c : m_chunks)
            if (c.direction == Direction::ToHandset)
                m_expectedTotal += c.bytes.size();
        SkipFinishedPcChunks();
    }

    int Run()
    {
        m_anchorReal = Clock::now();
        while (!*m_s.stop) {
            Advance();
            int timeout = -1;
            if (m_next < m_chunks.size() && m_chunks[m_next].direction == Direction::FromHandset &&
                m_out.size() - m_sent < MAX_QUEUED_BYTES)
                timeout = MillisecondsUntil(Due(m_chunks[m_next]));
            const bool sending = m_sent < m_out.size();
            pollfd p[3] = {{m_s.master, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0},
                           {m_s.wake, POLLIN, 0},
                           {0, POLLIN, 0}};
            if (poll(p, m_s.quitOnEof ? 3 : 2, timeout) < 0 && errno != EINTR)
                break;
            if (p[1].revents & POLLIN) {
                char drain[64];
                [[maybe_unused]] ssize_t n = read(m_s.wake, drain, sizeof drain);
            }
            if (m_s.quitOnEof && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buf[256];
                if (read(0, buf, sizeof buf) <= 0)
                    break;
            }
            if ((p[0].revents & POLLIN) && !Receive())
                return 1;
            if (p[0].revents & POLLOUT)
                Send();
        }
        return Finish();
    }

  private:
    // Plays the lines that are due: handset lines whose time has come, PC lines already received. Stops
    // at a full queue or a raised stop flag, so one call never runs long.
    void Advance()
    {
        while (m_next < m_chunks.size() && !*m_s.stop && m_out.size() - m_sent < MAX_QUEUED_BYTES) {
            const Chunk& c = m_chunks[m_next];
            if (c.direction == Direction::ToHandset) {
                if (m_received < m_pcBytesBefore + c.bytes.size())
                    break;
                m_pcBytesBefore += c.bytes.size();
                Anchor(m_lastArrival, c.timeMs);
            } else {
                const Clock::time_point due = Due(c);
                if (due > Clock::now())
                    break;
                m_out.insert(m_out.end(), c.bytes.begin(), c.bytes.end());
                Anchor(due, c.timeMs);
            }
            ++m_next;
        }
        Send();
    }

    // Handset bytes go out as long after the line before them as the trace says; a time that goes back
    // (the port was opened again) means at once.
    Clock::time_point Due(const Chunk& c) const
    {
        if (m_s.fast || c.timeMs <= m_anchorTrace)
            return m_anchorReal;
        return m_anchorReal + std::chrono::milliseconds(c.timeMs - m_anchorTrace);
    }

    void Anchor(Clock::time_point real, int64_t traceMs)
    {
        m_anchorReal = std::max(m_anchorReal, real);
        m_anchorTrace = traceMs;
    }

    static int MillisecondsUntil(Clock::time_point due)
    {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
        return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60000));
    }

    // Moves the PC cursor to the line that holds the next byte the PC owes (past handset lines and
    // finished PC lines); at the end it rests on m_chunks.size().
    void SkipFinishedPcChunks()
    {
        while (m_pcChunk < m_chunks.size() && (m_chunks[m_pcChunk].direction != Direction::ToHandset ||
                                               m_pcColumn >= m_chunks[m_pcChunk].bytes.size())) {
            ++m_pcChunk;
            m_pcColumn = 0;
            m_seen.clear();
            m_seenFrom = 0;
        }
    }

    bool Receive()
    {
        uint8_t buf[4096];
        ssize_t n = read(m_s.master, buf, sizeof buf);
        if (n <= 0) {
            if (n == 0 || errno == EIO)
                poll(nullptr, 0, 20); // no slave open; we hold one, but never spin
            return true;
        }
        m_lastArrival = Clock::now();
        for (ssize_t i = 0; i < n; ++i, ++m_received) {
            if (m_pcChunk >= m_chunks.size()) {
                Report(
                    "after the last line of the trace the PC sent " +
                    trace::EscapeBytes(buf + i, std::min<size_t>(static_cast<size_t>(n - i), SHOWN_BYTES)));
                return false;
            }
            const Chunk& c = m_chunks[m_pcChunk];
            if (buf[i] != c.bytes[m_pcColumn]) {
                ReportDifference(c, buf + i, buf + n);
                return false;
            }
            m_seen.push_back(buf[i]);
            if (m_seen.size() > 2 * SEEN_KEPT) {
                m_seen.erase(m_seen.begin(), m_seen.end() - static_cast<long>(SEEN_KEPT));
                m_seenFrom = m_pcColumn + 1 - SEEN_KEPT;
            }
            ++m_pcColumn;
            SkipFinishedPcChunks();
        }
        return true;
    }

    // What the PC sent of this line so far and what the trace has, from a little before the difference.
    void ReportDifference(const Chunk& c, const uint8_t* sent, const uint8_t* sentEnd)
    {
        const size_t column = m_pcColumn;
        std::vector<uint8_t> pc(m_seen.begin(), m_seen.end());
        pc.insert(pc.end(), sent, std::min(sentEnd, sent + SHOWN_BYTES));
        const size_t at = column - m_seenFrom; // the difference within pc
        std::fprintf(stderr,
                     "molvar-handset-sim: line %d: the PC sent something else, from byte %zu of "
                     "the line\n  trace: %s\n  PC:    %s\n",
                     c.line, column + 1,
                     Shown(c.bytes.data(), column, std::min(c.bytes.size(), column + SHOWN_BYTES)).c_str(),
                     Shown(pc.data(), at, std::min(pc.size(), at + SHOWN_BYTES), m_seenFrom > 0).c_str());
    }

    // The bytes from the start of the line (or from where `cut` says the kept part starts) up to `end`,
    // with the difference at `at` marked.
    static std::string Shown(const uint8_t* line, size_t at, size_t end, bool cut = false)
    {
        const size_t from = at > SHOWN_BYTES ? at - SHOWN_BYTES : 0;
        std::string text = from > 0 || cut ? "..." : "";
        text += trace::EscapeBytes(line + from, at - from);
        text += " >>";
        text += trace::EscapeBytes(line + at, end > at ? end - at : 0);
        return text;
    }

    void Send()
    {
        while (m_sent < m_out.size()) {
            ssize_t n = write(m_s.master, m_out.data() + m_sent, m_out.size() - m_sent);
            if (n <= 0)
                break; // the PC has not read what is queued yet; POLLOUT says when to go on
            m_sent += static_cast<size_t>(n);
        }
        if (m_sent == m_out.size()) {
            m_out.clear();
            m_sent = 0;
        } else if (m_sent >= MAX_QUEUED_BYTES) {
            m_out.erase(m_out.begin(), m_out.begin() + static_cast<long>(m_sent));
            m_sent = 0;
        }
    }

    int Finish()
    {
        if (m_received < m_expectedTotal) {
            const int line = m_chunks[m_pcChunk].line;
            if (m_pcColumn == 0)
                Report("line " + std::to_string(line) + ": the PC did not send this line; the trace ends " +
                       "later (it sent " + std::to_string(m_received) + " of " +
                       std::to_string(m_expectedTotal) + " bytes)");
            else
                Report("line " + std::to_string(line) + ": the PC stopped after " +
                       std::to_string(m_pcColumn) + " bytes of this line");
            return 1;
        }
        if (m_s.verbose)
            std::fprintf(stderr, "molvar-handset-sim: the PC sent all %zu bytes of the trace\n",
                         m_expectedTotal);
        return 0;
    }

    static void Report(const std::string& text)
    {
        std::fprintf(stderr, "molvar-handset-sim: %s\n", text.c_str());
    }

    const std::vector<Chunk>& m_chunks;
    const ReplaySettings& m_s;
    size_t m_expectedTotal = 0; // the PC's bytes in the whole trace
    size_t m_received = 0;
    // The PC cursor: the line holding the next byte the PC owes and its column there.
    size_t m_pcChunk = 0;
    size_t m_pcColumn = 0;
    std::vector<uint8_t> m_seen; // what the PC sent of that line, from column m_seenFrom
    size_t m_seenFrom = 0;
    size_t m_next = 0;          // the next trace chunk to play
    size_t m_pcBytesBefore = 0; // the PC's bytes in the chunks before m_next
    Clock::time_point m_anchorReal{};
    int64_t m_anchorTrace = 0;
    Clock::time_point m_lastArrival{};
    std::vector<uint8_t> m_out; // handset bytes waiting for the PC to take them
    size_t m_sent = 0;
};

} // namespace

trace::Trace WithoutConnectChecks(const trace::Trace& t)
{
    // Line ranges of the window's connect checks: from the opening note to "connected" or the session's
    // end, whichever comes first.
    std::vector<std::pair<int, int>> checks;
    const std::string open = std::string(" ") + trace::CONNECT_CHECK_NOTE;
    const std::string connected = std::string(" ") + trace::CONNECTED_NOTE;
    int from = -1;
    for (const trace::Comment& c : t.comments) {
        if (c.text == open) {
            from = c.line;
        } else if (from >= 0 && (c.text == connected || c.text.rfind(" closed:", 0) == 0 ||
                                 c.text.rfind(" port:", 0) == 0)) {
            checks.push_back({from, c.line});
            from = -1;
        }
    }
    if (from >= 0)
        checks.push_back({from, INT32_MAX});
    trace::Trace out;
    out.comments = t.comments;
    size_t range = 0;
    for (const Chunk& c : t.chunks) {
        while (range < checks.size() && checks[range].second < c.line)
            ++range;
        if (range < checks.size() && c.line > checks[range].first && c.line < checks[range].second)
            continue;
        out.chunks.push_back(c);
    }
    return out;
}

int Replay(const trace::Trace& t, const ReplaySettings& settings)
{
    // molvar-cli, which the replay stands in for, makes no connect check.
    const trace::Trace played = WithoutConnectChecks(t);
    Player player(played, settings);
    return player.Run();
}

} // namespace sim
