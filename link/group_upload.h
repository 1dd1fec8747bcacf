// Upload of every PC waypoint or every PC track of the list the user chose, one after the other, as one
// job: one progress, one result.
#pragma once

#include "link/progress_report.h"
#include "link/serial_link.h"

#include <cstdint>
#include <vector>

struct GroupUploadResult {
    int sent = 0;                 // items the handset took (each has its copy in the mirror)
    std::vector<uint32_t> failed; // keys of the items it did not take, in the order tried
    bool cancelled = false;       // stopped on a cancel: the items after the one in progress were not sent
};

// Worker-thread jobs over the PC records with the given keys (keys that find none count as failed).
// Waypoints go one exchange each (UploadWaypoint), the bar counting waypoints; a cancel is taken between
// two of them, never during a write, so that nothing the handset took is missing from the mirror.
GroupUploadResult UploadWaypointGroup(SerialLink& link, const std::vector<uint32_t>& keys,
                                      ProgressReport& progress);
// Tracks go as UploadTrack sends one, the bar counting the points of them all; a cancel ends the track in
// progress as there (it is deleted again) and sends no other.
GroupUploadResult UploadTrackGroup(SerialLink& link, const std::vector<uint32_t>& keys,
                                   ProgressReport& progress);
