// The demo handset of "molvar --demo": molvar-handset-sim with the sample handset on a
// pseudo-terminal, running while molvar runs.
#pragma once

#include <QString>

class QProcess;

class CDemoHandset {
  public:
    // The simulator and state file to run; by default those found as below.
    explicit CDemoHandset(QString simulator = SimulatorPath(), QString sample = SampleHandsetPath());
    // Ends the simulator.
    ~CDemoHandset();
    CDemoHandset(const CDemoHandset&) = delete;
    CDemoHandset& operator=(const CDemoHandset&) = delete;

    // Starts the simulator and waits for its terminal; false with a message when it cannot.
    bool Start(QString& error);
    // The terminal to open as the serial port.
    QString PortPath() const { return m_portPath; }
    // The simulator's process id while it runs, else 0.
    qint64 ProcessId() const;

    // Where the simulator and the sample handset are looked for: beside the molvar executable,
    // then where the build put them.
    static QString SimulatorPath();
    static QString SampleHandsetPath();

  private:
    QString m_simulator;
    QString m_sample;
    QProcess* m_process = nullptr;
    QString m_portPath;
};
