/*
 * Gathers a group's TIFF options and the problems found in them into one reading, with bad values
 * reported and not thrown.
 */
#include "tiff_settings.h"

#include "settings/settings_store.h"
#include "settings/switch_setting.h"

TiffOptionsReading storedTiffOptions(const QString &group)
{
    TiffOptionsReading reading = readTiffOptions(
        ReadSetting(SettingsKeys::kResolution, QString(), group), SettingsKeys::kResolution,
        ReadSetting(SettingsKeys::kCompression, QString(), group), SettingsKeys::kCompression);
    // Done before the fax problem is appended, since storedSwitch has already put the place before
    // its own text.
    for (QString &problem : reading.problems) {
        problem.prepend(settingsPlace(group));
    }
    const SwitchSetting faxPages = storedSwitch(SettingsKeys::kFaxPages, group);
    reading.options.faxPages = faxPages.on;
    if (!faxPages.problem.isEmpty()) {
        reading.problems.append(faxPages.problem);
    }
    return reading;
}
