/*
 * Reads two optional folder keys of a settings group through one shared helper, which trims the
 * text and makes it absolute.
 */
#include "filing_settings.h"

#include "settings/settings_keys.h"
#include "settings/settings_store.h"

#include <QDir>

namespace {

QString storedFolderOf(const QString &key, const QString &group)
{
    const QString stored = ReadSetting(key, QString(), group).trimmed();
    // Checked first because QDir takes an empty path as the current folder.
    return stored.isEmpty() ? QString() : QDir(stored).absolutePath();
}

} // namespace

QString storedDoneFolder(const QString &group)
{
    return storedFolderOf(SettingsKeys::kDoneFolder, group);
}

QString storedFailedFolder(const QString &group)
{
    return storedFolderOf(SettingsKeys::kFailedFolder, group);
}
