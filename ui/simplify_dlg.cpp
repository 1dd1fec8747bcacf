/*
 * Lets the user thin a copy of a track by point count or by error in metres, with a live preview.
 * The constructor builds the widgets, wires every edit and choice change to Recompute, and calls
 * it once for the starting values. Recompute parses the chosen field, runs the matching
 * simplification, and updates the figures, the OK button and the preview. ShowPreview hands the
 * kept points to the view, or an empty list to clear it; done and the destructor both clear it so
 * the map never keeps a stale preview.
 */
#include "ui/simplify_dlg.h"

#include "res/strings.h"
#include "store/cp1251.h"
#include "ui/molvar_view.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

QString Text(int id)
{
    return QString::fromUtf8(LoadResString(id));
}

// A whole number, all of the text but blanks around it.
bool ParseCount(const QString& text, int& value)
{
    // toInt fails on an empty string, on any non-digit inside, and on overflow, so ok is false in
    // each of those cases.
    bool ok = false;
    value = text.trimmed().toInt(&ok);
    return ok;
}

// Metres with either decimal mark, finite.
bool ParseMetres(const QString& text, double& value)
{
    QString t = text.trimmed();
    // Either decimal mark is accepted, so "2,5" and "2.5" both give 2.5.
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    value = t.toDouble(&ok);
    return ok && std::isfinite(value);
}

} // namespace

CSimplifyDlg::CSimplifyDlg(const Track& track, CMolvarView* view, QWidget* parent)
    : QDialog(parent), m_track(std::make_unique<Track>(track)), m_view(view)
{
    // The stored count is clamped to 0..MAX_TRACK_POINTS, so Recompute and the index loop in
    // ShowPreview never go past the points array.
    m_track->pointCount = std::clamp(m_track->pointCount, 0, MAX_TRACK_POINTS);
    const std::string name = Cp1251ToUtf8(std::string(track.name, strnlen(track.name, NAME_SIZE)));
    setWindowTitle(QString::fromStdString(FormatResString(IDS_SIMPLIFY_TITLE, name.c_str())));

    m_countChoice = new QRadioButton(Text(IDS_SIMPLIFY_TO_COUNT), this);
    m_errorChoice = new QRadioButton(Text(IDS_SIMPLIFY_TO_ERROR), this);
    // Checked before the toggled connection is made, so Recompute does not run before m_okButton
    // exists.
    m_countChoice->setChecked(true);
    // Half the points to start with: a figure to see before typing one's own.
    m_countField = new QLineEdit(QString::number(std::max(2, m_track->pointCount / 2)), this);
    m_errorField = new QLineEdit(QStringLiteral("10"), this);
    m_pointsText = new QLabel(this);
    m_deviationText = new QLabel(this);
    m_problemText = new QLabel(this);
    m_problemText->setWordWrap(true);
    m_problemText->setStyleSheet(QStringLiteral("color: #b00000"));
    m_problemText->hide();

    auto* buttons = new QDialogButtonBox(this);
    m_okButton = buttons->addButton(Text(IDS_BUTTON_OK), QDialogButtonBox::AcceptRole);
    m_okButton->setDefault(true);
    buttons->addButton(Text(IDS_BUTTON_CANCEL), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSimplifyDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CSimplifyDlg::reject);

    // Typing in a field chooses it.
    connect(m_countField, &QLineEdit::textEdited, this, [this] { m_countChoice->setChecked(true); });
    connect(m_errorField, &QLineEdit::textEdited, this, [this] { m_errorChoice->setChecked(true); });
    connect(m_countField, &QLineEdit::textChanged, this, &CSimplifyDlg::Recompute);
    connect(m_errorField, &QLineEdit::textChanged, this, &CSimplifyDlg::Recompute);
    // Both radio buttons share this parent, so they are auto-exclusive. Choosing either one
    // toggles m_countChoice, and this one connection covers both.
    connect(m_countChoice, &QRadioButton::toggled, this, &CSimplifyDlg::Recompute);

    auto* grid = new QGridLayout;
    grid->addWidget(m_countChoice, 0, 0);
    grid->addWidget(m_countField, 0, 1);
    grid->addWidget(m_errorChoice, 1, 0);
    grid->addWidget(m_errorField, 1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_pointsText);
    layout->addWidget(m_deviationText);
    layout->addWidget(m_problemText);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    setMinimumWidth(m_countField->fontMetrics().averageCharWidth() * 48);

    m_countField->selectAll();
    m_countField->setFocus();
    // The textChanged signals were connected after the fields got their first text, so the
    // starting figures need this explicit call.
    Recompute();
}

CSimplifyDlg::~CSimplifyDlg()
{
    ShowPreview(false);
}

void CSimplifyDlg::done(int result)
{
    // Whichever way it closes, the map is left as the store has it.
    ShowPreview(false);
    QDialog::done(result);
}

void CSimplifyDlg::Recompute()
{
    const int count = m_track->pointCount;
    QString problem;
    if (m_countChoice->isChecked()) {
        int wanted = 0;
        // The count must lie in 2..count. With 7 points, "3" passes, while "1", "8" and "abc" all
        // show IDS_SIMPLIFY_BAD_COUNT with 7 filled in.
        if (!ParseCount(m_countField->text(), wanted) || wanted < 2 || wanted > count)
            problem = QString::fromStdString(FormatResString(IDS_SIMPLIFY_BAD_COUNT, count));
        else
            m_result = SimplifyToCount(m_track->points, count, wanted);
    } else {
        double metres = 0;
        // Zero and negative errors are refused along with unparsable text.
        if (!ParseMetres(m_errorField->text(), metres) || metres <= 0)
            problem = Text(IDS_SIMPLIFY_BAD_ERROR);
        else
            m_result = SimplifyToError(m_track->points, count, metres);
    }
    const bool good = problem.isEmpty();
    m_okButton->setEnabled(good);
    m_problemText->setText(problem);
    m_problemText->setVisible(!good);
    if (!good) {
        // The result is emptied on a problem, so Result() holds nothing stale while OK is
        // disabled.
        m_result = {};
        m_pointsText->clear();
        m_deviationText->clear();
        ShowPreview(false);
        return;
    }
    m_pointsText->setText(QString::fromStdString(
        FormatResString(IDS_SIMPLIFY_POINTS, static_cast<int>(m_result.kept.size()), count)));
    // The resource string is the printf format here, and it takes the deviation as a double.
    m_deviationText->setText(
        QString::asprintf(LoadResString(IDS_SIMPLIFY_DEVIATION), m_result.maxDeviationM));
    ShowPreview(true);
}

void CSimplifyDlg::ShowPreview(bool shown)
{
    // Without a view there is nothing to preview on, so the preview is quietly skipped.
    if (!m_view)
        return;
    std::vector<TrackPoint> points;
    if (shown) {
        points.reserve(m_result.kept.size());
        // kept holds indices into the copied track's points. They are turned back into points in
        // order.
        for (int k : m_result.kept)
            points.push_back(m_track->points[k]);
    }
    // When hidden, an empty vector is passed, which clears whatever preview the view last showed.
    m_view->SetPreviewTrack(std::move(points));
}
