#include "ui/message_box.h"

#include "res/strings.h"

#include <QMessageBox>

namespace {
std::function<void(const QString&)> g_messageSink;
}

void ShowMessage(const QString& text, QWidget* parent)
{
    if (g_messageSink) {
        g_messageSink(text);
        return;
    }
    // The table's texts end their lines with CR LF; a label wants LF alone.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("molvar"), shown, QMessageBox::Ok, parent);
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
