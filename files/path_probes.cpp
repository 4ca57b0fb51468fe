/*
 * Answers yes or no about paths and puts paths together, without reporting errors.
 */
#include "path_probes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool FileExists(const QString &path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    // exists() follows links, so a link to nothing counts as absent, and a link to a folder as a
    // folder.
    return info.exists() && !info.isDir();
}

bool DirExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isDir();
}

QString ShortPath(const QString &path)
{
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return {};
    }
    return path;
}

QString ghostscriptProgramName()
{
    return QStringLiteral("gs");
}

QString ghostscriptProgramIn(const QString &folder)
{
    return joinPath(folder, ghostscriptProgramName());
}

QString joinPath(const QString &folder, const QString &name)
{
    return folder + QDir::separator() + name;
}

std::filesystem::path nativePath(const QString &path)
{
    // The same encoding as for the direct system calls.
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}
