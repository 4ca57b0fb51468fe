#include "tiff_settings.h"

#include "settings/settings_store.h"

TiffOptionsReading storedTiffOptions()
{
    TiffOptionsReading reading =
        readTiffOptions(ReadSetting(QStringLiteral("Aufloesung"), QString()), QStringLiteral("Aufloesung"),
                        ReadSetting(QStringLiteral("Kompression"), QString()), QStringLiteral("Kompression"));
    for (QString &problem : reading.problems) {
        problem.prepend(settingsLocation() + QStringLiteral(": "));
    }
    return reading;
}
