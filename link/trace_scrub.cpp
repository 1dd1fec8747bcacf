#include "link/trace_scrub.h"

#include "link/frame_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <vector>

namespace {

using trace::Chunk;
using trace::Direction;
using Bytes = std::vector<uint8_t>;

enum class Field { Keep, WaypointName, RouteName, TrackName, Latitude, Longitude };

// What field i of a frame holds, by message and command; track point writes repeat lat, lon, speed.
Field FieldKind(uint8_t message, char command, size_t i)
{
    if (message == REQUEST_MESSAGE) {
        switch (command) {
        case '<':
            return i == 1   ? Field::WaypointName
                   : i == 2 ? Field::Latitude
                   : i == 3 ? Field::Longitude
                            : Field::Keep;
        case '@':
            return i == 0 ? Field::TrackName : Field::Keep;
        case 'A':
            if (i < 2)
                return Field::Keep;
            return (i - 2) % 3 == 0 ? Field::Latitude : (i - 2) % 3 == 1 ? Field::Longitude : Field::Keep;
        default:
            return Field::Keep;
        }
    }
    switch (command) {
    case '6':
        return i == 0 ? Field::RouteName : Field::Keep;
    case '7':
        return i == 0 ? Field::TrackName : Field::Keep;
    case 'E':
        return i == 0   ? Field::WaypointName
               : i == 1 ? Field::Latitude
               : i == 2 ? Field::Longitude
                        : Field::Keep;
    case 'F':
        return i == 2 ? Field::Latitude : i == 3 ? Field::Longitude : Field::Keep;
    default:
        return Field::Keep;
    }
}

class Scrubber {
  public:
    Scrubber(const ScrubOffset& offset, ScrubResult& result) : m_offset(offset), m_result(result) {}

    // The frame's new bytes, or the same bytes when nothing in it is private. Empty with Problem() set
    // when a private field cannot be scrubbed.
    Bytes Frame(const uint8_t* f, size_t length)
    {
        m_problem.clear();
        const uint8_t message = f[4];
        const char command = static_cast<char>(f[5]);
        // Replies carry a status character before their fields; only a success carries items.
        const size_t fieldsAt = message == REQUEST_MESSAGE ? 6 : 7;
        if ((message != REQUEST_MESSAGE && message != REPLY_MESSAGE) || length < fieldsAt + 4 ||
            (message == REPLY_MESSAGE && f[6] != '0'))
            return Bytes(f, f + length);
        const size_t fieldsEnd = length - 4;
        std::string fields(f + fieldsAt, f + fieldsEnd);
        std::string out;
        size_t start = 0;
        bool changed = false;
        for (size_t i = 0; start <= fields.size(); ++i) {
            size_t comma = fields.find(',', start);
            if (comma == std::string::npos) {
                out += fields.substr(start); // a last field without its comma is left as it is
                break;
            }
            std::string value = fields.substr(start, comma - start);
            std::string replaced = Replace(FieldKind(message, command, i), value);
            if (!m_problem.empty())
                return Bytes();
            changed |= replaced != value;
            out += replaced + ",";
            start = comma + 1;
        }
        if (!changed)
            return Bytes(f, f + length);
        Bytes payload(f + 4, f + fieldsAt);
        payload.insert(payload.end(), out.begin(), out.end());
        if (payload.size() > 0xFFFF) {
            m_problem = "the frame's placeholders make it longer than a frame can be";
            return Bytes();
        }
        ++m_result.framesChanged;
        return Rebuild(f, length, payload);
    }

    const std::string& Problem() const { return m_problem; }

  private:
    std::string Replace(Field kind, const std::string& value)
    {
        switch (kind) {
        case Field::Keep:
            return value;
        case Field::WaypointName:
            return Placeholder(m_waypoints, "Waypoint", value);
        case Field::RouteName:
            return Placeholder(m_routes, "Route", value);
        case Field::TrackName:
            return Placeholder(m_tracks, "Track", value);
        case Field::Latitude:
        case Field::Longitude:
            return Move(kind == Field::Latitude, value);
        }
        return value;
    }

    // An empty name stays empty: the PC takes an empty name for an item that did not come.
    std::string Placeholder(std::map<std::string, int>& names, const char* kind, const std::string& name)
    {
        if (name.empty())
            return name;
        auto [it, added] = names.emplace(name, static_cast<int>(names.size()) + 1);
        (void)added;
        ++m_result.namesReplaced;
        return std::string(kind) + " " + std::to_string(it->second);
    }

