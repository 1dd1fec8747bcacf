// Takes the places and names out of a wire trace so it can be shared: every latitude and longitude in a
// frame moves by one offset (tracks keep their shape), every waypoint, route and track name becomes a
// placeholder ("Waypoint 1", the same name always the same placeholder), and each changed frame gets a
// checksum again (a checksum that was wrong stays wrong, a masked one stays masked).
#pragma once

#include "link/trace_file.h"

#include <string>

struct ScrubOffset {
    double latitude = 0;
    double longitude = 0;
};

// An offset chosen at random, at least half a degree each way, so it cannot be guessed from the code.
ScrubOffset RandomScrubOffset();

struct ScrubResult {
    int framesChanged = 0;
    int namesReplaced = 0;
    int coordinatesMoved = 0;
};

// The scrubbed trace as text. Comments stay where they were; a changed frame that was split over
// several lines goes whole on the line where it started.
std::string ScrubTrace(const trace::Trace& in, const ScrubOffset& offset, ScrubResult& result);
