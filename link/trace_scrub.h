// Takes the places and names out of a wire trace so it can be shared: every latitude and longitude in a
// frame moves by one offset (tracks keep their shape), every waypoint, route and track name becomes a
// placeholder ("Waypoint 1", the same name always the same placeholder), and each changed frame gets a
// checksum again (a checksum that was wrong stays wrong, a masked one stays masked).
#pragma once

#include "link/trace_file.h"

#include <functional>
#include <string>
#include <string_view>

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

// Receives the scrubbed text piece by piece; false stops the scrub (the write failed).
using ScrubSink = std::function<bool(std::string_view)>;

// Writes the scrubbed trace as text to sink. Comments stay where they were; a changed frame that was
// split over several lines goes whole on the line where it started. False with "line N: ..." in error
// when something private could not be scrubbed (a coordinate that is not a number, a frame that its
// placeholders would make too long): nothing is fit to share then.
bool ScrubTrace(const trace::Trace& in, const ScrubOffset& offset, ScrubResult& result, const ScrubSink& sink,
                std::string& error);
// The same into one string.
bool ScrubTrace(const trace::Trace& in, const ScrubOffset& offset, ScrubResult& result, std::string& text,
                std::string& error);
