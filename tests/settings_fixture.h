#pragma once

// Helpers for tests that start from a known settings file: its place, its removal, and a look at what it
// holds on disk (read from a copy, so that QSettings' per-process cache cannot answer in its place).

#include "settings/settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>

namespace SettingsFixture {

inline QString storeFile()
{
    return settingsLocation();
}

inline QString storeFolder()
{
    return QFileInfo(storeFile()).path();
}

// Removes the store's file and folder, whatever stands in their place. Refuses to touch anything outside
// the test's own XDG_CONFIG_HOME.
inline bool clearStore()
{
    const QString home = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (home.isEmpty() || !storeFile().startsWith(home + QLatin1Char('/'))) {
        return false;
    }
    for (const QString &path : {storeFile(), storeFolder()}) {
        const QFileInfo info(path);
        if (info.isDir()) {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QDir(path).removeRecursively();
        } else if (info.exists() || info.isSymLink()) {
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
            QFile::remove(path);
        }
    }
    return !QFileInfo::exists(storeFolder());
}

inline bool writeStoreText(const QByteArray &text)
{
    QDir().mkpath(storeFolder());
    QFile file(storeFile());
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

inline QByteArray storeText()
{
    QFile file(storeFile());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The keys of [Optionen] as the file on disk holds them.
inline QMap<QString, QString> storedKeys()
{
    QTemporaryDir copyDir;
    const QString copy = copyDir.filePath(QStringLiteral("copy.conf"));
    if (!QFile::copy(storeFile(), copy)) {
        return {};
    }
    QSettings parsed(copy, QSettings::IniFormat);
    parsed.beginGroup(QStringLiteral("Optionen"));
    QMap<QString, QString> keys;
    const QStringList names = parsed.childKeys();
    for (const QString &key : names) {
        keys.insert(key, parsed.value(key).toString());
    }
    return keys;
}

} // namespace SettingsFixture
