#include "mapview/basemap.h"

#include "mapview/map_painter.h"
#include "mapview/tile_math.h"
#include "res/strings.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHostAddress>
#include <QImageReader>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkCacheMetaData>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <png.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#ifndef MOLVAR_VERSION
#define MOLVAR_VERSION "0"
#endif

namespace {

// The tile usage policy of OpenStreetMap allows two connections; other servers get the same courtesy.
constexpr int kMaxDownloads = 2;
// MBTiles reads are local: enough in flight to keep the two loader threads busy.
constexpr int kMaxFileReads = 8;
// Decoded tiles kept in memory (256 KB each): a full-screen view near the mercator edge needs a few hundred.
constexpr int kTileCapacity = 512;
constexpr int kMaxWantedTiles = kTileCapacity - 64;
constexpr int kTransferTimeoutMs = 15000;
constexpr qint64 kDiskCacheBytes = qint64(512) << 20;
// A tile that failed is asked for again after this long, if it is still in view.
constexpr qint64 kRetryAfterMs = 30000;
// Tiles arriving close together cause one repaint.
constexpr int kArrivalDelayMs = 30;
// A picture larger than this is not made (the command line already caps its sizes below it).
constexpr int kMaxPictureSide = 16384;
constexpr int kAttributionPixels = 11;

QString g_cacheFolderOverride;

QString Res(int id)
{
    return QString::fromUtf8(LoadResString(id));
}

// A tile image larger than this on a side is refused before it is decoded (a small file may claim a
// huge picture).
constexpr int kMaxTileSide = 4096;

// PNG through libpng's simplified reader: it keeps its complaints to itself, where Qt's reader lets
// libpng print them on stderr.
QImage DecodePng(const QByteArray& bytes)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.constData(), size_t(bytes.size())))
        return QImage();
    if (png.width == 0 || png.height == 0 || png.width > kMaxTileSide || png.height > kMaxTileSide) {
        png_image_free(&png);
        return QImage();
    }
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    png.format = PNG_FORMAT_BGRA;
#else
    png.format = PNG_FORMAT_ARGB;
#endif
    // Without alpha in the file every alpha byte is 255, which is what RGB32 wants.
    QImage image(int(png.width), int(png.height), alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull() ||
        !png_image_finish_read(&png, nullptr, image.bits(), png_int_32(image.bytesPerLine()), nullptr)) {
        png_image_free(&png);
        return QImage();
    }
    return image;
}

