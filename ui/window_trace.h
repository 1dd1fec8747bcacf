// molvar --trace FILE: every byte of every port the window opens goes to a wire trace, which is written
// out when a port closes, when the program ends and on Ctrl+C (or SIGTERM) before the program stops.
#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

class CWindowTrace : public QObject {
    Q_OBJECT
  public:
    CWindowTrace() = default;
    // Writes out and closes the trace.
    ~CWindowTrace() override;
    CWindowTrace(const CWindowTrace&) = delete;
    CWindowTrace& operator=(const CWindowTrace&) = delete;

    // Creates the trace file; false with a one-line message when it cannot.
    bool Start(const QString& path, QString& error);

  private:
    void OnSignal();

    QSocketNotifier* m_notifier = nullptr;
};
