// The question an import asks before it adds tracks longer than a track record holds: continue each in
// further tracks (as always, the default), simplify each to one record, or import nothing.
#pragma once

#include "app/gpx.h"

#include <QString>

#include <functional>
#include <string>

class QWidget;

// An import into a PC store: with simplify, tracks longer than MAX_TRACK_POINTS are simplified to fit
// one record instead of being continued. False, with error, when it refuses (store then unchanged).
using TrackImport =
    std::function<bool(LocalStore& store, bool simplify, GpxImportReport& report, std::string& error)>;

enum class LongTrackChoice { Continue, Simplify, Cancel };

// Runs the import on scratch copies of g_localStore, both ways, to learn whether it would split tracks
// and how far simplified ones would stray. A question is due when it would split them, or when only
// simplified would they fit; none when neither way is accepted (the real import then says why).
struct LongTrackTrial {
    bool ask = false;
    QString question;
};
LongTrackTrial TryLongTracks(const TrackImport& import);

// The trial, and the question if it is due: Continue (the default button, and the answer when no
// question is due), Simplify, or Cancel (also Esc).
LongTrackChoice AskAboutLongTracks(const TrackImport& import, QWidget* parent = nullptr);
