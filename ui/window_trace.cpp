#include "ui/window_trace.h"

#include "link/port_trace.h"

#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

// Only what is safe in a handler: the number goes down the pipe, the event loop does the rest.
void OnTraceSignal(int signal)
{
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t n = write(g_signalPipe[1], &number, 1);
}

} // namespace

bool CWindowTrace::Start(const QString& path, QString& error)
{
    // The handler first: once the header is on disk, Ctrl+C keeps the trace.
    if (!m_notifier && (g_signalPipe[0] >= 0 || pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) == 0)) {
        m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &CWindowTrace::OnSignal);
        struct sigaction sa {};
        sa.sa_handler = OnTraceSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
    }
    std::string message;
    if (!StartPortTrace(path.toStdString(), "molvar", "", message)) {
        error = QStringLiteral("molvar: ") + QString::fromStdString(message);
        return false;
    }
    return true;
}

CWindowTrace::~CWindowTrace()
{
    StopPortTrace();
    // The window may be gone already: the last word goes to stderr.
    const std::string error = PortTraceError();
    if (!error.empty())
        std::fprintf(stderr, "molvar: %s\n", error.c_str());
}

void CWindowTrace::OnSignal()
{
    unsigned char number = 0;
    if (read(g_signalPipe[0], &number, 1) != 1)
        return;
    StopPortTrace();
    const std::string error = PortTraceError();
    if (!error.empty())
        std::fprintf(stderr, "molvar: %s\n", error.c_str());
    // Then the signal does what it always did.
    std::signal(number, SIG_DFL);
    std::raise(number);
}
