// The table of formats: which format a file is taken for, and that an import through the table is the
// same import as the format's own.
#include "app/file_formats.h"
#include "app/gpx.h"
#include "fixtures.h"

#include <gtest/gtest.h>

namespace {

const char kSmallGpx[] = R"(<?xml version="1.0"?>
<gpx version="1.1" creator="t" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="55.5" lon="37.25"><name>Spring</name></wpt>
  <trk><name>Walk</name><trkseg><trkpt lat="55" lon="37"/><trkpt lat="55.01" lon="37"/></trkseg></trk>
</gpx>)";

} // namespace

TEST(FileFormats, ContentWinsOverTheExtensionWhichStillTellsOtherwise)
{
    struct Case {
        const char* path;
        std::string_view head;
        const char* expected; // id, or nullptr
    } cases[] = {
        {"walk.gpx", "", "gpx"},        {"/a.b/WALK.GPX", "", "gpx"},
        {"walk.txt", kSmallGpx, "gpx"}, {"walk", "<?xml version=\"1.0\"?>\n<gpx version=\"1.0\">", "gpx"},
        {"walk.txt", "hello", nullptr}, {"gpx", "", nullptr}, // a name that is only the extension's letters
        {".gpx/walk", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ExpectDetected(c.path, c.head, c.expected);
    }
    EXPECT_EQ(FindFormat("GPX"), FindFormat("gpx"));
    EXPECT_EQ(FindFormat("nope"), nullptr);
}

TEST(FileFormats, ImportThroughTheTableIsTheFormatsOwnImport)
{
    TempDir dir;
    const std::string path = dir.File("walk.dat");
    WriteFileBytes(path, kSmallGpx);

    auto viaTable = std::make_unique<LocalStore>();
    auto viaGpx = std::make_unique<LocalStore>();
    GpxImportReport r1, r2;
    std::string e1, e2;
    ASSERT_TRUE(ImportFiles({path}, nullptr, *viaTable, r1, e1)) << e1;
    ASSERT_TRUE(ImportGpxFiles({path}, *viaGpx, r2, e2)) << e2;
    EXPECT_TRUE(SameBytes(*viaTable, *viaGpx));
    EXPECT_EQ(viaTable->nWaypoints, 1);
    EXPECT_EQ(viaTable->nTracks, 1);

    // Refusals name the file and change nothing, even when an earlier file was fine.
    const std::string unknown = dir.File("notes.txt");
    WriteFileBytes(unknown, "just words");
    std::string error;
    EXPECT_FALSE(ImportFiles({path, unknown}, nullptr, *viaTable, r1, error));
    EXPECT_NE(error.find(unknown), std::string::npos) << error;
    EXPECT_FALSE(ImportFiles({dir.path()}, nullptr, *viaTable, r1, error));
    EXPECT_FALSE(ImportFiles({dir.File("missing.gpx")}, nullptr, *viaTable, r1, error));
    EXPECT_NE(error.find("missing.gpx"), std::string::npos) << error;
    // Forced to GPX, a text that is not GPX is the GPX reader's refusal.
    EXPECT_FALSE(ImportFiles({unknown}, FindFormat("gpx"), *viaTable, r1, error));
    EXPECT_TRUE(SameBytes(*viaTable, *viaGpx));

    // The export writes the format's own bytes.
    const std::string out = dir.File("out.gpx");
    ASSERT_TRUE(ExportFile(out, *FindFormat("gpx"), *viaGpx, error)) << error;
    EXPECT_EQ(ReadFileBytes(out), BuildGpx(*viaGpx));
}
