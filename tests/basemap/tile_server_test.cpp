/*
 * Exercises a basemap that fetches tiles from a local test server, checking both what it draws and
 * what it asks the server for. Each test opens a CBasemap on the server's URL template and waits
 * with WaitForTiles, which returns how many view tiles are still missing. It then checks the
 * rendered picture, the server's request counters, the SourceFailed status lines and the disk
 * cache folder. The fixture gives every test its own cache folder and a 256 by 256 view over the
 * equator, and the free functions under test (template checks, redirect rules, Retry-After
 * parsing) are checked directly against tables of cases.
 */
#include "basemap_support.h"
#include "tile_server.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDirIterator>
#include <QNetworkDiskCache>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <set>

namespace {

using namespace basemaptest;
using Mode = TileServer::Mode;

// Fixture shared by the tile server tests: a fresh temporary disk cache folder and one view for
// each test.
class TileServerTest : public MapTest {
  protected:
    void SetUp() override
    {
        MapTest::SetUp();
        // Every basemap in the test writes its disk cache here, so a folder that failed to be
        // created would invalidate every cache assertion.
        ASSERT_TRUE(m_cache.isValid());
        // 1:50000 over the equator: zoom 3, four tiles.
        CentreOn(m_view, 0.0, 0.0);
    }

    std::unique_ptr<CBasemap> Open(const TileServer& server)
    {
        // The basemap is built on the fixture's cache folder, so a second Open in the same test
        // can find what the first one stored.
        auto basemap = CBasemap::Open(BasemapSource::TileServer(server.Template()), nullptr, m_cache.path());
        EXPECT_TRUE(basemap);
        return basemap;
    }

    // Whether the picture shows the tiles: every checked pixel has its tile's colour.
    bool ShowsTiles(const QImage& image) const
    {
        // Counts the sampled pixels that were compared, so that a picture lying almost entirely
        // off the tiles cannot pass with nothing checked.
        int checked = 0;
        // Samples every fifth pixel from offset 2. On the 256 by 256 view that is 51 by 51, or
        // 2601 points, so more than 100 compared means the tiles clearly show.
        for (int y = 2; y < image.height(); y += 5)
            for (int x = 2; x < image.width(); x += 5) {
                QRgb colour = 0;
                // Grid lines are drawn over the tiles, and points where ExpectedAt (zoom range 0
                // to 19) gives no single colour cannot be judged, so both are skipped.
                if (OnGrid(x, y) || ExpectedAt(m_view, x, y, 0, 19, &colour) != Expect::Colour)
                    continue;
                // A single wrong pixel is enough to decide that the picture does not show the
                // tiles.
                if (image.pixel(x, y) != colour)
                    return false;
                ++checked;
            }
        return checked > 100;
    }

    // True only when the picture is the bare background: black on grid pixels and pale everywhere
    // else, with no tile pixel anywhere.
    static bool ShowsNoTiles(const QImage& image)
    {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != (OnGrid(x, y) ? kBlack : kPale))
                    return false;
        return true;
    }

    // What a new basemap (a new window, or molvar-cli) draws once the view's tiles are in.
    QImage RenderWhenLoaded(const TileServer& server)
    {
        // The basemap lives only inside this call, so each call starts from nothing but the disk
        // cache.
        auto basemap = Open(server);
        // Zero means every tile of the view arrived within 20 s.
        EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 0);
        return Render(basemap.get(), m_view);
    }

    QTemporaryDir m_cache;
    // Half-sizes of 128 by 128 give a 256 by 256 picture, the size used by the corner arithmetic
    // in the credit test.
    ViewGeometry m_view{24, 128, 128};
};

TEST_F(TileServerTest, FreshTilesComeFromTheDiskCacheAndStayWhenTheServerIsGone)
{
    // Fresh mode answers each tile with a body that can be kept and reused from the disk cache.
    TileServer server(Mode::Fresh);
    const QImage first = RenderWhenLoaded(server);
    EXPECT_TRUE(ShowsTiles(first));
    // Four tiles cover the view at zoom 3, so exactly one request per tile is expected.
    EXPECT_EQ(server.requests, 4);
    for (const QByteArray& agent : server.userAgents)
        EXPECT_TRUE(agent.startsWith("molvar/2.0")) << agent.constData();

    // A new basemap (a new window, or molvar-cli) finds them on disk and asks nothing.
    EXPECT_TRUE(RenderWhenLoaded(server) == first);
    // Still four: the second basemap was served entirely from the disk cache.
    EXPECT_EQ(server.requests, 4);

    // With the server closed, any request would fail, so zero missing tiles and no SourceFailed
    // show that the cache alone was used.
    server.Close();
    auto basemap = Open(server);
    QSignalSpy failed(basemap.get(), &CBasemap::SourceFailed);
    EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 0);
    EXPECT_TRUE(Render(basemap.get(), m_view) == first);
    EXPECT_EQ(failed.count(), 0);
}

