#pragma once

// Files for the conversion tests: a PDF of the corpus, a fake Ghostscript, files written, read and
// dated in one line, and what a conversion must not leave behind.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTest>
#include <sys/stat.h>

inline const QString kOnePage = QStringLiteral(BLATTIX_CORPUS_DIR "/own__good-1page.pdf");

// The permissions of what path leads to (0644 and the like), or 0 when it leads nowhere.
inline mode_t modeOf(const QString &path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Writes an executable "gs" into folder that runs the given shell script body.
inline bool writeFakeGhostscript(const QString &folder, const QByteArray &body)
{
    QFile script(folder + QStringLiteral("/gs"));
    if (!script.open(QIODevice::WriteOnly)) {
        return false;
    }
    script.write("#!/bin/sh\n" + body + "\n");
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// An empty file.
inline void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files and folders of a folder that are not TIFFs or PDFs: what a conversion must not leave behind.
inline QStringList leftovers(const QString &folder)
{
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeIf([](const QString &name) {
        return name.endsWith(QLatin1String(".tif")) ||
               name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    });
    return names;
}

inline void setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}