    // Moved by the offset, written with as many decimals as before. An empty field holds no place and
    // stays; text that is not a plain number may still tell one (the handset reads "55.7x" as 55.7), so
    // it is a problem.
    std::string Move(bool latitude, const std::string& value)
    {
        if (value.empty())
            return value;
        const char* begin = value.c_str();
        char* end = nullptr;
        const double v = std::strtod(begin, &end);
        if (end == begin || *end != '\0') {
            m_problem = std::string("a ") + (latitude ? "latitude" : "longitude") + " field '" +
                        trace::EscapeBytes(reinterpret_cast<const uint8_t*>(value.data()),
                                           std::min<size_t>(value.size(), 24)) +
                        "' that is not a number cannot be moved";
            return value;
        }
        // Beyond a full turn it is no place; left as it is, it also keeps the text short.
        if (!(std::abs(v) <= 360))
            return value;
        double moved = v + (latitude ? m_offset.latitude : m_offset.longitude);
        if (latitude) {
            // Past a pole the latitude folds back, so it stays a valid one.
            if (moved > 90)
                moved = 180 - moved;
            if (moved < -90)
                moved = -180 - moved;
        } else {
            if (moved > 180)
                moved -= 360;
            if (moved < -180)
                moved += 360;
        }
        const size_t dot = value.find('.');
        const int decimals = dot == std::string::npos ? 0 : static_cast<int>(value.size() - dot - 1);
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, 12), moved);
        ++m_result.coordinatesMoved;
        return text;
    }

    // A new frame around the payload whose checksum is right, masked or wrong as the old one was.
    static Bytes Rebuild(const uint8_t* f, size_t length, const Bytes& payload)
    {
        unsigned oldSum = 0;
        for (size_t i = 4; i < length - 4; ++i)
            oldSum += f[i];
        oldSum &= 0xFFFF;
        unsigned newSum = 0;
        for (uint8_t b : payload)
            newSum += b;
        newSum &= 0xFFFF;
        const unsigned stored = unsigned(f[length - 4]) << 8 | f[length - 3];
        unsigned checksum;
        if (stored == oldSum) {
            checksum = newSum;
        } else if (stored == (oldSum & 0x7FFF)) {
            checksum = newSum & 0x7FFF;
        } else {
            checksum = newSum ^ (stored ^ oldSum);
            if (checksum == newSum || checksum == (newSum & 0x7FFF))
                checksum = newSum ^ 1;
        }
        Bytes frame = {0xA0, 0xA2, static_cast<uint8_t>(payload.size() >> 8),
                       static_cast<uint8_t>(payload.size() & 0xFF)};
        frame.insert(frame.end(), payload.begin(), payload.end());
        frame.push_back(static_cast<uint8_t>(checksum >> 8));
        frame.push_back(static_cast<uint8_t>(checksum & 0xFF));
        frame.push_back(0xB0);
        frame.push_back(0xB3);
        return frame;
    }

    ScrubOffset m_offset;
    ScrubResult& m_result;
    std::string m_problem;
    std::map<std::string, int> m_waypoints, m_routes, m_tracks;
};

// A whole frame of that direction at data[0] (checked by length and end bytes, not by checksum, so a
// spoiled frame is scrubbed too): its length, else 0.
size_t FrameAt(const uint8_t* data, size_t count, uint8_t message)
{
    if (count < 10 || data[0] != 0xA0 || data[1] != 0xA2 || data[4] != message)
        return 0;
    const size_t length = (size_t(data[2]) << 8 | data[3]) + 8;
    if (length > count || data[length - 2] != 0xB0 || data[length - 1] != 0xB3)
        return 0;
    return length;
}

// The changed frames of one direction, found by taking its chunks as one byte stream so that a frame
// read in pieces is still found. The new bytes of all changes share one buffer.
struct DirectionChanges {
    struct Change {
        size_t start, end;     // in the direction's stream
        size_t newAt, newSize; // in bytes
    };
    std::vector<Change> changes; // by start, ascending
    Bytes bytes;
};

// The trace line that holds byte pos of the direction's stream.
int LineAt(const std::vector<Chunk>& chunks, Direction direction, size_t pos)
{
    size_t end = 0;
    for (const Chunk& c : chunks) {
        if (c.direction != direction)
            continue;
        end += c.bytes.size();
        if (pos < end)
            return c.line;
    }
    return chunks.empty() ? 0 : chunks.back().line;
}

