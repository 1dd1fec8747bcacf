/*
 * Asks for a tile URL template and the server's zoom range. The constructor clamps the zooms and
 * cross-links the two spin boxes so the minimum never exceeds the maximum. accept checks the
 * trimmed template with CheckTileTemplate before closing, and stores it only when the check
 * passes.
 */
#include "ui/tile_url_dlg.h"

#include "mapview/basemap.h"
#include "res/strings.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString Text(int id)
{
    return QString::fromUtf8(LoadResString(id));
}

} // namespace

CTileUrlDlg::CTileUrlDlg(const QString& urlTemplate, QWidget* parent, int minZoom, int maxZoom)
    : QDialog(parent)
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

    // The range cannot be turned upside down: each box stops at the other's value.
    m_minZoom = new QSpinBox(this);
    m_maxZoom = new QSpinBox(this);
    m_minZoom->setRange(0, MAX_TILE_ZOOM);
    m_maxZoom->setRange(0, MAX_TILE_ZOOM);
    // Both values are clamped before the cross-limits are set. Given minZoom 5 and maxZoom 3, the
    // maximum becomes 5 rather than falling below the minimum.
    m_minZoom->setValue(std::clamp(minZoom, 0, MAX_TILE_ZOOM));
    m_maxZoom->setValue(std::clamp(maxZoom, m_minZoom->value(), MAX_TILE_ZOOM));
    // Each box's limit starts at the other's value. The two connections below then keep those
    // limits moving as either value changes.
    m_minZoom->setMaximum(m_maxZoom->value());
    m_maxZoom->setMinimum(m_minZoom->value());
    connect(m_minZoom, &QSpinBox::valueChanged, m_maxZoom, &QSpinBox::setMinimum);
    connect(m_maxZoom, &QSpinBox::valueChanged, m_minZoom, &QSpinBox::setMaximum);
    auto* zoomLabel = new QLabel(Text(IDS_BASEMAP_URL_ZOOMS), this);
    zoomLabel->setBuddy(m_minZoom);
    auto* zooms = new QHBoxLayout;
    zooms->addWidget(zoomLabel);
    zooms->addWidget(m_minZoom);
    zooms->addWidget(new QLabel(Text(IDS_BASEMAP_URL_ZOOMS_TO), this));
    zooms->addWidget(m_maxZoom);
    zooms->addStretch(1);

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
    layout->addLayout(zooms);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    setMinimumWidth(m_edit->fontMetrics().averageCharWidth() * 70);
}

void CTileUrlDlg::accept()
{
    QString error;
    // The check sees the same trimmed text that is stored below, so blanks around a working
    // template do not make it fail.
    if (!CheckTileTemplate(m_edit->text().trimmed(), &error)) {
        m_error->setText(error);
        m_error->show();
        // The dialog grows to fit the newly shown complaint, since the layout only enforces a
        // minimum size.
        adjustSize();
        m_edit->setFocus();
        // Returning without QDialog::accept keeps the dialog open and leaves Template() as it was.
        return;
    }
    m_strTemplate = m_edit->text().trimmed();
    QDialog::accept();
}

int CTileUrlDlg::MinZoom() const
{
    return m_minZoom->value();
}

int CTileUrlDlg::MaxZoom() const
{
    return m_maxZoom->value();
}