// Tiles become opaque RGB32 of the tile size; transparent parts show the pale background.
QImage DecodeTile(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return QImage();
    QImage image;
    if (bytes.startsWith("\x89PNG")) {
        image = DecodePng(bytes);
    } else {
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (size.isValid() && size.width() <= kMaxTileSide && size.height() <= kMaxTileSide)
            image = reader.read();
    }
    if (image.isNull())
        return QImage();
    if (image.size() != QSize(TILE_SIZE, TILE_SIZE))
        image = image.scaled(TILE_SIZE, TILE_SIZE, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.hasAlphaChannel()) {
        QImage opaque(TILE_SIZE, TILE_SIZE, QImage::Format_RGB32);
        opaque.fill(kMapBackground);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
        return opaque;
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

// An open MBTiles file, shared by the loader threads one read at a time.
class MBTilesReader {
  public:
    ~MBTilesReader()
    {
        sqlite3_finalize(m_select);
        sqlite3_close(m_db);
    }

    // True, or false with what is wrong with the file in *why.
    bool Open(const QString& path, int* minZoom, int* maxZoom, QRectF* bounds, BasemapOpenError* why)
    {
        why->file = path;
        const QFileInfo info(path);
        if (!info.isFile())
            return Fail(why, info.exists() ? MBTilesProblem::NotAFile : MBTilesProblem::NoSuchFile,
                        info.exists() ? "not a file" : "no such file");
        if (!info.isReadable())
            return Fail(why, MBTilesProblem::NoAccess, "no permission to read it");
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK)
            return FailSqlite(why);
        if (sqlite3_prepare_v2(m_db,
                               "SELECT tile_data FROM tiles WHERE zoom_level = ?1 AND tile_column = ?2 "
                               "AND tile_row = ?3",
                               -1, &m_select, nullptr) != SQLITE_OK) {
            // Only a readable database without the table is "not MBTiles"; a locked or broken one says so.
            const int code = sqlite3_errcode(m_db) & 0xFF;
            if (code == SQLITE_ERROR)
                return Fail(why, MBTilesProblem::NoTilesTable, "not an MBTiles file (it has no tiles table)");
            return FailSqlite(why);
        }

        bool haveMin = false, haveMax = false;
        sqlite3_stmt* meta = nullptr;
        // The metadata table is optional.
        if (sqlite3_prepare_v2(m_db, "SELECT name, value FROM metadata", -1, &meta, nullptr) == SQLITE_OK) {
            while (sqlite3_step(meta) == SQLITE_ROW) {
                const QString name = Text(meta, 0).trimmed().toLower();
                const QString value = Text(meta, 1).trimmed();
                bool ok = false;
                if (name == QLatin1String("minzoom")) {
                    *minZoom = value.toInt(&ok);
                    haveMin = ok;
                } else if (name == QLatin1String("maxzoom")) {
                    *maxZoom = value.toInt(&ok);
                    haveMax = ok;
                } else if (name == QLatin1String("format") && value.compare(QLatin1String("pbf")) == 0) {
                    sqlite3_finalize(meta);
                    return Fail(why, MBTilesProblem::VectorTiles,
                                "holds vector tiles (pbf), which cannot be drawn");
                } else if (name == QLatin1String("bounds")) {
                    const QStringList parts = value.split(QLatin1Char(','));
                    double v[4] = {};
                    bool all = parts.size() == 4;
                    for (int i = 0; all && i < 4; ++i)
                        v[i] = parts[i].trimmed().toDouble(&all);
                    if (all && v[0] < v[2] && v[1] < v[3])
                        *bounds = QRectF(QPointF(v[0], v[1]), QPointF(v[2], v[3]));
                }
            }
            sqlite3_finalize(meta);
        }
        if (!haveMin || !haveMax) {
            sqlite3_stmt* range = nullptr;
            if (sqlite3_prepare_v2(m_db, "SELECT MIN(zoom_level), MAX(zoom_level) FROM tiles", -1, &range,
                                   nullptr) != SQLITE_OK)
                return FailSqlite(why);
            const int step = sqlite3_step(range);
            const bool empty = step == SQLITE_ROW && sqlite3_column_type(range, 0) == SQLITE_NULL;
            if (step == SQLITE_ROW && !empty) {
                if (!haveMin)
                    *minZoom = sqlite3_column_int(range, 0);
                if (!haveMax)
                    *maxZoom = sqlite3_column_int(range, 1);
            }
            sqlite3_finalize(range);
            if (step != SQLITE_ROW)
                return FailSqlite(why);
            if (empty)
                return Fail(why, MBTilesProblem::Empty, "holds no tiles");
        }
        *minZoom = std::clamp(*minZoom, 0, MAX_TILE_ZOOM);
        *maxZoom = std::clamp(*maxZoom, *minZoom, MAX_TILE_ZOOM);
        return true;
    }

    // 1 and the bytes, 0 when the file has no such tile, -1 and why on an error.
    int Read(const TileKey& key, QByteArray* bytes, QString* error)
    {
        std::lock_guard lock(m_mutex);
        sqlite3_reset(m_select);
        sqlite3_bind_int(m_select, 1, key.z);
        sqlite3_bind_int(m_select, 2, key.x);
        sqlite3_bind_int(m_select, 3, TmsRow(key.z, key.y));
        const int step = sqlite3_step(m_select);
        int result = 0;
        if (step == SQLITE_ROW) {
            const void* blob = sqlite3_column_blob(m_select, 0);
            const int size = sqlite3_column_bytes(m_select, 0);
            *bytes = QByteArray(static_cast<const char*>(blob), blob ? size : 0);
            result = 1;
        } else if (step != SQLITE_DONE) {
            *error = Error();
            result = -1;
        }
        sqlite3_reset(m_select);
        return result;
    }

  private:
    static bool Fail(BasemapOpenError* why, MBTilesProblem problem, const char* reason)
    {
        why->problem = problem;
        why->reason = QString::fromLatin1(reason);
        return false;
    }
    // SQLite's error in words a user understands, with SQLite's own after them.
    bool FailSqlite(BasemapOpenError* why) const
    {
        const int code = m_db ? sqlite3_errcode(m_db) & 0xFF : SQLITE_NOMEM;
        why->sqliteCode = code;
        const QString own = QStringLiteral(" (%1)").arg(Error());
        switch (code) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            Fail(why, MBTilesProblem::Locked,
                 "another program is writing it and holds it locked; try again later");
            break;
        case SQLITE_NOTADB:
            Fail(why, MBTilesProblem::NotSQLite, "not an MBTiles file (not an SQLite database)");
            break;
        case SQLITE_CORRUPT:
            Fail(why, MBTilesProblem::Damaged, "the file is damaged");
            break;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            Fail(why, MBTilesProblem::NoAccess, "it cannot be opened for reading");
            break;
        default:
            Fail(why, MBTilesProblem::Other, "it cannot be read");
            break;
        }
        why->reason += own;
        return false;
    }
    QString Error() const
    {
        return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
    }
    static QString Text(sqlite3_stmt* statement, int column)
    {
        const unsigned char* text = sqlite3_column_text(statement, column);
        return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_select = nullptr;
    std::mutex m_mutex;
};

enum class TileState { Loading, Ready, Absent, Failed };

struct TileEntry {
    TileState state = TileState::Loading;
    QImage image;
    uint64_t lastUse = 0;
    qint64 failedAt = 0;
    qint64 retryAt = 0;        // not asked for again before this (the clock's ms)
    bool serverPaused = false; // retryAt is the server's own Retry-After
};

enum class LoadResult { Ready, Absent, Failed };

// Where the bytes of a tile came from: only a fresh answer of the server goes into the disk cache and
// tells that the server is back.
enum class Origin { Network, Cache, Stale };

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), or an invalid one.
QDateTime HttpDate(const QByteArray& text)
{
    QDateTime at = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()),
                                           QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    at.setTimeSpec(Qt::UTC);
    return at;
}

// How far an address is from the open internet: a redirect may not go further in than its template.
int Inwardness(const QString& host)
{
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost")))
        return 2;
    QHostAddress address;
    if (!address.setAddress(name.startsWith(QLatin1Char('[')) ? name.mid(1, name.size() - 2) : name))
        return 0; // a name: not resolved here
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    if (v4)
        address = QHostAddress(ip4);
    if (address.isLoopback() || address == QHostAddress(QHostAddress::AnyIPv4) ||
        address == QHostAddress(QHostAddress::AnyIPv6))
        return 2;
    static const std::pair<const char*, int> kPrivate[] = {
        {"10.0.0.0", 8},    {"172.16.0.0", 12}, {"192.168.0.0", 16}, {"169.254.0.0", 16},
        {"100.64.0.0", 10}, {"fc00::", 7},      {"fe80::", 10},
    };
    for (const auto& [net, bits] : kPrivate)
        if (address.isInSubnet(QHostAddress(QString::fromLatin1(net)), bits))
            return 1;
    return 0;
}

