#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QObject;

// How one finished program run went.
struct ProcessOutcome
{
    bool started = false;    // false: the program could not be started at all
    QString startError;      // then the system's reason ("Permission denied"), when it gave one
    bool timedOut = false;   // ended by us after the time limit
    bool normalExit = false; // exited by itself (not killed, not crashed)
    int exitCode = -1;
    int signalNumber = 0; // the signal that ended it, when it did not exit by itself
    QByteArray output;    // standard output and standard error together (the first part of them)
};

using ProcessDone = std::function<void(const ProcessOutcome &)>;

// One program to run, without a shell.
struct ProcessRequest
{
    QString program;
    QStringList arguments;
    QProcessEnvironment environment; // the program's whole environment; empty: this process's own
    QList<int> keptDescriptors;      // open in the program (and no other) under the same numbers
};

// Starts programs without a shell and reports each run's end. Injected so tests can record the
// calls, hold runs open or make them fail.
class ProcessLauncher
{
public:
    virtual ~ProcessLauncher() = default;

    // Starts the program with standard input closed. done is called exactly once, later,
    // from the event loop, unless the returned run object is deleted first. The run object is a child
    // of context; deleting it ends the program. A run longer than timeout is ended and reported as
    // timed out. The program ends with this process, even when this one is killed.
    virtual QObject *start(const ProcessRequest &request, std::chrono::milliseconds timeout, QObject *context,
                           ProcessDone done) = 0;
    // Stops the program of a run where it is, until it is told to end: it writes nothing more.
    virtual void holdStill(QObject *run) { Q_UNUSED(run); }
    // Tells the program of a run to end and returns at once; deleting the run then waits for it.
    // Told one after the other, many programs end in the time of one.
    virtual void tellToEnd(QObject *run) { Q_UNUSED(run); }
};

// The real thing: one QProcess per run.
// What the system launcher's start of a program takes of this process's descriptors, at most: the
// program's standard input, its output's pipe, the pipe that tells of the start, and the process's own.
inline constexpr int kDescriptorsPerStart = 6;

std::shared_ptr<ProcessLauncher> systemProcessLauncher();
