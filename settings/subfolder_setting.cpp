#include "subfolder_setting.h"

#include "settings/settings_keys.h"

SubfolderSetting storedSubfolderSetting()
{
    return storedSwitch(SettingsKeys::kSubfolders);
}
