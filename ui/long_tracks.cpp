#include "ui/long_tracks.h"

#include "res/strings.h"
#include "store/stores.h"
#include "ui/message_box.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>

LongTrackTrial TryLongTracks(const TrackImport& import)
{
    // The store is several megabytes: the copies live on the heap, one at a time.
    GpxImportReport split;
    std::string error;
    auto scratch = std::make_unique<LocalStore>(g_localStore);
    const bool splitFits = import(*scratch, false, split, error);
    if (splitFits && split.changes[GPX_TRACKS_SPLIT] == 0)
        return {};

    // Continuing may not even fit the store; simplified, the tracks may. The real import says why if the
    // user still chooses to continue them.
    GpxImportReport simplified;
    *scratch = g_localStore;
    if (!import(*scratch, true, simplified, error) || simplified.simplified.empty())
        return {};
    scratch.reset();

    double worst = 0;
    int added = 0; // the tracks that continuing them would add
    for (const GpxImportReport::Simplified& s : simplified.simplified) {
        worst = std::max(worst, s.maxDeviationM);
        added += (s.pointsBefore + MAX_TRACK_POINTS - 1) / MAX_TRACK_POINTS - 1;
    }
    return {true, QString::asprintf(LoadResString(IDS_LONG_TRACKS_QUESTION),
                                    static_cast<int>(simplified.simplified.size()), added, worst)};
}

LongTrackChoice AskAboutLongTracks(const TrackImport& import, QWidget* parent)
{
    const LongTrackTrial trial = TryLongTracks(import);
    if (!trial.ask)
        return LongTrackChoice::Continue;
    const QStringList buttons = {QString::fromUtf8(LoadResString(IDS_LONG_TRACKS_CONTINUE)),
                                 QString::fromUtf8(LoadResString(IDS_LONG_TRACKS_SIMPLIFY)),
                                 QString::fromUtf8(LoadResString(IDS_BUTTON_CANCEL))};
    switch (AskChoice(trial.question, buttons, 0, 2, parent)) {
    case 0:
        return LongTrackChoice::Continue;
    case 1:
        return LongTrackChoice::Simplify;
    default:
        return LongTrackChoice::Cancel;
    }
}
