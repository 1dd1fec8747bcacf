#include "ui/progress_dlg.h"

#include "link/link_errors.h"
#include "link/synchronise.h"
#include "link/track_upload.h"
#include "res/strings.h"
#include "ui/dialog_units.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

CProgressDlg::CProgressDlg(const QString& title, bool canCancel, QWidget* parent)
    : QDialog(parent), m_strTitle(title), m_bCanCancel(canCancel), m_nResult(ERR_ABORTED)
{
    setWindowTitle(m_strTitle);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    const DialogUnits du(this);
    setFixedSize(du.X(310), du.Y(85));

    m_pStatus = new QLabel(this);
    m_pStatus->setGeometry(du.Rect(17, 10, 275, 14));
    m_pProgress = new QProgressBar(this);
    m_pProgress->setGeometry(du.Rect(17, 32, 276, 16));
    m_pProgress->setRange(0, 100);
    m_pProgress->setValue(0);
    m_pProgress->setTextVisible(false);
    // The figures go in the gap between the bar and the button, in the dialog's own font.
    m_pDetail = new QLabel(this);
    m_pDetail->setGeometry(du.Rect(17, 49, 276, 10));
    m_pCancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_pCancel->setGeometry(du.Rect(130, 61, 50, 14));
    m_pCancel->setVisible(m_bCanCancel);
    connect(m_pCancel, &QPushButton::clicked, this, &CProgressDlg::reject);

    // Stage texts still queued when "Отмена" was taken would hide that the click was heard.
    connect(
        &m_progress, &ProgressForwarder::StageChanged, this,
        [this](const QString& text) {
            if (!m_progress.CancelRequested())
                m_pStatus->setText(text);
        },
        Qt::QueuedConnection);
    connect(&m_progress, &ProgressForwarder::BarShown, m_pProgress, &QWidget::setVisible,
            Qt::QueuedConnection);
    connect(
        &m_progress, &ProgressForwarder::RangeChanged, this,
        [this](int maximum) { m_pProgress->setRange(0, std::max(maximum, 0)); }, Qt::QueuedConnection);
    connect(&m_progress, &ProgressForwarder::PositionChanged, m_pProgress, &QProgressBar::setValue,
            Qt::QueuedConnection);
    connect(&m_progress, &ProgressForwarder::DetailChanged, m_pDetail, &QLabel::setText,
            Qt::QueuedConnection);
    connect(&m_progress, &ProgressForwarder::WorkDone, this, &QDialog::accept, Qt::QueuedConnection);
}

CProgressDlg::~CProgressDlg()
{
    if (m_hThread.joinable()) {
        // Only reached early if the dialog goes away before its worker is done.
        m_progress.RequestCancel();
        m_hThread.join();
    }
}

void CProgressDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_hThread.joinable()) {
        m_hThread = std::thread([this] {
            // Written here on the worker, read by Result() only after it has joined this thread.
            m_nResult = Work(m_progress);
            emit m_progress.WorkDone();
        });
    }
}

int CProgressDlg::Result()
{
    // exec() returns on WorkDone, which the worker emits as its last act; joining it here makes sure it
    // has finished and that what it wrote to m_nResult is seen on this thread.
    if (m_hThread.joinable())
        m_hThread.join();
    return m_nResult;
}

void CProgressDlg::reject()
{
    if (!m_bCanCancel || m_progress.CancelRequested())
        return;
    m_progress.RequestCancel();
    // The worker may need a moment to wind down; the click shows at once that it was taken.
    m_pCancel->setEnabled(false);
    m_pStatus->setText(QString::fromUtf8(LoadResString(IDS_CANCELLING)));
}

int CSyncDlg::Work(ProgressReport& progress)
{
    return Synchronise(m_link, progress, &m_failure);
}

int CTrackUploadDlg::Work(ProgressReport& progress)
{
    return UploadTrack(m_link, m_pTrack, progress, &m_nPointsTaken);
}

int CGroupUploadDlg::Work(ProgressReport& progress)
{
    m_outcome = m_kind == ITEM_WAYPOINT ? UploadWaypointGroup(m_link, m_keys, progress)
                                        : UploadTrackGroup(m_link, m_keys, progress);
    return m_outcome.failed.empty() && !m_outcome.cancelled ? 0 : ERR_ABORTED;
}
