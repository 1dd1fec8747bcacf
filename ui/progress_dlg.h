// The modal progress dialog of the long handset procedures: it starts one worker thread, shows the
// stage the worker reports, offers "Отмена" and closes itself when the worker is done. The worker
// never touches a widget: what it reports reaches the dialog by queued signals.
#pragma once

#include "link/group_upload.h"
#include "link/progress_report.h"
#include "link/serial_link.h"
#include "link/synchronise.h"
#include "store/records.h"

#include <QDialog>
#include <QObject>
#include <QString>

#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;

// A ProgressReport whose hooks, called on the worker thread, emit signals that the dialog receives
// queued on its own thread.
class ProgressForwarder : public QObject, public ProgressReport {
    Q_OBJECT
  public:
    void SetStage(const std::string& text) override { emit StageChanged(QString::fromStdString(text)); }
    void ShowBar(bool shown) override { emit BarShown(shown); }
    void SetRange(int maximum) override { emit RangeChanged(maximum); }
    void SetPosition(int position) override { emit PositionChanged(position); }
    void SetDetail(const std::string& text) override { emit DetailChanged(QString::fromStdString(text)); }

  signals:
    void StageChanged(const QString& text);
    void BarShown(bool shown);
    void RangeChanged(int maximum);
    void PositionChanged(int position);
    void DetailChanged(const QString& text);
    void WorkDone();
};

class CProgressDlg : public QDialog {
    Q_OBJECT
  public:
    CProgressDlg(const QString& title, bool canCancel, QWidget* parent = nullptr);
    ~CProgressDlg() override;

    bool CancelRequested() const { return m_progress.CancelRequested(); }
    // What Work returned; ERR_ABORTED when the worker never ran. Call once exec() has returned: it waits
    // for the worker thread to end first.
    int Result();
    QLabel* StatusText() const { return m_pStatus; }
    QPushButton* CancelButton() const { return m_pCancel; }
    QProgressBar* ProgressBar() const { return m_pProgress; }
    // The figures under the bar: items and bytes of the total, and the time left.
    QLabel* DetailText() const { return m_pDetail; }

  public slots:
    // "Отмена", Esc and the close box ask the worker to stop; the dialog stays until it has. The first
    // request disables the button and shows "Отмена..." in place of the stage.
    void reject() override;

  protected:
    // The job of the worker thread; its return value becomes Result().
    virtual int Work(ProgressReport& progress) = 0;
    void showEvent(QShowEvent* event) override;

  private:
    QString m_strTitle;
    bool m_bCanCancel;
    QLabel* m_pStatus = nullptr;
    QPushButton* m_pCancel = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QLabel* m_pDetail = nullptr;
    ProgressForwarder m_progress;
    std::thread m_hThread;
    int m_nResult;
};

// Synchronisation over link: Work is Synchronise; Result() is its result, Failure() why it failed.
class CSyncDlg : public CProgressDlg {
    Q_OBJECT
  public:
    CSyncDlg(const QString& title, bool canCancel, SerialLink& link, QWidget* parent = nullptr)
        : CProgressDlg(title, canCancel, parent), m_link(link)
    {
    }
    // Read after Result(), which joins the worker that wrote it.
    const SyncFailure& Failure() const { return m_failure; }

  protected:
    int Work(ProgressReport& progress) override;

  private:
    SerialLink& m_link;
    SyncFailure m_failure;
};

// Upload of a PC track over link: Work is UploadTrack; Result() is its result.
class CTrackUploadDlg : public CProgressDlg {
    Q_OBJECT
  public:
    CTrackUploadDlg(const QString& title, bool canCancel, SerialLink& link, const Track* track,
                    QWidget* parent = nullptr)
        : CProgressDlg(title, canCancel, parent), m_link(link), m_pTrack(track)
    {
    }

    // After Result(): how many points the handset took before it refused more (link/track_upload.h), or -1.
    int PointsTaken() const { return m_nPointsTaken; }

  protected:
    int Work(ProgressReport& progress) override;

  private:
    SerialLink& m_link;
    const Track* m_pTrack;
    int m_nPointsTaken = -1;
};

// Upload of every PC waypoint (kind ITEM_WAYPOINT) or every PC track (ITEM_TRACK) with the given keys over
// link: Work is UploadWaypointGroup / UploadTrackGroup; Result() is 0 when the handset took them all.
class CGroupUploadDlg : public CProgressDlg {
    Q_OBJECT
  public:
    CGroupUploadDlg(const QString& title, SerialLink& link, ItemKind kind, std::vector<uint32_t> keys,
                    QWidget* parent = nullptr)
        : CProgressDlg(title, true, parent), m_link(link), m_kind(kind), m_keys(std::move(keys))
    {
    }
    // Read after Result(), which joins the worker that wrote it.
    const GroupUploadResult& Outcome() const { return m_outcome; }

  protected:
    int Work(ProgressReport& progress) override;

  private:
    SerialLink& m_link;
    ItemKind m_kind;
    std::vector<uint32_t> m_keys;
    GroupUploadResult m_outcome;
};
