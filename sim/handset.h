// The simulated handset's memory and its answers to the fourteen commands.
#pragma once

#include "sim/wire.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// Status characters of refused requests.
constexpr char STATUS_OK = '0';
constexpr char STATUS_BAD_REQUEST = '1';  // unknown command, missing or malformed fields
constexpr char STATUS_NO_ITEM = '2';      // the numbered item does not exist
constexpr char STATUS_FULL = '3';         // no room for another item or point
constexpr char STATUS_OUT_OF_ORDER = '4'; // track points that would leave a gap

struct SimWaypoint {
    std::string name; // Windows-1251 bytes, as on the wire
    double latitude = 0, longitude = 0, altitude = 0;
    int32_t symbol = 0;
    uint32_t time = 0;
};

struct SimRoute {
    std::string name;
    int32_t index = 0;
    std::vector<int32_t> points; // 1-based waypoint numbers
};

struct SimTrackPoint {
    double latitude = 0, longitude = 0, speed = 0;
    uint32_t time = 0;
};

struct SimTrack {
    std::string name;
    uint32_t startTime = 0, endTime = 0;
    double distance = 0, maxSpeed = 0;
    int32_t index = 0;
    std::vector<SimTrackPoint> points;
};

struct HandsetMemory {
    int32_t versionNumber = 100;
    std::string versionText = "molvar handset simulator";
    std::vector<SimWaypoint> waypoints;
    std::vector<SimRoute> routes;
    std::vector<SimTrack> tracks;
    // Room for more items; held + free is the handset's capacity.
    int32_t waypointFree = 500, routeFree = 20, trackFree = 20;
    // Room for more track points across all tracks, for a handset whose tracks share one memory; -1: no
    // such limit (each track still holds at most 2000). No command reports it: the PC learns it only
    // when a point write is refused.
    int32_t trackPointFree = -1;
};

// Reads the state file's JSON. Missing keys take the defaults above, except that a missing free count
// becomes its default capacity minus the items held (never below 0). On failure returns false and says
// what and where in `error`.
bool LoadMemory(const nlohmann::json& state, HandsetMemory& memory, std::string& error);
nlohmann::json DumpMemory(const HandsetMemory& memory);

struct ReplyFrame {
    char command = 0;
    char status = STATUS_OK;
    std::string fields;
    int32_t item = 0; // bulk frames: the waypoint number, or the point number
};

struct Response {
    std::vector<ReplyFrame> frames; // a bulk stream may hold none
    bool bulk = false;
};

struct HandlingOptions {
    int acceptPoints = 0;  // > 0: at most this many points per track point write
    int keepWaypoints = 0; // deleting every waypoint keeps this many (protected ones)
};

// Carries out one request and builds its reply (or, for 'E' and 'F', its stream).
Response Handle(HandsetMemory& memory, const Request& request, const HandlingOptions& options);

// A refusal of `command` with `status`, for fault injection.
Response Refusal(char command, char status);

} // namespace sim
