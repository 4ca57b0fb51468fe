#pragma once

#include "settings/switch_setting.h"

// The optional key "Unterordner" in [Optionen]: 1 takes the PDFs in the input folder's subfolders too,
// 0 or no key the input folder alone.
using SubfolderSetting = SwitchSetting;

SubfolderSetting storedSubfolderSetting();
