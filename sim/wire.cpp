/*
 * Builds the handset's reply frames and cuts request frames out of received bytes. A frame is A0
 * A2, a two-byte big-endian payload length, the payload, a two-byte big-endian sum of the payload
 * bytes, then B0 B3. Feed only appends to a hold buffer; Next does all the parsing, returns at
 * most one request per call and erases what it used, so a caller drains Next after each Feed until
 * it returns nothing.
 */
#include "sim/wire.h"

namespace sim {

namespace {

unsigned PayloadSum(const uint8_t* payload, size_t count)
{
    unsigned sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += payload[i];
    return sum;
}

} // namespace

std::vector<uint8_t> EncodeReply(char command, char status, const std::string& fields, bool maskBit15)
{
    std::vector<uint8_t> frame;
    // The length covers the message byte, command, status and fields. Example: command 'A', status
    // '0', no fields gives A0 A2 00 03 B5 41 30 01 26 B0 B3, the sum being 0xB5+0x41+0x30 = 0x126.
    const size_t length = 3 + fields.size();
    frame.reserve(length + 8);
    frame.push_back(0xA0);
    frame.push_back(0xA2);
    frame.push_back(static_cast<uint8_t>(length >> 8));
    frame.push_back(static_cast<uint8_t>(length & 0xFF));
    frame.push_back(REPLY_MESSAGE);
    frame.push_back(static_cast<uint8_t>(command));
    frame.push_back(static_cast<uint8_t>(status));
    frame.insert(frame.end(), fields.begin(), fields.end());
    unsigned sum = PayloadSum(frame.data() + 4, length) & (maskBit15 ? 0x7FFF : 0xFFFF);
    frame.push_back(static_cast<uint8_t>(sum >> 8));
    frame.push_back(static_cast<uint8_t>(sum & 0xFF));
    frame.push_back(0xB0);
    frame.push_back(0xB3);
    return frame;
}

void RequestReader::Feed(const uint8_t* data, size_t count)
{
    m_held.insert(m_held.end(), data, data + count);
}

RequestReader::Candidate RequestReader::Examine(size_t start, size_t& length) const
{
    // The caller has already seen A0 at start; length is written as soon as the header is read,
    // even when the result is then Incomplete.
    const size_t avail = m_held.size() - start;
    if (avail < 2)
        return Candidate::Incomplete;
    if (m_held[start + 1] != 0xA2)
        return Candidate::Bad;
    if (avail < 4)
        return Candidate::Incomplete;
    const size_t payload = (size_t(m_held[start + 2]) << 8) | m_held[start + 3];
    // The payload must hold at least the message byte and the command character.
    if (payload < 2 || payload > MAX_REQUEST_PAYLOAD)
        return Candidate::Bad;
    length = payload + 8;
    if (avail < length)
        return Candidate::Incomplete;
    const uint8_t* f = m_held.data() + start;
    if (f[length - 2] != 0xB0 || f[length - 1] != 0xB3)
        return Candidate::Bad;
    // The PC masks bit 15; a sender that does not is accepted too.
    const unsigned sum = PayloadSum(f + 4, payload);
    const unsigned got = (unsigned(f[length - 4]) << 8) | f[length - 3];
    if (got != (sum & 0x7FFF) && got != (sum & 0xFFFF))
        return Candidate::Bad;
    return Candidate::Good;
}

std::optional<Request> RequestReader::Next()
{
    size_t i = 0;
    std::optional<Request> found;
    while (i < m_held.size()) {
        if (m_held[i] != 0xA0) {
            ++i;
            continue;
        }
        size_t length = 0;
        Candidate c = Examine(i, length);
        if (c == Candidate::Bad) {
            // Only an A0 A2 start counts as a broken frame; a lone A0 is just noise.
            if (i + 1 < m_held.size() && m_held[i + 1] == 0xA2)
                ++m_badFrames;
            ++i;
            continue;
        }
        if (c == Candidate::Incomplete) {
            // A false start in garbage must not hold back a complete frame that follows it.
            size_t later = i + 1, laterLength = 0;
            while (later < m_held.size() &&
                   (m_held[later] != 0xA0 || Examine(later, laterLength) != Candidate::Good))
                ++later;
            // No complete frame follows, so the bytes from i on stay held for the next Feed.
            if (later >= m_held.size())
                break;
            ++m_badFrames;
            i = later;
            continue;
        }
        const uint8_t* f = m_held.data() + i;
        const size_t payload = length - 8;
        // Good frames of any other message type are passed over whole.
        if (f[4] == REQUEST_MESSAGE)
            found = Request{static_cast<char>(f[5]),
                            std::string(reinterpret_cast<const char*>(f + 6), payload - 2)};
        i += length;
        if (found)
            break;
    }
    // Everything before i is used up; when only garbage was held, the buffer empties.
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<long>(i));
    return found;
}

} // namespace sim