bool FindChanges(const std::vector<Chunk>& chunks, Direction direction, Scrubber& scrubber,
                 DirectionChanges& out, std::string& error)
{
    size_t total = 0;
    for (const Chunk& c : chunks)
        if (c.direction == direction)
            total += c.bytes.size();
    Bytes stream;
    stream.reserve(total);
    for (const Chunk& c : chunks)
        if (c.direction == direction)
            stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
    const uint8_t message = direction == Direction::ToHandset ? REQUEST_MESSAGE : REPLY_MESSAGE;
    for (size_t pos = 0; pos < stream.size();) {
        const size_t length = FrameAt(stream.data() + pos, stream.size() - pos, message);
        if (length == 0) {
            ++pos;
            continue;
        }
        Bytes scrubbed = scrubber.Frame(stream.data() + pos, length);
        if (!scrubber.Problem().empty()) {
            error = "line " + std::to_string(LineAt(chunks, direction, pos)) + ": " + scrubber.Problem();
            return false;
        }
        if (scrubbed.size() != length ||
            !std::equal(scrubbed.begin(), scrubbed.end(), stream.begin() + static_cast<long>(pos))) {
            out.changes.push_back({pos, pos + length, out.bytes.size(), scrubbed.size()});
            out.bytes.insert(out.bytes.end(), scrubbed.begin(), scrubbed.end());
        }
        pos += length;
    }
    return true;
}

// Gives each chunk of one direction its new bytes, chunk after chunk in file order.
class DirectionRewriter {
  public:
    explicit DirectionRewriter(const DirectionChanges& changes) : m_c(changes) {}

    // A changed frame goes whole where it started; the rest of its old bytes are left out.
    void Rewrite(const Chunk& chunk, Bytes& out)
    {
        out.clear();
        for (uint8_t b : chunk.bytes) {
            if (m_next < m_c.changes.size() && m_c.changes[m_next].start == m_offset) {
                const auto& change = m_c.changes[m_next++];
                const auto at = m_c.bytes.begin() + static_cast<long>(change.newAt);
                out.insert(out.end(), at, at + static_cast<long>(change.newSize));
                m_skipUntil = change.end;
            } else if (m_offset >= m_skipUntil) {
                out.push_back(b);
            }
            ++m_offset;
        }
    }

  private:
    const DirectionChanges& m_c;
    size_t m_next = 0, m_offset = 0, m_skipUntil = 0;
};

} // namespace

ScrubOffset RandomScrubOffset()
{
    std::random_device device;
    std::mt19937 random(device());
    std::uniform_real_distribution<double> latitude(0.5, 2.0), longitude(0.5, 3.0);
    std::bernoulli_distribution negative(0.5);
    return {latitude(random) * (negative(random) ? -1 : 1), longitude(random) * (negative(random) ? -1 : 1)};
}

bool ScrubTrace(const trace::Trace& in, const ScrubOffset& offset, ScrubResult& result, const ScrubSink& sink,
                std::string& error)
{
    result = ScrubResult();
    Scrubber scrubber(offset, result);
    DirectionChanges toHandset, fromHandset;
    if (!FindChanges(in.chunks, Direction::ToHandset, scrubber, toHandset, error) ||
        !FindChanges(in.chunks, Direction::FromHandset, scrubber, fromHandset, error))
        return false;
    DirectionRewriter rewriteTo(toHandset), rewriteFrom(fromHandset);

    // Comments and chunks back in their order, the note after the header; written out in pieces of
    // about this size so the text is never whole in memory.
    constexpr size_t kPiece = 1 << 16;
    std::string out;
    auto flush = [&](bool always) {
        if (out.size() < kPiece && !always)
            return true;
        const bool ok = out.empty() || sink(out);
        out.clear();
        return ok;
    };
    size_t comment = 0;
    bool noted = false;
    auto note = [&] {
        if (!noted)
            out += "# scrubbed: coordinates moved by a secret offset, names replaced by placeholders\n";
        noted = true;
    };
    auto addComment = [&](const trace::Comment& c) {
        out += '#';
        out.append(c.text);
        out += '\n';
    };
    Bytes bytes;
    for (const Chunk& c : in.chunks) {
        while (comment < in.comments.size() && in.comments[comment].line < c.line) {
            addComment(in.comments[comment++]);
            if (!flush(false))
                return false;
        }
        note();
        (c.direction == Direction::ToHandset ? rewriteTo : rewriteFrom).Rewrite(c, bytes);
        if (!bytes.empty())
            out += trace::FormatChunk(c.direction, c.timeMs, bytes.data(), bytes.size());
        if (!flush(false))
            return false;
    }
    while (comment < in.comments.size()) {
        addComment(in.comments[comment++]);
        if (!flush(false))
            return false;
    }
    note();
    return flush(true);
}

bool ScrubTrace(const trace::Trace& in, const ScrubOffset& offset, ScrubResult& result, std::string& text,
                std::string& error)
{
    text.clear();
    return ScrubTrace(
        in, offset, result,
        [&](std::string_view piece) {
            text.append(piece);
            return true;
        },
        error);
}
