#pragma once

#include <QString>

// An optional on/off key in [Optionen]: "1" (or "true", as Qt writes a boolean) is on, "0", "false"
// or no key off.
struct SwitchSetting
{
    bool on = false;
    QString problem; // a value that is neither, said with the file's name; then it is off
};

SwitchSetting storedSwitch(const QString &key);
