// Heights along a track that goes five times round nine zipped 1" tiles (3601×3601, 25.9 MB each
// unpacked), the order in which a cache of eight tiles unpacks a tile at every change of tile. Prints
// the time of the whole walk, the time of the first lap (each tile unpacked once) and how many tiles
// were read from disk.
#include "app/elevation_tiles.h"

#include <zip.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 3601;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Nine tiles N55..N57 × E037..E039 with hills that deflate about as well as real ones.
std::string WriteTiles()
{
    char pattern[] = "/tmp/molvar-bench-demzip-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    std::vector<char> bytes(static_cast<size_t>(kSide) * kSide * 2);
    for (int lat = 55; lat <= 57; ++lat)
        for (int lon = 37; lon <= 39; ++lon) {
            for (int r = 0; r < kSide; ++r)
                for (int c = 0; c < kSide; ++c) {
                    const int h =
                        150 + static_cast<int>(80 * std::sin(r * 0.013 + lat) * std::cos(c * 0.011 + lon)) +
                        (r * 7 + c * 13) % 5;
                    const size_t at = (static_cast<size_t>(r) * kSide + c) * 2;
                    bytes[at] = static_cast<char>(h >> 8);
                    bytes[at + 1] = static_cast<char>(h & 0xFF);
                }
            const std::string name = ElevationTiles::TileName(lat, lon);
            int error = 0;
            zip_t* archive =
                zip_open((folder + "/" + name + ".hgt.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
            zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
            zip_file_add(archive, (name + ".hgt").c_str(), source, ZIP_FL_OVERWRITE);
            zip_close(archive);
        }
    return folder;
}

} // namespace

int main()
{
    std::printf("writing nine zipped 1\" tiles...\n");
    const std::string folder = WriteTiles();
    // A serpentine through the nine tiles, 200 points in each, five laps.
    std::vector<std::pair<double, double>> track;
    for (int lap = 0; lap < 5; ++lap)
        for (int row = 0; row < 3; ++row)
            for (int k = 0; k < 3; ++k) {
                const int col = row % 2 ? 2 - k : k;
                for (int i = 0; i < 200; ++i)
                    track.emplace_back(55 + row + 0.1 + 0.004 * i, 37 + col + 0.2 + 0.003 * i);
            }
    ElevationTiles tiles(folder);
    const Clock::time_point start = Clock::now();
    Clock::time_point firstLap{};
    double sum = 0;
    for (size_t i = 0; i < track.size(); ++i) {
        sum += tiles.Height(track[i].first, track[i].second);
        if (i + 1 == track.size() / 5)
            firstLap = Clock::now();
    }
    const Clock::time_point end = Clock::now();
    std::printf(
        "%zu points round nine zipped 1\" tiles, five laps: %.2f s (first lap %.2f s); mean height %.1f m\n",
        track.size(), Seconds(end - start), Seconds(firstLap - start),
        sum / static_cast<double>(track.size()));
    [](auto& t) {
        if constexpr (requires { t.LoadCount(); })
            std::printf("tiles read from disk: %llu, held: %zu (%.1f MB)\n",
                        static_cast<unsigned long long>(t.LoadCount()), t.OpenCount(),
                        t.HeldBytes() / 1048576.0);
    }(tiles);
    std::filesystem::remove_all(folder);
    return 0;
}
