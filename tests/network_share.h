#pragma once

// A real network share for the tests: an SFTP server of the test's own (sshd on 127.0.0.1, a free port,
// keys made for it) and the share mounted with sshfs, once for each machine that uses it. A machine is a
// process started with its own host name (a UTS namespace of its own), home and state folders.
//
// The test process puts itself into a mount namespace of its own before main (a process with threads
// cannot), so that its mounts are seen by it and its children alone and vanish with them, even when the
// test dies; the servers get SIGKILL when the test ends, and the destructor unmounts what is left.

#include <chrono>
#include <memory>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace network_share {

// Taken before main: unshare refuses a new mount namespace to a process with threads.
inline const bool kPrivateMounts = [] {
    return ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}();

// Why the share cannot be mounted on this machine at all (no FUSE), or the empty text.
inline QString fuseMissing()
{
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse"))) {
        return QStringLiteral("FUSE is missing here (no /dev/fuse): the network share cannot be mounted");
    }
    return {};
}

// What else the share needs and this machine lacks (scripts/deps --test installs it), or the empty text.
inline QString missingForShare()
{
    if (!kPrivateMounts) {
        return QStringLiteral("mounting needs root and a mount namespace of the test's own");
    }
    for (const char *program : {"sshfs", "ssh-keygen", "ssh", "faketime"}) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty()) {
            return QStringLiteral("%1 is missing: run scripts/deps --test").arg(QLatin1String(program));
        }
    }
    if (!QFileInfo::exists(QStringLiteral("/usr/sbin/sshd"))) {
        return QStringLiteral("sshd is missing: run scripts/deps --test");
    }
    return {};
}

// The child ends with the test, whatever ends the test.
inline void endWithTest()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

