/*
 * Reads both TIFF keys, has readTiffOptions interpret them and marks its problems with their
 * source.
 */
#include "tiff_settings.h"

#include "settings/settings_keys.h"
#include "settings/settings_store.h"

TiffOptionsReading storedTiffOptions()
{
    TiffOptionsReading reading =
        readTiffOptions(ReadSetting(SettingsKeys::kResolution, QString()), SettingsKeys::kResolution,
                        ReadSetting(SettingsKeys::kCompression, QString()), SettingsKeys::kCompression);
    // Changes the messages in place, by reference, so each one returned starts with the settings
    // file's path.
    for (QString &problem : reading.problems) {
        problem.prepend(settingsLocation() + QStringLiteral(": "));
    }
    return reading;
}
