/*
 * Shows one waypoint read-only. Fill turns the record into display strings and, when elevation
 * tiles are set, starts a background lookup of the ground height, which lands in an extra label.
 * LoadFields copies the strings into the rows the base class built. Each Fill raises a counter,
 * and only the lookup started by the latest Fill may write its answer.
 */
#include "ui/point_info_dlg.h"

#include "res/strings.h"
#include "ui/data_tree.h"
#include "ui/dem_setting.h"
#include "ui/height_worker.h"
#include "ui/stats_text.h"

#include <QLabel>
#include <QLineEdit>

namespace {
// Room for "рельеф: нет данных".
constexpr int kGroundUnits = 80;
} // namespace

CPointInfoDlg::CPointInfoDlg(QWidget* parent)
    : CInfoDlgBase(parent, QStringLiteral("Св-ва точки"), 117, 111, 30)
{
    // The order of these rows fixes the indexes LoadFields uses: 0 name, 1 altitude, 2 symbol, 3
    // longitude, 4 latitude.
    AddRow(QStringLiteral("Имя"));
    AddRow(QStringLiteral("ВЫС"));
    AddRow(QStringLiteral("ТИП"));
    AddRow(QStringLiteral("ДОЛ"));
    AddRow(QStringLiteral("ШИР"));
}

void CPointInfoDlg::Fill(const Waypoint& w, bool handset)
{
    m_strName = handset ? ShortNameText(w.name) : NameText(w.name);
    // QString::asprintf formats in the C locale, whatever the user's locale is.
    m_strAltitude = QString::asprintf("%f", static_cast<double>(w.altitude));
    // A coordinate of exactly 0 takes the second branch, so it shows as "0.000000W" or
    // "0.000000S".
    m_strLongitude =
        w.longitude > 0 ? QString::asprintf("%fE", w.longitude) : QString::asprintf("%fW", -w.longitude);
    m_strLatitude =
        w.latitude > 0 ? QString::asprintf("%fN", w.latitude) : QString::asprintf("%fS", -w.latitude);
    m_nSymbol = w.symbol;

    m_strGround.clear();
    m_bGroundPending = false;
    // The callback below keeps this number, which ties its answer to this Fill.
    const int fill = ++m_nFill;
    if (std::shared_ptr<ElevationTiles> dem = SharedDem()) {
        // The dialog opens at once; the ground height follows from the worker.
        m_bGroundPending = true;
        m_strGround = GroundText(QString::fromUtf8(LoadResString(IDS_HEIGHT_PENDING)));
        // The label is made on the first Fill that has tiles and is then reused. It sits beside
        // row 1, the altitude.
        if (!m_pGround) {
            m_pGround = new QLabel(this);
            m_pGround->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_pGround->setGeometry(WidenBeside(1, kGroundUnits));
        }
        const double latitude = w.latitude, longitude = w.longitude;
        RunHeightJob(
            this, std::move(dem),
            [latitude, longitude](const HeightLookup& heights) { return heights(latitude, longitude); },
            [this, fill](double ground) {
                // A later Fill has raised m_nFill, so a late height from an earlier point is
                // dropped instead of replacing the current text.
                if (fill != m_nFill)
                    return;
                m_bGroundPending = false;
                m_strGround = GroundText(MetresText(ground));
                m_pGround->setText(m_strGround);
            });
    }
}

QString CPointInfoDlg::GroundText(const QString& height)
{
    return QString::fromStdString(FormatResString(IDS_GROUND_HEIGHT, height.toUtf8().constData()));
}

void CPointInfoDlg::LoadFields()
{
    Field(0)->setText(m_strName);
    Field(1)->setText(m_strAltitude);
    Field(2)->setText(QString::number(m_nSymbol));
    Field(3)->setText(m_strLongitude);
    Field(4)->setText(m_strLatitude);
    // Without tiles the label was never made, so this stays null and there is nothing to fill.
    if (m_pGround)
        m_pGround->setText(m_strGround);
}
