// The drain before each request, on a real pseudo-terminal: what a line holds when a request goes out
// answers something earlier and must not be taken for the reply.
#include "link/device_commands.h"
#include "link/frame_codec.h"
#include "link/link_support.h"
#include "link/synchronise.h"
#include "store/stores.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace linktest;

using Answerer = std::function<Bytes(char command, const std::string& fields)>;

// A handset on the master side, the port open on the slave: answers every request with what the
// answerer gives for it. A reply to the command `repeat` is sent twice the first time, in one write,
// so the copy is on the line before the next request goes out.
class PtyHandset {
  public:
    explicit PtyHandset(Answerer answer, char repeat = 0) : m_repeat(repeat)
    {
        char name[128];
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        ClearReceiveState();
        TestLink().SetReadTimeout(1000);
        EXPECT_EQ(TestLink().OpenPort(name, 38400), 1);
        m_thread = std::thread([this, answer] { Run(answer); });
    }
    ~PtyHandset()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        TestLink().ClosePort();
        TestLink().SetReadTimeout(PORT_READ_TIMEOUT_MS);
        close(m_slave);
        close(m_master);
    }

    // Bytes the handset sent before the request, there to be read when the port next looks.
    void PutOnLine(const Bytes& bytes)
    {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        pollfd pfd{TestLink().Handle(), POLLIN, 0};
        ASSERT_EQ(poll(&pfd, 1, 5000), 1) << "the bytes never reached the port";
    }

    // Every request served, as "C fields".
    std::vector<std::string> Requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

  private:
    void Run(const Answerer& answer)
    {
        Bytes held;
        while (!m_stop) {
            pollfd pfd{m_master, POLLIN, 0};
            if (poll(&pfd, 1, 20) <= 0)
                continue;
            uint8_t buf[512];
            const ssize_t n = read(m_master, buf, sizeof buf);
            if (n <= 0)
                continue;
            held.insert(held.end(), buf, buf + n);
            while (held.size() >= 4) {
                if (held[0] != 0xA0 || held[1] != 0xA2) {
                    held.erase(held.begin());
                    continue;
                }
                const size_t total = ((static_cast<size_t>(held[2]) << 8) | held[3]) + 8;
                if (held.size() < total)
                    break;
                const Bytes frame(held.begin(), held.begin() + static_cast<long>(total));
                held.erase(held.begin(), held.begin() + static_cast<long>(total));
                if (frame[4] != REQUEST_MESSAGE)
                    continue; // the filler frame
                const char command = static_cast<char>(frame[5]);
                const std::string fields(frame.begin() + 6, frame.end() - 4);
                {
                    std::lock_guard lock(m_mutex);
                    m_requests.push_back(std::string(1, command) + " " + fields);
                }
                Bytes reply = answer(command, fields);
                if (command == m_repeat) {
                    m_repeat = 0;
                    reply = Concat({reply, reply});
                }
                if (!reply.empty())
                    (void)write(m_master, reply.data(), reply.size());
            }
        }
    }

    int m_master = -1;
    int m_slave = -1;
    char m_repeat;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

TEST(RequestDrain, BytesOnTheLineBeforeARequestAreNotItsReply)
{
    const Bytes stale = Reply('7', "OLD,0,0,0,9,0,1,");
    struct Case {
        const char* name;
        Bytes before;
    };
    const Case cases[] = {
        {"an earlier answer to the same command", stale},
        {"the start of a frame", Bytes(stale.begin(), stale.begin() + 6)},
        {"noise and a frame header", {0x00, 0x55, 0xA0, 0xA2, 0x00}},
    };
    PtyHandset handset([](char command, const std::string&) {
        return command == '7' ? Reply('7', "NEW,0,0,0,4,0,2,") : Bytes{};
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handset.PutOnLine(c.before);
        Track track{};
        EXPECT_EQ(GetTrackHeader(TestLink(), 2, track), 0);
        EXPECT_STREQ(track.name, "NEW");
        EXPECT_EQ(track.pointCount, 4);
    }
    EXPECT_EQ(handset.Requests(), std::vector<std::string>(std::size(cases), "7 2,"));
}

// Two waypoints, a route through them, an empty track and a track of one point.
Bytes SmallHandset(char command, const std::string& fields)
{
    const auto waypoint = [](int n) {
        return Reply('E',
                     "WP" + std::to_string(n) + ",55.5,37.25,120.5,7,159EC7AD," + std::to_string(n) + ",");
    };
    switch (command) {
    case '0':
        return Reply('0', "5,Drain,");
    case '3':
        return Reply('3', "2,98,");
    case 'E':
        return Concat({waypoint(1), waypoint(2)});
    case '4':
        return Reply('4', "1,19,");
    case '6':
        return Reply('6', "R1,2,1,");
    case '9':
        return Reply('9', "1,1,2,1,");
    case '5':
        return Reply('5', "2,18,");
    case '7':
        return fields == "1," ? Reply('7', "T1,0,0,0,0,0,1,") : Reply('7', "T2,0,0,0,1,0,2,");
    case 'F':
        return fields == "2,1," ? Reply('F', "2,1,55.5,37.25,1.5,159EC7AD,") : Bytes{};
    default:
        return Reply(command, "");
    }
}

TEST(RequestDrain, RepeatedReplyTheDrainCanSeeCostsNoRetry)
{
    const std::vector<std::string> once = {"0 ", "3 ",   "E 1,",   "4 ",   "6 1,",  "9 1,1,2,",
                                           "5 ", "7 1,", "F 1,1,", "7 2,", "F 2,1,"};
    // One run per command, each with that command's first reply sent twice.
    const std::string commands = "039E4657F";
    for (size_t i = 0; i <= commands.size(); ++i) {
        SCOPED_TRACE(i < commands.size() ? std::string("repeated '") + commands[i] + "'" : "no repeat");
        PtyHandset handset(SmallHandset, i < commands.size() ? commands[i] : 0);
        ClearAllStores();
        ProgressReport progress;
        ASSERT_EQ(Synchronise(TestLink(), progress), 0);
        EXPECT_EQ(handset.Requests(), once);
        const HandsetStore& h = g_handsetStore;
        ASSERT_EQ(h.nWaypoints, 2);
        EXPECT_STREQ(h.waypoints[1].name, "WP2");
        ASSERT_EQ(h.nRoutes, 1);
        EXPECT_STREQ(h.routes[0].points[0].name, "WP2");
        ASSERT_EQ(h.nTracks, 2);
        EXPECT_STREQ(h.tracks[0].name, "T1");
        EXPECT_STREQ(h.tracks[1].name, "T2");
        EXPECT_EQ(h.tracks[1].pointCount, 1);
    }
}

} // namespace
