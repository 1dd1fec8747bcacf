// Seeds for the fuzz targets from the test fixtures: each input (a data file, or any file a format of
// the table reads) is loaded and written back in every format molvar writes, into OUT/<format id>/.
// Built and run by scripts/fuzz.sh before the targets start.
#include "app/datafile.h"
#include "app/file_formats.h"
#include "app/gpx.h"
#include "store/stores.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_seeds OUT FILE...\n");
        return 2;
    }
    const std::filesystem::path out = argv[1];
    int written = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string path = argv[i];
        std::string error;
        ClearAllStores();
        GpxImportReport report;
        const bool loaded = path.ends_with(".mrtf")
                                ? LoadDataFile(path, error)
                                : ImportFiles({path}, nullptr, g_localStore, report, error);
        if (!loaded) // a fixture that is meant to be refused is a seed as it stands
            continue;
        for (const FileFormat& format : FileFormats()) {
            std::string bytes;
            if (!format.write || !format.write(g_localStore, bytes, error))
                continue;
            const std::string ext =
                std::string(format.extensions).substr(0, std::string(format.extensions).find(' '));
            std::filesystem::create_directories(out / format.id);
            std::ofstream(out / format.id / (std::filesystem::path(path).stem().string() + ext),
                          std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            ++written;
        }
    }
    std::printf("%d seed files in %s\n", written, out.c_str());
    return 0;
}
