#pragma once

// What the command-line tests share: the real binary run without a display, its input and output
// folders, and a look at what it left (the TIFFs, the pass log).

#include "conversion/tiff/tiff_check.h"
#include "conversion/unattended/pass_log.h"
#include "pdf_fixtures.h"
#include "second_user.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

inline const QString kProgram = QStringLiteral(BLATTIX_PROGRAM);
inline const QString kTenPages = QStringLiteral(BLATTIX_CORPUS_DIR "/own__good-10pages.pdf");
inline const QString kNotPdf = QStringLiteral(BLATTIX_CORPUS_DIR "/own__empty.pdf");
inline const QString kEarlierTiff = QStringLiteral(BLATTIX_FIXTURES_DIR "/one-page.tif");

struct Finished
{
    bool ended = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// No display of any kind, and the session bus given (by default one nobody listens on): the command
// line must need neither.
inline QProcessEnvironment headless(const QString &busAddress = QStringLiteral("unix:path=/nonexistent/bus"))
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QLatin1String(name));
    }
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    return environment;
}

inline void startBlattix(QProcess &process, const QStringList &arguments,
                         const QProcessEnvironment &environment = headless())
{
    process.setProcessEnvironment(environment);
    process.start(kProgram, arguments);
}

inline Finished collect(QProcess &process)
{
    Finished finished;
    finished.ended = process.waitForFinished(300000) && process.exitStatus() == QProcess::NormalExit;
    finished.exitCode = process.exitCode();
    finished.out = QString::fromUtf8(process.readAllStandardOutput());
    finished.err = QString::fromUtf8(process.readAllStandardError());
    return finished;
}

inline Finished blattix(const QStringList &arguments, const QProcessEnvironment &environment = headless())
{
    QProcess process;
    startBlattix(process, arguments, environment);
    return collect(process);
}

// blattix run as the second user.
inline Finished blattixAsSecondUser(const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(headless());
    process.start(QStringLiteral("setpriv"), asSecondUserCommand(kProgram, arguments));
    return collect(process);
}

// An input, an output and an empty folder, and the arguments that name the first two.
struct CommandLineFixture
{
    CommandLineFixture()
    {
        QDir(root.path()).mkpath(QStringLiteral("in"));
        QDir(root.path()).mkpath(QStringLiteral("out"));
        QDir(root.path()).mkpath(QStringLiteral("empty"));
    }
    QString in(const QString &name = {}) const { return path("in", name); }
    QString out(const QString &name = {}) const { return path("out", name); }
    QString path(const char *folder, const QString &name) const
    {
        const QString base = root.filePath(QLatin1String(folder));
        return name.isEmpty() ? base : base + QLatin1Char('/') + name;
    }
    QStringList arguments() const
    {
        return {QStringLiteral("--convert"), QStringLiteral("--input"), in(), QStringLiteral("--output"),
                out()};
    }
    bool add(const QString &source, const QString &name) const { return QFile::copy(source, in(name)); }

    QTemporaryDir root;
};

// Every TIFF in folder opens and every page decodes; besides them only PDFs are allowed.
inline QString damage(const QString &folder)
{
    const QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        if (!name.endsWith(QLatin1String(".tif"))) {
            return QStringLiteral("left over: ") + name;
        }
        const TiffCheck check = checkTiff(folder + QLatin1Char('/') + name);
        if (!check.readable) {
            return name + QStringLiteral(": ") + check.error;
        }
    }
    return {};
}

inline int pagesOf(const QString &tif)
{
    const TiffCheck check = checkTiff(tif);
    return check.readable ? check.pages : -1;
}

inline QStringList logRecords()
{
    QFile file(PassLog::defaultPath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("=== "), Qt::SkipEmptyParts);
}

inline void clearLog()
{
    QFile::remove(PassLog::defaultPath());
}

inline void makeOld(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-600), QFileDevice::FileModificationTime));
}

// Processes whose command line mentions text (a Ghostscript writing into our folder).
inline int processesMentioning(const QString &text)
{
    int count = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(text.toUtf8())) {
            ++count;
        }
    }
    return count;
}
