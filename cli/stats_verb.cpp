// molvar-cli stats: the length, times, speeds and heights of every track and the length of every route.
#include "cli/verbs.h"

#include "app/datafile.h"
#include "app/elevation_tiles.h"
#include "app/track_stats.h"
#include "store/cp1251.h"
#include "store/stores.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

namespace {

using Json = nlohmann::ordered_json;

// Printed after "usage: molvar-cli " whenever the arguments do not parse.
constexpr const char* kUsage = "stats FILE [--dem DIR] [--json]";

// Millimetres and thousandths are more than any figure here means.
double Rounded(double value)
{
    // Three decimals: 12.34567 becomes 12345.67, rounds to 12346, and ends as 12.346.
    return std::round(value * 1000) / 1000;
}

Json OrNull(const std::optional<double>& value, double scale = 1)
{
    // The scale is applied before rounding, so 3.6 turns m/s into km/h: 2.5 m/s gives 9.0. An
    // absent value becomes JSON null.
    return value ? Json(Rounded(*value * scale)) : Json(nullptr);
}

std::string IsoTime(int64_t unixSeconds)
{
    // Floor division for times before zero: -1 gives days = (-1 - 86399) / 86400 = -1 and
    // secondsOfDay = 86399, which is 23:59:59 of the day before.
    const int64_t days = unixSeconds >= 0 ? unixSeconds / 86400 : (unixSeconds - 86399) / 86400;
    const int64_t secondsOfDay = unixSeconds - days * 86400;
    // H. Hinnant's civil_from_days.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // The computed year runs from March (mp 0 is March), so months 1 and 2 belong to the next
    // calendar year, hence the added one.
    const int64_t year = yoe + era * 400 + (month <= 2);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(year),
                  static_cast<int>(month), static_cast<int>(day), static_cast<int>(secondsOfDay / 3600),
                  static_cast<int>(secondsOfDay / 60 % 60), static_cast<int>(secondsOfDay % 60));
    return text;
}

// Durations are whole seconds: differences of packed times.
Json SecondsOrNull(const std::optional<double>& value)
{
    // Rounded to the nearest whole second, so 59.5 gives 60.
    return value ? Json(std::llround(*value)) : Json(nullptr);
}

Json TimeOrNull(const std::optional<int64_t>& time)
{
    return time ? Json(IsoTime(*time)) : Json(nullptr);
}

