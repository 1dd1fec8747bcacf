// MBTiles files made on the spot, each tile one colour that names its z/x/y; shared by the basemap tests and
// the draw benchmark.
#pragma once

#include "mapview/tile_math.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace basemaptest {

// z in red (40 a step), x and y in green and blue (8 a step): up to zoom 5 every tile differs, and none
// is the pale background (red 221) or the grid's black (zoom 0 is never made).
inline QRgb TileColour(int z, int x, int y)
{
    return qRgb(z * 40, (x * 8) & 0xFF, (y * 8) & 0xFF);
}

inline QByteArray EncodeTile(const QImage& image, const char* format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QByteArray SolidTile(QRgb colour)
{
    QImage image(TILE_SIZE, TILE_SIZE, QImage::Format_RGB32);
    image.fill(colour);
    return EncodeTile(image);
}

struct MBTilesSpec {
    int minZoom = 2;
    int maxZoom = 5;
    // Only tiles that meet this box (degrees: west, south, east, north) are written.
    double west = -180, south = -85.06, east = 180, north = 85.06;
    // Written into the metadata table when given.
    std::vector<std::pair<std::string, std::string>> metadata = {{"name", "fixture"}, {"format", "png"}};
    // The bytes of a tile, none to leave it out; by default the PNG of its colour.
    std::function<QByteArray(int z, int x, int y)> tile;
};

inline double TileLon(int z, int x)
{
    return x / std::ldexp(1.0, z) * 360.0 - 180.0;
}

inline double TileLat(int z, int y)
{
    const double n = 3.14159265358979323846 * (1 - 2 * y / std::ldexp(1.0, z));
    return std::atan(std::sinh(n)) * 180.0 / 3.14159265358979323846;
}

// Writes the file; false and a message on failure.
inline bool MakeMBTiles(const QString& path, const MBTilesSpec& spec, std::string* error = nullptr)
{
    sqlite3* db = nullptr;
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "no database");
        sqlite3_close(db);
        return false;
    };
    if (sqlite3_open(path.toLocal8Bit().constData(), &db) != SQLITE_OK)
        return fail("open");
    if (sqlite3_exec(db,
                     "CREATE TABLE metadata (name text, value text);"
                     "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, "
                     "tile_data blob);"
                     "CREATE UNIQUE INDEX tile_index on tiles (zoom_level, tile_column, tile_row);"
                     "BEGIN;",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("schema");
    sqlite3_stmt* meta = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO metadata VALUES (?1, ?2)", -1, &meta, nullptr);
    for (const auto& [name, value] : spec.metadata) {
        sqlite3_bind_text(meta, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(meta, 2, value.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(meta);
        sqlite3_reset(meta);
    }
    sqlite3_finalize(meta);
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (?1, ?2, ?3, ?4)", -1, &insert, nullptr) !=
        SQLITE_OK)
        return fail("insert");
    for (int z = spec.minZoom; z <= spec.maxZoom; ++z) {
        const int n = 1 << z;
        for (int x = 0; x < n; ++x) {
            if (TileLon(z, x + 1) <= spec.west || TileLon(z, x) >= spec.east)
                continue;
            for (int y = 0; y < n; ++y) {
                if (TileLat(z, y + 1) >= spec.north || TileLat(z, y) <= spec.south)
                    continue;
                const QByteArray bytes = spec.tile ? spec.tile(z, x, y) : SolidTile(TileColour(z, x, y));
                if (bytes.isNull())
                    continue;
                sqlite3_bind_int(insert, 1, z);
                sqlite3_bind_int(insert, 2, x);
                // MBTiles counts rows from the bottom; written out here, not with the reader's helper, so
                // that a wrong flip there cannot cancel out.
                sqlite3_bind_int(insert, 3, (1 << z) - 1 - y);
                sqlite3_bind_blob(insert, 4, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
                if (sqlite3_step(insert) != SQLITE_DONE) {
                    sqlite3_finalize(insert);
                    return fail("tile");
                }
                sqlite3_reset(insert);
            }
        }
    }
    sqlite3_finalize(insert);
    if (sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("commit");
    sqlite3_close(db);
    return true;
}

} // namespace basemaptest