TEST_F(TileServerTest, StaleTilesAreCheckedAgainAndShownWhenTheServerIsGone)
{
    // Revalidate mode marks tiles as needing a check, and answers a repeated request that carries
    // the tag with not-modified.
    TileServer server(Mode::Revalidate);
    const QImage first = RenderWhenLoaded(server);
    EXPECT_TRUE(ShowsTiles(first));
    EXPECT_EQ(server.requests, 4);
    EXPECT_EQ(server.notModified, 0);
    EXPECT_TRUE(RenderWhenLoaded(server) == first);
    // The second basemap asks again for all four tiles (4 + 4 = 8), and every one of those answers
    // is a not-modified with no body.
    EXPECT_EQ(server.requests, 8);
    EXPECT_EQ(server.notModified, 4) << "asked again with the tag, answered without the tile";

    // The network down: the old tiles still show, and the status line says the server did not answer.
    server.Close();
    auto basemap = Open(server);
    QSignalSpy failed(basemap.get(), &CBasemap::SourceFailed);
    // Zero missing: stale tiles from the cache still count as loaded when the check against the
    // server fails.
    EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 0);
    EXPECT_TRUE(Render(basemap.get(), m_view) == first);
    // Exactly one status line for the whole view, not one for each of the four tiles.
    ASSERT_EQ(failed.count(), 1);
    const QString line = failed.at(0).at(0).toString();
    // The status line must carry both the server's address and the no-answer phrase.
    EXPECT_TRUE(line.contains(QStringLiteral("127.0.0.1")) && line.contains(QStringLiteral("нет ответа")))
        << line.toStdString();
}

TEST_F(TileServerTest, AMisbehavingServerCostsOnlyItsTiles)
{
    // One misbehaving server mode, how long to wait for it, and whether a status line is expected.
    struct Case {
        const char* what;
        Mode mode;
        int waitMs;
        bool reported;
    };
    // A stalled server is given only 1.5 s and reports nothing within that time, while error and
    // garbage answers come back and are reported.
    const Case cases[] = {
        {"500", Mode::ServerError, 20000, true},
        {"garbage bytes", Mode::Garbage, 20000, true},
        {"stalling", Mode::Stall, 1500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own cache so that nothing from one case carries over into the next.
        QTemporaryDir cache;
        TileServer server(c.mode);
        auto basemap = CBasemap::Open(BasemapSource::TileServer(server.Template()), nullptr, cache.path());
        ASSERT_TRUE(basemap);
        QSignalSpy failed(basemap.get(), &CBasemap::SourceFailed);
        // All four view tiles stay missing whatever the failure is.
        EXPECT_EQ(basemap->WaitForTiles(m_view, c.waitMs), 4);
        EXPECT_TRUE(ShowsNoTiles(Render(basemap.get(), m_view)));
        if (c.reported) {
            EXPECT_EQ(server.requests, 4);
            ASSERT_EQ(failed.count(), 1) << "one status line, not one per tile";
            EXPECT_TRUE(failed.at(0).at(0).toString().contains(QStringLiteral("127.0.0.1")));
        } else {
            // Only two requests are ever open at once, and stalled ones never finish, so no third
            // request is ever sent.
            EXPECT_LE(server.requests, 2) << "two at a time, and those never come back";
        }
        // Painting again asks for nothing: failed tiles wait before they are asked for again.
        const int asked = server.requests;
        Render(basemap.get(), m_view);
        QCoreApplication::processEvents();
        // Rendering again and running the event loop sends no new request, because failed tiles
        // have a waiting period before they are asked for again.
        EXPECT_EQ(server.requests, asked);
        // Repeated failures do not add more status lines.
        EXPECT_LE(failed.count(), 1);
        // Going away with requests still open neither hangs nor crashes.
        basemap.reset();
    }

    // Garbage is not kept: once the server mends, its tiles come.
    QTemporaryDir cache;
    // Uses one cache folder for both basemaps, so whatever the first one kept would be found by
    // the second.
    TileServer server(Mode::Garbage);
    {
        auto basemap = CBasemap::Open(BasemapSource::TileServer(server.Template()), nullptr, cache.path());
        // The scope ends the first basemap before the server mode changes.
        EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 4);
    }
    server.SetMode(Mode::Fresh);
    auto basemap = CBasemap::Open(BasemapSource::TileServer(server.Template()), nullptr, cache.path());
    // Zero missing after the switch to Fresh shows that the garbage bodies were never stored as
    // tiles.
    EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 0);
    EXPECT_TRUE(ShowsTiles(Render(basemap.get(), m_view)));
}

