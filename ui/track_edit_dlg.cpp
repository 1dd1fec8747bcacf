/*
 * Builds the frame that the track edit dialogs share. Subclasses add their fields through
 * SetFields and supply Check. accept runs Check, shows its complaint or hides the line, and closes
 * only when Check returns an empty string.
 */
#include "ui/track_edit_dlg.h"

#include "res/strings.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QString CTrackEditDlg::Text(int id)
{
    return QString::fromUtf8(LoadResString(id));
}

CTrackEditDlg::CTrackEditDlg(int captionId, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(Text(captionId));
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b00000"));
    m_error->hide();

    auto* buttons = new QDialogButtonBox(this);
    m_okButton = buttons->addButton(Text(IDS_BUTTON_OK), QDialogButtonBox::AcceptRole);
    m_okButton->setDefault(true);
    buttons->addButton(Text(IDS_BUTTON_CANCEL), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CTrackEditDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CTrackEditDlg::reject);

    m_layout = new QVBoxLayout(this);
    m_layout->addWidget(m_error);
    m_layout->addWidget(buttons);
    m_layout->setSizeConstraint(QLayout::SetMinimumSize);
    setMinimumWidth(m_error->fontMetrics().averageCharWidth() * 60);
}

QDateTimeEdit* CTrackEditDlg::NewTimeEdit(int64_t unixTime)
{
    auto* edit = new QDateTimeEdit(this);
    // The time spec is set before the range and the value, so both are read as UTC.
    edit->setTimeSpec(Qt::UTC);
    edit->setDisplayFormat(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    // The edit cannot go outside 2000..2063, the years a packed time holds.
    edit->setDateTimeRange(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0), Qt::UTC),
                           QDateTime(QDate(2063, 12, 31), QTime(23, 59, 59), Qt::UTC));
    edit->setDateTime(QDateTime::fromSecsSinceEpoch(unixTime, Qt::UTC));
    return edit;
}

int64_t CTrackEditDlg::UnixTime(const QDateTimeEdit* edit)
{
    return edit->dateTime().toSecsSinceEpoch();
}

void CTrackEditDlg::SetFields(QLayout* fields)
{
    // Inserted at index 0, so the fields sit above the complaint line and the buttons.
    m_layout->insertLayout(0, fields);
}

void CTrackEditDlg::Complain(const QString& text)
{
    m_error->setText(text);
    // An empty text hides the line. adjustSize then lets the dialog shrink or grow to match.
    m_error->setVisible(!text.isEmpty());
    adjustSize();
}

void CTrackEditDlg::accept()
{
    const QString complaint = Check();
    // Complain is called even when the check passes, so an earlier complaint is hidden before the
    // dialog closes.
    Complain(complaint);
    if (complaint.isEmpty())
        QDialog::accept();
}
