// The window's height look-ups run here, on one worker thread, so that a slow heights folder never
// holds up the window: a dialog or the profile shows at once and fills its heights in when they come.
// One thread for all of them keeps the look-ups one at a time, whatever the tiles themselves allow.
//
// A job is given the tiles it reads (a shared reference, so that choosing another folder meanwhile
// frees nothing under it). Its work runs on the worker and must touch no widget; what it returns is
// handed to done on the GUI thread through a queued call. When the object that asked is gone by then
// (a dialog closed), done is not called, and a job whose object is gone or that was cancelled answers
// every further look-up with "unknown" at once, so it ends soon.
#pragma once

#include "app/track_stats.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

class ElevationTiles;

// Set to call a job off: its look-ups answer NaN from then on and its result is dropped.
using HeightJobCancel = std::shared_ptr<std::atomic<bool>>;

// The type-free form of RunHeightJob: work returns what is to run on the GUI thread.
HeightJobCancel PostHeightJob(QObject* context, std::shared_ptr<ElevationTiles> tiles,
                              std::function<std::function<void()>(const HeightLookup&)> work);

// Runs work(heights) on the worker, then done(result) on the GUI thread while context lives.
template <typename Work, typename Done>
HeightJobCancel RunHeightJob(QObject* context, std::shared_ptr<ElevationTiles> tiles, Work work, Done done)
{
    using Result = std::invoke_result_t<const Work&, const HeightLookup&>;
    return PostHeightJob(context, std::move(tiles),
                         [work = std::move(work), done = std::move(done)](const HeightLookup& heights) {
                             auto result = std::make_shared<Result>(work(heights));
                             return std::function<void()>([done, result] { done(std::move(*result)); });
                         });
}

// Jobs posted and not yet delivered (or dropped): for tests that wait for a fill.
int PendingHeightJobs();