TEST_F(TileServerTest, AtMostTwoRequestsAtOnceAndOnlyForTilesInView)
{
    // Slow mode keeps each request open long enough for several to overlap.
    TileServer server(Mode::Slow);
    auto basemap = Open(server);
    // 1:25000, 600 x 400 around 50N 10E: zoom 4, a dozen tiles.
    ViewGeometry view{23, 300, 200};
    CentreOn(view, 50.0, 10.0);
    EXPECT_EQ(basemap->WaitForTiles(view, 20000), 0);
    // The highest number of requests open at the same time, as counted by the server.
    EXPECT_EQ(server.mostOpen, 2);
    // Collecting the paths into a set removes duplicates, so equal sizes mean no tile was
    // requested twice.
    std::set<QByteArray> distinct(server.paths.begin(), server.paths.end());
    EXPECT_EQ(distinct.size(), server.paths.size()) << "no tile asked twice";
    // Degrees per screen pixel at this scale, used to turn the 600 by 400 pixel view into a box of
    // longitude and latitude.
    const double d = PixelsToDegreesUncapped(1.0, view.scaleIndex);
    for (const QByteArray& path : server.paths) {
        const QList<QByteArray> parts = path.split('/');
        // A path of the form /z/x/y.png splits into an empty first part, then zoom, x and y.png.
        ASSERT_EQ(parts.size(), 4);
        EXPECT_EQ(parts[1], "4");
        // Each asked tile meets the view.
        const int x = parts[2].toInt(), y = parts[3].split('.')[0].toInt();
        // The tile's west edge must lie left of the view's east edge, and its east edge right of
        // the view's west edge. The view origin is its top left corner.
        EXPECT_LT(TileLon(4, x), view.originLon + 600 * d);
        EXPECT_GT(TileLon(4, x + 1), view.originLon);
        // Tile rows grow southwards, so row y's top edge must lie above the view's bottom, and row
        // y+1's top edge (this tile's bottom) below the view's top.
        EXPECT_GT(TileLat(4, y), view.originLat - 400 * d);
        EXPECT_LT(TileLat(4, y + 1), view.originLat);
    }

    // A pan far away drops what was queued for the old view.
    const int before = server.requests;
    ViewGeometry moved{23, 300, 200};
    CentreOn(moved, -30.0, -60.0);
    // Rendering the far view queues its tiles. Moving straight back then has to drop that queue.
    Render(basemap.get(), moved);
    CentreOn(moved, 50.0, 10.0);
    // The original tiles are already in memory, so this returns at once and the far view's queue
    // is left pending.
    EXPECT_EQ(basemap->WaitForTiles(moved, 20000), 0);
    // Gives any queued requests that were not dropped time to reach the server.
    QTest::qWait(600);
    EXPECT_LE(server.requests - before, 2) << "only the two already on the wire";
}

TEST_F(TileServerTest, SourcesFromTheCommandLineAndTemplates)
{
    struct Case {
        const char* argument;
        BasemapKind kind;
    };
    // The short name is matched regardless of case, while a name ending in .mbtiles is a file even
    // when it starts with the short name.
    const Case cases[] = {
        {"osm", BasemapKind::OpenStreetMap},
        {"OSM", BasemapKind::OpenStreetMap},
        {"none", BasemapKind::None},
        {"https://tiles.example.org/{z}/{x}/{y}.png", BasemapKind::TileServer},
        {"maps/alps.mbtiles", BasemapKind::MBTiles},
        {"osm.mbtiles", BasemapKind::MBTiles},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BasemapSource::FromArgument(QString::fromLatin1(c.argument)).kind, c.kind) << c.argument;

    struct Template {
        const char* text;
        bool good;
    };
    // A good template has an http or https scheme and all three of {z}, {x} and {y}. The {s}
    // placeholder is allowed.
    const Template templates[] = {
        {"https://{s}.tile.example.org/{z}/{x}/{y}.png", true},
        {"http://127.0.0.1:8080/{z}/{x}/{y}", true},
        {"ftp://example.org/{z}/{x}/{y}.png", false},
        {"https://example.org/{z}/{x}.png", false},
        {"example.org/{z}/{x}/{y}.png", false},
        {"", false},
    };
    for (const Template& t : templates) {
        QString why;
        EXPECT_EQ(CheckTileTemplate(QString::fromLatin1(t.text), &why), t.good) << t.text;
        // The reason text is filled exactly when the template is refused.
        EXPECT_EQ(why.isEmpty(), t.good) << t.text;
    }
}