inline bool runToEnd(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

inline bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

// The mount options the README asks for on an sshfs share: no cache of names and attributes, so that
// each machine sees at once what the other made, changed or removed.
inline const QString kMountOptions = QStringLiteral("dir_cache=no,attr_timeout=0,entry_timeout=0");

class SftpShare
{
public:
    // The server's folder is folder() ; nothing is mounted yet.
    SftpShare()
    {
        QDir(m_root.path()).mkpath(QStringLiteral("served"));
        m_ready = makeKeys() && startServer();
    }
    ~SftpShare()
    {
        for (const QString &mount : m_mounts) {
            ::umount2(QFile::encodeName(mount).constData(), MNT_DETACH);
        }
        for (auto &process : m_clients) {
            process->kill();
            process->waitForFinished(5000);
        }
        if (m_server) {
            m_server->kill();
            m_server->waitForFinished(5000);
        }
    }
    SftpShare(const SftpShare &) = delete;
    SftpShare &operator=(const SftpShare &) = delete;

    bool ready() const { return m_ready; }
    QString error() const { return m_error; }
    // The folder as the server has it, where a scanner writes straight in.
    QString folder() const { return m_root.filePath(QStringLiteral("served")); }

    // The share mounted on a new folder; the empty text when that failed (error() says why).
    QString mount(const QString &name)
    {
        const QString at = m_root.filePath(QStringLiteral("mount-") + name);
        QDir().mkpath(at);
        auto client = std::make_unique<QProcess>();
        client->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client->setChildProcessModifier(endWithTest);
        client->start(QStringLiteral("sshfs"),
                      {QStringLiteral("-f"), QStringLiteral("-F"),
                       m_root.filePath(QStringLiteral("ssh_config")), QStringLiteral("-o"), kMountOptions,
                       QStringLiteral("share:") + folder(), at});
        m_mounts.append(at);
        QProcess *started = client.get();
        m_clients.push_back(std::move(client));
        if (!waitFor([&] { return isMounted(at) || started->state() == QProcess::NotRunning; },
                     std::chrono::seconds(20)) ||
            !isMounted(at)) {
            m_error = QStringLiteral("sshfs did not mount the share on ") + at;
            return {};
        }
        return at;
    }
    // Takes the mount away under whoever uses it (the share gone), and back (mounted again there).
    bool unmount(const QString &at) { return ::umount2(QFile::encodeName(at).constData(), MNT_DETACH) == 0; }

private:
    static bool isMounted(const QString &at)
    {
        QFile mounts(QStringLiteral("/proc/self/mounts"));
        return mounts.open(QIODevice::ReadOnly) &&
               mounts.readAll().contains(' ' + QFile::encodeName(at) + " fuse.sshfs ");
    }

    bool makeKeys()
    {
        const QString root = m_root.path();
        for (const char *key : {"host_key", "user_key"}) {
            if (!runToEnd(QStringLiteral("ssh-keygen"),
                          {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
                           QStringLiteral("-N"), QString(), QStringLiteral("-f"),
                           root + QLatin1Char('/') + QLatin1String(key)})) {
                m_error = QStringLiteral("ssh-keygen failed");
                return false;
            }
        }
        return QFile::copy(root + QStringLiteral("/user_key.pub"), root + QStringLiteral("/authorized_keys"));
    }

    bool writeConfigs(quint16 port)
    {
        const QByteArray root = QFile::encodeName(m_root.path());
        QFile server(m_root.filePath(QStringLiteral("sshd_config")));
        QFile client(m_root.filePath(QStringLiteral("ssh_config")));
        return server.open(QIODevice::WriteOnly) &&
               server.write("ListenAddress 127.0.0.1\nPort " + QByteArray::number(port) + "\nHostKey " +
                            root + "/host_key\nAuthorizedKeysFile " + root +
                            "/authorized_keys\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                            "UsePAM no\nPermitRootLogin prohibit-password\nStrictModes no\n"
                            "PidFile none\nSubsystem sftp internal-sftp\n") > 0 &&
               client.open(QIODevice::WriteOnly) &&
               client.write("Host share\n  HostName 127.0.0.1\n  Port " + QByteArray::number(port) +
                            "\n  User root\n  IdentityFile " + root +
                            "/user_key\n  IdentitiesOnly yes\n  BatchMode yes\n  StrictHostKeyChecking no\n"
                            "  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n") > 0;
    }

    static quint16 freePort()
    {
        QTcpServer probe;
        return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
    }

    bool startServer()
    {
        // sshd started by root wants its privilege separation folder, which its service makes at boot.
        ::mkdir("/run/sshd", 0755);
        for (int attempt = 0; attempt < 5; ++attempt) {
            const quint16 port = freePort();
            if (port == 0 || !writeConfigs(port)) {
                continue;
            }
            m_server = std::make_unique<QProcess>();
            m_server->setProcessChannelMode(QProcess::MergedChannels);
            m_server->setChildProcessModifier(endWithTest);
            m_server->start(QStringLiteral("/usr/sbin/sshd"),
                            {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                             m_root.filePath(QStringLiteral("sshd_config"))});
            QByteArray said;
            const bool listening = waitFor(
                [&] {
                    m_server->waitForReadyRead(50);
                    said += m_server->readAll();
                    return said.contains("Server listening") || m_server->state() == QProcess::NotRunning;
                },
                std::chrono::seconds(20));
            if (listening && m_server->state() == QProcess::Running) {
                return true;
            }
            m_error = QStringLiteral("sshd did not start: ") + QString::fromUtf8(said);
            m_server->kill();
            m_server->waitForFinished(5000);
            m_server.reset();
        }
        return false;
    }

    QTemporaryDir m_root;
    std::unique_ptr<QProcess> m_server;
    std::vector<std::unique_ptr<QProcess>> m_clients;
    QStringList m_mounts;
    bool m_ready = false;
    QString m_error;
};

// One machine on the share: its host name, its mount of the share, its own home, settings and state.
class Machine
{
public:
    Machine(const QString &hostName, const QString &mount)
        : m_hostName(hostName)
        , m_mount(mount)
    {
    }
    QString hostName() const { return m_hostName; }
    QString share(const QString &name = {}) const
    {
        return name.isEmpty() ? m_mount : m_mount + QLatin1Char('/') + name;
    }
    QProcessEnvironment environment(QProcessEnvironment base) const
    {
        const QString home = m_home.path();
        base.insert(QStringLiteral("HOME"), home);
        base.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        base.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
        base.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        return base;
    }
    // process starts as a process of this machine: its host name, and it ends with the test.
    void prepare(QProcess &process, const QProcessEnvironment &base) const
    {
        process.setProcessEnvironment(environment(base));
        const QByteArray name = m_hostName.toUtf8();
        process.setChildProcessModifier([name] {
            endWithTest();
            if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(name.constData(), size_t(name.size())) != 0) {
                ::_exit(125);
            }
        });
    }
    QString home() const { return m_home.path(); }

private:
    QString m_hostName;
    QString m_mount;
    QTemporaryDir m_home;
};

} // namespace network_share