std::string Hms(double seconds)
{
    // Hours do not wrap at 24: 90061 s gives "25:01:01".
    const int64_t s = static_cast<int64_t>(std::llround(seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    return text;
}

std::string Count(int n, const char* noun)
{
    // The plural only adds "s": 1 point, 0 points, 2 points.
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string Fixed(double value, int decimals)
{
    char text[64];
    // The precision comes from the argument, so Fixed(1.2345678, 3) gives "1.235".
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string TrackLine(int number, const std::string& name, const TrackStats& s, bool withHeights)
{
    std::string line = "track " + std::to_string(number) + " \"" + name + "\": " + Count(s.points, "point") +
                       ", " + Fixed(s.lengthM / 1000, 3) + " km";
    // Once start is set, end and durationS are dereferenced without a check, so they must be set
    // whenever start is.
    if (s.start)
        line += ", " + IsoTime(*s.start) + " to " + IsoTime(*s.end) + ", " + Hms(*s.durationS) + " in all, " +
                (s.movingS ? Hms(*s.movingS) : std::string("unknown")) + " moving";
    else
        line += ", no times";
    if (s.avgMps)
        line += ", average " + Fixed(*s.avgMps * 3.6, 1) + " km/h";
    if (s.movingAvgMps)
        line += ", moving average " + Fixed(*s.movingAvgMps * 3.6, 1) + " km/h";
    if (s.maxMps)
        line += ", maximum " + Fixed(*s.maxMps * 3.6, 1) + " km/h";
    // Heights appear in the text only with --dem; the JSON carries the height fields in every
    // case, as null when absent.
    if (withHeights) {
        // maxEleM, ascentM and descentM are dereferenced on the strength of minEleM alone.
        if (s.minEleM)
            line += ", heights " + Fixed(*s.minEleM, 0) + ".." + Fixed(*s.maxEleM, 0) + " m, ascent " +
                    Fixed(*s.ascentM, 0) + " m, descent " + Fixed(*s.descentM, 0) + " m";
        if (s.eleMissing)
            line += ", " + Count(s.eleMissing, "point") + " without a height";
    }
    return line;
}

} // namespace

int RunStats(int argc, char** argv)
{
    const char* file = nullptr;
    const char* dem = nullptr;
    bool json = false;
    for (int i = 0; i < argc; ++i) {
        // Each option is taken once; a second --json, or a --dem with no value after it, reaches
        // the usage error because it starts with '-'.
        if (std::strcmp(argv[i], "--json") == 0 && !json)
            json = true;
        else if (std::strcmp(argv[i], "--dem") == 0 && i + 1 < argc && !dem)
            dem = argv[++i];
        else if (!file && argv[i][0] != '-')
            file = argv[i];
        else
            return CliFail(std::string("usage: molvar-cli ") + kUsage);
    }
    if (!file)
        return CliFail(std::string("usage: molvar-cli ") + kUsage);

    std::unique_ptr<ElevationTiles> tiles;
    std::string error;
    if (dem) {
        // The DEM directory is checked before the data file is loaded, so a bad directory fails
        // without reading FILE.
        tiles = std::make_unique<ElevationTiles>(dem);
        if (!tiles->Check(error))
            return CliFail(error);
    }
    ClearAllStores();
    if (!LoadDataFile(file, error))
        return CliFail(error);

    HeightLookup heights;
    // Without --dem the lookup stays empty. The lambda holds tiles by reference, which is enough
    // because tiles outlives every call below.
    if (tiles)
        heights = [&tiles](double latitude, double longitude) { return tiles->Height(latitude, longitude); };

    const LocalStore& store = g_localStore;
    Json doc{{"tracks", Json::array()}, {"routes", Json::array()}};
    std::string text;
    // The JSON and the text are built in the same pass, but only one of them is printed.
    for (int i = 0; i < store.nTracks; ++i) {
        const Track& track = store.tracks[i];
        const TrackStats s = ComputeTrackStats(track, heights);
        const std::string name = Cp1251FieldToUtf8(track.name, NAME_SIZE);
        doc["tracks"].push_back(Json{{"index", i + 1},
                                     {"name", name},
                                     {"points", s.points},
                                     {"length_m", Rounded(s.lengthM)},
                                     {"start", TimeOrNull(s.start)},
                                     {"end", TimeOrNull(s.end)},
                                     {"duration_s", SecondsOrNull(s.durationS)},
                                     {"moving_s", SecondsOrNull(s.movingS)},
                                     {"avg_kmh", OrNull(s.avgMps, 3.6)},
                                     {"moving_avg_kmh", OrNull(s.movingAvgMps, 3.6)},
                                     {"max_kmh", OrNull(s.maxMps, 3.6)},
                                     {"min_ele_m", OrNull(s.minEleM)},
                                     {"max_ele_m", OrNull(s.maxEleM)},
                                     {"ascent_m", OrNull(s.ascentM)},
                                     {"descent_m", OrNull(s.descentM)},
                                     {"ele_missing", s.eleMissing}});
        text += TrackLine(i + 1, name, s, tiles != nullptr) + '\n';
    }
    for (int i = 0; i < store.nRoutes; ++i) {
        const Route& route = store.routes[i];
        // The route length is the sum of its legs; with no legs it is 0 and the "legs" part is
        // left out of the text.
        const std::vector<double> legs = RouteLegs(route);
        double length = 0;
        std::string legText;
        for (double leg : legs) {
            length += leg;
            legText += (legText.empty() ? "" : ", ") + Fixed(leg / 1000, 3);
        }
        const int points = std::clamp(route.pointCount, 0, MAX_ROUTE_POINTS);
        const std::string name = Cp1251FieldToUtf8(route.name, NAME_SIZE);
        doc["routes"].push_back(
            Json{{"index", i + 1}, {"name", name}, {"points", points}, {"length_m", Rounded(length)}});
        text += "route " + std::to_string(i + 1) + " \"" + name + "\": " + Count(points, "point") + ", " +
                Fixed(length / 1000, 3) + " km" + (legs.empty() ? "" : ", legs " + legText + " km") + '\n';
    }

    if (json)
        std::cout << doc.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    else
        std::cout << text;
    // The flush comes before the state check, so a failed write to stdout turns into exit status
    // 1.
    std::cout.flush();
    if (!std::cout)
        return CliFail("cannot write to standard output");

    // What the heights lacked goes to stderr, so that the figures on stdout stay clean.
    if (tiles) {
        // These notes come after the figures and leave the exit status at 0.
        for (const std::string& refused : tiles->Refused())
            std::fprintf(stderr, "molvar-cli: refused %s\n", refused.c_str());
        if (!tiles->MissingTiles().empty()) {
            std::string names;
            for (const std::string& name : tiles->MissingTiles())
                names += (names.empty() ? "" : ", ") + name;
            const size_t count = tiles->MissingTiles().size();
            std::fprintf(stderr, "molvar-cli: %zu tile%s missing from %s: %s\n", count, count == 1 ? "" : "s",
                         dem, names.c_str());
        }
        if (tiles->VoidCount())
            std::fprintf(stderr, "molvar-cli: %llu height look-ups fell on voids\n",
                         static_cast<unsigned long long>(tiles->VoidCount()));
    }
    return 0;
}
