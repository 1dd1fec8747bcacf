// The serial layer on a real pseudo-terminal: this test holds the master side as the handset would.
#include "link/serial_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Measures elapsed wall time on the steady clock, truncated to whole milliseconds, so a change to
// the system clock during a test cannot skew the timing checks below.
long MillisecondsSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Each test gets a fresh pseudo-terminal pair: the link opens the slave by its path, and the test
// writes and reads the master as the handset would, so every byte the link sees passes through a
// real terminal driver.
class SerialPort : public ::testing::Test {
  protected:
    void SetUp() override
    {
        char name[128];
        // A fatal failure here skips the test body, but TearDown still runs; the descriptors then
        // stay -1, which is why TearDown checks them before closing.
        ASSERT_EQ(openpty(&m_master, &m_slave, name, nullptr, nullptr), 0);
        m_path = name;
        // A short time-out keeps the tests that wait one out quick; TearDown puts the default
        // back.
        m_link.SetReadTimeout(TIMEOUT_MS);
    }
    void TearDown() override
    {
        // The port is closed before the slave descriptor, so the link never holds a line that has
        // already been hung up.
        m_link.ClosePort();
        m_link.SetReadTimeout(PORT_READ_TIMEOUT_MS);
        if (m_slave >= 0)
            close(m_slave);
        if (m_master >= 0)
            close(m_master);
    }
    SerialLink m_link;
    // Bytes the handset sends.
    void Send(const std::string& bytes)
    {
        ASSERT_EQ(write(m_master, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }

    // The timing checks allow about 10 ms below this value for timer granularity.
    static constexpr int TIMEOUT_MS = 150;
    int m_master = -1;
    int m_slave = -1; // kept open so the line does not hang up when the port closes
    std::string m_path;
};

TEST_F(SerialPort, OpensRawAtTheRequestedSpeed)
{
    ASSERT_EQ(m_link.OpenPort(m_path.c_str(), 4800), 1);
    ASSERT_GE(m_link.Handle(), 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(m_link.Handle(), &tio), 0);
    EXPECT_EQ(cfgetispeed(&tio), B4800);
    EXPECT_EQ(cfgetospeed(&tio), B4800);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    // No sharing: the line is in exclusive mode, so other opens are refused while the port holds it.
    int exclusive = 0;
    // TIOCGEXCL reports whether the terminal is in exclusive mode, which refuses further opens of
    // the same device.
    ASSERT_EQ(ioctl(m_link.Handle(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
}

TEST_F(SerialPort, BinaryBytesPassUnchangedBothWays)
{
    ASSERT_EQ(m_link.OpenPort(m_path.c_str(), 38400), 1);
    std::string all;
    // All 256 byte values go through, so any translation left on, such as CR to NL, XON/XOFF flow
    // control or output processing, would change or swallow some of them.
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    ASSERT_EQ(m_link.WritePort(all.data(), static_cast<int>(all.size())), 1);
    std::string got(256, '\0');
    size_t n = 0;
    // The pseudo-terminal may hand over the 256 bytes in several pieces, so the master is read
    // until all of them have come.
    while (n < got.size()) {
        ssize_t r = read(m_master, got.data() + n, got.size() - n);
        ASSERT_GT(r, 0);
        n += static_cast<size_t>(r);
    }
    EXPECT_EQ(got, all);

    Send(all);
    char back[256];
    EXPECT_EQ(m_link.ReadPort(back, 256), 256);
    EXPECT_EQ(std::memcmp(back, all.data(), 256), 0);
}

TEST_F(SerialPort, ReadReturnsAsSoonAsTheCountHasArrived)
{
    ASSERT_EQ(m_link.OpenPort(m_path.c_str(), 38400), 1);
    // With a 5000 ms time-out, a return well under 2000 ms can only mean the read stopped once its
    // count had arrived.
    m_link.SetReadTimeout(5000);
    std::thread handset([this] {
        Send("ab");
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Send("cdef");
    });
    char buffer[8] = {};
    const auto start = Clock::now();
    // "ab" arrives at once and "cdef" about 30 ms later; the read needs 4 bytes, so it returns
    // "abcd" as soon as the second write lands.
    EXPECT_EQ(m_link.ReadPort(buffer, 4), 4);
    EXPECT_LT(MillisecondsSince(start), 2000);
    handset.join();
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    // The "ef" beyond the first read's count stays buffered and is returned to the next read
    // without waiting.
    EXPECT_EQ(m_link.ReadPort(buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
}

TEST_F(SerialPort, ReadGivesThePartialCountAfterTheTimeOut)
{
    ASSERT_EQ(m_link.OpenPort(m_path.c_str(), 38400), 1);
    Send(std::string(30, 'x'));
    char buffer[200];
    auto start = Clock::now();
    // 30 of the 200 bytes asked for arrive, so the read waits out the whole 150 ms time-out and
    // then returns the 30 it has.
    EXPECT_EQ(m_link.ReadPort(buffer, 200), 30);
    EXPECT_GE(MillisecondsSince(start), TIMEOUT_MS - 10);

    start = Clock::now();
    // With nothing on the line, the read returns 0 only after the full time-out, and well before a
    // second longer.
    EXPECT_EQ(m_link.ReadPort(buffer, 200), 0);
    const long waited = MillisecondsSince(start);
    EXPECT_GE(waited, TIMEOUT_MS - 10);
    EXPECT_LT(waited, TIMEOUT_MS + 1000);
}

TEST_F(SerialPort, HungUpLineEndsTheReadWithoutSpinning)
{
    ASSERT_EQ(m_link.OpenPort(m_path.c_str(), 38400), 1);
    // A 20000 ms time-out is far above the 5000 ms bound below, so only the hang-up can end the
    // read in time.
    m_link.SetReadTimeout(20000);
    Send("xyz");
    // Closing the master hangs up the slave side; m_master is set to -1 so TearDown does not close
    // it again.
    close(m_master);
    m_master = -1;
    char buffer[16];
    const auto start = Clock::now();
    const clock_t cpuStart = clock();
    const int n = m_link.ReadPort(buffer, sizeof buffer);
    // Any count from none to the three bytes sent is accepted, since the hang-up can reach the
    // port before those bytes are read.
    EXPECT_LE(n, 3);
    EXPECT_GE(n, 0);
    // The hang-up ends the read, not the time-out; the margin is for a loaded machine.
    EXPECT_LT(MillisecondsSince(start), 5000);
    // A busy loop would burn the whole wait in CPU time.
    EXPECT_LT(static_cast<double>(clock() - cpuStart) / CLOCKS_PER_SEC, 0.5);
}

TEST_F(SerialPort, RaisedAbortFlagEndsAWaitingRead)
{
    ASSERT_EQ(m_link.OpenPort(m_path.c_str(), 38400), 1);
    m_link.SetReadTimeout(60000);
    std::atomic<bool> cancel{false};
    // The scope ties the cancel flag to m_link for the rest of the test, so raising it from
    // another thread reaches a read that is already waiting.
    PortReadAbortScope scope(m_link, cancel);
    Send("ab");
    std::thread user([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel = true;
    });
    char buffer[16];
    const auto start = Clock::now();
    // "ab" is already on the line when the read starts; the read then waits until the flag is
    // raised about 50 ms later and returns those two bytes.
    EXPECT_EQ(m_link.ReadPort(buffer, sizeof buffer), 2) << "what came before the cancel is returned";
    user.join();
    // Far below the time-out, which the read would otherwise have waited out.
    EXPECT_LT(MillisecondsSince(start), 30000);
    EXPECT_TRUE(m_link.ReadAborted());
    // Later reads do not wait at all, whatever is still to come.
    EXPECT_EQ(m_link.ReadPortAvailable(buffer, sizeof buffer), 0);
    EXPECT_EQ(m_link.ReadPort(buffer, sizeof buffer), 0);
}

TEST_F(SerialPort, OpeningDropsWhatTheLineHeldBefore)
{
    // These bytes are written before the port is opened; the open discards them, so the read
    // returns only the three bytes of "new".
    Send("stale reply");
    ASSERT_EQ(m_link.OpenPort(m_path.c_str(), 38400), 1);
    Send("new");
    char buffer[16] = {};
    EXPECT_EQ(m_link.ReadPort(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "new");
}

TEST_F(SerialPort, DrainReadsUntilTheLineIsQuietOrTheLimit)
{
    ASSERT_EQ(m_link.OpenPort(m_path.c_str(), 38400), 1);
    // A handset that ends its answer: everything it sent is gone, and what it sends later is read.
    Send(std::string(300, 's'));
    // The drain discards the 300 bytes and ends once the line has gone quiet, long before its
    // 60000 ms limit, so the "n" sent afterwards is the only byte read.
    m_link.DrainPortInput(50, 60000);
    Send("n");
    char buffer[16] = {};
    EXPECT_EQ(m_link.ReadPort(buffer, sizeof buffer), 1);
    EXPECT_EQ(buffer[0], 'n');

    // A handset that never stops: the drain ends at its limit, well before the handset does.
    std::atomic<bool> stop{false};
    // One byte every 5 ms means the line never stays quiet for 200 ms, so only the drain's 300 ms
    // limit can end it; the 20000 ms bound leaves room for a loaded machine.
    std::thread handset([&] {
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (!stop && Clock::now() < until) {
            (void)write(m_master, "x", 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto start = Clock::now();
    m_link.DrainPortInput(200, 300);
    const long waited = MillisecondsSince(start);
    stop = true;
    handset.join();
    EXPECT_LT(waited, 20000);
}

TEST_F(SerialPort, ClosedPortAndCloseTwice)
{
    ASSERT_EQ(m_link.OpenPort(m_path.c_str(), 38400), 1);
    m_link.ClosePort();
    EXPECT_EQ(m_link.Handle(), -1);
    m_link.ClosePort();
    EXPECT_EQ(m_link.Handle(), -1);
    char buffer[4];
    // Reads and writes on a closed port must fail with -1 at once; finishing within TIMEOUT_MS
    // shows they never waited.
    const auto start = Clock::now();
    EXPECT_EQ(m_link.ReadPort(buffer, 4), -1);
    EXPECT_EQ(m_link.WritePort("a", 1), -1);
    EXPECT_LT(MillisecondsSince(start), TIMEOUT_MS);
    // The line is free again.
    ASSERT_EQ(m_link.OpenPort(m_path.c_str(), 38400), 1);
}

TEST_F(SerialPort, FailedOpensLeaveThePortClosed)
{
    struct Case {
        const char* name;
        std::string port;
        int speed;
    };
    // 38401 is a speed with no matching terminal setting, and /dev/null opens but is not a
    // terminal, so setting it up as a line fails.
    const Case cases[] = {
        {"no such device", "/dev/molvar-no-such-port", 38400},
        {"speed 0", m_path, 0},
        {"speed without a line setting", m_path, 38401},
        {"negative speed", m_path, -9600},
        {"not a terminal", "/dev/null", 38400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_link.OpenPort(c.port.c_str(), c.speed), 0);
        EXPECT_EQ(m_link.Handle(), -1);
    }
    // A failed open also gives up a port that was open before.
    ASSERT_EQ(m_link.OpenPort(m_path.c_str(), 38400), 1);
    // A failed open, here at speed 0, also closes the port that was open before it, leaving the
    // handle at -1.
    EXPECT_EQ(m_link.OpenPort(m_path.c_str(), 0), 0);
    EXPECT_EQ(m_link.Handle(), -1);
}

TEST(PortNames, WindowsNamesMapToSerialDevices)
{
    struct Case {
        const char* name;
        const char* path;
    };
    // COM1 to COM10, in any letter case, map to ttyS0 to ttyS9, so COM10 becomes /dev/ttyS9;
    // COM11, COM0, a leading zero, trailing characters or a bare COM come back unchanged, as does
    // a path.
    const Case cases[] = {
        {"COM1", "/dev/ttyS0"}, {"COM10", "/dev/ttyS9"},
        {"com3", "/dev/ttyS2"}, {"COM11", "COM11"},
        {"COM0", "COM0"},       {"COM01", "COM01"},
        {"COM1x", "COM1x"},     {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"COM", "COM"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortDevicePath(c.name), c.path) << c.name;
}

} // namespace
