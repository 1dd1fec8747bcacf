#include "mapview/basemap.h"

#include "mapview/map_painter.h"
#include "mapview/tile_math.h"
#include "res/strings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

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

// Tiles become opaque RGB32 of the tile size; transparent parts show the pale background.
QImage DecodeTile(const QByteArray& bytes)
{
    QImage image;
    if (bytes.isEmpty() || !image.loadFromData(bytes) || image.isNull())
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

    // Empty on success, otherwise what is wrong with the file.
    QString Open(const QString& path, int* minZoom, int* maxZoom, QRectF* bounds)
    {
        if (!QFileInfo(path).isFile())
            return QFileInfo::exists(path) ? QStringLiteral("not a file") : QStringLiteral("no such file");
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK)
            return Error();
        if (sqlite3_prepare_v2(m_db,
                               "SELECT tile_data FROM tiles WHERE zoom_level = ?1 AND tile_column = ?2 "
                               "AND tile_row = ?3",
                               -1, &m_select, nullptr) != SQLITE_OK)
            return QStringLiteral("not an MBTiles file (%1)").arg(Error());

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
                    return QStringLiteral("holds vector tiles (pbf), which cannot be drawn");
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
                return Error();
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
                return Error();
            if (empty)
                return QStringLiteral("holds no tiles");
        }
        *minZoom = std::clamp(*minZoom, 0, MAX_TILE_ZOOM);
        *maxZoom = std::clamp(*maxZoom, *minZoom, MAX_TILE_ZOOM);
        return QString();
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
};

enum class LoadResult { Ready, Absent, Failed };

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
    std::vector<TileKey> wanted; // the tiles of the current picture
    // One status line per run of failures; a source with holes among good tiles speaks at most every
    // kRetryAfterMs.
    bool failureReported = false;
    bool arrivedSinceReport = false;
    qint64 reportedAt = 0;
    QTimer arrivalTimer;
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

    const QRgb* TileRow(int z, int x, int y, int row)
    {
        auto found = tiles.find(TileKey{z, x, y}.Packed());
        if (found == tiles.end() || found->second.state != TileState::Ready)
            return nullptr;
        found->second.lastUse = useClock;
        return reinterpret_cast<const QRgb*>(found->second.image.constScanLine(row));
    }

    bool Rebuild(const ViewGeometry& view, int width, int height);
    void Ask(std::vector<TileKey> keys);
    void Pump();
    void Start(const TileKey& key);
    void OnReply(QNetworkReply* reply, const TileKey& key);
    void Decode(const TileKey& key, QByteArray bytes);
    void Finish(const TileKey& key, LoadResult result, const QImage& image, const QString& reason);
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
        for (int x = 0; x < width; ++x) {
            const int tile = columnTile[x];
            if (tile != lastTile) {
                lastTile = tile;
                source = tile < 0 ? nullptr : TileRow(z, tile, tileY, row);
                shown = shown || source;
            }
            out[x] = source ? source[columnPixel[x]] : pale;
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
    // Only what is in view is asked for: a pan drops the tiles it no longer shows from the queue.
    queue.clear();
    const qint64 now = clock.elapsed();
    for (const TileKey& key : keys) {
        auto found = tiles.find(key.Packed());
        if (found == tiles.end() ||
            (found->second.state == TileState::Failed && now - found->second.failedAt >= kRetryAfterMs))
            queue.push_back(key);
    }
    wanted = std::move(keys);
    Pump();
}

void CBasemap::Impl::Pump()
{
    const int limit = file ? kMaxFileReads : kMaxDownloads;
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
    QNetworkRequest request(TileUrl(key));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("molvar/" MOLVAR_VERSION " (desktop GPS data manager)"));
    request.setTransferTimeout(kTransferTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    QNetworkReply* reply = network->get(request);
    replies.push_back(reply);
    QObject::connect(reply, &QNetworkReply::finished, owner, [this, reply, key] { OnReply(reply, key); });
}

