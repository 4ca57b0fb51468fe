#pragma once

#include "settings/settings_keys.h"

#include <QString>
#include <QStringList>

// The per-user store of the three folders: application "Blattix", section "Optionen". On Linux this is
// the file $XDG_CONFIG_HOME/Blattix/Blattix.conf (default ~/.config), group [Optionen].
//
// The store never stops the program: a damaged or unreadable file reads as empty, so every key gives its
// default, and a write that fails is dropped without touching what the file already holds.

// Stores one value as text. False when it could not be written.
bool WriteSetting(const QString &key, const QString &value);
// The stored text, or defaultValue when the key is absent or the file is damaged or unreadable. group:
// the window's [Optionen], or a profile's.
QString ReadSetting(const QString &key, const QString &defaultValue,
                    const QString &group = SettingsKeys::kGroup);
// The groups the file holds, as QSettings names them ("Optionen", "Profil Fax"); none when it is
// damaged or unreadable.
QStringList settingsGroups();

// The file the store uses.
QString settingsLocation();
// Where a bad value of group stands, to begin the text that says so: the file, and a profile's group
// ("…/Blattix.conf: [Profil Fax] ").
QString settingsPlace(const QString &group);

// What the folder keys default to when nothing is stored: the folder where the system's Ghostscript
// lives (also the Ghostscript box's text in the window's design), and the user's home folder, which the
// window's input and output boxes start with. The command line takes no default input or output folder.
QString defaultGhostscriptFolder();
QString defaultDocumentFolder();

// The folder stored under key (or defaultValue) when it names an existing folder, else fallback.
QString storedFolder(const QString &key, const QString &defaultValue, const QString &fallback);
