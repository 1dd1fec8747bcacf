#include "ui/dem_setting.h"

#include "res/strings.h"
#include "ui/molvar_app.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace {

const QString kFolderKey = QStringLiteral("Elevation/Folder");

struct DemState {
    bool loaded = false;
    QString folder;
    std::shared_ptr<ElevationTiles> tiles;
};

DemState& State()
{
    static DemState state;
    return state;
}

void Use(DemState& state, const QString& folder)
{
    state.loaded = true;
    state.folder = folder;
    // The new tiles are made before the old go, so that a new folder never has the old one's address:
    // the profile pane tells a change of folder by it.
    std::shared_ptr<ElevationTiles> fresh;
    if (!folder.isEmpty())
        fresh = std::make_shared<ElevationTiles>(QFile::encodeName(folder).toStdString());
    state.tiles = std::move(fresh);
}

QString Problem(int id, const QString& folder)
{
    return QString::fromStdString(FormatResString(id, QDir::toNativeSeparators(folder).toUtf8().constData()));
}

} // namespace

ElevationTiles* ActiveDem()
{
    DemState& state = State();
    if (!state.loaded)
        ReloadDemFolder();
    return state.tiles.get();
}

std::shared_ptr<ElevationTiles> SharedDem()
{
    ActiveDem();
    return State().tiles;
}

QString DemFolder()
{
    ActiveDem();
    return State().folder;
}

void SetDemFolder(const QString& folderOrEmpty)
{
    QSettings settings = AppSettings();
    if (folderOrEmpty.isEmpty())
        settings.remove(kFolderKey);
    else
        settings.setValue(kFolderKey, folderOrEmpty);
    Use(State(), folderOrEmpty);
}

void ReloadDemFolder()
{
    Use(State(), AppSettings().value(kFolderKey).toString());
}

QString DemFolderProblem(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists())
        return Problem(IDS_DEM_NO_SUCH_FOLDER, folder);
    if (!info.isDir())
        return Problem(IDS_DEM_NOT_A_FOLDER, folder);
    // Tiles are opened by name, so the folder must be searchable as well as readable.
    if (!info.isReadable() || !info.isExecutable())
        return Problem(IDS_DEM_UNREADABLE, folder);
    return QString();
}
