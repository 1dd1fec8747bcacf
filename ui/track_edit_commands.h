// The edits of the PC pane's track menu. Each asks for what it needs, says why when it cannot be done,
// and makes its change as one step of the undo history.
#pragma once

#include "app/track_edit.h"

#include <QString>

#include <cstdint>

class QWidget;

// Runs the edit of command (ID_TRACK_SPLIT .. ID_TRACK_DROP_OUTLIERS) on the PC track with key.
void RunTrackEdit(int command, uint32_t key, QWidget* parent);

// What a refusal tells the user.
QString TrackEditRefusalText(const TrackEditResult& result);
