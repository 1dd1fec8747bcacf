// How a long handset procedure (synchronisation, track upload) reports to whoever shows it,
// and how it learns that the user asked to cancel. The GUI's progress dialog and the
// command-line tool each implement the hooks; the procedure runs on a worker thread.
#pragma once

#include <atomic>
#include <string>

class ProgressReport {
  public:
    ProgressReport() = default;
    virtual ~ProgressReport() = default;
    ProgressReport(const ProgressReport&) = delete;
    ProgressReport& operator=(const ProgressReport&) = delete;

    // Called on the worker thread; implementations hand the values to their own thread.
    virtual void SetStage(const std::string& /*text*/) {}
    virtual void ShowBar(bool /*shown*/) {}
    virtual void SetRange(int /*maximum*/) {}
    virtual void SetPosition(int /*position*/) {}
    // A line of figures under the bar: items and bytes of the total, and the time left.
    virtual void SetDetail(const std::string& /*text*/) {}

    // Safe from any thread.
    void RequestCancel() { m_pCancel->store(true); }
    bool CancelRequested() const { return m_pCancel->load(); }
    // The flag itself, for the link layer's read abort (it knows nothing of this class).
    const std::atomic<bool>& CancelFlag() const { return *m_pCancel; }

  protected:
    // The report of one part of a longer job: a cancel of the whole is a cancel of the part.
    explicit ProgressReport(ProgressReport& whole) : m_pCancel(whole.m_pCancel) {}

  private:
    std::atomic<bool> m_bCancel{false};
    std::atomic<bool>* m_pCancel = &m_bCancel;
};