void CBasemap::Impl::OnReply(QNetworkReply* reply, const TileKey& key)
{
    replies.erase(std::remove(replies.begin(), replies.end(), reply), replies.end());
    reply->deleteLater();
    --loading;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray bytes;
    QString reason;
    if (reply->error() == QNetworkReply::NoError && status == 200) {
        bytes = reply->readAll();
    } else {
        if (reply->error() == QNetworkReply::OperationCanceledError ||
            reply->error() == QNetworkReply::TimeoutError)
            reason = Res(IDS_TILE_REASON_NO_ANSWER);
        else if (status >= 400)
            reason = QString::fromStdString(FormatResString(IDS_TILE_REASON_HTTP, status));
        else
            reason = reply->errorString();
        // With the network down or the server failing, a tile seen before still shows, however old.
        if (diskCache) {
            if (QIODevice* cached = diskCache->data(reply->url())) {
                bytes = cached->readAll();
                delete cached;
            }
        }
    }
    if (bytes.isEmpty()) {
        Finish(key, LoadResult::Failed, QImage(), reason);
    } else {
        Decode(key, bytes);
    }
    Pump();
}

void CBasemap::Impl::Decode(const TileKey& key, QByteArray bytes)
{
    // Decoding stays off the window's thread; the tile counts as loading until it is done.
    ++loading;
    CBasemap* target = owner;
    pool.start([target, key, bytes] {
        const QImage image = DecodeTile(bytes);
        QMetaObject::invokeMethod(
            target,
            [target, key, image] {
                Impl& impl = *target->m_impl;
                --impl.loading;
                if (image.isNull()) {
                    // Garbage must not come back from the disk cache either.
                    if (impl.diskCache)
                        impl.diskCache->remove(impl.TileUrl(key));
                    impl.Finish(key, LoadResult::Failed, image, Res(IDS_TILE_REASON_NOT_IMAGE));
                } else {
                    impl.Finish(key, LoadResult::Ready, image, QString());
                }
                impl.Pump();
            },
            Qt::QueuedConnection);
    });
}

void CBasemap::Impl::Finish(const TileKey& key, LoadResult result, const QImage& image, const QString& reason)
{
    if (closing)
        return;
    TileEntry& entry = tiles[key.Packed()];
    if (result == LoadResult::Ready) {
        entry.state = TileState::Ready;
        entry.image = image;
        ++generation;
        arrivedSinceReport = true;
        if (!arrivalTimer.isActive())
            arrivalTimer.start();
        Evict();
    } else if (result == LoadResult::Absent) {
        entry.state = TileState::Absent;
    } else {
        entry.state = TileState::Failed;
        entry.failedAt = clock.elapsed();
        if (!failureReported || (arrivedSinceReport && entry.failedAt - reportedAt >= kRetryAfterMs)) {
            failureReported = true;
            arrivedSinceReport = false;
            reportedAt = entry.failedAt;
            emit owner->SourceFailed(QString::fromStdString(FormatResString(
                IDS_BASEMAP_SOURCE_FAILED, sourceName.toUtf8().constData(), reason.toUtf8().constData())));
        }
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
        auto found = tiles.find(key.Packed());
        n += found == tiles.end() || found->second.state == TileState::Loading ||
             (countFailed && found->second.state == TileState::Failed);
    }
    return n;
}

void CBasemap::Impl::Shutdown()
{
    closing = true;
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
    return QString::fromStdString(
        FormatResString(IDS_BASEMAP_OPEN_FAILED, file.toUtf8().constData(), reason.toUtf8().constData()));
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
        const QString why = reader->Open(source.location, &impl.minZoom, &impl.maxZoom, &impl.bounds);
        if (!why.isEmpty()) {
            if (error)
                *error = BasemapOpenError{source.location, why};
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
    if ((impl.picture.size() != size || impl.pictureLon != view.originLon || impl.pictureLat != view.originLat ||
         impl.pictureScale != view.scaleIndex || impl.pictureGeneration != impl.generation) &&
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
