/*
 * Reads a stored text as a switch; an absent or blank value is off without a problem.
 */
#include "switch_setting.h"

#include "files/printable.h"
#include "settings/settings_store.h"

SwitchSetting storedSwitch(const QString &key, const QString &group)
{
    SwitchSetting setting;
    const QString value = ReadSetting(key, QString(), group).trimmed();
    // Qt writes a boolean as "true" or "false": a file edited through it still reads.
    if (value == QLatin1String("1") || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        setting.on = true;
    } else if (!value.isEmpty() && value != QLatin1String("0") &&
               value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0) {
        // on keeps its default here, so "2" or "ja" reads as off, and the problem text names the
        // place, the key and the value.
        setting.problem = settingsPlace(group) + key + QStringLiteral(" \u201E") + printableName(value) +
                          QStringLiteral("\u201C ist ungültig (erlaubt: 0, 1), es gilt die Voreinstellung.");
    }
    return setting;
}