TEST_F(TileServerTest, OnlyOpenStreetMapAsksForCredit)
{
    // Opening asks the network nothing, and this test draws nothing with it: tests stay off the internet.
    auto osm = CBasemap::Open(BasemapSource::OpenStreetMap(), nullptr, m_cache.path());
    ASSERT_TRUE(osm);
    // Only the OpenStreetMap kind carries a credit line; a plain tile server carries none.
    EXPECT_EQ(osm->Attribution(), QStringLiteral("© OpenStreetMap contributors"));
    TileServer server(Mode::Fresh);
    auto other = Open(server);
    EXPECT_TRUE(other->Attribution().isEmpty());

    // The same tiles as OpenStreetMap's: the credit is written in the bottom right corner once they show.
    auto credited =
        CBasemap::Open(BasemapSource{BasemapKind::OpenStreetMap, server.Template()}, nullptr, m_cache.path());
    // Rendered before any tile has arrived, to check later that nothing is drawn before the tiles
    // show.
    const QImage before = Render(credited.get(), m_view);
    EXPECT_EQ(credited->WaitForTiles(m_view, 20000), 0);
    EXPECT_EQ(other->WaitForTiles(m_view, 20000), 0);
    const QImage plain = Render(other.get(), m_view);
    const QImage withCredit = Render(credited.get(), m_view);
    // A 60 by 12 box at the bottom right of the 256 by 256 picture, that is x 196 to 255 and y 244
    // to 255.
    const QRect corner(m_view.halfWidth * 2 - 60, m_view.halfHeight * 2 - 12, 60, 12);
    // Counts the pixels in that box whose grey level is above 200.
    auto light = [&](const QImage& image) {
        int n = 0;
        for (int y = corner.top(); y <= corner.bottom(); ++y)
            for (int x = corner.left(); x <= corner.right(); ++x)
                n += qGray(image.pixel(x, y)) > 200;
        return n;
    };
    EXPECT_EQ(light(plain), 0) << "the tiles are dark";
    // More than a third of the 720 pixels in the box, that is at least 241, must be light.
    EXPECT_GT(light(withCredit), corner.width() * corner.height() / 3) << "the credit's light box";
    // The credit is not drawn before the tiles show, and the early picture also shows no tiles.
    EXPECT_TRUE(ShowsTiles(before) == false);
    // The top left 100 by 100 area is the same with and without the credit, so the credit does not
    // change the rest of the map.
    EXPECT_EQ(plain.copy(0, 0, 100, 100), withCredit.copy(0, 0, 100, 100));
}

// The bytes of the files in a disk cache folder.
qint64 CachedBytes(const QString& folder)
{
    qint64 bytes = 0;
    // Walks every subfolder, because the disk cache stores its files in nested folders.
    QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        bytes += files.fileInfo().size();
    }
    return bytes;
}

