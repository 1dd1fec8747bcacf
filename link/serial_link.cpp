#include "link/serial_link.h"

#include "link/port_trace.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How often a waiting read looks at the abort flag.
constexpr int ABORT_POLL_MS = 20;

struct SpeedCode {
    int speed;
    speed_t code;
};

// Speeds the terminal driver knows; any other value (0 too, which would mean "hang up") is refused.
const SpeedCode kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedToCode(int speed, speed_t& code)
{
    for (const SpeedCode& s : kSpeeds)
        if (s.speed == speed) {
            code = s.code;
            return true;
        }
    return false;
}

bool ConfigureLine(int fd, speed_t code)
{
    termios tio{};
    if (tcgetattr(fd, &tio) != 0)
        return false;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Reads are paced by poll(); read() itself never waits.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, code) != 0 || cfsetospeed(&tio, code) != 0)
        return false;
    return tcsetattr(fd, TCSANOW, &tio) == 0;
}

} // namespace

SerialLink::SerialLink() : m_pBulk(std::make_unique_for_overwrite<unsigned char[]>(BULK_BUFFER_SIZE)) {}

SerialLink::~SerialLink()
{
    if (m_hPort >= 0)
        ClosePort();
}

std::string PortDevicePath(const char* name)
{
    // Windows-style names as the port dialog offers them; COM10 is the last one it lists.
    if (strncasecmp(name, "COM", 3) == 0 && name[3] >= '1' && name[3] <= '9') {
        const char* digits = name + 3;
        char* end = nullptr;
        long n = std::strtol(digits, &end, 10);
        if (*end == '\0' && end - digits <= 2 && n >= 1 && n <= 10)
            return "/dev/ttyS" + std::to_string(n - 1);
    }
    return name;
}

int SerialLink::OpenDevice(const char* name, int speed)
{
    if (m_pInterface)
        return m_pInterface->Open(name, speed);
    ClosePort();
    speed_t code;
    if (name == nullptr || !SpeedToCode(speed, code))
        return 0;
    // O_NONBLOCK so the open does not wait for carrier; cleared once CLOCAL is set.
    int fd = open(PortDevicePath(name).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    m_hPort = fd;
    if (ioctl(fd, TIOCEXCL) != 0 || !ConfigureLine(fd, code)) {
        ClosePort();
        return 0;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ClosePort();
        return 0;
    }
    // DTR and RTS stay low, as the handset cable expects; a pseudo-terminal has no modem lines.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIC, &lines);
    // A handset may still be sending what an earlier connection asked for; none of it is an answer now.
    (void)tcflush(fd, TCIFLUSH);
    DiscardPortInput();
    return 1;
}

int SerialLink::OpenPort(const char* name, int speed)
{
    // Shared by every link of the run, so that two links never have the same session.
    static std::atomic<uint64_t> s_nLastSession{0};
    const int opened = OpenDevice(name, speed);
    if (opened > 0) {
        m_nSpeed = speed;
        m_nSession = ++s_nLastSession;
    }
    TracePortOpened(name, speed, opened > 0);
    return opened;
}

int SerialLink::WritePort(const void* data, int count)
{
    if (m_pInterface) {
        const int result = m_pInterface->Write(data, count);
        if (result > 0) {
            TracePortWrite(data, count);
            m_nBytesWritten += static_cast<uint64_t>(count);
        }
        return result;
    }
    if (m_hPort < 0)
        return -1;
    const char* p = static_cast<const char*>(data);
    int left = count;
    while (left > 0) {
        ssize_t n = write(m_hPort, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break; // the missing reply reports it
        }
        TracePortWrite(p, static_cast<int>(n));
        m_nBytesWritten += static_cast<uint64_t>(n);
        p += n;
        left -= static_cast<int>(n);
    }
    return 1;
}

// Reads until count bytes are in, the read time-out has passed since the call or the line hangs up;
// with firstOnly it returns after the first read that gives anything.
int SerialLink::ReadWithinTimeout(char* dest, int count, bool firstOnly)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_nReadTimeoutMs);
    const std::atomic<bool>* abort = m_readAbort.load();
    int got = 0;
    while (got < count) {
        if (abort && abort->load())
            break;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd pfd{m_hPort, POLLIN, 0};
        const auto wait = abort ? std::min<decltype(left)>(left, ABORT_POLL_MS) : left;
        int ready = poll(&pfd, 1, static_cast<int>(wait));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            if (wait < left)
                continue; // only a slice of the time-out has passed
            break;
        }
        if (!(pfd.revents & POLLIN))
            break; // hung up or in error: nothing more will come
        ssize_t n = read(m_hPort, dest + got, static_cast<size_t>(count - got));
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break; // a hung-up line reads 0 forever
        TracePortRead(dest + got, static_cast<int>(n));
        got += static_cast<int>(n);
        if (firstOnly)
            break;
    }
    return got;
}

void SerialLink::Received(int count)
{
    if (count <= 0)
        return;
    m_nBytesRead += static_cast<uint64_t>(count);
    if (m_readObserver)
        m_readObserver();
}

int SerialLink::ReadPort(void* dest, int count)
{
    int n = -1;
    if (m_pInterface) {
        n = m_pInterface->Read(dest, count);
        TracePortRead(dest, n);
    } else if (m_hPort >= 0) {
        n = ReadWithinTimeout(static_cast<char*>(dest), count, false);
    }
    Received(n);
    return n;
}

int SerialLink::ReadPortAvailable(void* dest, int count)
{
    int n = -1;
    if (m_pInterface) {
        n = m_pInterface->ReadAvailable(dest, count);
        TracePortRead(dest, n);
    } else if (m_hPort >= 0) {
        n = ReadWithinTimeout(static_cast<char*>(dest), count, true);
    }
    Received(n);
    return n;
}

void SerialLink::DiscardPortInput()
{
    if (m_pInterface) {
        m_pInterface->Discard();
        return;
    }
    if (m_hPort < 0)
        return;
    // Reads never wait here (VMIN and VTIME are 0), so this empties what the driver holds and stops.
    char scratch[512];
    for (int i = 0; i < 1000; ++i) {
        ssize_t n = read(m_hPort, scratch, sizeof scratch);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        TracePortRead(scratch, static_cast<int>(n)); // dropped, but it was on the line
    }
}

int SerialLink::DrainPortInput(int quietMs, int limitMs)
{
    if (m_pInterface) {
        m_pInterface->Discard();
        return 0;
    }
    if (m_hPort < 0)
        return 0;
    int drained = 0;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return drained;
        pollfd pfd{m_hPort, POLLIN, 0};
        int ready = poll(&pfd, 1, static_cast<int>(std::min<decltype(left)>(left, quietMs)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || !(pfd.revents & POLLIN))
            return drained; // quiet for quietMs, or hung up
        char scratch[512];
        ssize_t n = read(m_hPort, scratch, sizeof scratch);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return drained;
        TracePortRead(scratch, static_cast<int>(n));
        drained += static_cast<int>(n);
        m_nBytesRead += static_cast<uint64_t>(n);
    }
}

void SerialLink::ClosePort()
{
    if (m_pInterface) {
        TracePortClosed();
        m_pInterface->Close();
        return;
    }
    if (m_hPort < 0)
        return;
    TracePortClosed();
    (void)ioctl(m_hPort, TIOCNXCL);
    close(m_hPort);
    m_hPort = -1;
}

bool SerialLink::ReadAborted() const
{
    const std::atomic<bool>* abort = m_readAbort.load();
    return abort && abort->load();
}
