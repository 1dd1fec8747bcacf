// The elevation tiles chosen under "Вид" > "Высоты (SRTM)...": a folder kept in the settings
// ("Elevation/Folder"), or none.
#pragma once

class ElevationTiles;
class QString;

// The tiles of the chosen folder, nullptr when none is chosen. Valid until the folder changes.
ElevationTiles* ActiveDem();
// Chooses the folder (empty: none) and keeps it in the settings.
void SetDemFolder(const QString& folderOrEmpty);
