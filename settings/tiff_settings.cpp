#include "tiff_settings.h"

#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "settings/switch_setting.h"

TiffOptionsReading storedTiffOptions()
{
    TiffOptionsReading reading =
        readTiffOptions(ReadSetting(SettingsKeys::kResolution, QString()), SettingsKeys::kResolution,
                        ReadSetting(SettingsKeys::kCompression, QString()), SettingsKeys::kCompression);
    for (QString &problem : reading.problems) {
        problem.prepend(settingsLocation() + QStringLiteral(": "));
    }
    const SwitchSetting faxPages = storedSwitch(SettingsKeys::kFaxPages);
    reading.options.faxPages = faxPages.on;
    if (!faxPages.problem.isEmpty()) {
        reading.problems.append(faxPages.problem);
    }
    return reading;
}
