/*
 * Lays out the information dialogs in dialog units. Each AddRow puts a label and a read-only field
 * one step below the last and puts the field before the close button in the tab order.
 * BeginExtraRows opens a group below the base rows, under a heading; each row added after it moves
 * m_extraBottom down, and PlaceButton regrows the dialog and moves the button. ClearExtraRows
 * deletes that group's widgets and cuts the field and label lists back to where the group began.
 * The subclass's LoadFields fills the fields each time the dialog is shown.
 */
#include "ui/info_dlg_base.h"

#include "ui/dialog_units.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
constexpr int MARGIN = 7;
constexpr int ROW_STEP = 16;
constexpr int ROW_HEIGHT = 14;
constexpr int BUTTON_WIDTH = 45;
// The statistics rows: a dozen of them at the step above would make a dialog taller than a small screen.
constexpr int EXTRA_ROW_STEP = 12;
constexpr int EXTRA_ROW_HEIGHT = 11;
constexpr int HEADING_STEP = 11;
constexpr int GAP = 4;
} // namespace

CInfoDlgBase::CInfoDlgBase(QWidget* parent, const QString& caption, int widthUnits, int heightUnits,
                           int labelUnits)
    : QDialog(parent), m_widthUnits(widthUnits), m_heightUnits(heightUnits), m_labelUnits(labelUnits)
{
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    m_pClose = new QPushButton(QStringLiteral("Закр"), this);
    m_pClose->setDefault(true);
    PlaceButton();
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::accept);
}

QString CInfoDlgBase::Label(int row) const
{
    return m_labels.at(row)->text();
}

void CInfoDlgBase::PlaceButton()
{
    const DialogUnits du(this);
    const int width = m_widthUnits + m_extraWidthUnits;
    // Extra rows add their span plus a gap. For example, a dialog 100 units tall with a heading
    // and two extra rows starts them at 79, reaches 79 + 11 + 2*12 = 114, and grows to 100 + 35 +
    // 4 = 139, with the button at 118.
    const int height = m_heightUnits + (m_extra ? m_extraBottom - m_extraTop + GAP : 0);
    setFixedSize(du.X(width), du.Y(height));
    m_pClose->setGeometry(
        du.Rect((width - BUTTON_WIDTH) / 2, height - MARGIN - ROW_HEIGHT, BUTTON_WIDTH, ROW_HEIGHT));
}

void CInfoDlgBase::AddRow(const QString& label)
{
    const DialogUnits du(this);
    int y, step, height, labelUnits;
    if (m_extra) {
        y = m_extraBottom;
        step = EXTRA_ROW_STEP;
        height = EXTRA_ROW_HEIGHT;
        labelUnits = m_extraLabelUnits;
    } else {
        // Base rows are placed by how many fields exist so far, so the third one lands at 7 + 16*2
        // = 39 units.
        y = MARGIN + ROW_STEP * static_cast<int>(m_fields.size());
        step = ROW_STEP;
        height = ROW_HEIGHT;
        labelUnits = m_labelUnits;
    }
    auto* text = new QLabel(label, this);
    text->setGeometry(du.Rect(MARGIN, y + 2, labelUnits - 2, height - 2));
    auto* field = new QLineEdit(this);
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::StrongFocus);
    field->setGeometry(du.Rect(MARGIN + labelUnits, y, m_widthUnits - 2 * MARGIN - labelUnits, height));
    // Each new field follows the previous one and comes before the close button, so the button
    // stays last in the tab order.
    setTabOrder(m_fields.empty() ? field : m_fields.back(), field);
    setTabOrder(field, m_pClose);
    m_fields.push_back(field);
    m_labels.push_back(text);
    if (m_extra) {
        m_extraWidgets.push_back(text);
        m_extraWidgets.push_back(field);
        m_extraBottom += step;
        text->show();
        field->show();
        PlaceButton();
    }
}

void CInfoDlgBase::BeginExtraRows(const QString& heading, int labelUnits)
{
    // A second call replaces the earlier extra group instead of stacking a new one under it.
    ClearExtraRows();
    const DialogUnits du(this);
    m_extra = true;
    m_extraLabelUnits = labelUnits;
    m_firstExtraField = m_fields.size();
    // Below the dialog's own rows, where its button was.
    m_extraTop = m_heightUnits - MARGIN - ROW_HEIGHT;
    auto* label = new QLabel(heading, this);
    label->setGeometry(du.Rect(MARGIN, m_extraTop + 1, m_widthUnits - 2 * MARGIN, HEADING_STEP - 2));
    label->show();
    m_extraWidgets.push_back(label);
    m_extraBottom = m_extraTop + HEADING_STEP;
    PlaceButton();
}

void CInfoDlgBase::ClearExtraRows()
{
    if (!m_extra)
        return;
    for (QWidget* widget : m_extraWidgets)
        delete widget;
    m_extraWidgets.clear();
    // This relies on the extra fields being the last ones added.
    m_fields.resize(m_firstExtraField);
    m_labels.resize(m_firstExtraField);
    m_extra = false;
    PlaceButton();
}

QRect CInfoDlgBase::WidenBeside(int row, int units)
{
    const DialogUnits du(this);
    // The new area starts a gap past the current right edge less the margin, so repeated calls
    // place their areas side by side.
    const int left = m_widthUnits + m_extraWidthUnits - MARGIN + GAP;
    m_extraWidthUnits += units;
    PlaceButton();
    const QRect field = m_fields.at(row)->geometry();
    return QRect(du.X(left), field.top(), du.X(units - GAP), field.height());
}

void CInfoDlgBase::showEvent(QShowEvent* event)
{
    LoadFields();
    // The cursor goes back to the start, so a value longer than its field shows its beginning.
    for (QLineEdit* field : m_fields)
        field->setCursorPosition(0);
    QDialog::showEvent(event);
}
