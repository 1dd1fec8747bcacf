#include "link/device_commands.h"

#include "link/exchange.h"

#include <algorithm>
#include <bitset>
#include <cstring>

namespace {

// Walks the comma-terminated fields of a reply frame without running past its payload.
class ReplyFields {
  public:
    ReplyFields(const unsigned char* frame, int length)
        : m_pos(frame + REPLY_FIELDS_OFFSET), m_end(frame + std::max(length - 4, REPLY_FIELDS_OFFSET))
    {
    }

    bool AtEnd() const { return m_pos >= m_end; }

    int32_t Int()
    {
        int n = Next();
        return FieldToInt(m_field, n);
    }
    double Double()
    {
        int n = Next();
        return FieldToDouble(m_field, n);
    }
    uint32_t Hex()
    {
        int n = Next();
        return HexFieldToInt(m_field, n);
    }
    // Copies the field as it came, cut to size - 1 bytes; the rest of the destination is zeroed.
    void Text(char* dest, int size)
    {
        int n = std::min(Next(), size - 1);
        std::memset(dest, 0, static_cast<size_t>(size));
        std::memcpy(dest, m_field, static_cast<size_t>(n));
    }

  private:
    int Next()
    {
        m_field = m_pos;
        int n = FieldLength(m_pos, m_end);
        m_pos = m_pos + n < m_end ? m_pos + n + 1 : m_end;
        return n;
    }

    const unsigned char* m_pos;
    const unsigned char* m_end;
    const unsigned char* m_field = nullptr;
};

using Fields = char[FRAME_BUFFER_SIZE];

int Exchange(SerialLink& link, const Fields& fields, int count, char command, FrameBuffer& reply)
{
    int sent = SendFrame(link, fields, count, command);
    if (sent < 0)
        return sent;
    return ReadReply(link, reply, command);
}

// After a cancel: the line counts as quiet after this long without a byte. A handset that stops its
// stream on the new request falls quiet at once; one that goes on is drained for the limit, which keeps
// the whole cancel within 2 s.
constexpr int DRAIN_QUIET_MS = 150;
constexpr int DRAIN_LIMIT_MS = 1500;
// The read time-out for the reply to a request sent after a cancel: two reads stay within 2 s.
constexpr int INTERRUPTED_READ_TIMEOUT_MS = 600;

// Replies that one exchange may pass over while it waits for the one echoing its own numbers.
constexpr int ECHO_READ_LIMIT = 4;

// Sends a request whose reply echoes two of its numbers. A reply of the same command that echoes others
// is a late or repeated answer to an earlier request: it is passed over and the next one read. The
// reply's length, mismatch when only other echoes came, or the reader's error.
int EchoedExchange(SerialLink& link, const Fields& fields, int count, char command, FrameBuffer& reply,
                   int first, int second, int mismatch)
{
    int sent = SendFrame(link, fields, count, command);
    if (sent < 0)
        return sent;
    bool mismatched = false;
    for (int i = 0; i < ECHO_READ_LIMIT; ++i) {
        int length = ReadReply(link, reply, command);
        if (length < 0)
            return mismatched && (length == ERR_NO_DATA || length == ERR_NO_FRAME) ? mismatch : length;
        ReplyFields echo(reply, length);
        if (echo.Int() == first && echo.Int() == second)
            return length;
        mismatched = true;
    }
    return mismatch;
}

// A request whose reply carries nothing but its status.
int StatusOnly(SerialLink& link, const Fields& fields, int count, char command)
{
    FrameBuffer reply;
    int length = Exchange(link, fields, count, command, reply);
    return length < 0 ? length : 0;
}

int GetCounts(SerialLink& link, char command, int& first, int& second)
{
    FrameBuffer reply;
    int length = Exchange(link, {}, 0, command, reply);
    if (length < 0)
        return length;
    ReplyFields fields(reply, length);
    first = fields.Int();
    second = fields.Int();
    return 0;
}

// Names end at NAME_SIZE - 1 bytes even in a record whose NUL was lost.
int NameLength(const char* name)
{
    return static_cast<int>(strnlen(name, NAME_SIZE - 1));
}

bool NameFitsField(const char* name)
{
    return std::memchr(name, ',', NameLength(name)) == nullptr;
}

// Which of the expected numbers this stream has brought, so it can end on the last one.
template <size_t N> class ArrivalCount {
  public:
    explicit ArrivalCount(int expected) : m_expected(std::min<int>(expected, static_cast<int>(N))) {}
    bool Complete() const { return m_expected >= 0 && m_arrived >= m_expected; }
    // The item numbered n (1-based) has come.
    int Arrived(int n)
    {
        if (n >= 1 && n <= m_expected && !m_seen.test(static_cast<size_t>(n - 1))) {
            m_seen.set(static_cast<size_t>(n - 1));
            ++m_arrived;
        }
        return Complete() ? BULK_COMPLETE : 0;
    }

  private:
    int m_expected;
    int m_arrived = 0;
    std::bitset<N> m_seen;
};

struct WaypointSink {
    Waypoint* destination;
    int capacity;
    ArrivalCount<MAX_WAYPOINTS> arrivals;
};

int StoreWaypoint(const unsigned char* frame, int length, void* context)
{
    auto* sink = static_cast<WaypointSink*>(context);
    ReplyFields fields(frame, length);
    Waypoint w{};
    fields.Text(w.name, NAME_SIZE);
    w.latitude = fields.Double();
    w.longitude = fields.Double();
    w.altitude = static_cast<float>(fields.Double());
    w.symbol = fields.Int();
    w.time = fields.Hex();
    w.index = fields.Int();
    w.visible = 0;
    if (w.index < 1 || w.index > sink->capacity)
        return 0;
    sink->destination[w.index - 1] = w;
    return sink->arrivals.Arrived(w.index);
}

struct TrackPointSink {
    int track;
    TrackPoint* destination;
    int capacity;
    ArrivalCount<MAX_TRACK_POINTS> arrivals;
};

int StoreTrackPoint(const unsigned char* frame, int length, void* context)
{
    auto* sink = static_cast<TrackPointSink*>(context);
    ReplyFields fields(frame, length);
    if (fields.Int() != sink->track)
        return 0;
    const int number = fields.Int();
    if (number < 1 || number > sink->capacity)
        return 0;
    TrackPoint p{};
    p.latitude = fields.Double();
    p.longitude = fields.Double();
    p.speed = fields.Double();
    p.time = fields.Hex();
    p.received = 1;
    sink->destination[number - 1] = p;
    return sink->arrivals.Arrived(number);
}

} // namespace

