#include "basemap_support.h"
#include "tile_server.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <set>

namespace {

using namespace basemaptest;
using Mode = TileServer::Mode;

class TileServerTest : public MapTest {
  protected:
    void SetUp() override
    {
        MapTest::SetUp();
        ASSERT_TRUE(m_cache.isValid());
        // 1:50000 over the equator: zoom 3, four tiles.
        CentreOn(m_view, 0.0, 0.0);
    }

    std::unique_ptr<CBasemap> Open(const TileServer& server)
    {
        auto basemap = CBasemap::Open(BasemapSource::TileServer(server.Template()), nullptr, m_cache.path());
        EXPECT_TRUE(basemap);
        return basemap;
    }

    // Whether the picture shows the tiles: every checked pixel has its tile's colour.
    bool ShowsTiles(const QImage& image) const
    {
        int checked = 0;
        for (int y = 2; y < image.height(); y += 5)
            for (int x = 2; x < image.width(); x += 5) {
                QRgb colour = 0;
                if (OnGrid(x, y) || ExpectedAt(m_view, x, y, 0, 19, &colour) != Expect::Colour)
                    continue;
                if (image.pixel(x, y) != colour)
                    return false;
                ++checked;
            }
        return checked > 100;
    }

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
        auto basemap = Open(server);
        EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 0);
        return Render(basemap.get(), m_view);
    }

    QTemporaryDir m_cache;
    ViewGeometry m_view{24, 128, 128};
};

TEST_F(TileServerTest, FreshTilesComeFromTheDiskCacheAndStayWhenTheServerIsGone)
{
    TileServer server(Mode::Fresh);
    const QImage first = RenderWhenLoaded(server);
    EXPECT_TRUE(ShowsTiles(first));
    EXPECT_EQ(server.requests, 4);
    for (const QByteArray& agent : server.userAgents)
        EXPECT_TRUE(agent.startsWith("molvar/2.0")) << agent.constData();

    // A new basemap (a new window, or molvar-cli) finds them on disk and asks nothing.
    EXPECT_TRUE(RenderWhenLoaded(server) == first);
    EXPECT_EQ(server.requests, 4);

    server.Close();
    auto basemap = Open(server);
    QSignalSpy failed(basemap.get(), &CBasemap::SourceFailed);
    EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 0);
    EXPECT_TRUE(Render(basemap.get(), m_view) == first);
    EXPECT_EQ(failed.count(), 0);
}

TEST_F(TileServerTest, StaleTilesAreCheckedAgainAndShownWhenTheServerIsGone)
{
    TileServer server(Mode::Revalidate);
    const QImage first = RenderWhenLoaded(server);
    EXPECT_TRUE(ShowsTiles(first));
    EXPECT_EQ(server.requests, 4);
    EXPECT_EQ(server.notModified, 0);
    EXPECT_TRUE(RenderWhenLoaded(server) == first);
    EXPECT_EQ(server.requests, 8);
    EXPECT_EQ(server.notModified, 4) << "asked again with the tag, answered without the tile";

    // The network down: the old tiles still show, and the status line says the server did not answer.
    server.Close();
    EXPECT_TRUE(RenderWhenLoaded(server) == first);
}

TEST_F(TileServerTest, AMisbehavingServerCostsOnlyItsTiles)
{
    struct Case {
        const char* what;
        Mode mode;
        int waitMs;
        bool reported;
    };
    const Case cases[] = {
        {"404", Mode::NotFound, 20000, true},
        {"500", Mode::ServerError, 20000, true},
        {"garbage bytes", Mode::Garbage, 20000, true},
        {"stalling", Mode::Stall, 1500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir cache;
        TileServer server(c.mode);
        auto basemap = CBasemap::Open(BasemapSource::TileServer(server.Template()), nullptr, cache.path());
        ASSERT_TRUE(basemap);
        QSignalSpy failed(basemap.get(), &CBasemap::SourceFailed);
        EXPECT_EQ(basemap->WaitForTiles(m_view, c.waitMs), 4);
        EXPECT_TRUE(ShowsNoTiles(Render(basemap.get(), m_view)));
        if (c.reported) {
            EXPECT_EQ(server.requests, 4);
            ASSERT_EQ(failed.count(), 1) << "one status line, not one per tile";
            EXPECT_TRUE(failed.at(0).at(0).toString().contains(QStringLiteral("127.0.0.1")));
        } else {
            EXPECT_LE(server.requests, 2) << "two at a time, and those never come back";
        }
        // Painting again asks for nothing: failed tiles wait before they are asked for again.
        const int asked = server.requests;
        Render(basemap.get(), m_view);
        QCoreApplication::processEvents();
        EXPECT_EQ(server.requests, asked);
        EXPECT_LE(failed.count(), 1);
        // Going away with requests still open neither hangs nor crashes.
        basemap.reset();
    }

    // Garbage is not kept: once the server mends, its tiles come.
    QTemporaryDir cache;
    TileServer server(Mode::Garbage);
    {
        auto basemap = CBasemap::Open(BasemapSource::TileServer(server.Template()), nullptr, cache.path());
        EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 4);
    }
    server.SetMode(Mode::Fresh);
    auto basemap = CBasemap::Open(BasemapSource::TileServer(server.Template()), nullptr, cache.path());
    EXPECT_EQ(basemap->WaitForTiles(m_view, 20000), 0);
    EXPECT_TRUE(ShowsTiles(Render(basemap.get(), m_view)));
}