// The cache entry of a tile that decoded, filed under the template's own address so that the next
// request finds it whatever the server redirected to; none for an answer that may not be stored.
QNetworkCacheMetaData TileCacheEntry(const QUrl& url, const QList<QNetworkReply::RawHeaderPair>& headers)
{
    QNetworkCacheMetaData meta;
    QNetworkCacheMetaData::RawHeaderList kept;
    QByteArray cacheControl, expires, age;
    QDateTime lastModified;
    for (const auto& [name, value] : headers) {
        const QByteArray lower = name.toLower();
        if (lower == "cache-control")
            cacheControl = value.toLower();
        else if (lower == "expires")
            expires = value;
        else if (lower == "age")
            age = value;
        else if (lower == "last-modified")
            lastModified = HttpDate(value);
        if (lower == "cache-control" || lower == "etag" || lower == "last-modified" || lower == "expires" ||
            lower == "date" || lower == "content-type")
            kept.append({name, value});
    }
    if (cacheControl.contains("no-store"))
        return meta;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDateTime expiry;
    for (const QByteArray& part : cacheControl.split(',')) {
        const QByteArray item = part.trimmed();
        if (item.startsWith("max-age=")) {
            bool ok = false;
            const qint64 seconds = item.mid(8).toLongLong(&ok);
            if (ok)
                expiry = now.addSecs(seconds - std::max<qint64>(0, age.toLongLong()));
        }
    }
    if (!expiry.isValid() && !expires.isEmpty())
        expiry = QDateTime::fromString(QString::fromLatin1(expires), Qt::RFC2822Date);
    meta.setUrl(url);
    meta.setRawHeaders(kept);
    meta.setLastModified(lastModified);
    // Without a lifetime the entry is stale at once: used only after the server was asked again.
    meta.setExpirationDate(expiry.isValid() ? expiry : now);
    QNetworkCacheMetaData::AttributesMap attributes;
    attributes.insert(QNetworkRequest::HttpStatusCodeAttribute, 200);
    attributes.insert(QNetworkRequest::HttpReasonPhraseAttribute, QByteArray("OK"));
    meta.setAttributes(attributes);
    meta.setSaveToDisk(true);
    return meta;
}

} // namespace

struct CBasemap::Impl {
    CBasemap* owner = nullptr;
    int minZoom = 0;
    int maxZoom = 19;
    QRectF bounds{QPointF(-180.0, -90.0), QPointF(180.0, 90.0)};
    QString sourceName; // the server's host or the file's name, for the status line

    std::shared_ptr<MBTilesReader> file;
    QString urlTemplate;
    QNetworkAccessManager* network = nullptr;
    QNetworkDiskCache* diskCache = nullptr;
    std::vector<QNetworkReply*> replies;
    QThreadPool pool;
    bool closing = false;

    std::unordered_map<uint64_t, TileEntry> tiles;
    std::deque<TileKey> queue; // in view, not asked for yet
    int loading = 0;
    uint64_t useClock = 0;
    QElapsedTimer clock;
    std::vector<TileKey> wanted; // the tiles of the current picture, and the ancestors standing in
    // One status line per run of failures; a source with holes among good tiles speaks at most every
    // kRetryAfterMs.
    bool failureReported = false;
    bool arrivedSinceReport = false;
    qint64 reportedAt = 0;
    // When the server last answered with a tile: tiles that failed before it are worth asking again.
    qint64 lastSuccessAt = -1;
    // A server that asked for a pause (Retry-After) is asked nothing until then.
    qint64 pausedUntil = 0;
    QTimer arrivalTimer;
    QTimer retryTimer;
    std::function<void()> onProgress;

    // The reprojected picture of the current view and what it was made for.
    QImage picture;
    double pictureLon = 0.0;
    double pictureLat = 0.0;
    int pictureScale = -1;
    uint64_t pictureGeneration = 0;
    uint64_t generation = 1; // grows with every tile that arrives
    bool pictureShowsTiles = false;
    std::vector<int> columnTile;
    std::vector<int> columnPixel;

    QUrl TileUrl(const TileKey& key) const
    {
        QString url = urlTemplate;
        url.replace(QLatin1String("{z}"), QString::number(key.z));
        url.replace(QLatin1String("{x}"), QString::number(key.x));
        url.replace(QLatin1String("{y}"), QString::number(key.y));
        url.replace(QLatin1String("{s}"), QString(QLatin1Char("abc"[(key.x + key.y) % 3])));
        return QUrl(url);
    }

    const TileEntry* Entry(const TileKey& key) const
    {
        auto found = tiles.find(key.Packed());
        return found == tiles.end() ? nullptr : &found->second;
    }

    // The pixels of row `row` of tile (z, x, y), or, where the source has no such tile, of its nearest
    // ancestor that it has, enlarged: *shift says by how many halvings (0 for the tile itself).
    const QRgb* TileRow(int z, int x, int y, int row, int* shift)
    {
        for (int k = 0; k <= z - minZoom; ++k) {
            auto found = tiles.find(TileKey{z - k, x >> k, y >> k}.Packed());
            if (found == tiles.end())
                return nullptr;
            if (found->second.state == TileState::Ready) {
                found->second.lastUse = useClock;
                *shift = k;
                const int r = ((y << 8 | row) >> k) & (TILE_SIZE - 1);
                return reinterpret_cast<const QRgb*>(found->second.image.constScanLine(r));
            }
            if (found->second.state != TileState::Absent)
                return nullptr;
        }
        return nullptr;
    }

