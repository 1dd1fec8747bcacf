// The elevation tiles chosen under "Вид" > "Высоты (SRTM)...": one process-wide ElevationTiles over
// the folder kept in the settings (key "Elevation/Folder"), made when first asked for and made afresh
// whenever the folder changes. The setting is the user-interface thread's; the window reads heights
// only on the one worker of ui/height_worker.h, which holds the tiles it reads through SharedDem.
#pragma once

#include "app/elevation_tiles.h"

#include <QString>

#include <memory>

// The tiles of the chosen folder, or null when heights are off ("Нет"). The pointer stays good until
// the next SetDemFolder or ReloadDemFolder; take it afresh rather than keep it.
ElevationTiles* ActiveDem();
// The same tiles, kept alive by the holder while the folder changes.
std::shared_ptr<ElevationTiles> SharedDem();
// The folder in use, "" when none.
QString DemFolder();
// Keeps the folder in the settings and uses it from now on; "" turns heights off. The folder is not
// checked here: the dialog refuses one that cannot be read before it gets this far.
void SetDemFolder(const QString& folderOrEmpty);
// Reads the folder from the settings again, as at start-up.
void ReloadDemFolder();

// Why the folder cannot serve as the heights folder (Russian, names it), "" when it can.
QString DemFolderProblem(const QString& folder);