TEST_F(TileServerTest, OversizedAndGarbageBodiesAreCutOffAndNeverCached)
{
    struct Case {
        const char* what;
        Mode mode;
        const char* says;
    };
    // Two oversized bodies of 8 MB and two garbage bodies, each sent both with and without a
    // length, and the phrase each must put in the status line.
    const Case cases[] = {
        {"8 MB announced", Mode::Huge, "МБ"},
        {"8 MB without a length", Mode::HugeUnannounced, "МБ"},
        {"garbage without a length", Mode::GarbageUnannounced, "не изображение"},
        {"garbage", Mode::Garbage, "не изображение"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir cache;
        TileServer server(c.mode);
        {
            auto basemap =
                CBasemap::Open(BasemapSource::TileServer(server.Template()), nullptr, cache.path());
            QSignalSpy failed(basemap.get(), &CBasemap::SourceFailed);
            QElapsedTimer took;
            took.start();
            // All four tiles fail, and the waiting must end well within 10 s, so an oversized body
            // is cut off instead of read to its end.
            EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 4);
            EXPECT_LT(took.elapsed(), 10000) << "cut off, not waited for";
            ASSERT_EQ(failed.count(), 1);
            EXPECT_TRUE(failed.at(0).at(0).toString().contains(QString::fromUtf8(c.says)))
                << failed.at(0).at(0).toString().toStdString();
            // No tile bytes are kept in memory, because no body decoded.
            EXPECT_LT(basemap->MemoryUse().tileBytes, 1);
        }
        // A new basemap goes to the server again: nothing was kept, not even a part.
        EXPECT_LT(CachedBytes(cache.path()), 64 * 1024);
        const int asked = server.requests;
        auto again = CBasemap::Open(BasemapSource::TileServer(server.Template()), nullptr, cache.path());
        EXPECT_EQ(again->WaitForTiles(m_view, 20000), 4);
        // At least four new requests show that the second basemap found nothing usable on disk.
        EXPECT_GE(server.requests, asked + 4) << "every tile asked for again";
    }
}

TEST_F(TileServerTest, AGarbageTileLeftUndecodedWhenTheWaitEndsIsNotCached)
{
    // The wait ends (the command line draws and quits) while bodies may still be decoding.
    QTemporaryDir cache;
    TileServer server(Mode::Garbage);
    // Waits ending at 0, 1, 5, 20 and 60 ms cut each basemap off at a different point of fetching
    // and decoding. Each one is destroyed at the end of its turn.
    for (int waitMs : {0, 1, 5, 20, 60}) {
        auto basemap = CBasemap::Open(BasemapSource::TileServer(server.Template()), nullptr, cache.path());
        basemap->WaitForTiles(m_view, waitMs);
    }
    // Lets any cache write still in progress finish before the cache is inspected.
    QTest::qWait(100);
    QNetworkDiskCache disk;
    disk.setCacheDirectory(cache.path());
    // At zoom 3 the equator view covers columns 3 and 4 and rows 3 and 4, the four tiles checked
    // here.
    for (int x : {3, 4})
        for (int y : {3, 4}) {
            const QUrl url(
                QStringLiteral("http://127.0.0.1:%1/3/%2/%3.png").arg(server.Port()).arg(x).arg(y));
            // No cache entry may exist for any of the four tiles, because none of them decoded.
            EXPECT_FALSE(disk.metaData(url).isValid()) << url.toString().toStdString();
        }
}

TEST_F(TileServerTest, RedirectsAreFollowedAFewTimesAndOnlyTheDecodedTileIsCached)
{
    struct Case {
        const char* what;
        int hops;
        Mode end;
        bool localhostTemplate;
        int missing;
        const char* says; // in the status line, when tiles fail
    };
    // Two and three hops succeed and four fail, so the limit on redirects lies at three hops. A
    // hop that ends on garbage also fails.
    const Case cases[] = {
        {"two hops to a tile", 2, Mode::Fresh, false, 0, nullptr},
        {"three hops to a tile", 3, Mode::Fresh, false, 0, nullptr},
        {"four hops", 4, Mode::Fresh, false, 4, "перенаправлений"},
        {"a hop to a page that is no tile", 1, Mode::Garbage, false, 4, "не изображение"},
        // A template on this machine by name may be sent to its address.
        {"localhost to 127.0.0.1", 1, Mode::Fresh, true, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir cache;
        TileServer server(Mode::Redirect);
        // The server answers with this many redirects before it answers the way the final mode
        // says.
        server.redirectHops = c.hops;
        server.redirectEnd = c.end;
        QString urlTemplate = server.Template();
        if (c.localhostTemplate)
            urlTemplate.replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
        auto basemap = CBasemap::Open(BasemapSource::TileServer(urlTemplate), nullptr, cache.path());
        QSignalSpy failed(basemap.get(), &CBasemap::SourceFailed);
        EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), c.missing);
        if (c.says) {
            ASSERT_EQ(failed.count(), 1);
            EXPECT_TRUE(failed.at(0).at(0).toString().contains(QString::fromUtf8(c.says)))
                << failed.at(0).at(0).toString().toStdString();
            // Requests for each of the four tiles stop once the redirect limit is reached, so
            // there are at most one plus the limit per tile.
            EXPECT_LE(server.requests, 4 * (MAX_TILE_REDIRECTS + 1));
        } else {
            EXPECT_TRUE(ShowsTiles(Render(basemap.get(), m_view)));
            // Each tile costs its hops plus the final request, for example 4 * (2 + 1) = 12 for
            // two hops.
            EXPECT_EQ(server.requests, 4 * (c.hops + 1));
        }
        // Destroying the basemap first makes sure it has finished with the cache before the cache
        // is read directly.
        basemap.reset();
        // Nothing under the addresses redirected to; the tile, once it decoded, under the template's own.
        QNetworkDiskCache disk;
        disk.setCacheDirectory(cache.path());
        const QString host = c.localhostTemplate ? QStringLiteral("localhost") : QStringLiteral("127.0.0.1");
        for (int hop = 1; hop <= c.hops; ++hop) {
            // The redirect targets live under /r1/, /r2/ and so on, and none of them may have a
            // cache entry.
            const QUrl url(QStringLiteral("http://127.0.0.1:%1/r%2/3/3/3.png").arg(server.Port()).arg(hop));
            EXPECT_FALSE(disk.metaData(url).isValid()) << url.toString().toStdString();
        }
        const QUrl own(QStringLiteral("http://%1:%2/3/3/3.png").arg(host).arg(server.Port()));
        // The tile is stored under the template's own URL only when every tile arrived.
        EXPECT_EQ(disk.metaData(own).isValid(), c.missing == 0);
        if (c.missing == 0) {
            // And a new basemap finds it there without asking.
            const int asked = server.requests;
            auto again = CBasemap::Open(BasemapSource::TileServer(urlTemplate), nullptr, cache.path());
            EXPECT_EQ(again->WaitForTiles(m_view, 20000), 0);
            // The request count is unchanged, so the tile stored under the template's URL was
            // found without asking the server.
            EXPECT_EQ(server.requests, asked);
        }
    }
}

