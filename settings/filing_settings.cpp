/*
 * Reads the two filing folders from the settings and returns each as an absolute path, or as an
 * empty string when none is set.
 */
#include "filing_settings.h"

#include "settings/settings_keys.h"
#include "settings/settings_store.h"

#include <QDir>

namespace {

QString storedFolderOf(const QString &key)
{
    const QString stored = ReadSetting(key, QString()).trimmed();
    // QDir of an empty string means the current folder, so an unset key must be caught first.
    return stored.isEmpty() ? QString() : QDir(stored).absolutePath();
}

} // namespace

QString storedDoneFolder()
{
    return storedFolderOf(SettingsKeys::kDoneFolder);
}

QString storedFailedFolder()
{
    return storedFolderOf(SettingsKeys::kFailedFolder);
}
