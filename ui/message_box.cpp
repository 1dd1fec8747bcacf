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
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("molvar"), text, QMessageBox::Ok, parent);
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
