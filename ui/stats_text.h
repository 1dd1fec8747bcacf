// How the information dialogs write the statistics figures: kilometres, km/h, whole metres, UTC times
// and h:mm:ss durations, in the C locale whatever the user's locale is.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// "12.345 км"
QString KmText(double metres);
// "10.8 км/ч"; "" when unknown.
QString KmhText(std::optional<double> metresPerSecond);
// "153 м"; "нет данных" when unknown.
QString MetresText(std::optional<double> metres);
// "2024/05/01 10:00:00", as the dialogs show the handset's times; "" when unknown.
QString UtcText(std::optional<int64_t> unixSeconds);
// "1:05:00", hours beyond a day counted on; "" when unknown.
QString DurationText(std::optional<double> seconds);
// The labels of a string-table entry that holds one a line.
QStringList ResLines(int id);