int GetVersion(SerialLink& link, char* text, int textSize)
{
    FrameBuffer reply;
    int length = Exchange(link, {}, 0, '0', reply);
    if (length < 0)
        return length;
    ReplyFields fields(reply, length);
    int version = fields.Int();
    if (text != nullptr && textSize > 0)
        fields.Text(text, textSize);
    return version;
}

int EndSession(SerialLink& link)
{
    return StatusOnly(link, {}, 0, '2');
}

void EndInterruptedSession(SerialLink& link)
{
    if (SendFrame(link, {}, 0, '2') == 0)
        DrainReceived(link, DRAIN_QUIET_MS, DRAIN_LIMIT_MS);
}

int GetWaypointCounts(SerialLink& link, int& first, int& second)
{
    return GetCounts(link, '3', first, second);
}
int GetRouteCounts(SerialLink& link, int& first, int& second)
{
    return GetCounts(link, '4', first, second);
}
int GetTrackCounts(SerialLink& link, int& first, int& second)
{
    return GetCounts(link, '5', first, second);
}

int GetRouteHeader(SerialLink& link, int route, Route& out)
{
    out.visible = 0;
    Fields request;
    int count = AppendFields(request, 0, "%d,", route);
    if (count < 0)
        return count;
    FrameBuffer reply;
    int length = Exchange(link, request, count, '6', reply);
    if (length < 0)
        return length;
    ReplyFields fields(reply, length);
    fields.Text(out.name, NAME_SIZE);
    out.pointCount = fields.Int();
    out.index = fields.Int();
    return 0;
}

int GetTrackHeader(SerialLink& link, int track, Track& out)
{
    out.visible = 0;
    Fields request;
    int count = AppendFields(request, 0, "%d,", track);
    if (count < 0)
        return count;
    FrameBuffer reply;
    int length = Exchange(link, request, count, '7', reply);
    if (length < 0)
        return length;
    ReplyFields fields(reply, length);
    fields.Text(out.name, NAME_SIZE);
    out.startTime = fields.Hex();
    out.endTime = fields.Hex();
    out.distance = fields.Double();
    out.pointCount = fields.Int();
    out.maxSpeed = fields.Double();
    out.index = fields.Int();
    return 0;
}