    // The ancestor to ask for in place of an absent tile: the first one not known yet, if any.
    bool StandIn(const TileKey& key, TileKey* ancestor) const
    {
        TileKey at = key;
        for (;;) {
            const TileEntry* entry = Entry(at);
            if (!entry)
                return !(at == key) && (*ancestor = at, true);
            if (entry->state != TileState::Absent || at.z <= minZoom)
                return false;
            at = TileKey{at.z - 1, at.x / 2, at.y / 2};
        }
    }

    bool Eligible(const TileEntry& entry, qint64 now) const
    {
        if (entry.state != TileState::Failed)
            return false;
        if (now >= entry.retryAt)
            return true;
        // The server answered with tiles since this one failed: it is back.
        return !entry.serverPaused && lastSuccessAt > entry.failedAt;
    }

    bool Rebuild(const ViewGeometry& view, int width, int height);
    void Ask(std::vector<TileKey> keys);
    void AskAgain();
    void Pump();
    void Start(const TileKey& key);
    void Request(const TileKey& key, const QUrl& url, int hops);
    void OnReply(QNetworkReply* reply, const TileKey& key, int hops);
    void Decode(const TileKey& key, QByteArray bytes, Origin origin, QNetworkCacheMetaData cacheEntry);
    void Finish(const TileKey& key, LoadResult result, const QImage& image, const QString& reason,
                Origin origin = Origin::Cache, qint64 retryInMs = -1);
    void Report(qint64 now, const QString& reason);
    void ScheduleRetry(qint64 at);
    void Evict();
    int Outstanding(bool countFailed) const;
    void Shutdown();
};

// False when memory for the picture ran out.
bool CBasemap::Impl::Rebuild(const ViewGeometry& view, int width, int height)
{
    ++useClock;
    const double degreesPerPixel = PixelsToDegreesUncapped(1.0, view.scaleIndex);
    const int ideal = NearestZoom(degreesPerPixel, 0, MAX_TILE_ZOOM);
    const int z = std::clamp(ideal, minZoom, maxZoom);
    // A source that starts far deeper than the view would need thousands of tiles: none are drawn.
    const bool drawable = ideal >= minZoom - 2;
    const double side = std::ldexp(double(TILE_SIZE), z);
    const int last = static_cast<int>(side) - 1;
    const QRgb pale = kMapBackground.rgb();

    if (picture.size() != QSize(width, height))
        picture = QImage(width, height, QImage::Format_RGB32);
    if (picture.isNull()) {
        pictureScale = -1;
        return false;
    }
    columnTile.resize(width);
    columnPixel.resize(width);
    std::vector<int> columns;
    for (int x = 0; x < width; ++x) {
        double lon = view.originLon + degreesPerPixel * (x + 0.5);
        lon -= 360.0 * std::floor((lon + 180.0) / 360.0);
        if (!drawable || lon < bounds.left() || lon > bounds.right()) {
            columnTile[x] = -1;
            continue;
        }
        const int gx = std::clamp(static_cast<int>(LongitudeFraction(lon) * side), 0, last);
        columnTile[x] = gx / TILE_SIZE;
        columnPixel[x] = gx % TILE_SIZE;
        if (columns.empty() || columns.back() != columnTile[x])
            columns.push_back(columnTile[x]);
    }
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());

    std::vector<int> rows;
    bool shown = false;
    for (int y = 0; y < height; ++y) {
        QRgb* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        const double lat = view.originLat - degreesPerPixel * (y + 0.5);
        if (columns.empty() || !(std::fabs(lat) < MERCATOR_MAX_LAT) || lat < bounds.top() ||
            lat > bounds.bottom()) {
            std::fill(out, out + width, pale);
            continue;
        }
        // The tile row of this screen row's own latitude: rows are not linear in latitude.
        const int gy = std::clamp(static_cast<int>(MercatorFraction(lat) * side), 0, last);
        const int tileY = gy / TILE_SIZE;
        const int row = gy % TILE_SIZE;
        if (rows.empty() || rows.back() != tileY)
            rows.push_back(tileY);
        int lastTile = -2;
        const QRgb* source = nullptr;
        int shift = 0;
        for (int x = 0; x < width; ++x) {
            const int tile = columnTile[x];
            if (tile != lastTile) {
                lastTile = tile;
                source = tile < 0 ? nullptr : TileRow(z, tile, tileY, row, &shift);
                shown = shown || source;
            }
            out[x] = !source      ? pale
                     : shift == 0 ? source[columnPixel[x]]
                                  : source[((tile << 8 | columnPixel[x]) >> shift) & (TILE_SIZE - 1)];
        }
    }
    pictureShowsTiles = shown;
    pictureLon = view.originLon;
    pictureLat = view.originLat;
    pictureScale = view.scaleIndex;
    pictureGeneration = generation;

    // The tiles of this picture, nearest the centre first.
    std::vector<TileKey> keys;
    for (int y : rows)
        for (int x : columns)
            keys.push_back(TileKey{z, x, y});
    const double centreX = columns.empty() ? 0 : (columns.front() + columns.back()) / 2.0;
    const double centreY = rows.empty() ? 0 : (rows.front() + rows.back()) / 2.0;
    std::sort(keys.begin(), keys.end(), [&](const TileKey& a, const TileKey& b) {
        return std::hypot(a.x - centreX, a.y - centreY) < std::hypot(b.x - centreX, b.y - centreY);
    });
    if (keys.size() > size_t(kMaxWantedTiles))
        keys.resize(kMaxWantedTiles);
    for (const TileKey& key : keys) {
        auto found = tiles.find(key.Packed());
        if (found != tiles.end())
            found->second.lastUse = useClock;
    }
    Ask(std::move(keys));
    return true;
}

