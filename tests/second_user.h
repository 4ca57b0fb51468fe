#pragma once

// A second user for the tests, which run as root: root may read every folder, nobody (uid and gid
// 65534, no groups) only what is open to all.

#include <functional>
#include <grp.h>
#include <optional>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <sys/wait.h>
#include <unistd.h>

inline constexpr int kSecondUser = 65534;

inline bool runsAsRoot()
{
    return ::geteuid() == 0;
}

// setpriv's arguments that run program with arguments as the second user.
inline QStringList asSecondUserCommand(const QString &program, const QStringList &arguments)
{
    return QStringList{QStringLiteral("--reuid=%1").arg(kSecondUser),
                       QStringLiteral("--regid=%1").arg(kSecondUser), QStringLiteral("--clear-groups"),
                       QStringLiteral("--"), program} +
           arguments;
}

// What a child of asSecondUser keeps of this process's descriptors.
enum class InheritedDescriptors
{
    Kept,
    // None: a child that outlives a program's start holds none of the pipes it is started with, which
    // would tell the start only once the child has ended.
    Closed,
};

// Runs work in a child process that has become the second user and gives back what it returned, or
// nothing when the child could not become that user or did not end by itself. work must not start
// threads or an event loop; the child ends right after it.
inline std::optional<QByteArray> asSecondUser(const std::function<QByteArray()> &work,
                                              InheritedDescriptors inherited = InheritedDescriptors::Kept)
{
    int ends[2];
    if (::pipe(ends) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(ends[0]);
        if (inherited == InheritedDescriptors::Closed) {
            // Standard input, output and error stay; the result goes out through descriptor 3.
            if (::dup2(ends[1], 3) != 3) {
                ::_exit(1);
            }
            ends[1] = 3;
            ::close_range(4, ~0U, 0);
        }
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kSecondUser, kSecondUser, kSecondUser) != 0 ||
            ::setresuid(kSecondUser, kSecondUser, kSecondUser) != 0) {
            ::_exit(1);
        }
        const QByteArray result = work();
        qsizetype done = 0;
        while (done < result.size()) {
            const ssize_t put = ::write(ends[1], result.constData() + done, size_t(result.size() - done));
            if (put <= 0) {
                ::_exit(1);
            }
            done += put;
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    QByteArray result;
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno != EINTR) {
            break;
        }
        result.append(buffer, got > 0 ? got : 0);
    }
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return result;
}

// Lets the second user pass through folder (a QTemporaryDir is made for its owner alone).
inline bool openToSecondUser(const QString &folder)
{
    return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                             QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                             QFile::ExeOther);
}
