#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The profiles of the settings file: groups "[Profil NAME]", each with the folders and options of its own
// watches and hourly passes (`blattix --profile NAME`), read with the same keys and functions as the
// window's [Optionen], which the window alone keeps using.

// "Profil Fax" for "Fax".
QString profileGroup(const QString &name);
// The names of the profiles in the settings file, in the order QSettings lists its groups.
QStringList storedProfiles();

// The folders a profile converts from and into, for telling whether two profiles share one.
struct ProfileFolders
{
    QString name;
    QString input;  // empty: none stored
    QString output; // empty: none stored
    bool recursive = false;
};

// As the settings file holds them (Unterordner with a bad value counts as off).
ProfileFolders storedProfileFolders(const QString &name);

// Why the profile run, with the folders it runs with, may not run beside others: it has the input or the
// output folder of one of them, or its input folder lies in another's that takes its subfolders (or the
// other way round). Empty when it shares none. A profile without its folders shares nothing.
QString profileClash(const ProfileFolders &run, const QList<ProfileFolders> &others);
