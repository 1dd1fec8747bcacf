#include "ui/point_edit_dlg.h"

#include "res/strings.h"
#include "store/cp1251.h"
#include "ui/data_tree.h"
#include "ui/dialog_units.h"
#include "ui/message_box.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// What a record's name holds besides its NUL; Windows-1251 gives one byte per character.
constexpr int NAME_FIELD_LIMIT = NAME_SIZE - 1;

const char* const kNotAnInteger = "Please enter an integer.";
const char* const kNotANumber = "Please enter a number.";

// The whole of the text, blanks around it and a leading '+' allowed, read by std::from_chars.
template <typename T, typename... Format> bool FromWholeText(const QString& text, T& parsed, Format... format)
{
    const std::string s = text.trimmed().toStdString();
    const char* first = s.data();
    if (!s.empty() && s[0] == '+')
        ++first;
    const char* last = s.data() + s.size();
    auto [end, error] = std::from_chars(first, last, parsed, format...);
    return !s.empty() && error == std::errc() && end == last;
}

bool ParseInteger(const QString& text, int32_t& value)
{
    int32_t parsed = 0;
    if (!FromWholeText(text, parsed))
        return false;
    value = parsed;
    return true;
}

// A finite decimal number in the C locale.
bool ParseNumber(const QString& text, double& value)
{
    double parsed = 0;
    if (!FromWholeText(text, parsed, std::chars_format::general) || !std::isfinite(parsed))
        return false;
    value = parsed;
    return true;
}

void FocusOn(QWidget* control)
{
    control->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->selectAll();
}

// Selects the entry that begins with the text or, when none does, puts the text in the edit field.
void LoadComboText(QComboBox* box, const QString& text)
{
    for (int i = 0; i < box->count(); ++i) {
        if (!text.isEmpty() && box->itemText(i).startsWith(text, Qt::CaseInsensitive)) {
            box->setCurrentIndex(i);
            return;
        }
    }
    box->setEditText(text);
}

} // namespace

CPointEditDlg::CPointEditDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Св-ва точки"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    const DialogUnits du(this);
    setFixedSize(du.X(151), du.Y(125));

    auto label = [&](const char* text, int x, int y) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setGeometry(du.Rect(x, y + 2, 28, 10));
    };
    auto edit = [&](int x, int y) {
        auto* e = new QLineEdit(this);
        e->setGeometry(du.Rect(x, y, 69, 14));
        return e;
    };
    auto combo = [&](int x, int y, const QStringList& items) {
        auto* c = new QComboBox(this);
        c->setEditable(true);
        c->setInsertPolicy(QComboBox::NoInsert);
        c->addItems(items);
        c->setGeometry(du.Rect(x, y, 26, 14));
        return c;
    };

    auto* group = new QGroupBox(this);
    group->setGeometry(du.Rect(7, 55, 136, 44));
    label("Имя", 22, 8);
    label("ВЫС", 22, 24);
    label("ТИП", 22, 40);
    label("ДОЛ", 10, 63);
    label("ШИР ", 10, 79);

    m_pLongitude = edit(39, 63);
    m_pLatitude = edit(39, 79);
    m_pAltitude = edit(51, 24);
    m_pSymbol = edit(51, 40);
    m_pSave = new QPushButton(QStringLiteral("Сохр"), this);
    m_pSave->setGeometry(du.Rect(25, 103, 45, 14));
    m_pSave->setDefault(true);
    m_pCancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_pCancel->setGeometry(du.Rect(81, 103, 45, 14));
    m_pCancel->setAutoDefault(false);
    m_pName = edit(51, 8);
    m_pEastWest = combo(114, 63, {QStringLiteral("E"), QStringLiteral("W")});
    m_pNorthSouth = combo(114, 79, {QStringLiteral("N"), QStringLiteral("S")});
    m_pNorthSouth->model()->sort(0);

    // Tab walks the fields as they read, top to bottom and left to right, then the buttons.
    QWidget* const order[] = {m_pName,     m_pAltitude,   m_pSymbol, m_pLongitude, m_pEastWest,
                              m_pLatitude, m_pNorthSouth, m_pSave,   m_pCancel};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    // The name is what one types first: keys typed as the dialog opens land in it.
    m_pName->setFocus();

    connect(m_pSave, &QPushButton::clicked, this, &CPointEditDlg::OnSave);
    connect(m_pCancel, &QPushButton::clicked, this, &CPointEditDlg::reject);
    // The limit holds what is typed or pasted; a longer name loaded from a record shows whole and
    // can only get shorter, until "Сохр" accepts it.
    connect(m_pName, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_pName->setMaxLength(std::max<int>(NAME_FIELD_LIMIT, text.size()));
    });
}

void CPointEditDlg::SetNewPoint()
{
    m_bEditing = false;
    m_strLoadedName.clear();
    m_point = Waypoint{};
    m_strName.clear();
    m_nSymbol = 0;
    m_fAltitude = 0;
    m_dLatitude = 0;
    m_strNorthSouth = QStringLiteral("N");
    m_dLongitude = 0;
    m_strEastWest = QStringLiteral("E");
}

void CPointEditDlg::SetNewPosition(double lat, double lon)
{
    m_strNorthSouth = lat < 0 ? QStringLiteral("S") : QStringLiteral("N");
    m_dLatitude = std::fabs(lat);
    m_strEastWest = lon < 0 ? QStringLiteral("W") : QStringLiteral("E");
    m_dLongitude = std::fabs(lon);
}