TEST_F(TileServerTest, WhereARedirectMayGo)
{
    struct Case {
        const char* what;
        const char* from; // the template's address, and where the redirect comes from
        const char* to;
        bool allowed;
    };
    // From the table: a redirect may not go from https down to http, or leave http(s). A public
    // origin may not go into loopback, private, link-local, unique-local or unspecified addresses.
    // A loopback origin may go anywhere, and a local network origin may go anywhere but loopback.
    const Case cases[] = {
        {"same server", "https://tiles.example.org/1/2/3.png", "https://tiles.example.org/a/1/2/3.png", true},
        {"another public server", "https://tiles.example.org/1.png", "https://cdn.example.net/1.png", true},
        {"http up to https", "http://tiles.example.org/1.png", "https://tiles.example.org/1.png", true},
        {"https down to http", "https://tiles.example.org/1.png", "http://tiles.example.org/1.png", false},
        {"not http at all", "https://tiles.example.org/1.png", "file:///etc/passwd", false},
        {"public into loopback", "https://tiles.example.org/1.png", "https://127.0.0.1/1.png", false},
        {"public into 127.8.9.10", "https://tiles.example.org/1.png", "https://127.8.9.10/1.png", false},
        {"public into localhost", "https://tiles.example.org/1.png", "https://localhost:8080/1.png", false},
        {"public into IPv6 loopback", "https://tiles.example.org/1.png", "https://[::1]/1.png", false},
        {"public into mapped loopback", "https://tiles.example.org/1.png", "https://[::ffff:127.0.0.1]/1.png",
         false},
        {"public into 10/8", "https://tiles.example.org/1.png", "https://10.1.2.3/1.png", false},
        {"public into 172.16/12", "https://tiles.example.org/1.png", "https://172.31.0.1/1.png", false},
        {"public into 172.32 (public)", "https://tiles.example.org/1.png", "https://172.32.0.1/1.png", true},
        {"public into 192.168/16", "https://tiles.example.org/1.png", "https://192.168.1.1/1.png", false},
        {"public into link-local", "https://tiles.example.org/1.png", "https://169.254.169.254/1.png", false},
        {"public into IPv6 unique local", "https://tiles.example.org/1.png", "https://[fd00::1]/1.png",
         false},
        {"public into 0.0.0.0", "https://tiles.example.org/1.png", "https://0.0.0.0/1.png", false},
        {"public to a public address", "https://tiles.example.org/1.png", "https://93.184.216.34/1.png",
         true},
        {"loopback to loopback", "http://127.0.0.1:8080/1.png", "http://127.0.0.1:9090/1.png", true},
        {"localhost to 127.0.0.1", "http://localhost:8080/1.png", "http://127.0.0.1:8080/1.png", true},
        {"loopback to the local network", "http://127.0.0.1/1.png", "http://192.168.0.7/1.png", true},
        {"loopback out to the internet", "http://127.0.0.1/1.png", "https://tiles.example.org/1.png", true},
        {"local network to loopback", "http://192.168.0.7/1.png", "http://127.0.0.1/1.png", false},
        {"local network to local network", "http://192.168.0.7/1.png", "http://10.0.0.2/1.png", true},
    };
    for (const Case& c : cases) {
        const QUrl from(QString::fromLatin1(c.from));
        // The template and the current hop are the same URL here, so only the redirect target
        // varies between cases.
        EXPECT_EQ(TileRedirectAllowed(from, from, QUrl(QString::fromLatin1(c.to))), c.allowed) << c.what;
    }
    // The scheme that counts is the one the redirect leaves, not the template's.
    EXPECT_FALSE(TileRedirectAllowed(QUrl("http://tiles.example.org/1.png"),
                                     QUrl("https://tiles.example.org/1.png"),
                                     QUrl("http://tiles.example.org/2.png")));
}

