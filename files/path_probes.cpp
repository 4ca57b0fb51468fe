#include "path_probes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

bool FileExists(const QString &path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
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
#ifdef Q_OS_WIN
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    const DWORD needed = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (needed == 0) {
        return {};
    }
    std::wstring buffer(needed, L'\0');
    const DWORD written = GetShortPathNameW(wide.c_str(), buffer.data(), needed);
    if (written == 0 || written >= needed) {
        return {};
    }
    buffer.resize(written);
    return QString::fromStdWString(buffer);
#else
    return path;
#endif
}

QString ghostscriptProgramName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("gswin32c.exe");
#else
    return QStringLiteral("gs");
#endif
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
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}
