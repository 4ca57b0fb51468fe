#include "tiff_settings.h"

#include "settings/settings_store.h"

TiffOptionsReading storedTiffOptions()
{
    const QString resolutionKey = QStringLiteral("Aufloesung");
    const QString compressionKey = QStringLiteral("Kompression");
    const QString where = QStringLiteral(" in ") + settingsLocation();
    return readTiffOptions(ReadSetting(resolutionKey, QString()), resolutionKey + where,
                           ReadSetting(compressionKey, QString()), compressionKey + where);
}
