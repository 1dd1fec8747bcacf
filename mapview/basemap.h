// The map beneath the tracks: raster tiles from an MBTiles file or a tile server, reprojected row by
// row from web mercator onto the plain latitude/longitude plane of the view.
#pragma once

#include "mapview/projection.h"
#include "mapview/tile_math.h"

#include <QObject>
#include <QRect>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>

class QDateTime;
class QPainter;
class QNetworkAccessManager;
class QUrl;

enum class BasemapKind { None, OpenStreetMap, MBTiles, TileServer };

// The standard OpenStreetMap tile server.
constexpr const char* OSM_TILE_TEMPLATE = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";
// The zooms a tile server is asked for unless told otherwise (OpenStreetMap's).
constexpr int DEFAULT_SERVER_MAX_ZOOM = 19;
// A tile body larger than this is cut off and counts as a failure: real tiles are tens of kilobytes.
constexpr qint64 MAX_TILE_BYTES = qint64(4) << 20;
// Redirects followed for one tile.
constexpr int MAX_TILE_REDIRECTS = 3;
// The longest pause a server's Retry-After is granted.
constexpr qint64 MAX_RETRY_AFTER_MS = 120000;

struct BasemapSource {
    BasemapKind kind = BasemapKind::None;
    // The MBTiles file path or the URL template; empty for None. OpenStreetMap takes OSM_TILE_TEMPLATE
    // unless given another server of the same tiles (a mirror, or the tests' own).
    QString location;
    // The zooms a tile server holds: deeper views enlarge the tiles of maxZoom.
    int minZoom = 0;
    int maxZoom = DEFAULT_SERVER_MAX_ZOOM;

    static BasemapSource OpenStreetMap() { return {BasemapKind::OpenStreetMap, QString()}; }
    static BasemapSource MBTilesFile(const QString& path) { return {BasemapKind::MBTiles, path}; }
    static BasemapSource TileServer(const QString& urlTemplate, int minZoom = 0,
                                    int maxZoom = DEFAULT_SERVER_MAX_ZOOM)
    {
        return {BasemapKind::TileServer, urlTemplate, minZoom, maxZoom};
    }
    // The command line's argument: "osm" (any case) is OpenStreetMap, "none" is None, text with "://"
    // a URL template, anything else an MBTiles path.
    static BasemapSource FromArgument(const QString& text);

    bool operator==(const BasemapSource&) const = default;
};

// Whether a URL template can be used: http or https, {z}, {x} and {y} each present, {s} optional.
// Otherwise false and, when asked, why (Russian, for the window).
bool CheckTileTemplate(const QString& urlTemplate, QString* why = nullptr);

// Whether a tile server may send a tile's request from `from` on to `to`: at most http to https and
// never back, and into loopback or private addresses only as far as the template itself points
// (a template on this machine may go anywhere, one on the local network to it, a public one only to
// public addresses). Names are not resolved; "localhost" counts as loopback.
bool TileRedirectAllowed(const QUrl& templateUrl, const QUrl& from, const QUrl& to);

// The pause a Retry-After header asks for, in ms from now (seconds or an HTTP date), capped at
// MAX_RETRY_AFTER_MS; -1 when there is none or it cannot be read.
qint64 RetryAfterMs(const QByteArray& header, const QDateTime& now);

// What is wrong with an MBTiles file that could not be opened.
enum class MBTilesProblem {
    NoSuchFile,
    NotAFile,
    NoAccess,
    Locked, // another program holds it while writing
    NotSQLite,
    NoTilesTable,
    Damaged,
    VectorTiles,
    Empty,
    Other,
};

// Why a source could not be opened.
struct BasemapOpenError {
    QString file;
    // What is wrong, in plain English words and, where it adds something, SQLite's own (the command line).
    QString reason;
    MBTilesProblem problem = MBTilesProblem::Other;
    int sqliteCode = 0;
    // One line for the window, naming the file and saying in Russian what is wrong.
    QString Text() const;
};

// What the caches hold, for the benchmark and the curious.
struct BasemapMemory {
    int tiles = 0;            // decoded tiles in memory
    int64_t tileBytes = 0;    // their pixels
    int64_t pictureBytes = 0; // the reprojected picture of the current view
};

class CBasemap : public QObject {
    Q_OBJECT
  public:
    // The source opened, or nullptr: for None, and for an MBTiles file that is missing or not one
    // (then *error says which file and why). Tile servers open without asking the network.
    // cacheFolder: where downloaded tiles are kept; empty means DefaultCacheFolder().
    static std::unique_ptr<CBasemap> Open(const BasemapSource& source, BasemapOpenError* error = nullptr,
                                          const QString& cacheFolder = QString(), QObject* parent = nullptr);
    ~CBasemap() override;

    // The disk cache shared by the window and molvar-cli: the "tiles" folder under the cache location of
    // organisation Tarnwick, application molvar, whatever the running program is called.
    static QString DefaultCacheFolder();
    // Tests and benchmarks keep their tiles apart; an empty path goes back to the user's folder.
    static void SetDefaultCacheFolder(const QString& folder);

    const BasemapSource& Source() const { return m_source; }

    // Paints the basemap of the view, at its origin and scale, into target, a rectangle of the painter's
    // coordinates that the view's whole area, 2 * halfWidth by 2 * halfHeight pixels, maps onto. Draws from
    // memory only and never waits: tiles it lacks are asked for and TilesArrived() follows; where it has none
    // the pale background is painted. Returns false (painting nothing) while the origin is not set.
    bool Draw(QPainter& painter, const ViewGeometry& view, const QRectF& target);

    // The credit the source asks for ("© OpenStreetMap contributors"), or empty.
    QString Attribution() const;
    // Writes the attribution into the bottom right corner of area (painter coordinates) when the last
    // Draw showed tiles of this source.
    void DrawAttribution(QPainter& painter, const QRectF& area);

    // For the command line: asks for the tiles of the view and runs an event loop until all are in,
    // failed, or timeoutMs passed. Returns how many tiles were still missing.
    int WaitForTiles(const ViewGeometry& view, int timeoutMs);

    BasemapMemory MemoryUse() const;

  signals:
    // Tiles of the current view came in: paint again.
    void TilesArrived();
    // The source failed (an error answer, garbage, no answer, no network): one status line for a run of
    // failures, not one per tile; where good and failing tiles mix, at most one every 30 s. An empty line
    // follows when the server answers with tiles again: the complaint is over.
    void SourceFailed(const QString& statusLine);

  private:
    explicit CBasemap(const BasemapSource& source, QObject* parent);

    struct Impl;
    BasemapSource m_source;
    std::unique_ptr<Impl> m_impl;
};
