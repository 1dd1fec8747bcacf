#include "ui/tile_url_dlg.h"

#include "mapview/basemap.h"
#include "res/strings.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QString Text(int id)
{
    return QString::fromUtf8(LoadResString(id));
}

} // namespace

CTileUrlDlg::CTileUrlDlg(const QString& urlTemplate, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(Text(IDS_BASEMAP_URL_CAPTION));
    // The prompt keeps its own line breaks: a wrapped label would be squeezed when the complaint shows.
    auto* prompt = new QLabel(Text(IDS_BASEMAP_URL_PROMPT), this);
    m_edit = new QLineEdit(urlTemplate, this);
    prompt->setBuddy(m_edit);
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: #b00000"));
    m_error->hide();

    auto* buttons = new QDialogButtonBox(this);
    m_okButton = buttons->addButton(Text(IDS_BUTTON_OK), QDialogButtonBox::AcceptRole);
    m_okButton->setDefault(true);
    buttons->addButton(Text(IDS_BUTTON_CANCEL), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CTileUrlDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CTileUrlDlg::reject);
    // A stale complaint goes as soon as the text changes.
    connect(m_edit, &QLineEdit::textEdited, m_error, &QLabel::hide);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt);
    layout->addWidget(m_edit);
    layout->addWidget(m_error);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    setMinimumWidth(m_edit->fontMetrics().averageCharWidth() * 70);
}

void CTileUrlDlg::accept()
{
    QString error;
    if (!CheckTileTemplate(m_edit->text().trimmed(), &error)) {
        m_error->setText(error);
        m_error->show();
        adjustSize();
        m_edit->setFocus();
        return;
    }
    m_strTemplate = m_edit->text().trimmed();
    QDialog::accept();
}
