#include "files/processes.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <QCoreApplication>
#include <QProcess>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

void keepOpenInProgram(int descriptor)
{
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0) {
        ::fcntl(descriptor, F_SETFD, flags & ~FD_CLOEXEC);
    }
}

void endWithParent(qint64 parentPid)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Killed between the fork and the line above: no signal will come.
    if (::getppid() != pid_t(parentPid)) {
        ::_exit(127);
    }
}

void stopProcess(qint64 pid)
{
    if (pid > 0) {
        ::kill(pid_t(pid), SIGSTOP);
    }
}

void yieldToForeground()
{
    // As nice(1) does. The window and the queue then get the processor the moment they wake, so a
    // finished run's place is filled at once even when every processor converts.
    [[maybe_unused]] const int niceness = ::nice(10);
}

void startAsChild(QProcess &process, const QList<int> &keptDescriptors)
{
    process.setChildProcessModifier([parent = QCoreApplication::applicationPid(), keptDescriptors] {
        endWithParent(parent);
        yieldToForeground();
        for (const int descriptor : keptDescriptors) {
            keepOpenInProgram(descriptor);
        }
    });
}

namespace {

int s_signalPipe[2] = {-1, -1};

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What each signal did before it was caught, to be given back.
struct sigaction s_previous[std::size(kTerminationSignals)];

void writeSignalNumber(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(s_signalPipe[1], &byte, 1);
}

} // namespace

int catchTerminationSignals()
{
    if (s_signalPipe[0] >= 0 || ::pipe2(s_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return -1;
    }
    struct sigaction action = {};
    action.sa_handler = writeSignalNumber;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        ::sigaction(kTerminationSignals[i], nullptr, &s_previous[i]);
        // Started with nohup: a closed terminal is no reason to stop.
        if (kTerminationSignals[i] == SIGHUP && s_previous[i].sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(kTerminationSignals[i], &action, nullptr);
    }
    // Standard output gone (a closed ssh session, `| head`): the pass goes on, or cleans up, instead
    // of dying in the middle of a line. For good: what could not be written is tried again on exit.
    ::signal(SIGPIPE, SIG_IGN);
    return s_signalPipe[0];
}

int takeCaughtSignal()
{
    unsigned char byte = 0;
    if (s_signalPipe[0] >= 0 && ::read(s_signalPipe[0], &byte, 1) == 1) {
        return byte;
    }
    return 0;
}

void releaseTerminationSignals()
{
    if (s_signalPipe[0] < 0) {
        return;
    }
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        ::sigaction(kTerminationSignals[i], &s_previous[i], nullptr);
    }
    for (int &end : s_signalPipe) {
        ::close(end);
        end = -1;
    }
}

void exitAtOnce(int status)
{
    ::_exit(status);
}

qint64 userId()
{
    return qint64(::getuid());
}

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

int descriptorsShortFor(int count)
{
    std::vector<int> opened;
    int error = 0;
    while (int(opened.size()) < count) {
        const int descriptor = opened.empty() ? ::open("/dev/null", O_RDONLY | O_CLOEXEC)
                                              : ::fcntl(opened.front(), F_DUPFD_CLOEXEC, 0);
        if (descriptor < 0) {
            error = errno;
            break;
        }
        opened.push_back(descriptor);
    }
    for (const int descriptor : opened) {
        ::close(descriptor);
    }
    return error;
}

qint64 raiseOpenFileLimit()
{
    struct rlimit limit
    {
    };
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t before = limit.rlim_cur;
        limit.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            limit.rlim_cur = before;
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : qint64(std::min<rlim_t>(limit.rlim_cur, 1 << 30));
}
