// Every message box of the window goes through here, so that tests read the texts instead of
// blocking on a modal box.
#pragma once

#include <QString>

#include <functional>

class QWidget;

// A modal box with the text and an OK button (or, while a sink is set, the text handed to the sink).
void ShowMessage(const QString& text, QWidget* parent = nullptr);
// The text of a numbered string, shown as above.
void ShowMessage(int stringId, QWidget* parent = nullptr);

// Tests: take every message instead of showing it; an empty function restores the real boxes.
void SetMessageSink(std::function<void(const QString&)> sink);
