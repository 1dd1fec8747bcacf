/*
 * Formats the statistics figures for the information dialogs. Unknown values give an empty string,
 * except MetresText, which gives the "no data" text.
 */
#include "ui/stats_text.h"

#include "res/strings.h"

#include <QDateTime>
#include <QTimeZone>

#include <cmath>

QString KmText(double metres)
{
    return QString::asprintf(LoadResString(IDS_STATS_KM), metres / 1000);
}

QString KmhText(std::optional<double> metresPerSecond)
{
    if (!metresPerSecond)
        return QString();
    // Converts metres per second to km/h: 3 m/s gives 10.8.
    return QString::asprintf(LoadResString(IDS_STATS_KMH), *metresPerSecond * 3.6);
}

QString MetresText(std::optional<double> metres)
{
    if (!metres || !std::isfinite(*metres))
        return QString::fromUtf8(LoadResString(IDS_STATS_NO_DATA));
    // Rounds to whole metres, so 152.5 shows as 153.
    return QString::fromStdString(FormatResString(IDS_STATS_M, static_cast<int>(std::lround(*metres))));
}

QString UtcText(std::optional<int64_t> unixSeconds)
{
    if (!unixSeconds)
        return QString();
    return QDateTime::fromSecsSinceEpoch(*unixSeconds, QTimeZone::utc())
        .toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

QString DurationText(std::optional<double> seconds)
{
    // The negated comparison also refuses NaN, which fails every comparison.
    if (!seconds || !(*seconds >= 0))
        return QString();
    const int64_t total = std::llround(*seconds);
    // Hours are never wrapped into days: 3900 s gives 1:05:00 and 90000 s gives 25:00:00.
    return QString::asprintf("%lld:%02d:%02d", static_cast<long long>(total / 3600),
                             static_cast<int>(total / 60 % 60), static_cast<int>(total % 60));
}

QStringList ResLines(int id)
{
    return QString::fromUtf8(LoadResString(id)).split(QLatin1Char('\n'));
}
