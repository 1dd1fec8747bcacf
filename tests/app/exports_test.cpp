/*
 * Tests the two exports of the local store: a CRLF text report and a Global Mapper text file. They
 * cover the extension rule for chosen file names and byte-for-byte matches with reference files in
 * the test data. They also cover the exact lines for tiny stores, names without a NUL, point
 * counts outside the arrays, and errors when a file cannot be created. A decimal-comma process
 * locale must change neither output nor survive as a side effect. Most tests refill the global
 * g_localStore first, so none depends on what an earlier one left in it.
 */
#include "app/exports.h"
#include "fixtures.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <locale.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

// Counts overlapping matches, because each search resumes one byte after the last hit:
// CountOf("aaa", "aa") is 2. The tests mostly expect exactly 1, which catches both a missing line
// and a duplicated one.
size_t CountOf(const std::string& text, const std::string& piece)
{
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

TEST(ExportFileName, AppendsTheExtensionUnlessTheFirstDotIsFollowedByIt)
{
    struct Case {
        const char* chosen;
        const char* ext;
        const char* written;
    };
    // Each case gives the name the user chose, the format's extension and the name the export
    // writes. Example: "report.tx" has a first dot followed by "tx", not "txt", so ".txt" is
    // appended, giving "report.tx.txt".
    const Case cases[] = {
        {"report", "txt", "report.txt"},
        {"report.txt", "txt", "report.txt"},
        {"report.txtx", "txt", "report.txtx"},   // only three characters are compared
        {"report.TXT", "txt", "report.TXT.txt"}, // case-sensitive
        {"report.text", "txt", "report.text.txt"},
        {"report.tx", "txt", "report.tx.txt"},
        {"report.", "txt", "report..txt"},
        {"/data/old.maps/out", "txt", "/data/old.maps/out.txt"}, // the first dot of the whole path counts
        {"/data/a.txt/out", "txt", "/data/a.txt/out"},
        {"map", "xyz", "map.xyz"},
        {"map.xyz", "xyz", "map.xyz"},
        {"map.XYZ", "xyz", "map.XYZ.xyz"},
        {"map.txt", "xyz", "map.txt.xyz"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExportFileName(c.chosen, c.ext), c.written) << c.chosen;
}

TEST(Exports, MatchTheReferenceFilesByteForByte)
{
    TempDir dir;
    FillExportStore(g_localStore);
    // A snapshot taken before either export; the final SameBytes check fails if writing a file
    // changed any byte of the store.
    auto before = CopyOf(g_localStore);
    std::string error;

    // The file is read back at the very path that was passed, so the export functions write to the
    // given name as is, without adding an extension.
    ASSERT_TRUE(ExportTextReport(dir.File("report"), error)) << error;
    EXPECT_TRUE(
        SameBytesAsHex(ReadFileBytes(TestDataPath("export_sample.txt")), ReadFileBytes(dir.File("report"))));

    ASSERT_TRUE(ExportGlobalMapper(dir.File("map"), error)) << error;
    EXPECT_TRUE(
        SameBytesAsHex(ReadFileBytes(TestDataPath("export_sample.xyz")), ReadFileBytes(dir.File("map"))));

    EXPECT_TRUE(SameBytes(*before, g_localStore)) << "an export changed the store";
}

// The concrete lines each format is known by, found in the exports of the sample store.
TEST(Exports, SampleStoreGivesTheKnownLines)
{
    FillExportStore(g_localStore);
    const std::string text = BuildTextReport(g_localStore);
    const std::string gm = BuildGlobalMapperText(g_localStore);

    struct Case {
        const char* what;
        const std::string& output;
        std::string piece;
    };
    // Each case holds a reference to text or gm, which both outlive the array. Most pieces start
    // with CRLF so they match only at the start of a line.
    const Case cases[] = {
        {"waypoint, longitude first", text, "\r\nP1,37.600000,55.750000,150.00,3,0000/00/00 00:00:00\r\n"},
        {"name without NUL stops after 16 bytes", text,
         "\r\nABCDEFGHIJKLMNO,98.765432,12.345678,1234.50,10,"},
        {"each route point with its own time", text,
         "\r\nR1\r\n"
         "1 := A,20.250000,10.500000,1.00,16,2005/06/15 12:30:45\r\n"
         "2 := B,-20.250000,-10.500000,2.00,17,2005/06/15 12:30:46\r\n"
         "3 := C,-0.125000,0.125000,3.75,21,2063/15/31 31:63:63\r\n"},
        {"route without points: its name only", text, "\r\nEmpty\r\nTrack properties:\r\n"},
        {"track header and points", text,
         "\r\nT1,2005/06/15 12:30:45,2005/06/15 12:30:48,1234.500000,5.250000\r\n"
         "1 := 18.400000,-33.900000,2005/06/15 12:30:45,1.50\r\n"},
        {"track without points: its header only at the end", text,
         "\r\nNoPts,0000/00/00 00:00:00,0000/00/00 00:00:00,0.000000,0.000000\r\n"},
        {"GM symbol 0", gm, "DESCRIPTION=Shopping\r\nNAME=Sym0\r\nPOINT_SYMBOL=Shopping\r\n"},
        {"GM symbol 35", gm, "DESCRIPTION=Shopping\r\nNAME=Sym35\r\nPOINT_SYMBOL=Shopping\r\n"},
        {"GM symbol 36", gm, "DESCRIPTION=Shopping\r\nNAME=Sym36\r\nPOINT_SYMBOL=Shopping\r\n"},
        {"GM symbol -1", gm, "DESCRIPTION=Shopping\r\nNAME=SymNeg\r\nPOINT_SYMBOL=Shopping\r\n"},
        {"GM symbol 27", gm, "DESCRIPTION=Airport\r\nNAME=\xC4\xEE\xEC\r\nPOINT_SYMBOL=Airport\r\n"},
        {"GM symbol 10", gm, "DESCRIPTION=Campground\r\nNAME=ABCDEFGHIJKLMNO\r\n"},
        {"GM track point", gm, "\r\n18.400000,-33.900000,0.0\r\n"},
        {"GM route without points: header only", gm,
         "NAME=Empty\r\nLINE_WIDTH=5\r\nLINE_COLOR=RGB(0,0,255)\r\nLINE_STYLE=Striped\r\n\r\nDESCRIPTION="
         "Measurement\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CountOf(c.output, c.piece), 1u) << c.what;
    // The pointless track must also be the very last line, not merely present somewhere.
    EXPECT_TRUE(text.ends_with("NoPts,0000/00/00 00:00:00,0000/00/00 00:00:00,0.000000,0.000000\r\n"));
    EXPECT_TRUE(
        gm.ends_with("NAME=NoPts\r\nLINE_WIDTH=5\r\nLINE_COLOR=RGB(255,0,0)\r\nLINE_STYLE=Striped\r\n"));
}

TEST(Exports, SmallStoresGiveExactlyTheirLines)
{
    auto store = std::make_unique<LocalStore>();
    // Zeroing the whole store sets every count to zero. The text report is then only its four
    // heading lines, and the Global Mapper text is empty.
    std::memset(store.get(), 0, sizeof *store);
    EXPECT_EQ(
        BuildTextReport(*store),
        "System data as follows:\r\nWaypoint properties:\r\nRoute properties:\r\nTrack properties:\r\n");
    EXPECT_EQ(BuildGlobalMapperText(*store), "");

    store->nWaypoints = 1;
    store->waypoints[0] = MakeWaypoint("P1", 55.75, 37.6, 150.0f, 27);
    EXPECT_EQ(BuildGlobalMapperText(*store), "DESCRIPTION=Airport\r\nNAME=P1\r\nPOINT_SYMBOL=Airport\r\n"
                                             "ELEVATION=150\r\n37.600000,55.750000,150.000000\r\n\r\n");

    // Numbers far longer than any ordinary line.
    store->waypoints[0] = MakeWaypoint("Big", 1e300, -1e300, 3e38f, 1);
    // The buffer is large because %lf prints 1e300 as a 301-digit integer part plus six decimals.
    // The report lists longitude before latitude, hence -1e300 before 1e300.
    char expected[2048];
    std::snprintf(expected, sizeof expected, "Big,%lf,%lf,%.2f,1,0000/00/00 00:00:00\r\n", -1e300, 1e300,
                  static_cast<double>(3e38f));
    EXPECT_TRUE(BuildTextReport(*store).find(std::string("\r\n") + expected) != std::string::npos);
}

TEST(Exports, EmptyStoreWritesAnEmptyGlobalMapperFile)
{
    TempDir dir;
    std::memset(&g_localStore, 0, sizeof g_localStore);
    // The old content makes sure an empty store truncates the file to zero bytes rather than
    // leaving it untouched.
    WriteFileBytes(dir.File("map.xyz"), "old export");
    std::string error;
    ASSERT_TRUE(ExportGlobalMapper(dir.File("map.xyz"), error)) << error;
    EXPECT_TRUE(std::filesystem::exists(dir.File("map.xyz")));
    EXPECT_EQ(std::filesystem::file_size(dir.File("map.xyz")), 0u);
}

// The loader refuses such records, but the exports never trust the store to be tidy: a name without
// its NUL stops at 16 bytes and only the point slots that exist are listed.
TEST(Exports, NameWithoutItsNulStopsAtSixteenBytes)
{
    auto store = std::make_unique<LocalStore>();
    std::memset(store.get(), 0, sizeof *store);
    store->nWaypoints = 1;
    store->waypoints[0] = MakeWaypoint("x", 1.0, 2.0, 3.0f, 4);
    // Copying NAME_SIZE letters overwrites the terminating NUL, so the name fills its whole array.
    // Both outputs must stop at the array's end, not read past it.
    std::memcpy(store->waypoints[0].name, "ABCDEFGHIJKLMNOP", NAME_SIZE);
    EXPECT_EQ(CountOf(BuildTextReport(*store), "\r\nABCDEFGHIJKLMNOP,2.000000,1.000000,"), 1u);
    EXPECT_EQ(CountOf(BuildGlobalMapperText(*store), "NAME=ABCDEFGHIJKLMNOP\r\n"), 1u);
}

TEST(Exports, PointCountsOutsideTheArraysAreClamped)
{
    auto store = std::make_unique<LocalStore>();
    std::memset(store.get(), 0, sizeof *store);
    // Expected counts show the bounds: a route lists at most 100 points and a track at most 2000.
    // Negative counts, including INT32_MIN, list none.
    store->nRoutes = 2;
    store->routes[0].pointCount = 1000;
    store->routes[1].pointCount = -5;
    store->nTracks = 2;
    store->tracks[0].pointCount = 5000;
    store->tracks[1].pointCount = INT32_MIN;

    const std::string text = BuildTextReport(*store);
    EXPECT_EQ(CountOf(text, "\r\n100 := ,"), 1u); // route points have a (here empty) name
    EXPECT_EQ(CountOf(text, "\r\n101 := ,"), 0u);
    EXPECT_EQ(CountOf(text, "\r\n2000 := "), 1u);
    EXPECT_EQ(CountOf(text, "\r\n2001 := "), 0u);
    // Every listed point line has ":=", so the total is the two clamped maxima and nothing from
    // the negative counts.
    EXPECT_EQ(CountOf(text, ":="), 100u + 2000u);

    const std::string gm = BuildGlobalMapperText(*store);
    // The zeroed route points appear as "0.000000,0.000000,0.000000" lines in the Global Mapper
    // text. Track points end in ",0.0", so the two kinds are counted apart.
    EXPECT_EQ(CountOf(gm, "0.000000,0.000000,0.000000\r\n"), 100u);
    EXPECT_EQ(CountOf(gm, ",0.0\r\n"), 2000u);
}

TEST(Exports, FileThatCannotBeWrittenIsAnError)
{
    FillExportStore(g_localStore);
    std::string error;
    // The error names the path followed by the system's text for the failure, one for a missing
    // directory and one for a path through a regular file.
    EXPECT_FALSE(ExportTextReport("/nonexistent-molvar-dir/report.txt", error));
    EXPECT_EQ(error, "cannot create /nonexistent-molvar-dir/report.txt: No such file or directory");
    EXPECT_FALSE(ExportGlobalMapper("/etc/passwd/map.xyz", error));
    EXPECT_EQ(error, "cannot create /etc/passwd/map.xyz: Not a directory");
}

// A locale with a decimal comma: an installed one, or else a minimal one compiled into a private
// directory (the "C" locale with a comma for the decimal point, a few milliseconds of localedef).
class CommaLocale {
  public:
    // Tries installed locales first. Otherwise it builds one with localedef into the temporary
    // directory. If every attempt fails, m_name stays empty and the test skips.
    CommaLocale()
    {
        for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (Try(name))
                return;
        std::string definition;
        for (const char* category : {"LC_CTYPE", "LC_COLLATE", "LC_MONETARY", "LC_TIME", "LC_MESSAGES"})
            definition += std::string(category) + "\ncopy \"POSIX\"\nEND " + category + "\n";
        definition += "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
        WriteFileBytes(m_dir.File("comma.def"), definition);
        // Exit status 1 means warnings only (categories left out on purpose).
        std::string command = "localedef -i " + m_dir.File("comma.def") + " -f ANSI_X3.4-1968 " +
                              m_dir.File("xx_XX") + " >/dev/null 2>&1";
        int status = std::system(command.c_str());
        // system returns -1 when no shell could run. A status above 1 means localedef failed
        // rather than only warned.
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
            return;
        // The third argument 1 overwrites any LOCPATH already set, so setlocale looks for "xx_XX"
        // in the temporary directory. m_usesLocpath records that the destructor must remove it.
        setenv("LOCPATH", m_dir.path().c_str(), 1);
        m_usesLocpath = true;
        Try("xx_XX");
    }
    ~CommaLocale()
    {
        // Runs before the members are destroyed, so the locale is back to "C" before m_dir removes
        // the compiled locale files.
        std::setlocale(LC_ALL, "C");
        if (m_usesLocpath)
            unsetenv("LOCPATH");
    }
    const std::string& name() const { return m_name; }

  private:
    // The name is accepted only if printf formats 1.5 as "1,5". A locale that loads but keeps the
    // dot is switched back to "C", so a failed try leaves no locale behind.
    bool Try(const char* name)
    {
        if (std::setlocale(LC_ALL, name) == nullptr)
            return false;
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        if (std::strcmp(probe, "1,5") != 0) {
            std::setlocale(LC_ALL, "C");
            return false;
        }
        m_name = name;
        return true;
    }

    TempDir m_dir;
    std::string m_name;
    bool m_usesLocpath = false;
};

TEST(Exports, DecimalPointWhateverTheProcessLocale)
{
    CommaLocale locale;
    if (locale.name().empty())
        GTEST_SKIP() << "no locale with a decimal comma available";
    FillExportStore(g_localStore);
    EXPECT_TRUE(
        SameBytesAsHex(ReadFileBytes(TestDataPath("export_sample.txt")), BuildTextReport(g_localStore)));
    EXPECT_TRUE(SameBytesAsHex(ReadFileBytes(TestDataPath("export_sample.xyz")),
                               BuildGlobalMapperText(g_localStore)));
    // The process locale is back for everything else.
    char probe[16];
    // Still "1,5" after both builds, so the exports do not leave the process locale switched.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");
}

} // namespace