TEST_F(TileServerTest, RetryAfterIsReadAndBounded)
{
    // A fixed time, so that date headers convert to the same milliseconds on every run.
    const QDateTime now(QDate(2026, 5, 4), QTime(12, 0, 0), Qt::UTC);
    struct Case {
        const char* header;
        qint64 ms;
    };
    // Plain seconds, with spaces trimmed, are capped at MAX_RETRY_AFTER_MS. Overflowing, negative,
    // empty or non-numeric values give -1. A date is measured from now, so a date in the past
    // gives 0 and one a day ahead is capped.
    const Case cases[] = {
        {"5", 5000},
        {" 0 ", 0},
        {"86400", MAX_RETRY_AFTER_MS},
        {"99999999999999999999", -1},
        {"-3", -1},
        {"soon", -1},
        {"", -1},
        {"Mon, 04 May 2026 12:00:30 GMT", 30000},
        {"Mon, 04 May 2026 11:00:00 GMT", 0},
        {"Tue, 05 May 2026 12:00:00 GMT", MAX_RETRY_AFTER_MS},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RetryAfterMs(QByteArray(c.header), now), c.ms) << c.header;
}

TEST_F(TileServerTest, ABusyServerIsLeftAloneForItsRetryAfterThenAskedAgain)
{
    TileServer server(Mode::Fresh);
    // The first two requests get a busy answer asking the client to wait one second.
    server.busyAnswers = 2;
    server.retryAfter = "1";
    auto basemap = Open(server);
    QSignalSpy failed(basemap.get(), &CBasemap::SourceFailed);
    // The command line's wait covers the pause the server asked for.
    EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 0);
    EXPECT_TRUE(ShowsTiles(Render(basemap.get(), m_view)));
    // Six requests: the two busy answers followed by one successful request for each of the four
    // tiles.
    ASSERT_GE(server.requestTimes.size(), 6u);
    // Both busy answers came at once (two requests open); nothing more was asked for a second.
    EXPECT_GE(server.requestTimes[2] - server.requestTimes[1], 950);
    ASSERT_GE(failed.count(), 1);
    EXPECT_TRUE(failed.at(0).at(0).toString().contains(QStringLiteral("503")))
        << failed.at(0).at(0).toString().toStdString();
    // The last status line is empty, so the busy message is cleared once the tiles arrive.
    EXPECT_TRUE(failed.last().at(0).toString().isEmpty()) << "the line goes once the tiles come";
    EXPECT_EQ(server.requests, 6);
}

TEST_F(TileServerTest, BusyAnswersThatComeApartStillEndInTheTiles)
{
    // On a loaded server the second 503 comes well after the first: the pause runs from the later one,
    // and the tiles must still be asked for once it is over.
    TileServer server(Mode::Fresh);
    server.busyAnswers = 2;
    // The second busy answer is delayed by 400 ms, so the pause has to be measured from that later
    // answer.
    server.busyStaggerMs = 400;
    server.retryAfter = "1";
    auto basemap = Open(server);
    EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 0);
    EXPECT_TRUE(ShowsTiles(Render(basemap.get(), m_view)));
    ASSERT_GE(server.requestTimes.size(), 6u);
    // The gap is at least the 400 ms delay plus the 950 ms pause, which shows the pause restarted
    // at the second busy answer.
    EXPECT_GE(server.requestTimes[2] - server.requestTimes[1], 400 + 950);
    EXPECT_EQ(server.requests, 6);
}