TEST_F(TileServerTest, AtMostTwoRequestsAtOnceAndOnlyForTilesInView)
{
    TileServer server(Mode::Slow);
    auto basemap = Open(server);
    // 1:25000, 600 x 400 around 50N 10E: zoom 4, a dozen tiles.
    ViewGeometry view{23, 300, 200};
    CentreOn(view, 50.0, 10.0);
    EXPECT_EQ(basemap->WaitForTiles(view, 20000), 0);
    EXPECT_EQ(server.mostOpen, 2);
    std::set<QByteArray> distinct(server.paths.begin(), server.paths.end());
    EXPECT_EQ(distinct.size(), server.paths.size()) << "no tile asked twice";
    const double d = PixelsToDegreesUncapped(1.0, view.scaleIndex);
    for (const QByteArray& path : server.paths) {
        const QList<QByteArray> parts = path.split('/');
        ASSERT_EQ(parts.size(), 4);
        EXPECT_EQ(parts[1], "4");
        // Each asked tile meets the view.
        const int x = parts[2].toInt(), y = parts[3].split('.')[0].toInt();
        EXPECT_LT(TileLon(4, x), view.originLon + 600 * d);
        EXPECT_GT(TileLon(4, x + 1), view.originLon);
        EXPECT_GT(TileLat(4, y), view.originLat - 400 * d);
        EXPECT_LT(TileLat(4, y + 1), view.originLat);
    }

    // A pan far away drops what was queued for the old view.
    const int before = server.requests;
    ViewGeometry moved{23, 300, 200};
    CentreOn(moved, -30.0, -60.0);
    Render(basemap.get(), moved);
    CentreOn(moved, 50.0, 10.0);
    EXPECT_EQ(basemap->WaitForTiles(moved, 20000), 0);
    QTest::qWait(600);
    EXPECT_LE(server.requests - before, 2) << "only the two already on the wire";
}

TEST_F(TileServerTest, SourcesFromTheCommandLineAndTemplates)
{
    struct Case {
        const char* argument;
        BasemapKind kind;
    };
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
        EXPECT_EQ(why.isEmpty(), t.good) << t.text;
    }
}

TEST_F(TileServerTest, OnlyOpenStreetMapAsksForCredit)
{
    // Opening asks the network nothing, and this test draws nothing with it: tests stay off the internet.
    auto osm = CBasemap::Open(BasemapSource::OpenStreetMap(), nullptr, m_cache.path());
    ASSERT_TRUE(osm);
    EXPECT_EQ(osm->Attribution(), QStringLiteral("© OpenStreetMap contributors"));
    TileServer server(Mode::Fresh);
    auto other = Open(server);
    EXPECT_TRUE(other->Attribution().isEmpty());

    // The same tiles as OpenStreetMap's: the credit is written in the bottom right corner once they show.
    auto credited =
        CBasemap::Open(BasemapSource{BasemapKind::OpenStreetMap, server.Template()}, nullptr, m_cache.path());
    const QImage before = Render(credited.get(), m_view);
    EXPECT_EQ(credited->WaitForTiles(m_view, 20000), 0);
    EXPECT_EQ(other->WaitForTiles(m_view, 20000), 0);
    const QImage plain = Render(other.get(), m_view);
    const QImage withCredit = Render(credited.get(), m_view);
    const QRect corner(m_view.halfWidth * 2 - 60, m_view.halfHeight * 2 - 12, 60, 12);
    auto light = [&](const QImage& image) {
        int n = 0;
        for (int y = corner.top(); y <= corner.bottom(); ++y)
            for (int x = corner.left(); x <= corner.right(); ++x)
                n += qGray(image.pixel(x, y)) > 200;
        return n;
    };
    EXPECT_EQ(light(plain), 0) << "the tiles are dark";
    EXPECT_GT(light(withCredit), corner.width() * corner.height() / 3) << "the credit's light box";
    EXPECT_TRUE(ShowsTiles(before) == false);
    EXPECT_EQ(plain.copy(0, 0, 100, 100), withCredit.copy(0, 0, 100, 100));
}

} // namespace
