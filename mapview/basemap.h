// The map beneath the tracks: raster tiles from an MBTiles file or a tile server, reprojected row by
// row from web mercator onto the plain latitude/longitude plane of the view.
#pragma once

#include "mapview/projection.h"

#include <QObject>
#include <QRect>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>

class QPainter;
class QNetworkAccessManager;

enum class BasemapKind { None, OpenStreetMap, MBTiles, TileServer };

// The standard OpenStreetMap tile server.
constexpr const char* OSM_TILE_TEMPLATE = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";

struct BasemapSource {
    BasemapKind kind = BasemapKind::None;
    // The MBTiles file path or the URL template; empty for None. OpenStreetMap takes OSM_TILE_TEMPLATE
    // unless given another server of the same tiles (a mirror, or the tests' own).
    QString location;

    static BasemapSource OpenStreetMap() { return {BasemapKind::OpenStreetMap, QString()}; }
    static BasemapSource MBTilesFile(const QString& path) { return {BasemapKind::MBTiles, path}; }
    static BasemapSource TileServer(const QString& urlTemplate)
    {
        return {BasemapKind::TileServer, urlTemplate};
    }
    // The command line's argument: "osm" (any case) is OpenStreetMap, "none" is None, text with "://"
    // a URL template, anything else an MBTiles path.
    static BasemapSource FromArgument(const QString& text);

    bool operator==(const BasemapSource&) const = default;
};

// Whether a URL template can be used: http or https, {z}, {x} and {y} each present, {s} optional.
// Otherwise false and, when asked, why (Russian, for the window).
bool CheckTileTemplate(const QString& urlTemplate, QString* why = nullptr);

// Why a source could not be opened.
struct BasemapOpenError {
    QString file;
    // What is wrong, in SQLite's or the file system's words (English).
    QString reason;
    // One line for the window (Russian), naming the file.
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
    // coordinates that the view's whole area, 2 * halfWidth by 2 * halfHeight pixels, maps onto. Draws from memory only and never waits: tiles it lacks are asked for and
    // TilesArrived() follows; where it has none the pale background is painted.
    // Returns false (painting nothing) while the origin is not set.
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
    // failures, not one per tile; where good and failing tiles mix, at most one every 30 s.
    void SourceFailed(const QString& statusLine);

  private:
    explicit CBasemap(const BasemapSource& source, QObject* parent);

    struct Impl;
    BasemapSource m_source;
    std::unique_ptr<Impl> m_impl;
};
