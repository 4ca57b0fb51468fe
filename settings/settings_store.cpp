#include "settings_store.h"

#include "files/path_probes.h"
#include "settings/settings_keys.h"

#include <QDir>
#include <QSettings>
#include <QStringList>

namespace {

const QString kApplication = QStringLiteral("Blattix");

QString qualified(const QString &key, const QString &group = SettingsKeys::kGroup)
{
    return group + QLatin1Char('/') + key;
}

// A value a person wrote into the file by hand, with a comma and no quotes, comes back as a list; put it
// together again with the usual ", " (a folder that does not exist then is ignored like any other).
QString asText(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QStringLiteral(", "));
    }
    return value.toString();
}

} // namespace

bool WriteSetting(const QString &key, const QString &value)
{
    QSettings store(kApplication, kApplication);
    // Writing over a file we could not read would throw away whatever else it holds.
    if (store.status() == QSettings::AccessError) {
        return false;
    }
    const QString name = qualified(key);
    const QVariant before = store.value(name);
    store.setValue(name, value);
    store.sync();
    // A damaged file (FormatError) is rewritten with what could be read of it, plus this value.
    if (store.status() != QSettings::AccessError) {
        return true;
    }
    // QSettings keeps an unwritten change in its per-process cache and would hand it to later readers
    // and writers as if it were stored. Take it back.
    if (before.isValid()) {
        store.setValue(name, before);
    } else {
        store.remove(name);
    }
    return false;
}

QString ReadSetting(const QString &key, const QString &defaultValue, const QString &group)
{
    const QSettings store(kApplication, kApplication);
    if (store.status() != QSettings::NoError) {
        return defaultValue;
    }
    return asText(store.value(qualified(key, group), defaultValue));
}

QStringList settingsGroups()
{
    const QSettings store(kApplication, kApplication);
    return store.status() == QSettings::NoError ? store.childGroups() : QStringList();
}

QString settingsLocation()
{
    return QSettings(kApplication, kApplication).fileName();
}

QString settingsPlace(const QString &group)
{
    const QString place = settingsLocation() + QStringLiteral(": ");
    return group == SettingsKeys::kGroup ? place : place + QLatin1Char('[') + group + QStringLiteral("] ");
}

QString defaultGhostscriptFolder()
{
    return QStringLiteral("/usr/bin");
}

QString defaultDocumentFolder()
{
    return QDir::toNativeSeparators(QDir::homePath());
}

QString storedFolder(const QString &key, const QString &defaultValue, const QString &fallback)
{
    const QString folder = ReadSetting(key, defaultValue);
    return DirExists(folder) ? folder : fallback;
}
