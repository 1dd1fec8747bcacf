// molvar-cli simplify: one track of a data file thinned by Douglas–Peucker, to a point count or an error.
#include "cli/verbs.h"

#include "app/datafile.h"
#include "app/track_simplify.h"
#include "store/stores.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Printed after "usage: molvar-cli " on every argument error; the parentheses mean exactly one of
// --points and --error.
constexpr const char* kUsage = "simplify FILE --track N (--points K | --error METRES) --out OUT";

// from_chars must use up the whole text, so "12x" fails because end stops short, and an empty text
// fails because from_chars finds no number.
bool ParseInt(std::string_view text, int& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Like ParseInt, but isfinite also turns away "inf" and "nan", which from_chars would accept.
bool ParseDouble(std::string_view text, double& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

} // namespace

int RunSimplify(int argc, char** argv)
{
    // Each option stays null until it is seen, which is how a repeated option is caught below.
    const char *file = nullptr, *out = nullptr, *track = nullptr, *points = nullptr, *error = nullptr;
    for (int i = 0; i < argc; ++i) {
        const char** option = nullptr;
        if (std::strcmp(argv[i], "--track") == 0)
            option = &track;
        else if (std::strcmp(argv[i], "--points") == 0)
            option = &points;
        else if (std::strcmp(argv[i], "--error") == 0)
            option = &error;
        else if (std::strcmp(argv[i], "--out") == 0)
            option = &out;
        if (option) {
            // A repeated option, or an option given as the last argument with no value, is a usage
            // error.
            if (*option || i + 1 >= argc)
                return CliFail(std::string("usage: molvar-cli ") + kUsage);
            *option = argv[++i];
        } else if (!file && argv[i][0] != '-') {
            file = argv[i];
        } else {
            return CliFail(std::string("usage: molvar-cli ") + kUsage);
        }
    }
    // The equality is true when both of points and error are null or both are set, so exactly one
    // of them must be given.
    if (!file || !out || !track || (points == nullptr) == (error == nullptr))
        return CliFail(std::string("usage: molvar-cli ") + kUsage);
    int number = 0, maxPoints = 0;
    double maxError = 0;
    // Track numbers count from 1, as stats prints them; the index used below is number - 1.
    if (!ParseInt(track, number) || number < 1)
        return CliFail(std::string("simplify: --track wants a track number from 1, not \"") + track + "\"");
    if (points && (!ParseInt(points, maxPoints) || maxPoints < 2))
        return CliFail(std::string("simplify: --points wants a whole number of at least 2, not \"") + points +
                       "\"");
    if (error && (!ParseDouble(error, maxError) || maxError < 0))
        return CliFail(std::string("simplify: --error wants metres, 0 or more, not \"") + error + "\"");

    std::string message;
    if (!LoadDataFile(file, message))
        return CliFail("simplify: " + message);
    LocalStore& s = g_localStore;
    // For example, a file with 3 tracks and --track 4 gives "has 3 tracks, no track 4".
    if (number > s.nTracks)
        return CliFail("simplify: " + std::string(file) + " has " + std::to_string(s.nTracks) +
                       (s.nTracks == 1 ? " track" : " tracks") + ", no track " + std::to_string(number));
    Track& t = s.tracks[number - 1];
    // The stored count is clamped into [0, MAX_TRACK_POINTS] before it bounds the simplification;
    // this value is also the "before" figure that is printed.
    const int before = std::clamp(t.pointCount, 0, MAX_TRACK_POINTS);
    const Simplification result =
        points ? SimplifyToCount(t.points, before, maxPoints) : SimplifyToError(t.points, before, maxError);
    // The track is changed in place in g_localStore before the save, so the thinned points are
    // what SaveDataFile writes to OUT.
    ApplySimplification(t, result.kept);
    if (!SaveDataFile(out, message))
        return CliFail("simplify: " + message);
    std::printf("points: %d -> %d, max deviation: %.1f m\n", before, t.pointCount, result.maxDeviationM);
    return 0;
}
