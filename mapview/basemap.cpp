#include "mapview/basemap.h"

#include "res/strings.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QStandardPaths>

namespace {

QString g_cacheFolderOverride;

QString Res(int id)
{
    return QString::fromUtf8(LoadResString(id));
}

} // namespace

struct CBasemap::Impl {
};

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
}

CBasemap::~CBasemap() = default;

std::unique_ptr<CBasemap> CBasemap::Open(const BasemapSource& source, BasemapOpenError* error,
                                         const QString& cacheFolder, QObject* parent)
{
    Q_UNUSED(cacheFolder);
    if (source.kind == BasemapKind::None)
        return nullptr;
    if (source.kind == BasemapKind::MBTiles && !QFileInfo(source.location).isFile()) {
        if (error)
            *error = BasemapOpenError{source.location, QStringLiteral("no such file")};
        return nullptr;
    }
    return std::unique_ptr<CBasemap>(new CBasemap(source, parent));
}

QString CBasemap::DefaultCacheFolder()
{
    if (!g_cacheFolderOverride.isEmpty())
        return g_cacheFolderOverride;
    // Not CacheLocation: molvar-cli has another application name, and both must share one folder.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Tarnwick/molvar/tiles");
}

void CBasemap::SetDefaultCacheFolder(const QString& folder)
{
    g_cacheFolderOverride = folder;
}

bool CBasemap::Draw(QPainter&, const ViewGeometry&, const QRectF&)
{
    return false;
}

QString CBasemap::Attribution() const
{
    return m_source.kind == BasemapKind::OpenStreetMap ? QStringLiteral("© OpenStreetMap contributors")
                                                       : QString();
}

void CBasemap::DrawAttribution(QPainter&, const QRectF&)
{
}

int CBasemap::WaitForTiles(const ViewGeometry&, int)
{
    return 0;
}

BasemapMemory CBasemap::MemoryUse() const
{
    return BasemapMemory{};
}
