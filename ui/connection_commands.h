// The "Порт" menu's port, connection and the "Инструменты" menu's device information commands.
#pragma once

#include <QString>

class QWidget;
class SerialLink;

// The window's link to the handset: "Подключить" opens it, "Отключить" closes it; the pane commands and
// the progress dialogs' procedures are given it.
SerialLink& TheLink();

// "Выбрать порт": the port dialog, which changes only the document.
void OnSelectPort(QWidget* parent);
// "Подключить" / "Отключить": connects to the handset on the document's port and speed, or ends
// the session and closes the port.
void OnConnect(QWidget* parent);
// Ends the session and closes the port when connected, as "Отключить" does; the window calls it on its
// way out too, so the handset is told and a wire trace ends with its session.
void EndConnection();
// Once per run: the message that the wire trace could not be written (a full disk), if it could not.
void ReportTraceFailure(QWidget* parent);
// The connection item's text for the current state.
QString ConnectMenuText();
// "Информация о GPS": what the handset reported at the last synchronisation.
QString DeviceInfoText();
void OnDeviceInfo(QWidget* parent);

// The speed a speed text stands for: its leading decimal digits, 0 when there are none.
int BaudFromText(const QString& text);

// Port names longer than this (in bytes) are refused without trying to open them.
constexpr int PORT_NAME_BUFFER_SIZE = 120;
// The version text of the connect check is cut to fit this buffer.
constexpr int VERSION_SCRATCH_SIZE = 100;
