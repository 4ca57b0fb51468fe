#include "system_calls.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace {

#ifdef Q_OS_UNIX
FileIdentity identityFrom(const struct stat &info)
{
    return {quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
            qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

QByteArray readAt(int descriptor, qint64 offset, qint64 count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    qint64 done = 0;
    while (done < count) {
        const ssize_t got =
            ::pread(descriptor, bytes.data() + done, size_t(count - done), off_t(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}
#endif

} // namespace

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

#ifdef Q_OS_UNIX

std::optional<FileIdentity> identityOf(const QString &path)
{
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return identityFrom(info);
}

ProbedFile probeFile(const QString &path, qint64 probeBytes)
{
    ProbedFile probed;
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        probed.error = systemMessage(errno);
        probed.outcome = errno == ENOENT                     ? ProbedFile::Missing
                         : errno == EACCES || errno == EPERM ? ProbedFile::AccessDenied
                                                             : ProbedFile::Unreadable;
        return probed;
    }
    struct stat info
    {
    };
    if (::fstat(descriptor, &info) != 0) {
        probed.error = systemMessage(errno);
    } else if (!S_ISREG(info.st_mode)) {
        probed.outcome = ProbedFile::NotRegular;
    } else {
        probed.outcome = ProbedFile::Read;
        probed.identity = identityFrom(info);
        probed.head = readAt(descriptor, 0, std::min<qint64>(probeBytes, info.st_size));
        const qint64 tailStart = std::max<qint64>(0, info.st_size - probeBytes);
        probed.tail = readAt(descriptor, tailStart, info.st_size - tailStart);
    }
    ::close(descriptor);
    return probed;
}

std::unique_ptr<FileLock> FileLock::tryLock(const QString &path)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(descriptor, path));
}

std::unique_ptr<FileLock> FileLock::createNew(const QString &path, int *error)
{
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        *error = errno;
        return nullptr;
    }
    // Whoever opened it in the moment since holds the lock only long enough to read it.
    while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
    }
    *error = 0;
    return std::unique_ptr<FileLock>(new FileLock(descriptor, path));
}

bool FileLock::isStillAt(const QString &path) const
{
    struct stat held
    {
    };
    struct stat named
    {
    };
    return ::fstat(m_descriptor, &held) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool FileLock::replaceContents(const QByteArray &contents)
{
    if (::ftruncate(m_descriptor, 0) != 0) {
        return false;
    }
    qint64 done = 0;
    while (done < contents.size()) {
        const ssize_t put =
            ::pwrite(m_descriptor, contents.constData() + done, size_t(contents.size() - done), off_t(done));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += put;
    }
    return true;
}

FileLock::~FileLock()
{
    ::close(m_descriptor); // drops the lock
}

#else // systems without these calls: the portable, less thorough forms

std::optional<FileIdentity> identityOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        return std::nullopt;
    }
    return FileIdentity{0, 0, info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000};
}

ProbedFile probeFile(const QString &path, qint64 probeBytes)
{
    ProbedFile probed;
    const QFileInfo info(path);
    if (!info.exists()) {
        probed.outcome = ProbedFile::Missing;
        return probed;
    }
    if (!info.isFile()) {
        probed.outcome = ProbedFile::NotRegular;
        return probed;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        probed.outcome = ProbedFile::AccessDenied;
        probed.error = file.errorString();
        return probed;
    }
    probed.outcome = ProbedFile::Read;
    probed.identity = *identityOf(path);
    probed.head = file.read(probeBytes);
    file.seek(std::max<qint64>(0, file.size() - probeBytes));
    probed.tail = file.read(probeBytes);
    return probed;
}

std::unique_ptr<FileLock> FileLock::tryLock(const QString &)
{
    return nullptr;
}

// Made exclusively but not locked: a file left by a killed run is then taken over only by its age.
std::unique_ptr<FileLock> FileLock::createNew(const QString &path, int *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
        *error = QFileInfo::exists(path) ? EEXIST : EACCES;
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<FileLock>(new FileLock(-1, path));
}

bool FileLock::isStillAt(const QString &path) const
{
    return QFileInfo::exists(path);
}

bool FileLock::replaceContents(const QByteArray &contents)
{
    QFile file(m_path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

FileLock::~FileLock() = default;

#endif

FileLock::FileLock(int descriptor, const QString &path)
    : m_descriptor(descriptor)
    , m_path(path)
{
}

void endWithParent(qint64 parentPid)
{
#ifdef Q_OS_LINUX
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Killed between the fork and the line above: no signal will come.
    if (::getppid() != pid_t(parentPid)) {
        ::_exit(127);
    }
#else
    Q_UNUSED(parentPid);
#endif
}

void stopProcess(qint64 pid)
{
#ifdef Q_OS_UNIX
    if (pid > 0) {
        ::kill(pid_t(pid), SIGSTOP);
    }
#else
    Q_UNUSED(pid);
#endif
}

void yieldToForeground()
{
#ifdef Q_OS_UNIX
    // As nice(1) does. The window and the queue then get the processor the moment they wake, so a
    // finished run's place is filled at once even when every processor converts.
    [[maybe_unused]] const int niceness = ::nice(10);
#endif
}

namespace {

int s_signalPipe[2] = {-1, -1};

#ifdef Q_OS_UNIX
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What each signal did before it was caught, to be given back.
struct sigaction s_previous[std::size(kTerminationSignals)];

void writeSignalNumber(int number)
{
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(s_signalPipe[1], &byte, 1);
}
#endif

} // namespace

int catchTerminationSignals()
{
#ifdef Q_OS_UNIX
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
#endif
    return s_signalPipe[0];
}

int takeCaughtSignal()
{
#ifdef Q_OS_UNIX
    unsigned char byte = 0;
    if (s_signalPipe[0] >= 0 && ::read(s_signalPipe[0], &byte, 1) == 1) {
        return byte;
    }
#endif
    return 0;
}

void releaseTerminationSignals()
{
#ifdef Q_OS_UNIX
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
#endif
}

void exitAtOnce(int status)
{
#ifdef Q_OS_UNIX
    ::_exit(status);
#else
    std::_Exit(status);
#endif
}

qint64 userId()
{
#ifdef Q_OS_UNIX
    return qint64(::getuid());
#else
    return -1;
#endif
}

bool standardErrorIsTerminal()
{
#ifdef Q_OS_UNIX
    return ::isatty(STDERR_FILENO) == 1;
#else
    return false;
#endif
}
