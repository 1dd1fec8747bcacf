/*
 * Collects ruler points and the geodesic length of each leg, and turns the running figures into
 * the resource strings shown beside the cursor.
 */
#include "ui/map_ruler.h"

#include "app/track_stats.h"
#include "res/strings.h"

#include <cmath>

bool CMapRuler::Add(double lat, double lon)
{
    // The negated tests also reject NaN, because a NaN latitude fails fabs(lat) <= 90; the cap is
    // checked before anything changes.
    if (!(std::fabs(lat) <= 90.0) || !std::isfinite(lon) || static_cast<int>(m_points.size()) >= kMaxPoints)
        return false;
    if (!m_points.empty()) {
        const Point& last = m_points.back();
        // Only the newest leg is measured and added, so three points give Total = leg1 + leg2 and
        // LastLeg = leg2.
        m_lastLeg = GeodesicDistance(last.lat, last.lon, lat, lon);
        m_total += m_lastLeg;
    }
    m_points.push_back({lat, lon});
    return true;
}

void CMapRuler::Clear()
{
    m_points.clear();
    m_total = 0;
    m_lastLeg = 0;
}

QString RulerDistanceText(double metres)
{
    // Rounded once, so that 999.6 m reads "1,000 км" rather than "1000 м".
    const long long whole = std::llround(std::fmax(metres, 0.0));
    // Below a kilometre it shows metres; otherwise 12345.4 m rounds to 12345 and splits into 12 km
    // and 345 m.
    if (whole < 1000)
        return QString::fromStdString(FormatResString(IDS_RULER_METRES, static_cast<int>(whole)));
    return QString::fromStdString(
        FormatResString(IDS_RULER_KM, static_cast<int>(whole / 1000), static_cast<int>(whole % 1000)));
}

QString RulerFiguresText(const CMapRuler& ruler)
{
    if (ruler.Points().empty())
        return QString::fromUtf8(LoadResString(IDS_RULER_FIRST_POINT));
    const QByteArray total = RulerDistanceText(ruler.Total()).toUtf8();
    const QByteArray leg = RulerDistanceText(ruler.LastLeg()).toUtf8();
    return QString::fromStdString(FormatResString(IDS_RULER_FIGURES, total.constData(), leg.constData()));
}
