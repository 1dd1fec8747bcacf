// The demo handset of "molvar --demo": molvar-handset-sim with the sample handset on a
// pseudo-terminal, running while molvar runs.
#pragma once

#include <QString>

class QProcess;

class CDemoHandset {
  public:
    CDemoHandset();
    // Ends the simulator.
    ~CDemoHandset();
    CDemoHandset(const CDemoHandset&) = delete;
    CDemoHandset& operator=(const CDemoHandset&) = delete;

    // Starts the simulator and waits for its terminal; false with a message when it cannot.
    bool Start(QString& error);
    // The terminal to open as the serial port.
    QString PortPath() const { return m_portPath; }

    // Where the simulator and the sample handset are looked for: beside the molvar executable,
    // then where the build put them.
    static QString SimulatorPath();
    static QString SampleHandsetPath();

  private:
    QProcess* m_process = nullptr;
    QString m_portPath;
};
