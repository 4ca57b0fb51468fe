#pragma once

// A small file system of its own (tmpfs) on a folder, to fill up or to make read-only, and a
// program run to its end.

#include <QProcess>
#include <QString>
#include <QStringList>

// Runs a program to its end; true when it exited with 0.
inline bool runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A small file system of its own on a folder (mounting needs root), taken away again at the end of
// the test.
class TmpfsMount
{
public:
    // options: more of tmpfs's own, such as "nr_inodes=2".
    TmpfsMount(const QString &folder, const QString &size, const QString &options = {})
        : m_folder(folder)
    {
        m_mounted = runProgram(QStringLiteral("mount"),
                               {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                QStringLiteral("size=") + size + QStringLiteral(",mode=0755") +
                                    (options.isEmpty() ? QString() : QLatin1Char(',') + options),
                                QStringLiteral("blattix-test"), folder});
    }
    ~TmpfsMount()
    {
        if (m_mounted) {
            runProgram(QStringLiteral("umount"), {m_folder});
        }
    }
    bool mounted() const { return m_mounted; }
    bool makeReadOnly() const
    {
        return runProgram(QStringLiteral("mount"),
                          {QStringLiteral("-o"), QStringLiteral("remount,ro"), m_folder});
    }

private:
    QString m_folder;
    bool m_mounted = false;
};

// A file system in memory that keeps no extended attributes (ramfs), as sshfs keeps none; mounting needs
// root. Taken away again at the end of the test.
class RamfsMount
{
public:
    explicit RamfsMount(const QString &folder)
        : m_folder(folder)
    {
        m_mounted = runProgram(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ramfs"),
                                                         QStringLiteral("blattix-test"), folder});
    }
    ~RamfsMount()
    {
        if (m_mounted) {
            runProgram(QStringLiteral("umount"), {m_folder});
        }
    }
    RamfsMount(const RamfsMount &) = delete;
    RamfsMount &operator=(const RamfsMount &) = delete;
    bool mounted() const { return m_mounted; }

private:
    QString m_folder;
    bool m_mounted = false;
};
