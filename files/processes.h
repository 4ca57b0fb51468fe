#pragma once

#include <QList>
#include <QtGlobal>

class QProcess;

// The process itself, and the programs it starts.

// To be called in a child process before it runs its program: descriptor stays open in the program,
// under the same number.
void keepOpenInProgram(int descriptor);

// To be called in a child process of parentPid before it runs its program: the child ends when its
// parent does, also when the parent is killed, and at once when the parent is gone already.
void endWithParent(qint64 parentPid);

// Stops a process where it is (SIGSTOP), until it is killed or continued.
void stopProcess(qint64 pid);

// To be called in a child process before it runs its program: it takes the processor only when the
// programs the user works with, and this one, do not need it. On an idle machine it runs as fast.
void yieldToForeground();

// Sets process up so that the program it starts ends with this process (endWithParent), yields the
// processor to the foreground (yieldToForeground) and keeps keptDescriptors open under their numbers
// (keepOpenInProgram).
void startAsChild(QProcess &process, const QList<int> &keptDescriptors = {});

// Ctrl+C, SIGTERM and SIGHUP (a closed terminal) for a program that must clean up first: from now on
// each of them writes its number into a pipe (closed in child programs) instead of ending the process;
// a SIGHUP ignored from the start (nohup) stays ignored, and from now on a closed standard output
// gives an error instead of SIGPIPE. Returns the pipe's reading end, to be watched by the event loop,
// or -1. One at a time.
int catchTerminationSignals();
// The number of a caught signal not taken yet, or 0.
int takeCaughtSignal();
// The three signals do what they did before; the pipe is closed.
void releaseTerminationSignals();

// Ends the process now, without running destructors or waiting for threads: for a program told to
// stop that has cleaned up, while a worker thread is still busy with something nobody needs.
[[noreturn]] void exitAtOnce(int status);

// The user's number (uid).
qint64 userId();

bool standardErrorIsTerminal();

// 0 when this process can open count more descriptors now, else the system's error number (EMFILE:
// its limit is reached). Opens and closes them.
int descriptorsShortFor(int count);

// Lets this process hold as many descriptors as the system allows it (the soft limit raised to the
// hard one): a pass over many folders holds one for each output folder it writes into. Returns how many
// it may now hold, or -1 where there is no such limit.
qint64 raiseOpenFileLimit();