int GetRouteWaypointNumbers(SerialLink& link, int route, int first, int count, int* numbers, int capacity)
{
    if (count < 0 || count > capacity || (count > 0 && numbers == nullptr))
        return ERR_BAD_REQUEST;
    Fields request;
    int n = AppendFields(request, 0, "%d,%d,%d,", route, first, count);
    if (n < 0)
        return n;
    FrameBuffer reply;
    int length = EchoedExchange(link, request, n, '9', reply, route, first, ERR_ROUTE_MISMATCH);
    if (length < 0)
        return length;
    ReplyFields fields(reply, length);
    fields.Int();
    fields.Int();
    for (int i = 0; i < count && !fields.AtEnd(); ++i)
        numbers[i] = fields.Int();
    return 0;
}

int WriteWaypoint(SerialLink& link, const Waypoint& waypoint, int number)
{
    if (!NameFitsField(waypoint.name))
        return ERR_BAD_REQUEST;
    Fields request;
    int count = AppendFields(request, 0, "%d,%.*s,%lf,%lf,%.1f,%d,%08X,", number, NameLength(waypoint.name),
                             waypoint.name, waypoint.latitude, waypoint.longitude,
                             static_cast<double>(waypoint.altitude), waypoint.symbol, waypoint.time);
    if (count < 0)
        return count;
    FrameBuffer reply;
    int length = Exchange(link, request, count, '<', reply);
    if (length < 0)
        return length;
    return ReplyFields(reply, length).Int();
}

int CreateTrack(SerialLink& link, const Track& track)
{
    if (!NameFitsField(track.name))
        return ERR_BAD_REQUEST;
    Fields request;
    int count =
        AppendFields(request, 0, "%.*s,%08x,%08x,%.1f,%d,%.1f,", NameLength(track.name), track.name,
                     track.startTime, track.endTime, track.distance, track.pointCount, track.maxSpeed);
    if (count < 0)
        return count;
    FrameBuffer reply;
    int length = Exchange(link, request, count, '@', reply);
    if (length < 0)
        return length;
    return ReplyFields(reply, length).Int();
}

int WriteTrackPoints(SerialLink& link, int track, int first, int count, const TrackPoint* points)
{
    if (count < 0 || (count > 0 && points == nullptr))
        return ERR_BAD_REQUEST;
    Fields request;
    int n = AppendFields(request, 0, "%d,%d,", track, first);
    for (int i = 0; i < count && n >= 0; ++i)
        n = AppendFields(request, n, "%f,%f,%.1f,", points[i].latitude, points[i].longitude, points[i].speed);
    if (n < 0)
        return n;
    FrameBuffer reply;
    int length = EchoedExchange(link, request, n, 'A', reply, track, first, ERR_TRACK_MISMATCH);
    if (length < 0)
        return length;
    ReplyFields fields(reply, length);
    fields.Int();
    fields.Int();
    return fields.Int();
}

int DeleteItem(SerialLink& link, int kind, int number)
{
    Fields request;
    int count = AppendFields(request, 0, "%d,%d,", kind, number);
    if (count < 0)
        return count;
    return StatusOnly(link, request, count, 'B');
}

void DeleteItemInterrupted(SerialLink& link, int kind, int number)
{
    Fields request;
    int count = AppendFields(request, 0, "%d,%d,", kind, number);
    if (count < 0)
        return;
    // Its own reply is waited for, briefly: the abandoned request's answer is passed over on the way,
    // and behind it the line is quiet for the next exchange.
    const int timeout = link.ReadTimeout();
    link.SetReadTimeout(std::min(timeout, INTERRUPTED_READ_TIMEOUT_MS));
    FrameBuffer reply;
    Exchange(link, request, count, 'B', reply);
    link.SetReadTimeout(timeout);
}

int DownloadWaypoints(SerialLink& link, Waypoint* destination, int argument, int capacity, int expected)
{
    Fields request;
    int count = AppendFields(request, 0, "%d,", argument);
    if (count < 0)
        return count;
    if (!destination)
        capacity = 0;
    WaypointSink sink{destination, capacity, ArrivalCount<MAX_WAYPOINTS>(std::min(expected, capacity))};
    return ReadBulkStream(link, request, count, 'E', StoreWaypoint, &sink, sink.arrivals.Complete());
}

int DownloadTrackPoints(SerialLink& link, int track, int argument, TrackPoint* destination, int capacity,
                        int expected)
{
    Fields request;
    int count = AppendFields(request, 0, "%d,%d,", track, argument);
    if (count < 0)
        return count;
    if (!destination)
        capacity = 0;
    TrackPointSink sink{track, destination, capacity,
                        ArrivalCount<MAX_TRACK_POINTS>(std::min(expected, capacity))};
    return ReadBulkStream(link, request, count, 'F', StoreTrackPoint, &sink, sink.arrivals.Complete());
}
