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
} // namespace

CInfoDlgBase::CInfoDlgBase(QWidget* parent, const QString& caption, int widthUnits, int heightUnits,
                           int labelUnits)
    : QDialog(parent), m_widthUnits(widthUnits), m_heightUnits(heightUnits), m_labelUnits(labelUnits)
{
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    const DialogUnits du(this);
    setFixedSize(du.X(widthUnits), du.Y(heightUnits));
    m_pClose = new QPushButton(QStringLiteral("Закр"), this);
    m_pClose->setDefault(true);
    m_pClose->setGeometry(du.Rect((widthUnits - BUTTON_WIDTH) / 2, heightUnits - MARGIN - ROW_HEIGHT,
                                  BUTTON_WIDTH, ROW_HEIGHT));
    connect(m_pClose, &QPushButton::clicked, this, &QDialog::accept);
}

void CInfoDlgBase::AddRow(const QString& label)
{
    const DialogUnits du(this);
    const int y = MARGIN + ROW_STEP * static_cast<int>(m_fields.size());
    auto* text = new QLabel(label, this);
    text->setGeometry(du.Rect(MARGIN, y + 2, m_labelUnits - 2, ROW_HEIGHT - 2));
    auto* field = new QLineEdit(this);
    field->setReadOnly(true);
    field->setFocusPolicy(Qt::StrongFocus);
    field->setGeometry(
        du.Rect(MARGIN + m_labelUnits, y, m_widthUnits - 2 * MARGIN - m_labelUnits, ROW_HEIGHT));
    setTabOrder(m_fields.empty() ? field : m_fields.back(), field);
    setTabOrder(field, m_pClose);
    m_fields.push_back(field);
}

void CInfoDlgBase::showEvent(QShowEvent* event)
{
    LoadFields();
    for (QLineEdit* field : m_fields)
        field->setCursorPosition(0);
    QDialog::showEvent(event);
}