void CPointEditDlg::SetPoint(const Waypoint& w)
{
    m_point = w;
    m_strName = NameText(w.name);
    m_strLoadedName = m_strName;
    m_bEditing = true;
    if (w.latitude < 0) {
        m_strNorthSouth = QStringLiteral("S");
        m_dLatitude = -w.latitude;
    } else {
        m_strNorthSouth = QStringLiteral("N");
        m_dLatitude = w.latitude;
    }
    if (w.longitude < 0) {
        m_strEastWest = QStringLiteral("W");
        m_dLongitude = -w.longitude;
    } else {
        m_strEastWest = QStringLiteral("E");
        m_dLongitude = w.longitude;
    }
    m_fAltitude = w.altitude;
    m_nSymbol = w.symbol;
}

void CPointEditDlg::showEvent(QShowEvent* event)
{
    if (!m_bLoaded) {
        m_bLoaded = true;
        LoadControls();
        // Selected, so that a name typed at once replaces the one shown.
        FocusOn(m_pName);
    }
    QDialog::showEvent(event);
}

void CPointEditDlg::LoadControls()
{
    m_pSymbol->setText(QString::number(m_nSymbol));
    m_pName->setMaxLength(std::max<int>(NAME_FIELD_LIMIT, m_strName.size()));
    m_pName->setText(m_strName);
    LoadComboText(m_pEastWest, m_strEastWest);
    LoadComboText(m_pNorthSouth, m_strNorthSouth);
    // QString::asprintf formats in the C locale, whatever the user's locale is.
    m_pAltitude->setText(QString::asprintf("%.*g", 6, static_cast<double>(m_fAltitude)));
    m_pLatitude->setText(QString::asprintf("%.*g", 15, m_dLatitude));
    m_pLongitude->setText(QString::asprintf("%.*g", 15, m_dLongitude));
    m_strShownPosition = ShownPosition();
}

QString CPointEditDlg::ShownPosition() const
{
    return m_pLatitude->text() + QLatin1Char('|') + m_pNorthSouth->currentText() + QLatin1Char('|') +
           m_pLongitude->text() + QLatin1Char('|') + m_pEastWest->currentText();
}

bool CPointEditDlg::SaveControls()
{
    auto refuse = [this](const char* message, QWidget* control) {
        ShowMessage(QString::fromUtf8(message), this);
        FocusOn(control);
        return false;
    };

    int32_t symbol = 0;
    if (!ParseInteger(m_pSymbol->text(), symbol))
        return refuse(kNotAnInteger, m_pSymbol);
    m_nSymbol = symbol;

    auto refuseName = [this](int message) {
        ShowMessage(message, this);
        FocusOn(m_pName);
        return false;
    };
    if (m_pName->text().size() > NAME_FIELD_LIMIT)
        return refuseName(IDS_NAME_TOO_LONG);
    // The record keeps Windows-1251 bytes: a character without one would be stored as another.
    std::string bytes;
    if (m_pName->text() != m_strLoadedName && !Utf8ToCp1251(m_pName->text().toStdString(), bytes))
        return refuseName(IDS_NAME_NOT_CP1251);
    m_strName = m_pName->text();

    m_strEastWest = m_pEastWest->currentText();
    m_strNorthSouth = m_pNorthSouth->currentText();

    double altitude = 0;
    if (!ParseNumber(m_pAltitude->text(), altitude) ||
        std::fabs(altitude) > std::numeric_limits<float>::max())
        return refuse(kNotANumber, m_pAltitude);
    m_fAltitude = static_cast<float>(altitude);

    double latitude = 0;
    if (!ParseNumber(m_pLatitude->text(), latitude))
        return refuse(kNotANumber, m_pLatitude);
    m_dLatitude = latitude;

    double longitude = 0;
    if (!ParseNumber(m_pLongitude->text(), longitude))
        return refuse(kNotANumber, m_pLongitude);
    m_dLongitude = longitude;
    return true;
}

void CPointEditDlg::OnSave()
{
    if (!SaveControls())
        return;
    int message = 0;
    if (m_strName.isEmpty())
        message = IDS_NAME_EMPTY;
    else if (m_dLongitude < 0 || m_dLongitude > 180)
        message = IDS_LONGITUDE_RANGE;
    else if (m_dLatitude < 0 || m_dLatitude > 90)
        message = IDS_LATITUDE_RANGE;
    else if (m_fAltitude < 0)
        message = IDS_ALTITUDE_NEGATIVE;
    else if (m_nSymbol < 0)
        message = IDS_SYMBOL_NEGATIVE;
    if (message) {
        ShowMessage(message, this);
        return;
    }

    // A position left as shown keeps the record's own bits: the 15 digits shown need not give them
    // back, and the stores keep a point's time only while its position stays the same.
    if (!m_bEditing || ShownPosition() != m_strShownPosition) {
        m_point.longitude = m_strEastWest == QLatin1String("W") ? -m_dLongitude : m_dLongitude;
        m_point.latitude = m_strNorthSouth == QLatin1String("S") ? -m_dLatitude : m_dLatitude;
    }
    m_point.altitude = m_fAltitude;
    m_point.symbol = m_nSymbol;

    if (!m_bEditing || m_strName != m_strLoadedName) {
        std::string bytes;
        Utf8ToCp1251(m_strName.toStdString(), bytes);
        std::memset(m_point.name, 0, sizeof m_point.name);
        std::memcpy(m_point.name, bytes.data(), std::min<size_t>(bytes.size(), NAME_FIELD_LIMIT));
    }

    bool replaced = false;
    for (char& c : m_point.name) {
        if (c == ',') {
            c = '.';
            replaced = true;
        }
    }
    if (replaced)
        ShowMessage(IDS_NAME_COMMA_REPLACED, this);
    accept();
}