void CBasemap::Impl::Ask(std::vector<TileKey> keys)
{
    // Only what is in view is asked for: a pan drops the tiles it no longer shows from the queue. Where the
    // source has no tile, its nearest ancestor stands in.
    queue.clear();
    const qint64 now = clock.elapsed();
    std::unordered_set<uint64_t> listed;
    for (const TileKey& key : keys)
        listed.insert(key.Packed());
    for (size_t i = 0; i < keys.size(); ++i) {
        const TileKey key = keys[i];
        const TileEntry* entry = Entry(key);
        TileKey ancestor;
        if (!entry || Eligible(*entry, now)) {
            queue.push_back(key);
        } else {
            // A failed tile whose wait is not over is asked for again when it is, even if an earlier
            // retry already used the timer.
            if (!file && entry->state == TileState::Failed)
                ScheduleRetry(entry->retryAt);
            if (StandIn(key, &ancestor) && listed.insert(ancestor.Packed()).second)
                keys.push_back(ancestor);
        }
    }
    wanted = std::move(keys);
    Pump();
}

void CBasemap::Impl::AskAgain()
{
    if (!closing && !wanted.empty())
        Ask(wanted);
}

void CBasemap::Impl::ScheduleRetry(qint64 at)
{
    const qint64 delay = std::max<qint64>(0, at - clock.elapsed());
    if (!retryTimer.isActive() || retryTimer.remainingTime() > delay)
        retryTimer.start(int(std::min<qint64>(delay, MAX_RETRY_AFTER_MS)));
}

void CBasemap::Impl::Pump()
{
    const int limit = file ? kMaxFileReads : kMaxDownloads;
    if (!file && clock.elapsed() < pausedUntil) {
        // A later busy answer may have moved the pause past the timer that woke us.
        if (!queue.empty())
            ScheduleRetry(pausedUntil);
        return;
    }
    while (!closing && loading < limit && !queue.empty()) {
        const TileKey key = queue.front();
        queue.pop_front();
        auto found = tiles.find(key.Packed());
        if (found != tiles.end() && found->second.state != TileState::Failed)
            continue;
        Start(key);
    }
}

void CBasemap::Impl::Start(const TileKey& key)
{
    TileEntry& entry = tiles[key.Packed()];
    entry.state = TileState::Loading;
    entry.image = QImage();
    entry.lastUse = useClock;
    ++loading;
    if (file) {
        std::shared_ptr<MBTilesReader> reader = file;
        CBasemap* target = owner;
        pool.start([reader, key, target] {
            QByteArray bytes;
            QString error;
            const int found = reader->Read(key, &bytes, &error);
            QImage image;
            LoadResult result = LoadResult::Absent;
            if (found > 0) {
                image = DecodeTile(bytes);
                result = image.isNull() ? LoadResult::Failed : LoadResult::Ready;
                if (image.isNull())
                    error = Res(IDS_TILE_REASON_NOT_IMAGE);
            } else if (found < 0) {
                result = LoadResult::Failed;
            }
            // The basemap waits for this pool before it goes, so target is alive here; Qt drops the call
            // if it is gone by the time the call would run.
            QMetaObject::invokeMethod(
                target,
                [target, key, result, image, error] {
                    --target->m_impl->loading;
                    target->m_impl->Finish(key, result, image, error);
                    target->m_impl->Pump();
                },
                Qt::QueuedConnection);
        });
        return;
    }
    Request(key, TileUrl(key), 0);
}

void CBasemap::Impl::Request(const TileKey& key, const QUrl& url, int hops)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("molvar/" MOLVAR_VERSION " (desktop GPS data manager)"));
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    // Only a tile that decoded is stored, by Decode: an error page, a redirect or a cut-off body never is.
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // Redirects are followed here, in OnReply, where each one is checked.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network->get(request);
    replies.push_back(reply);
    auto tooBig = [reply] {
        reply->setProperty("molvarRefused", QString::fromStdString(FormatResString(
                                                IDS_TILE_REASON_TOO_BIG, int(MAX_TILE_BYTES >> 20))));
        reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, owner, [reply, tooBig] {
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > MAX_TILE_BYTES)
            tooBig();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, owner, [tooBig](qint64 received, qint64) {
        if (received > MAX_TILE_BYTES)
            tooBig();
    });
    QObject::connect(reply, &QNetworkReply::finished, owner,
                     [this, reply, key, hops] { OnReply(reply, key, hops); });
}

