// The link to the handset: the one serial port (raw 8N1 at a given speed, no flow control, reads with a
// total time-out) and the bytes received on it that no frame has taken yet. The exchanges
// (link/exchange.h), the device commands and the procedures are each given the link they work on.
#pragma once

#include "link/frame_codec.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

constexpr int PORT_READ_TIMEOUT_MS = 2000;

// Test seam: while an interface is installed, the port operations forward to it instead of the device, so
// the exchanges can be driven by scripted byte streams. It leaves the real port's behaviour alone.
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

class SerialLink {
  public:
    SerialLink();
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    // "COM1".."COM10" name /dev/ttyS0../dev/ttyS9; any other name is opened as a device path.
    // 1 when the port is open and configured; 0 on any failure, the port then closed.
    int OpenPort(const char* name, int speed);
    // Writes every byte; 1 once written (a failed write shows as a missing reply), -1 when the port is
    // closed.
    int WritePort(const void* data, int count);
    // Returns once count bytes have arrived or the read time-out has passed since the call: the number of
    // bytes read (0 when nothing came), -1 at once when the port is closed.
    int ReadPort(void* dest, int count);
    // Waits up to the read time-out for the first byte, then returns at once with what has arrived (at
    // most count bytes): 0 when the line stayed silent for the whole time-out, -1 at once when the port is
    // closed. Streams use it to go on while bytes keep coming and to stop as soon as they have what they
    // need.
    int ReadPortAvailable(void* dest, int count);
    // Drops every byte that has arrived but has not been read, without waiting.
    void DiscardPortInput();
    // Reads and drops what arrives until the line has been quiet for quietMs, or limitMs have passed: a
    // handset still sending the answer to an abandoned request is not heard by the next one. Returns how
    // many bytes it dropped.
    int DrainPortInput(int quietMs, int limitMs);
    // Closes the port if it is open; closing twice does nothing.
    void ClosePort();
    // File descriptor of the open port; -1 while closed.
    int Handle() const { return m_hPort; }
    // Whether reads and writes reach a port (or the installed test interface).
    bool IsOpen() const { return m_pInterface != nullptr || m_hPort >= 0; }
    // The speed the port was last opened at, in bits per second (0 before any open).
    int Speed() const { return m_nSpeed; }
    // Which connection the link is on: 0 before the first open, then a number that every successful open
    // changes and that no other open in the run repeats. What was read from one handset is tied to it.
    uint64_t Session() const { return m_nSession; }

    // Bytes moved over the link since it was made, each way: progress figures are worked out from them.
    uint64_t BytesRead() const { return m_nBytesRead; }
    uint64_t BytesWritten() const { return m_nBytesWritten; }
    // Frames whose length or checksum was wrong, since the link was made; the exchanges count them.
    int BadFrames() const { return m_nBadFrames; }
    void CountBadFrame() { ++m_nBadFrames; }
    // Called on the reading thread after every read that brought bytes, so a procedure can report
    // progress from inside a long stream. An empty function removes it.
    void SetReadObserver(std::function<void()> observer) { m_readObserver = std::move(observer); }

    // While a flag is installed, a read gives up within a few milliseconds of *flag turning true and
    // returns what it has; later reads return at once. A cancelled procedure thus stops waiting on the
    // line. Set from the thread that runs the procedure, read by its reads.
    void SetReadAbort(const std::atomic<bool>* flag) { m_readAbort.store(flag); }
    // True when the installed flag is raised.
    bool ReadAborted() const;

    // Bytes received but not yet consumed as a frame; they carry over from one exchange to the next.
    ReceivedBytes& Received() { return m_received; }
    // A whole bulk reply stream, read before it is parsed; allocated once with the link, so nothing is
    // allocated per download.
    unsigned char* BulkBuffer() { return m_pBulk.get(); }

    // Test seams. nullptr restores the real port.
    void SetInterface(PortInterface* port) { m_pInterface = port; }
    // Shortens the real port's read time-out so a test of the time-out does not wait seconds.
    // Also shortens the wait for a reply that a cancelled procedure still asks for.
    void SetReadTimeout(int milliseconds) { m_nReadTimeoutMs = milliseconds; }
    int ReadTimeout() const { return m_nReadTimeoutMs; }

  private:
    int OpenDevice(const char* name, int speed);
    int ReadWithinTimeout(char* dest, int count, bool firstOnly);
    void Received(int count);

    int m_hPort = -1;
    PortInterface* m_pInterface = nullptr;
    int m_nReadTimeoutMs = PORT_READ_TIMEOUT_MS;
    int m_nSpeed = 0;
    uint64_t m_nSession = 0;
    uint64_t m_nBytesRead = 0;
    uint64_t m_nBytesWritten = 0;
    int m_nBadFrames = 0;
    std::function<void()> m_readObserver;
    std::atomic<const std::atomic<bool>*> m_readAbort{nullptr};
    ReceivedBytes m_received;
    std::unique_ptr<unsigned char[]> m_pBulk;
};

// Installs a read abort flag on a link for the lifetime of the scope.
class PortReadAbortScope {
  public:
    PortReadAbortScope(SerialLink& link, const std::atomic<bool>& flag) : m_link(link)
    {
        m_link.SetReadAbort(&flag);
    }
    ~PortReadAbortScope() { m_link.SetReadAbort(nullptr); }
    PortReadAbortScope(const PortReadAbortScope&) = delete;
    PortReadAbortScope& operator=(const PortReadAbortScope&) = delete;

  private:
    SerialLink& m_link;
};

// Device path that OpenPort uses for a port name.
std::string PortDevicePath(const char* name);
