/*
 * Turns caught signals into Qt signals: a notifier watches the pipe, and its wake-up takes the
 * caught number.
 */
#include "termination_signals.h"

#include "files/processes.h"

#include <QSocketNotifier>

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    const int pipe = catchTerminationSignals();
    // Without a pipe there is no notifier, so received() is not emitted.
    if (pipe < 0) {
        return;
    }
    m_notifier = new QSocketNotifier(pipe, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
}

TerminationSignals::~TerminationSignals()
{
    delete m_notifier;
    releaseTerminationSignals();
}

int TerminationSignals::takePending()
{
    const int number = takeCaughtSignal();
    return number > 0 ? 128 + number : 0;
}

void TerminationSignals::readPipe()
{
    // Zero when takePending() was called first, so a signal is not reported twice.
    if (const int exitStatus = takePending()) {
        Q_EMIT received(exitStatus);
    }
}
