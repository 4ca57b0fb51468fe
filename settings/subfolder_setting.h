#pragma once

#include "settings/switch_setting.h"

// The optional key "Unterordner": 1 takes the PDFs in the input folder's subfolders too, 0 or no key
// the input folder alone.
using SubfolderSetting = SwitchSetting;

SubfolderSetting storedSubfolderSetting(const QString &group = SettingsKeys::kGroup);
