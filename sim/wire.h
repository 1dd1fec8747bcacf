// Framing on the handset's side: request frames in, reply frames out. Kept apart from the PC's codec on
// purpose, so that the two sides are checked against each other rather than against themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

constexpr uint8_t REQUEST_MESSAGE = 0xB6;
constexpr uint8_t REPLY_MESSAGE = 0xB5;
// Requests are built in 256-byte buffers, so anything longer is not a request.
constexpr size_t MAX_REQUEST_PAYLOAD = 248;
// The PC keeps a reply in a 256-byte buffer and appends two commas: 254 bytes of frame at most.
constexpr size_t MAX_REPLY_FRAME = 254;
constexpr size_t MAX_REPLY_FIELDS = MAX_REPLY_FRAME - 8 - 3;

struct Request {
    char command = 0;
    std::string fields; // the bytes after the command character
};

// A reply frame: 0xB5, the command character, the status character, then the field text.
std::vector<uint8_t> EncodeReply(char command, char status, const std::string& fields, bool maskBit15);

// Cuts request frames out of the received byte stream. Garbage, frames with a bad length, trailer or
// checksum, and frames that are not requests (the PC's filler frame) are dropped.
class RequestReader {
  public:
    void Feed(const uint8_t* data, size_t count);
    std::optional<Request> Next();
    // Frames dropped for a bad length, trailer or checksum since the start.
    int BadFrames() const { return m_badFrames; }

  private:
    enum class Candidate { Incomplete, Bad, Good };
    Candidate Examine(size_t start, size_t& length) const;

    std::vector<uint8_t> m_held;
    int m_badFrames = 0;
};

} // namespace sim
