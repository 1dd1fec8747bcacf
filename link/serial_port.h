// The one serial port of the process: raw 8N1 at a given speed, no flow control, reads with a total
// time-out. Everything above goes through these four operations.
#pragma once

#include <atomic>
#include <string>

// File descriptor of the open port; -1 while closed.
extern int g_hPort;

constexpr int PORT_READ_TIMEOUT_MS = 2000;

// "COM1".."COM10" name /dev/ttyS0../dev/ttyS9; any other name is opened as a device path.
// 1 when the port is open and configured; 0 on any failure, the port then closed.
int OpenPort(const char* name, int speed);
// Writes every byte; 1 once written (a failed write shows as a missing reply), -1 when the port is closed.
int WritePort(const void* data, int count);
// Returns once count bytes have arrived or the read time-out has passed since the call: the number of
// bytes read (0 when nothing came), -1 at once when the port is closed.
int ReadPort(void* dest, int count);
// Waits up to the read time-out for the first byte, then returns at once with what has arrived (at most
// count bytes): 0 when the line stayed silent for the whole time-out, -1 at once when the port is closed.
// Streams use it to go on while bytes keep coming and to stop as soon as they have what they need.
int ReadPortAvailable(void* dest, int count);
// Drops every byte that has arrived but has not been read, without waiting.
void DiscardPortInput();
// Reads and drops what arrives until the line has been quiet for quietMs, or limitMs have passed: a
// handset still sending the answer to an abandoned request is not heard by the next one.
void DrainPortInput(int quietMs, int limitMs);
// Closes the port if it is open; closing twice does nothing.
void ClosePort();

// While a flag is installed, a read gives up within a few milliseconds of *flag turning true and returns
// what it has; later reads return at once. A cancelled procedure thus stops waiting on the line.
void SetPortReadAbort(const std::atomic<bool>* flag);
// True when the installed flag is raised.
bool PortReadAborted();

// Installs a read abort flag for the lifetime of the scope.
class PortReadAbortScope {
  public:
    explicit PortReadAbortScope(const std::atomic<bool>& flag) { SetPortReadAbort(&flag); }
    ~PortReadAbortScope() { SetPortReadAbort(nullptr); }
    PortReadAbortScope(const PortReadAbortScope&) = delete;
    PortReadAbortScope& operator=(const PortReadAbortScope&) = delete;
};

// Test seams. They leave the real port's behaviour alone.
//
// While an interface is installed the four operations forward to it instead of the device, so the codec
// can be driven by scripted byte streams. nullptr restores the real port.
class PortInterface {
  public:
    virtual ~PortInterface() = default;
    virtual int Open(const char* name, int speed) = 0;
    virtual int Write(const void* data, int count) = 0;
    virtual int Read(void* dest, int count) = 0;
    virtual void Close() = 0;
    // A scripted line has no arrival times: what a read would give, it gives at once.
    virtual int ReadAvailable(void* dest, int count) { return Read(dest, count); }
    virtual void Discard() {}
};
void SetPortInterface(PortInterface* port);

// Shortens the real port's read time-out so a test of the time-out does not wait seconds.
void SetPortReadTimeout(int milliseconds);

// Device path that OpenPort uses for a port name.
std::string PortDevicePath(const char* name);
