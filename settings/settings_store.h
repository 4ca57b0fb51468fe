#pragma once

#include <QString>

// The per-user store of the three folders: application "Blattix", section "Optionen".
void WriteSetting(const QString &key, const QString &value);
QString ReadSetting(const QString &key, const QString &defaultValue);
