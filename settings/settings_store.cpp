#include "settings_store.h"

#include <QSettings>

namespace {

QString qualified(const QString &key)
{
    return QStringLiteral("Optionen/") + key;
}

} // namespace

void WriteSetting(const QString &key, const QString &value)
{
    QSettings store(QStringLiteral("Blattix"), QStringLiteral("Blattix"));
    store.setValue(qualified(key), value);
}

QString ReadSetting(const QString &key, const QString &defaultValue)
{
    const QSettings store(QStringLiteral("Blattix"), QStringLiteral("Blattix"));
    return store.value(qualified(key), defaultValue).toString();
}
