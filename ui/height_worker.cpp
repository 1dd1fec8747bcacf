/*
 * Runs height look-up jobs one at a time on a single worker thread, which starts on the first
 * post, and hands each result back to the GUI thread. PostHeightJob wraps the caller's tiles and
 * work with a new cancel flag, counts the job as pending and queues it. The loop pops jobs and Run
 * lets the work read heights through a look-up that answers NaN once the job is cancelled or the
 * worker stops. Run then posts a queued call that counts the job off and delivers its result only
 * if the asking object still lives and the job was not cancelled.
 */
#include "ui/height_worker.h"

#include "app/elevation_tiles.h"

#include <QCoreApplication>
#include <QPointer>

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct HeightJob {
    std::shared_ptr<ElevationTiles> tiles;
    std::function<std::function<void()>(const HeightLookup&)> work;
    HeightJobCancel cancel;
    // Read on the GUI thread only.
    QPointer<QObject> context;
};

// Touched on the GUI thread only.
int g_nPending = 0;

class HeightWorker {
  public:
    ~HeightWorker() { Stop(); }

    void Post(std::shared_ptr<HeightJob> job)
    {
        std::lock_guard lock(m_mutex);
        // The thread starts on the first post, and again after Stop has joined it; m_stopping is
        // cleared first, or the new loop would return at once.
        if (!m_thread.joinable()) {
            m_stopping = false;
            m_thread = std::thread([this] { Loop(); });
            // Joined while the application still exists, so that no result is posted to one that is gone.
            qAddPostRoutine([] { Instance().Stop(); });
        }
        m_queue.push_back(std::move(job));
        m_wake.notify_one();
    }

    void Stop()
    {
        std::deque<std::shared_ptr<HeightJob>> dropped;
        {
            std::lock_guard lock(m_mutex);
            if (!m_thread.joinable())
                return;
            m_stopping = true;
            // Queued jobs are taken out under the lock, so the woken loop sees m_stopping and
            // returns without running them; a job already running finishes first.
            dropped.swap(m_queue);
            m_wake.notify_one();
        }
        m_thread.join();
        m_thread = std::thread();
        // Dropped jobs never reach the GUI call that counts them off, so they leave the count
        // here.
        g_nPending -= static_cast<int>(dropped.size());
    }

    static HeightWorker& Instance()
    {
        static HeightWorker worker;
        return worker;
    }

  private:
    void Loop()
    {
        for (;;) {
            std::shared_ptr<HeightJob> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                if (m_stopping)
                    return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            Run(std::move(job));
        }
    }

    void Run(std::shared_ptr<HeightJob> job)
    {
        const HeightJobCancel cancel = job->cancel;
        HeightLookup heights;
        if (ElevationTiles* tiles = job->tiles.get())
            heights = [this, tiles, cancel](double latitude, double longitude) {
                if (cancel->load(std::memory_order_relaxed) || m_stopping.load(std::memory_order_relaxed))
                    return double(NAN);
                return tiles->Height(latitude, longitude);
            };
        std::function<void()> deliver;
        if (!cancel->load())
            deliver = job->work(heights);
        // The tiles and the work go here; the job itself goes to the GUI thread and ends there.
        job->tiles.reset();
        job->work = nullptr;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [job = std::move(job), deliver = std::move(deliver)] {
                --g_nPending;
                // Checked again here, because the asking object may be destroyed or the job
                // cancelled while this call waited in the queue.
                if (deliver && job->context && !job->cancel->load())
                    deliver();
            },
            Qt::QueuedConnection);
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<HeightJob>> m_queue;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

} // namespace

HeightJobCancel PostHeightJob(QObject* context, std::shared_ptr<ElevationTiles> tiles,
                              std::function<std::function<void()>(const HeightLookup&)> work)
{
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto job = std::make_shared<HeightJob>();
    job->tiles = std::move(tiles);
    job->work = std::move(work);
    job->cancel = cancel;
    job->context = context;
    // A dialog closed while its heights are read: the rest of its look-ups are not worth waiting for.
    QObject::connect(context, &QObject::destroyed, [cancel] { cancel->store(true); });
    ++g_nPending;
    HeightWorker::Instance().Post(std::move(job));
    return cancel;
}

int PendingHeightJobs()
{
    return g_nPending;
}
