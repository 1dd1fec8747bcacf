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

class Player {
  public:
    Player(const trace::Trace& t, const ReplaySettings& s) : m_chunks(t.chunks), m_s(s)
    {
        // The PC's side as one stream: chunking may differ between runs, only the bytes must not.
        for (const Chunk& c : m_chunks) {
            if (c.direction == Direction::ToHandset) {
                m_expected.insert(m_expected.end(), c.bytes.begin(), c.bytes.end());
                m_expectedEnds.push_back({m_expected.size(), c.line});
            }
            m_chunkEnds.push_back(m_expected.size());
        }
    }

    int Run()
    {
        m_anchorReal = Clock::now();
        while (!*m_s.stop) {
            if (!Advance())
                return 1;
            int timeout = -1;
            if (m_next < m_chunks.size() && m_chunks[m_next].direction == Direction::FromHandset)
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
    // Plays every line that is due: handset lines whose time has come, PC lines already received.
    bool Advance()
    {
        while (m_next < m_chunks.size()) {
            const Chunk& c = m_chunks[m_next];
            if (c.direction == Direction::ToHandset) {
                if (m_received < m_chunkEnds[m_next])
                    return true;
                Anchor(m_lastArrival, c.timeMs);
            } else {
                const Clock::time_point due = Due(c);
                if (due > Clock::now())
                    return true;
                m_out.insert(m_out.end(), c.bytes.begin(), c.bytes.end());
                Anchor(due, c.timeMs);
                Send();
            }
            ++m_next;
        }
        return true;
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

    // The trace line that holds byte offset of the PC's stream, and where that line starts.
    std::pair<int, size_t> LineOf(size_t offset) const
    {
        auto it = std::upper_bound(m_expectedEnds.begin(), m_expectedEnds.end(), offset,
                                   [](size_t o, const std::pair<size_t, int>& e) { return o < e.first; });
        const size_t start = it == m_expectedEnds.begin() ? 0 : std::prev(it)->first;
        if (it == m_expectedEnds.end())
            return {m_chunks.empty() ? 0 : m_chunks.back().line, start};
        return {it->second, start};
    }

    size_t LineEnd(size_t offset) const
    {
        auto it = std::upper_bound(m_expectedEnds.begin(), m_expectedEnds.end(), offset,
                                   [](size_t o, const std::pair<size_t, int>& e) { return o < e.first; });
        return it == m_expectedEnds.end() ? m_expected.size() : it->first;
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
            if (m_received >= m_expected.size()) {
                Report(
                    "after the last line of the trace the PC sent " +
                    trace::EscapeBytes(buf + i, std::min<size_t>(static_cast<size_t>(n - i), SHOWN_BYTES)));
                return false;
            }
            if (buf[i] != m_expected[m_received]) {
                const auto [line, start] = LineOf(m_received);
                const size_t column = m_received - start;
                // What the PC sent of this line so far, then what the trace has.
                m_pcLine.assign(m_pcSeen.begin(), m_pcSeen.end());
                m_pcLine.insert(m_pcLine.end(), buf + i, buf + n);
                std::fprintf(
                    stderr,
                    "molvar-handset-sim: line %d: the PC sent something else, from byte %zu of "
                    "the line\n  trace: %s\n  PC:    %s\n",
                    line, column + 1,
                    Shown(m_expected.data() + start, column,
                          std::min(LineEnd(m_received) - start, column + SHOWN_BYTES))
                        .c_str(),
                    Shown(m_pcLine.data(), column, std::min(m_pcLine.size(), column + SHOWN_BYTES)).c_str());
                return false;
            }
            const size_t lineStart = LineOf(m_received).second;
            if (m_received == lineStart)
                m_pcSeen.clear();
            m_pcSeen.push_back(buf[i]);
        }
        return true;
    }

    // The bytes from the start of the line up to `end`, with the difference at `at` marked.
    static std::string Shown(const uint8_t* line, size_t at, size_t end)
    {
        const size_t from = at > SHOWN_BYTES ? at - SHOWN_BYTES : 0;
        std::string text = from > 0 ? "..." : "";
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
        }
    }

    int Finish()
    {
        if (m_received < m_expected.size()) {
            const auto [line, start] = LineOf(m_received);
            if (m_received == start)
                Report("line " + std::to_string(line) + ": the PC did not send this line; the trace ends " +
                       "later (it sent " + std::to_string(m_received) + " of " +
                       std::to_string(m_expected.size()) + " bytes)");
            else
                Report("line " + std::to_string(line) + ": the PC stopped after " +
                       std::to_string(m_received - start) + " bytes of this line");
            return 1;
        }
        if (m_s.verbose)
            std::fprintf(stderr, "molvar-handset-sim: the PC sent all %zu bytes of the trace\n",
                         m_expected.size());
        return 0;
    }

    static void Report(const std::string& text)
    {
        std::fprintf(stderr, "molvar-handset-sim: %s\n", text.c_str());
    }

    const std::vector<Chunk>& m_chunks;
    const ReplaySettings& m_s;
    std::vector<uint8_t> m_expected;
    std::vector<std::pair<size_t, int>> m_expectedEnds; // (end offset in m_expected, trace line)
    std::vector<size_t> m_chunkEnds;                    // per chunk: the PC's bytes up to its end
    size_t m_received = 0;
    size_t m_next = 0; // the next trace chunk to play
    Clock::time_point m_anchorReal{};
    int64_t m_anchorTrace = 0;
    Clock::time_point m_lastArrival{};
    std::vector<uint8_t> m_out; // handset bytes waiting for the PC to take them
    size_t m_sent = 0;
    std::vector<uint8_t> m_pcSeen; // what the PC sent of the current line
    std::vector<uint8_t> m_pcLine;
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
