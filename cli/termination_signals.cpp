#include "termination_signals.h"

#include <csignal>
#include <fcntl.h>
#include <QSocketNotifier>
#include <unistd.h>

namespace {

// The handler may only write to a pipe; the event loop reads the other end.
int s_pipe[2] = {-1, -1};

void onSignal(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
}

void handle(int number, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(number, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    // Close-on-exec: Ghostscript must not hold the pipe.
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    handle(SIGINT, onSignal);
    handle(SIGTERM, onSignal);
}

TerminationSignals::~TerminationSignals()
{
    handle(SIGINT, SIG_DFL);
    handle(SIGTERM, SIG_DFL);
    for (int &end : s_pipe) {
        if (end >= 0) {
            ::close(end);
            end = -1;
        }
    }
}

int TerminationSignals::takePending()
{
    unsigned char byte = 0;
    return s_pipe[0] >= 0 && ::read(s_pipe[0], &byte, 1) == 1 ? 128 + byte : 0;
}

void TerminationSignals::readPipe()
{
    if (const int exitStatus = takePending()) {
        Q_EMIT received(exitStatus);
    }
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}
