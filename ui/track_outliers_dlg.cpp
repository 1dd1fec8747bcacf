/*
 * Asks for one speed limit, prefilled with 200 km/h, and Check turns the text into the km/h value
 * LimitKmh returns, refusing the dialog until the text parses.
 */
#include "ui/track_outliers_dlg.h"

#include "res/strings.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr double kDefaultLimitKmh = 200;

} // namespace

CTrackOutliersDlg::CTrackOutliersDlg(QWidget* parent) : CTrackEditDlg(IDS_OUTLIERS_CAPTION, parent)
{
    auto* prompt = new QLabel(Text(IDS_OUTLIERS_PROMPT), this);
    prompt->setWordWrap(true);
    m_limit = new QLineEdit(QString::number(kDefaultLimitKmh), this);
    prompt->setBuddy(m_limit);
    connect(m_limit, &QLineEdit::textEdited, this, [this] { Complain(QString()); });
    auto* fields = new QVBoxLayout;
    fields->addWidget(prompt);
    fields->addWidget(m_limit);
    SetFields(fields);
}

QString CTrackOutliersDlg::Check()
{
    // A decimal comma is as good as a point; QString::toDouble reads the C locale's numbers only.
    QString text = m_limit->text().trimmed();
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double limit = text.toDouble(&ok);
    // Refuses non-numbers, infinities, NaN, zero and negatives: "12,5" becomes 12.5 and passes,
    // "0" does not. On refusal the field is focused and selected for retyping.
    if (!ok || !std::isfinite(limit) || limit <= 0) {
        m_limit->setFocus();
        m_limit->selectAll();
        return Text(IDS_OUTLIERS_BAD_LIMIT);
    }
    m_fLimitKmh = limit;
    return QString();
}
