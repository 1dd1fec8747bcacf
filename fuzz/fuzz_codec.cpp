// libFuzzer target: arbitrary bytes from the handset through the reassembler, the reply reader, the field
// parsers and both bulk download handlers. Built and run by scripts/fuzz.sh.
#include "link/device_commands.h"
#include "link/exchange.h"
#include "link/frame_codec.h"
#include "link/serial_link.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Serves the input as the line's bytes; every read gets at most m_burst of them, so the codec sees
// frames split at every possible place.
class StreamPort : public PortInterface {
  public:
    void Reset(const uint8_t* data, size_t size, int burst)
    {
        m_data = data;
        m_size = size;
        m_pos = 0;
        m_burst = burst;
    }
    int Open(const char*, int) override { return 1; }
    int Write(const void*, int) override { return 1; }
    int Read(void* dest, int count) override
    {
        size_t n = std::min({static_cast<size_t>(count), m_size - m_pos, static_cast<size_t>(m_burst)});
        if (n > 0)
            std::memcpy(dest, m_data + m_pos, n);
        m_pos += n;
        return static_cast<int>(n);
    }
    void Close() override {}

  private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
    int m_burst = 1;
};

StreamPort g_port;
SerialLink g_link;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Exact-size heap arrays, so a write outside them is an AddressSanitizer report.
constexpr int SMALL_CAPACITY = 8;
constexpr int MIN_READER_BURST = 16;
Waypoint* g_waypoints = new Waypoint[SMALL_CAPACITY]();
TrackPoint* g_points = new TrackPoint[SMALL_CAPACITY]();
int* g_numbers = new int[4]();

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    g_link.SetInterface(&g_port);
    const int burst = data[0] == 0 ? FRAME_BUFFER_SIZE * 16 : data[0];
    // The reassembler alone takes the bytes in any split, one at a time too. The readers above it see
    // reads of at least MIN_READER_BURST bytes: still split everywhere in a frame, without paying a
    // call per byte for every pass over an 8 KB input.
    const int readerBurst = std::max(burst, MIN_READER_BURST);
    const char command = static_cast<char>(data[1]);
    data += 2;
    size -= 2;

    // The reassembler alone, fed in bursts; held bytes start empty and must stay within the buffer.
    g_link.Received().Clear();
    unsigned char buffer[FRAME_BUFFER_SIZE];
    for (size_t pos = 0; pos < size;) {
        int n = static_cast<int>(std::min<size_t>(std::min(burst, FRAME_BUFFER_SIZE), size - pos));
        std::memcpy(buffer, data + pos, static_cast<size_t>(n));
        pos += static_cast<size_t>(n);
        for (int r = ReassembleFrame(g_link.Received(), buffer, n, MAX_REPLY_FRAME); r != ERR_NO_FRAME;
             r = ReassembleFrame(g_link.Received(), buffer, 0, MAX_REPLY_FRAME)) {
            Check(r == ERR_BAD_FRAME || (r >= 8 && r <= MAX_REPLY_FRAME && CheckFrame(buffer, r)));
            Check(g_link.Received().count >= 0 && g_link.Received().count <= RX_BUFFER_SIZE);
        }
        Check(g_link.Received().count >= 0 && g_link.Received().count <= RX_BUFFER_SIZE);
    }

    // The reply reader, then the field parsers of the commands with the most fields.
    g_link.Received().Clear();
    g_port.Reset(data, size, readerBurst);
    FrameBuffer reply;
    int r = ReadReply(g_link, reply, command);
    Check(r <= MAX_REPLY_FRAME);

    g_link.Received().Clear();
    g_port.Reset(data, size, readerBurst);
    static Track track;
    GetTrackHeader(g_link, 1, track);
    Check(std::memchr(track.name, '\0', NAME_SIZE) != nullptr);

    g_link.Received().Clear();
    g_port.Reset(data, size, readerBurst);
    GetRouteWaypointNumbers(g_link, 1, 1, 4, g_numbers, 4);

    g_link.Received().Clear();
    g_port.Reset(data, size, readerBurst);
    char version[8];
    GetVersion(g_link, version, sizeof version);

    // Both bulk handlers, into destinations far smaller than the numbers a stream may carry.
    g_link.Received().Clear();
    g_port.Reset(data, size, readerBurst);
    DownloadWaypoints(g_link, g_waypoints, 1, SMALL_CAPACITY);
    for (int i = 0; i < SMALL_CAPACITY; ++i)
        Check(std::memchr(g_waypoints[i].name, '\0', NAME_SIZE) != nullptr);

    g_link.Received().Clear();
    g_port.Reset(data, size, readerBurst);
    DownloadTrackPoints(g_link, 1, 1, g_points, SMALL_CAPACITY);

    g_link.SetInterface(nullptr);
    return 0;
}