void CBasemap::Impl::OnReply(QNetworkReply* reply, const TileKey& key, int hops)
{
    replies.erase(std::remove(replies.begin(), replies.end(), reply), replies.end());
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString refused = reply->property("molvarRefused").toString();
    QByteArray bytes;
    QString reason;
    qint64 retryIn = -1;
    const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
    if (refused.isEmpty() && status >= 300 && status < 400 && target.isValid()) {
        const QUrl next = reply->url().resolved(target.toUrl());
        if (hops >= MAX_TILE_REDIRECTS) {
            refused = Res(IDS_TILE_REASON_TOO_MANY_REDIRECTS);
        } else if (!TileRedirectAllowed(TileUrl(key), reply->url(), next)) {
            refused = QString::fromStdString(FormatResString(IDS_TILE_REASON_REDIRECT_REFUSED,
                                                             next.toDisplayString().toUtf8().constData()));
        } else if (!closing) {
            // Still the same tile loading: the count stays.
            Request(key, next, hops + 1);
            return;
        }
    }
    --loading;
    if (refused.isEmpty() && reply->error() == QNetworkReply::NoError && status == 200) {
        bytes = reply->read(MAX_TILE_BYTES + 1);
        const Origin origin = reply->attribute(QNetworkRequest::SourceIsFromCacheAttribute).toBool()
                                  ? Origin::Cache
                                  : Origin::Network;
        if (bytes.size() <= MAX_TILE_BYTES) {
            Decode(key, bytes, origin,
                   origin == Origin::Network ? TileCacheEntry(TileUrl(key), reply->rawHeaderPairs())
                                             : QNetworkCacheMetaData());
            Pump();
            return;
        }
        bytes.clear();
        reason = QString::fromStdString(FormatResString(IDS_TILE_REASON_TOO_BIG, int(MAX_TILE_BYTES >> 20)));
    } else if (status == 404 || status == 410) {
        // The server has no such tile: an ancestor stands in.
        Finish(key, LoadResult::Absent, QImage(),
               QString::fromStdString(FormatResString(IDS_TILE_REASON_HTTP, status)), Origin::Network);
        Pump();
        return;
    } else {
        if (!refused.isEmpty())
            reason = refused;
        else if (status > 0)
            reason = QString::fromStdString(FormatResString(IDS_TILE_REASON_HTTP, status));
        else // refused, cut, timed out, no such host: the server did not answer, in the user's words
            reason = Res(IDS_TILE_REASON_NO_ANSWER);
        if (status == 429 || status == 503) {
            retryIn = RetryAfterMs(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
            if (retryIn >= 0)
                reason = QString::fromStdString(
                    FormatResString(IDS_TILE_REASON_BUSY, status, int((retryIn + 999) / 1000)));
        }
    }
    // With the network down or the server failing, a tile seen before still shows, however old.
    if (diskCache) {
        if (QIODevice* cached = diskCache->data(TileUrl(key))) {
            bytes = cached->read(MAX_TILE_BYTES + 1);
            delete cached;
            if (bytes.size() > MAX_TILE_BYTES)
                bytes.clear();
        }
    }
    if (bytes.isEmpty()) {
        Finish(key, LoadResult::Failed, QImage(), reason, Origin::Network, retryIn);
    } else {
        // The old tile shows, and the user still learns that the server is not answering.
        Report(clock.elapsed(), reason);
        Decode(key, bytes, Origin::Stale, QNetworkCacheMetaData());
    }
    Pump();
}

void CBasemap::Impl::Decode(const TileKey& key, QByteArray bytes, Origin origin,
                            QNetworkCacheMetaData cacheEntry)
{
    // Decoding stays off the window's thread; the tile counts as loading until it is done.
    ++loading;
    CBasemap* target = owner;
    pool.start([target, key, bytes, origin, cacheEntry] {
        const QImage image = DecodeTile(bytes);
        QMetaObject::invokeMethod(
            target,
            [target, key, image, origin, cacheEntry, bytes] {
                Impl& impl = *target->m_impl;
                --impl.loading;
                if (image.isNull()) {
                    // Garbage must not come back from the disk cache either.
                    if (impl.diskCache)
                        impl.diskCache->remove(impl.TileUrl(key));
                    impl.Finish(key, LoadResult::Failed, image, Res(IDS_TILE_REASON_NOT_IMAGE), origin);
                } else {
                    // Stored only now, so a basemap that goes first leaves nothing half-checked behind.
                    if (impl.diskCache && cacheEntry.isValid())
                        if (QIODevice* out = impl.diskCache->prepare(cacheEntry)) {
                            out->write(bytes);
                            impl.diskCache->insert(out);
                        }
                    impl.Finish(key, LoadResult::Ready, image, QString(), origin);
                }
                impl.Pump();
            },
            Qt::QueuedConnection);
    });
}

void CBasemap::Impl::Report(qint64 now, const QString& reason)
{
    if (!failureReported || (arrivedSinceReport && now - reportedAt >= kRetryAfterMs)) {
        failureReported = true;
        arrivedSinceReport = false;
        reportedAt = now;
        emit owner->SourceFailed(QString::fromStdString(FormatResString(
            IDS_BASEMAP_SOURCE_FAILED, sourceName.toUtf8().constData(), reason.toUtf8().constData())));
    }
}

void CBasemap::Impl::Finish(const TileKey& key, LoadResult result, const QImage& image, const QString& reason,
                            Origin origin, qint64 retryInMs)
{
    if (closing)
        return;
    TileEntry& entry = tiles[key.Packed()];
    const qint64 now = clock.elapsed();
    if (result == LoadResult::Ready) {
        entry.state = TileState::Ready;
        entry.image = image;
        ++generation;
        arrivedSinceReport = true;
        if (!arrivalTimer.isActive())
            arrivalTimer.start();
        if (origin == Origin::Network) {
            lastSuccessAt = now;
            if (failureReported && now >= pausedUntil) {
                // The server answers again: the complaint goes, and what failed is asked for again.
                failureReported = false;
                emit owner->SourceFailed(QString());
                Evict();
                AskAgain();
                if (onProgress)
                    onProgress();
                return;
            }
        }
        Evict();
    } else if (result == LoadResult::Absent) {
        entry.state = TileState::Absent;
        TileKey ancestor;
        if (std::find(wanted.begin(), wanted.end(), key) != wanted.end() && StandIn(key, &ancestor)) {
            if (std::find(wanted.begin(), wanted.end(), ancestor) == wanted.end()) {
                wanted.push_back(ancestor);
                queue.push_back(ancestor);
            }
        } else if (!file && key.z <= minZoom) {
            // Nothing at any zoom: the user should know why the map stays empty.
            Report(now, Res(IDS_TILE_REASON_NONE_AT_ANY_ZOOM));
        }
    } else {
        entry.state = TileState::Failed;
        entry.failedAt = now;
        entry.serverPaused = retryInMs >= 0;
        entry.retryAt = now + (retryInMs >= 0 ? retryInMs : kRetryAfterMs);
        if (retryInMs >= 0)
            pausedUntil = std::max(pausedUntil, entry.retryAt);
        if (!file)
            ScheduleRetry(entry.retryAt);
        Report(now, reason);
    }
    if (onProgress)
        onProgress();
}

void CBasemap::Impl::Evict()
{
    int ready = 0;
    for (const auto& [packed, entry] : tiles)
        ready += entry.state == TileState::Ready;
    if (ready <= kTileCapacity && tiles.size() <= size_t(4 * kTileCapacity))
        return;
    // Least recently used first; what is loading stays.
    std::vector<std::pair<uint64_t, uint64_t>> byUse;
    for (const auto& [packed, entry] : tiles)
        if (entry.state != TileState::Loading)
            byUse.emplace_back(entry.lastUse, packed);
    std::sort(byUse.begin(), byUse.end());
    const int keep = kTileCapacity * 7 / 8;
    for (const auto& [use, packed] : byUse) {
        if (ready <= keep && tiles.size() <= size_t(2 * kTileCapacity))
            break;
        if (use == useClock)
            continue; // in the current picture
        auto found = tiles.find(packed);
        ready -= found->second.state == TileState::Ready;
        tiles.erase(found);
    }
}

int CBasemap::Impl::Outstanding(bool countFailed) const
{
    int n = 0;
    for (const TileKey& key : wanted) {
        const TileEntry* entry = Entry(key);
        // A tile the server asked to wait for is still to come, if the wait allows.
        n += !entry || entry->state == TileState::Loading ||
             (entry->state == TileState::Failed && (countFailed || entry->serverPaused));
    }
    return n;
}

void CBasemap::Impl::Shutdown()
{
    closing = true;
    retryTimer.stop();
    queue.clear();
    pool.clear();
    pool.waitForDone();
    for (QNetworkReply* reply : replies) {
        QObject::disconnect(reply, nullptr, owner, nullptr);
        reply->abort();
        delete reply;
    }
    replies.clear();
    delete network;
    network = nullptr;
}

bool TileRedirectAllowed(const QUrl& templateUrl, const QUrl& from, const QUrl& to)
{
    const QString scheme = to.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    if (from.scheme().toLower() == QLatin1String("https") && scheme != QLatin1String("https"))
        return false;
    return Inwardness(to.host()) <= Inwardness(templateUrl.host());
}

qint64 RetryAfterMs(const QByteArray& header, const QDateTime& now)
{
    const QByteArray text = header.trimmed();
    if (text.isEmpty())
        return -1;
    bool number = false;
    const qint64 seconds = text.toLongLong(&number);
    qint64 ms = -1;
    if (number) {
        ms = seconds < 0 ? -1 : std::min(seconds, MAX_RETRY_AFTER_MS / 1000 + 1) * 1000;
    } else {
        const QDateTime at = HttpDate(text);
        if (!at.isValid())
            return -1;
        ms = std::max<qint64>(0, now.msecsTo(at));
    }
    return ms < 0 ? -1 : std::min(ms, MAX_RETRY_AFTER_MS);
}

BasemapSource BasemapSource::FromArgument(const QString& text)
{
    if (text.compare(QLatin1String("osm"), Qt::CaseInsensitive) == 0)
        return OpenStreetMap();
    if (text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return BasemapSource{};
    if (text.contains(QLatin1String("://")))
        return TileServer(text);
    return MBTilesFile(text);
}

bool CheckTileTemplate(const QString& urlTemplate, QString* why)
{
    const QString t = urlTemplate.trimmed();
    if (!t.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !t.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        if (why)
            *why = Res(IDS_TILE_TEMPLATE_SCHEME);
        return false;
    }
    for (const char* field : {"{z}", "{x}", "{y}"})
        if (!t.contains(QLatin1String(field))) {
            if (why)
                *why = Res(IDS_TILE_TEMPLATE_FIELDS);
            return false;
        }
    return true;
}

QString BasemapOpenError::Text() const
{
    static const std::pair<MBTilesProblem, int> kTexts[] = {
        {MBTilesProblem::NoSuchFile, IDS_MBTILES_NO_SUCH_FILE},
        {MBTilesProblem::NotAFile, IDS_MBTILES_NOT_A_FILE},
        {MBTilesProblem::NoAccess, IDS_MBTILES_NO_ACCESS},
        {MBTilesProblem::Locked, IDS_MBTILES_LOCKED},
        {MBTilesProblem::NotSQLite, IDS_MBTILES_NOT_SQLITE},
        {MBTilesProblem::NoTilesTable, IDS_MBTILES_NO_TILES_TABLE},
        {MBTilesProblem::Damaged, IDS_MBTILES_DAMAGED},
        {MBTilesProblem::VectorTiles, IDS_MBTILES_VECTOR},
        {MBTilesProblem::Empty, IDS_MBTILES_EMPTY},
    };
    std::string why = FormatResString(IDS_MBTILES_UNREADABLE, sqliteCode);
    for (const auto& [kind, id] : kTexts)
        if (kind == problem)
            why = LoadResString(id);
    return QString::fromStdString(
        FormatResString(IDS_BASEMAP_OPEN_FAILED, file.toUtf8().constData(), why.c_str()));
}

CBasemap::CBasemap(const BasemapSource& source, QObject* parent)
    : QObject(parent), m_source(source), m_impl(std::make_unique<Impl>())
{
    m_impl->owner = this;
    m_impl->clock.start();
    m_impl->pool.setMaxThreadCount(2);
    m_impl->arrivalTimer.setSingleShot(true);
    m_impl->arrivalTimer.setInterval(kArrivalDelayMs);
    connect(&m_impl->arrivalTimer, &QTimer::timeout, this, &CBasemap::TilesArrived);
    m_impl->retryTimer.setSingleShot(true);
    m_impl->retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_impl->retryTimer, &QTimer::timeout, this, [impl = m_impl.get()] { impl->AskAgain(); });
}

CBasemap::~CBasemap()
{
    m_impl->Shutdown();
}

std::unique_ptr<CBasemap> CBasemap::Open(const BasemapSource& source, BasemapOpenError* error,
                                         const QString& cacheFolder, QObject* parent)
{
    if (source.kind == BasemapKind::None)
        return nullptr;
    std::unique_ptr<CBasemap> basemap(new CBasemap(source, parent));
    Impl& impl = *basemap->m_impl;
    if (source.kind == BasemapKind::MBTiles) {
        auto reader = std::make_shared<MBTilesReader>();
        BasemapOpenError why;
        if (!reader->Open(source.location, &impl.minZoom, &impl.maxZoom, &impl.bounds, &why)) {
            if (error)
                *error = why;
            return nullptr;
        }
        impl.file = std::move(reader);
        impl.sourceName = QFileInfo(source.location).fileName();
        return basemap;
    }
    impl.urlTemplate = source.location.trimmed();
    if (source.kind == BasemapKind::OpenStreetMap && impl.urlTemplate.isEmpty())
        impl.urlTemplate = QString::fromLatin1(OSM_TILE_TEMPLATE);
    impl.sourceName = impl.TileUrl(TileKey{}).host();
    impl.minZoom = std::clamp(source.minZoom, 0, MAX_TILE_ZOOM);
    impl.maxZoom = std::clamp(source.maxZoom, impl.minZoom, MAX_TILE_ZOOM);
    impl.network = new QNetworkAccessManager(basemap.get());
    impl.diskCache = new QNetworkDiskCache(impl.network);
    impl.diskCache->setCacheDirectory(cacheFolder.isEmpty() ? DefaultCacheFolder() : cacheFolder);
    impl.diskCache->setMaximumCacheSize(kDiskCacheBytes);
    impl.network->setCache(impl.diskCache);
    return basemap;
}

QString CBasemap::DefaultCacheFolder()
{
    if (!g_cacheFolderOverride.isEmpty())
        return g_cacheFolderOverride;
    // Not CacheLocation: molvar-cli runs under another application name, and both share one folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Tarnwick/molvar/tiles");
}

void CBasemap::SetDefaultCacheFolder(const QString& folder)
{
    g_cacheFolderOverride = folder;
}

namespace {

// The picture's size: the view's whole area in pixels.
QSize PictureSize(const ViewGeometry& view)
{
    const int w = static_cast<int>(std::ceil(2.0 * view.halfWidth));
    const int h = static_cast<int>(std::ceil(2.0 * view.halfHeight));
    if (!(w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide))
        return QSize();
    return QSize(w, h);
}

} // namespace

bool CBasemap::Draw(QPainter& painter, const ViewGeometry& view, const QRectF& target)
{
    const QSize size = PictureSize(view);
    if (!view.OriginIsSet() || size.isEmpty())
        return false;
    Impl& impl = *m_impl;
    if ((impl.picture.size() != size || impl.pictureLon != view.originLon ||
         impl.pictureLat != view.originLat || impl.pictureScale != view.scaleIndex ||
         impl.pictureGeneration != impl.generation) &&
        !impl.Rebuild(view, size.width(), size.height()))
        return false;
    if (target == QRectF(QPointF(0, 0), QSizeF(size)) && painter.transform().isIdentity()) {
        painter.drawImage(QPoint(0, 0), impl.picture);
    } else {
        // Paper: the view's pixels spread over the page.
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(target, impl.picture);
        painter.restore();
    }
    return true;
}

QString CBasemap::Attribution() const
{
    return m_source.kind == BasemapKind::OpenStreetMap ? QStringLiteral("© OpenStreetMap contributors")
                                                       : QString();
}

void CBasemap::DrawAttribution(QPainter& painter, const QRectF& area)
{
    const QString text = Attribution();
    if (text.isEmpty() || !m_impl->pictureShowsTiles || m_impl->picture.isNull())
        return;
    // Sizes in the view's pixels, whatever units the painter uses.
    const double unit = area.width() / m_impl->picture.width();
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(kAttributionPixels * unit))));
    const QFontMetricsF metrics(font);
    const double pad = 2 * unit;
    const QSizeF box(metrics.horizontalAdvance(text) + 2 * pad, metrics.height() + pad);
    const QRectF rect(area.right() - box.width(), area.bottom() - box.height(), box.width(), box.height());
    painter.save();
    painter.setFont(font);
    painter.fillRect(rect, QColor(255, 255, 255, 200));
    painter.setPen(QColor(40, 40, 40));
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.restore();
}

int CBasemap::WaitForTiles(const ViewGeometry& view, int timeoutMs)
{
    const QSize size = PictureSize(view);
    if (!view.OriginIsSet() || size.isEmpty())
        return 0;
    Impl& impl = *m_impl;
    if (!impl.Rebuild(view, size.width(), size.height()))
        return 0;
    if (impl.Outstanding(false) > 0) {
        QEventLoop loop;
        QTimer::singleShot(std::max(0, timeoutMs), &loop, &QEventLoop::quit);
        impl.onProgress = [&] {
            if (impl.Outstanding(false) == 0)
                loop.quit();
        };
        loop.exec();
        impl.onProgress = nullptr;
    }
    return impl.Outstanding(true);
}

BasemapMemory CBasemap::MemoryUse() const
{
    BasemapMemory memory;
    for (const auto& [packed, entry] : m_impl->tiles)
        if (entry.state == TileState::Ready) {
            ++memory.tiles;
            memory.tileBytes += entry.image.sizeInBytes();
        }
    memory.pictureBytes = m_impl->picture.sizeInBytes();
    return memory;
}
