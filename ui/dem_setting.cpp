#include "ui/dem_setting.h"

#include "app/elevation_tiles.h"
#include "ui/molvar_app.h"

#include <QFile>
#include <QString>

#include <memory>

namespace {

const QString kFolderKey = QStringLiteral("Elevation/Folder");

std::unique_ptr<ElevationTiles> g_dem;
bool g_loaded = false;

void Open(const QString& folder)
{
    // The new tiles are made before the old go, so that they never share an address: the profile pane
    // tells a change of folder by it.
    std::unique_ptr<ElevationTiles> tiles;
    if (!folder.isEmpty())
        tiles = std::make_unique<ElevationTiles>(QFile::encodeName(folder).toStdString());
    g_dem = std::move(tiles);
    g_loaded = true;
}

} // namespace

ElevationTiles* ActiveDem()
{
    if (!g_loaded)
        Open(AppSettings().value(kFolderKey).toString());
    return g_dem.get();
}

void SetDemFolder(const QString& folderOrEmpty)
{
    AppSettings().setValue(kFolderKey, folderOrEmpty);
    Open(folderOrEmpty);
}
