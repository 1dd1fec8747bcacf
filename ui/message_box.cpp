/*
 * Shows messages, yes/no questions and button choices as modal plain-text boxes titled molvar.
 * When a sink function is set, the call goes to that sink and returns its result, and no box is
 * built. Each of the three kinds has its own sink, set on its own.
 */
#include "ui/message_box.h"

#include "res/strings.h"

#include <QMessageBox>
#include <QPushButton>

namespace {
std::function<void(const QString&)> g_messageSink;
std::function<Answer(const QString&, bool)> g_questionSink;

// The table's texts end their lines with CR LF; a label wants LF alone.
QString LabelText(const QString& text)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return shown;
}
} // namespace

void ShowMessage(const QString& text, QWidget* parent)
{
    if (g_messageSink) {
        g_messageSink(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("molvar"), LabelText(text), QMessageBox::Ok, parent);
    // Plain text, so a message containing angle brackets is not read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void ShowMessage(int stringId, QWidget* parent)
{
    ShowMessage(QString::fromUtf8(LoadResString(stringId)), parent);
}

void SetMessageSink(std::function<void(const QString&)> sink)
{
    g_messageSink = std::move(sink);
}

Answer AskQuestion(const QString& text, bool offerCancel, QWidget* parent, Answer defaultAnswer)
{
    if (g_questionSink)
        return g_questionSink(text, offerCancel);
    QMessageBox box(QMessageBox::Question, QStringLiteral("molvar"), LabelText(text), QMessageBox::NoButton,
                    parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(QString::fromUtf8(LoadResString(IDS_BUTTON_YES)), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QString::fromUtf8(LoadResString(IDS_BUTTON_NO)), QMessageBox::NoRole);
    QPushButton* cancel = nullptr;
    if (offerCancel)
        cancel = box.addButton(QString::fromUtf8(LoadResString(IDS_BUTTON_CANCEL)), QMessageBox::RejectRole);
    // When defaultAnswer is Cancel but no Cancel button is offered, Enter falls back to No.
    box.setDefaultButton(defaultAnswer == Answer::Yes  ? yes
                         : defaultAnswer == Answer::No ? no
                         : cancel                      ? cancel
                                                       : no);
    box.setEscapeButton(offerCancel ? static_cast<QAbstractButton*>(cancel) : no);
    box.exec();
    if (box.clickedButton() == yes)
        return Answer::Yes;
    // Without Cancel on offer, any outcome other than Yes, including the close box, counts as No.
    if (box.clickedButton() == no || !offerCancel)
        return Answer::No;
    return Answer::Cancel;
}

void SetQuestionSink(std::function<Answer(const QString& text, bool offerCancel)> sink)
{
    g_questionSink = std::move(sink);
}

namespace {
std::function<int(const QString&, const QStringList&)> g_choiceSink;
} // namespace

int AskChoice(const QString& text, const QStringList& buttons, int defaultIndex, int escapeIndex,
              QWidget* parent)
{
    // The sink receives neither defaultIndex nor escapeIndex, and its result is returned as is.
    if (g_choiceSink)
        return g_choiceSink(text, buttons);
    QMessageBox box(QMessageBox::Question, QStringLiteral("molvar"), LabelText(text), QMessageBox::NoButton,
                    parent);
    box.setTextFormat(Qt::PlainText);
    QList<QPushButton*> added;
    // Roles only order the buttons; the one clicked is found by identity.
    for (const QString& caption : buttons)
        added.append(box.addButton(caption, QMessageBox::ActionRole));
    if (defaultIndex >= 0 && defaultIndex < added.size())
        box.setDefaultButton(added[defaultIndex]);
    if (escapeIndex >= 0 && escapeIndex < added.size())
        box.setEscapeButton(added[escapeIndex]);
    box.exec();
    // indexOf gives -1 when the clicked button is not one of those added, for example when the box
    // is closed and no escape button was set; that case returns escapeIndex, which may itself be
    // out of range.
    const int chosen = static_cast<int>(added.indexOf(static_cast<QPushButton*>(box.clickedButton())));
    return chosen >= 0 ? chosen : escapeIndex;
}

void SetChoiceSink(std::function<int(const QString& text, const QStringList& buttons)> sink)
{
    g_choiceSink = std::move(sink);
}
