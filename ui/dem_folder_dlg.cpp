/*
 * Lets the user choose the elevation folder. The field starts with the folder in use, "Browse"
 * fills it from a directory picker, and "None" empties it and accepts. OK runs accept, which
 * checks a non-empty field with DemFolderProblem. A refused folder is shown in red under the field
 * and the dialog stays open; an accepted one is stored as a cleaned absolute path. OnDemFolder
 * opens the dialog over DemFolder() and hands only an accepted result to SetDemFolder.
 */
#include "ui/dem_folder_dlg.h"

#include "res/strings.h"
#include "ui/dem_setting.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Resource strings are read as UTF-8 by id.
QString Text(int id)
{
    return QString::fromUtf8(LoadResString(id));
}

} // namespace

CDemFolderDlg::CDemFolderDlg(const QString& folder, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(Text(IDS_DEM_CAPTION));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* prompt = new QLabel(Text(IDS_DEM_PROMPT), this);
    // The field shows the platform's separators; accept and OnBrowse turn them back to '/' before
    // any path work.
    m_edit = new QLineEdit(QDir::toNativeSeparators(folder), this);
    m_edit->setPlaceholderText(Text(IDS_DEM_NONE_CHOSEN));
    m_edit->setClearButtonEnabled(true);
    prompt->setBuddy(m_edit);
    m_browseButton = new QPushButton(Text(IDS_DEM_BROWSE), this);
    // Not auto-default, so Enter in the field goes to OK rather than to "Browse".
    m_browseButton->setAutoDefault(false);
    auto* row = new QHBoxLayout;
    row->addWidget(m_edit, 1);
    row->addWidget(m_browseButton);

    // Empty and hidden until accept refuses a folder.
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b00000"));
    m_error->hide();

    auto* buttons = new QDialogButtonBox(this);
    m_okButton = buttons->addButton(Text(IDS_BUTTON_OK), QDialogButtonBox::AcceptRole);
    m_okButton->setDefault(true);
    m_noneButton = buttons->addButton(Text(IDS_DEM_NONE), QDialogButtonBox::ResetRole);
    // Like "Browse", "None" must not take Enter, since it accepts at once with no folder.
    m_noneButton->setAutoDefault(false);
    buttons->addButton(Text(IDS_BUTTON_CANCEL), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CDemFolderDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CDemFolderDlg::reject);
    connect(m_noneButton, &QPushButton::clicked, this, &CDemFolderDlg::OnNone);
    connect(m_browseButton, &QPushButton::clicked, this, &CDemFolderDlg::OnBrowse);
    // A stale complaint goes as soon as the text changes.
    connect(m_edit, &QLineEdit::textEdited, m_error, &QLabel::hide);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addLayout(row);
    layout->addWidget(m_error);
    layout->addWidget(buttons);
    // SetMinimumSize lets the dialog grow when the complaint appears; the width fits about 70
    // average characters of the field's font.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    setMinimumWidth(m_edit->fontMetrics().averageCharWidth() * 70);
}

void CDemFolderDlg::accept()
{
    // Trimmed, so a field of only spaces counts as no folder.
    const QString typed = m_edit->text().trimmed();
    if (!typed.isEmpty()) {
        // For example "/data//srtm/" becomes "/data/srtm" before it is checked and stored.
        const QString folder = QDir::cleanPath(QDir::fromNativeSeparators(typed));
        const QString problem = DemFolderProblem(folder);
        if (!problem.isEmpty()) {
            m_error->setText(problem);
            m_error->show();
            // The dialog resizes so that the wrapped complaint fits.
            adjustSize();
            m_edit->setFocus();
            return;
        }
        // A relative folder is resolved against the current directory.
        m_strFolder = QDir(folder).absolutePath();
    } else {
        m_strFolder.clear();
    }
    QDialog::accept();
}

void CDemFolderDlg::OnBrowse()
{
    const QString typed = QDir::fromNativeSeparators(m_edit->text().trimmed());
    QFileDialog dlg(this, Text(IDS_DEM_CAPTION), typed.isEmpty() ? QDir::homePath() : typed);
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly);
    // A cancelled picker, or one with no selection, leaves the field and the complaint as they
    // were.
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    m_edit->setText(QDir::toNativeSeparators(dlg.selectedFiles().first()));
    // setText does not emit textEdited, so the old complaint is hidden here by hand.
    m_error->hide();
}

void CDemFolderDlg::OnNone()
{
    m_edit->clear();
    // With the field empty, accept takes its none branch, so Folder() returns "".
    accept();
}

void OnDemFolder(QWidget* parent)
{
    CDemFolderDlg dlg(DemFolder(), parent);
    // A cancel never reaches SetDemFolder, so the setting and the tiles stay as they were.
    if (dlg.exec() == QDialog::Accepted)
        SetDemFolder(dlg.Folder());
}
