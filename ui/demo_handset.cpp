/*
 * Runs the demo handset simulator as a child process. Start first checks that the program and the
 * sample file exist. It then launches the simulator with --quit-on-eof and takes the
 * pseudo-terminal path from the first line of its stdout. The destructor stops the process if it
 * still runs. The QProcess lives from construction to destruction, so ProcessId can be read at any
 * time.
 */
#include "ui/demo_handset.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

CDemoHandset::CDemoHandset(QString simulator, QString sample)
    : m_simulator(std::move(simulator)), m_sample(std::move(sample)), m_process(new QProcess)
{
}

qint64 CDemoHandset::ProcessId() const
{
    // QProcess reports 0 here while no process runs.
    return m_process->processId();
}

CDemoHandset::~CDemoHandset()
{
    // A simulator that never started, or has already ended, needs no stopping.
    if (m_process->state() != QProcess::NotRunning) {
        // --quit-on-eof: closing its stdin ends it; SIGTERM and SIGKILL are the fall-backs.
        m_process->closeWriteChannel();
        if (!m_process->waitForFinished(2000)) {
            m_process->terminate();
            if (!m_process->waitForFinished(2000)) {
                m_process->kill();
                m_process->waitForFinished(2000);
            }
        }
    }
    // Deleted only after the process has ended or every wait has run out.
    delete m_process;
}

QString CDemoHandset::SimulatorPath()
{
    // The simulator is looked for only beside the executable, under its installed name.
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(MOLVAR_SIM_INSTALLED_NAME));
}

QString CDemoHandset::SampleHandsetPath()
{
    const QString beside =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("sample_handset.json"));
    // A sample beside the executable wins over the path the build put in.
    if (QFileInfo::exists(beside))
        return beside;
    return QStringLiteral(MOLVAR_SAMPLE_HANDSET);
}

bool CDemoHandset::Start(QString& error)
{
    const QString& sim = m_simulator;
    const QString& sample = m_sample;
    if (!QFileInfo(sim).isExecutable()) {
        error = QStringLiteral("The demo handset cannot start: %1 is missing.").arg(sim);
        return false;
    }
    if (!QFileInfo::exists(sample)) {
        error = QStringLiteral("The demo handset cannot start: %1 is missing.").arg(sample);
        return false;
    }
    // Separate channels keep stderr apart from the path line, so stderr can be quoted when no path
    // comes.
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->setProgram(sim);
    m_process->setArguments({QStringLiteral("--quit-on-eof"), sample});
    m_process->start();
    if (!m_process->waitForStarted(5000)) {
        error = QStringLiteral("The demo handset cannot start: %1").arg(m_process->errorString());
        return false;
    }
    // The first line on stdout is the terminal's path.
    QByteArray line;
    // Reads until a whole line has arrived; each wait lasts up to 10 seconds, and a timeout or
    // closed output ends the loop with what came so far.
    while (!line.endsWith('\n')) {
        if (!m_process->canReadLine() && !m_process->waitForReadyRead(10000))
            break;
        line += m_process->readLine();
    }
    // A partial line that lacks its newline is still taken as the path if it is not empty.
    m_portPath = QString::fromLocal8Bit(line.trimmed());
    if (m_portPath.isEmpty()) {
        error = QStringLiteral("The demo handset did not start: %1")
                    .arg(QString::fromLocal8Bit(m_process->readAllStandardError().trimmed()));
        // A simulator that gave no path is killed, so it does not linger.
        m_process->kill();
        m_process->waitForFinished(2000);
        return false;
    }
    return true;
}
