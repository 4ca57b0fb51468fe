#pragma once

#include "settings/settings_keys.h"

#include <QString>

// An optional key that turns something on: "1" on, "0" or no key off (Qt's "true" and "false" as well).
struct SwitchSetting
{
    bool on = false;
    QString problem; // a value that is neither, said with the file's name; then it is off
};

// key in group: [Optionen], or a profile's group.
SwitchSetting storedSwitch(const QString &key, const QString &group = SettingsKeys::kGroup);