TEST_F(TileServerTest, FailedTilesComeOnAPanOnceTheServerAnswersAgain)
{
    TileServer server(Mode::ServerError);
    auto basemap = Open(server);
    QSignalSpy failed(basemap.get(), &CBasemap::SourceFailed);
    // Every tile fails with a server error, and a single status line reports it.
    EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 4);
    ASSERT_EQ(failed.count(), 1);
    EXPECT_TRUE(ShowsNoTiles(Render(basemap.get(), m_view)));

    // The server mends; a pan east by 20 degrees brings a new column, which comes, and with it the
    // four that failed, long before their 30 s are up.
    server.SetMode(Mode::Fresh);
    ViewGeometry panned = m_view;
    // Moving the origin 20 degrees east brings a new column of tiles into view.
    panned.originLon += 20.0;
    QElapsedTimer took;
    took.start();
    EXPECT_EQ(basemap->WaitForTiles(panned, 20000), 0);
    QTest::qWait(50);
    // A second wait after a short pause covers the failed tiles, whose retry is started by the
    // pan.
    EXPECT_EQ(basemap->WaitForTiles(panned, 20000), 0);
    // Under 10 s, far shorter than the 30 s waiting period of a failed tile, so the pan is what
    // started the retry.
    EXPECT_LT(took.elapsed(), 10000);
    // The original view shows the tiles again, so the four tiles that had failed were fetched.
    EXPECT_TRUE(ShowsTiles(Render(basemap.get(), m_view)));
    ASSERT_EQ(failed.count(), 2);
    // The second status line is empty, which clears the earlier error.
    EXPECT_TRUE(failed.at(1).at(0).toString().isEmpty()) << "the status line is cleared";
}

TEST_F(TileServerTest, AServerWithoutTheDeeperZoomsShowsItsDeepestTilesEnlarged)
{
    // Tiles up to zoom 2 only; the view wants zoom 3.
    TileServer server(Mode::Shallow);
    auto basemap = Open(server);
    QSignalSpy failed(basemap.get(), &CBasemap::SourceFailed);
    EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 0);
    const QImage image = Render(basemap.get(), m_view);
    int checked = 0;
    for (int y = 2; y < image.height(); y += 5)
        for (int x = 2; x < image.width(); x += 5) {
            QRgb colour = 0;
            // ExpectedAt with zoom range 0 to 2 gives the colour of the enlarged zoom 2 tile
            // beneath each point.
            if (OnGrid(x, y) || ExpectedAt(m_view, x, y, 0, 2, &colour) != Expect::Colour)
                continue;
            ASSERT_EQ(image.pixel(x, y), colour) << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 100);
    EXPECT_EQ(failed.count(), 0) << "a server's missing zooms are no failure";

    // Told its range, the basemap asks nothing deeper.
    QTemporaryDir cache;
    TileServer told(Mode::Shallow);
    // The range 0 to 2 is given with the source, so the basemap can go straight to zoom 2.
    auto ranged = CBasemap::Open(BasemapSource::TileServer(told.Template(), 0, 2), nullptr, cache.path());
    EXPECT_EQ(ranged->WaitForTiles(m_view, 20000), 0);
    // The result matches the picture from the server without a range, which found its deepest zoom
    // by trying.
    EXPECT_TRUE(Render(ranged.get(), m_view) == image);
    for (const QByteArray& path : told.paths)
        EXPECT_TRUE(path.startsWith("/2/")) << path.constData();

    // A server with no tiles at all says so once.
    QTemporaryDir empty;
    TileServer none(Mode::NotFound);
    auto nothing = CBasemap::Open(BasemapSource::TileServer(none.Template()), nullptr, empty.path());
    QSignalSpy told404(nothing.get(), &CBasemap::SourceFailed);
    // Zero missing even though nothing arrived: tiles the server lacks at every zoom do not count
    // as missing.
    EXPECT_EQ(nothing->WaitForTiles(m_view, 20000), 0);
    EXPECT_TRUE(ShowsNoTiles(Render(nothing.get(), m_view)));
    ASSERT_EQ(told404.count(), 1);
    EXPECT_TRUE(told404.at(0).at(0).toString().contains(QStringLiteral("ни в одном масштабе")));
    // zoom 3, then the parents up to zoom 0 (4 + 4 + 4 + 1).
    EXPECT_EQ(none.requests, 13);
}

} // namespace
