/*
 * Applies the general switch reading to the subfolder key.
 */
#include "subfolder_setting.h"

SubfolderSetting storedSubfolderSetting(const QString &group)
{
    return storedSwitch(SettingsKeys::kSubfolders, group);
}
