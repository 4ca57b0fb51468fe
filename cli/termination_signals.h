#pragma once

#include <QObject>

class QSocketNotifier;

// Ctrl+C, SIGTERM and SIGHUP (a closed terminal or ssh session) arrive as a Qt signal from the event
// loop, so a pass can end its Ghostscript processes and clean up instead of being cut off. One at a
// time; the earlier handling comes back when it is destroyed.
class TerminationSignals final : public QObject
{
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    // The exit status of a signal that came but has not been reported yet (0 if none), taken so it
    // will not be: for a pass whose end raced with Ctrl+C, which also ends Ghostscript in the same
    // terminal.
    int takePending();

Q_SIGNALS:
    // The exit status a shell expects after that signal: 128 + its number (130, 143, 129).
    void received(int exitStatus);

private:
    void readPipe();

    QSocketNotifier *m_notifier = nullptr;
};
