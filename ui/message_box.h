// Every message box of the window goes through here, so that tests read the texts instead of
// blocking on a modal box.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// A modal box with the text and an OK button (or, while a sink is set, the text handed to the sink).
void ShowMessage(const QString& text, QWidget* parent = nullptr);
// The text of a numbered string, shown as above.
void ShowMessage(int stringId, QWidget* parent = nullptr);

// Tests: take every message instead of showing it; an empty function restores the real boxes.
void SetMessageSink(std::function<void(const QString&)> sink);

enum class Answer { Yes, No, Cancel };

// A modal question with "Да" and "Нет", and "Отмена" when offerCancel is set. Esc and the close box
// answer Cancel when it is offered, else No. Enter gives defaultAnswer.
Answer AskQuestion(const QString& text, bool offerCancel, QWidget* parent = nullptr,
                   Answer defaultAnswer = Answer::Yes);

// Tests: answer every question through the sink instead of a box; an empty function restores the boxes.
void SetQuestionSink(std::function<Answer(const QString& text, bool offerCancel)> sink);

// A modal question with one button per text, left to right; returns the index of the one chosen.
// Enter gives defaultIndex; Esc and the close box give escapeIndex.
int AskChoice(const QString& text, const QStringList& buttons, int defaultIndex, int escapeIndex,
              QWidget* parent = nullptr);

// Tests: answer every AskChoice through the sink (the index it returns) instead of a box; an empty
// function restores the boxes.
void SetChoiceSink(std::function<int(const QString& text, const QStringList& buttons)> sink);
