#pragma once

#include "settings/settings_keys.h"

#include <QString>

// The optional keys "Erledigt" and "Fehler" of group ([Optionen], or a profile's): where PDFs go after
// their conversion. Absent or empty: they stay in the input folder. A relative folder is taken from the
// current folder.
QString storedDoneFolder(const QString &group = SettingsKeys::kGroup);
QString storedFailedFolder(const QString &group = SettingsKeys::kGroup);
