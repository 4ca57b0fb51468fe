/*
 * Reads profiles out of the settings groups and tells whether two of them would get in each
 * other's way. storedProfiles strips the group prefix to get names, and storedProfileFolders puts
 * it back to read one profile's folders. profileClash then holds the running profile against the
 * others one by one, and clashOf decides each pair on resolved paths, while the German messages
 * show the folders as they were given.
 */
#include "profiles.h"

#include "files/printable.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "settings/switch_setting.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString quoted(const QString &name)
{
    return QStringLiteral("\u201E") + printableName(name) + QStringLiteral("\u201C");
}

// One folder, however it is named (a link, "..", a trailing separator); as written where it is not there.
QString sameFolderKey(const QString &folder)
{
    // canonicalFilePath is empty for a path that does not exist, so such a folder is compared by
    // its cleaned absolute path, with links left unresolved.
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

bool liesIn(const QString &inner, const QString &outer)
{
    // The added separator keeps "/data/in2" from counting as inside "/data/in". The root already
    // ends in one, so "//" would match nothing and it needs its own case.
    return outer == QLatin1String("/") ? inner != outer : inner.startsWith(outer + QLatin1Char('/'));
}

QString sharedFolder(const QString &what, const ProfileFolders &run, const ProfileFolders &other,
                     const QString &folder)
{
    return QStringLiteral("Profil %1 und Profil %2 haben denselben %3 %4: jedes Profil braucht seinen "
                          "eigenen.")
        .arg(quoted(run.name), quoted(other.name), what, printableName(folder));
}

QString nestedInput(const ProfileFolders &inner, const ProfileFolders &outer)
{
    return QStringLiteral("Der Eingabeordner von Profil %1 (%2) liegt im Eingabeordner von Profil %3 (%4), "
                          "das die Unterordner mit konvertiert: jedes Profil braucht seinen eigenen.")
        .arg(quoted(inner.name), printableName(inner.input), quoted(outer.name), printableName(outer.input));
}

QString clashOf(const ProfileFolders &run, const ProfileFolders &other)
{
    // An empty folder would otherwise resolve to the current folder and could seem to match.
    if (other.input.isEmpty() || other.output.isEmpty()) {
        return {};
    }
    const QString input = sameFolderKey(run.input);
    const QString otherInput = sameFolderKey(other.input);
    if (input == otherInput) {
        return sharedFolder(QStringLiteral("Eingabeordner"), run, other, run.input);
    }
    if (sameFolderKey(run.output) == sameFolderKey(other.output)) {
        return sharedFolder(QStringLiteral("Ausgabeordner"), run, other, run.output);
    }
    // Equal inputs have returned above, so this is true nesting: with other on "/scan" including
    // subfolders and run on "/scan/fax", both would take the same PDFs. Without the recursive
    // switch on the outer profile, nesting is allowed.
    if (other.recursive && liesIn(input, otherInput)) {
        return nestedInput(run, other);
    }
    if (run.recursive && liesIn(otherInput, input)) {
        return nestedInput(other, run);
    }
    return {};
}

} // namespace

QString profileGroup(const QString &name)
{
    return SettingsKeys::kProfileGroupPrefix + name;
}

QStringList storedProfiles()
{
    QStringList names;
    const QStringList groups = settingsGroups();
    for (const QString &group : groups) {
        // A group that is the bare prefix has no profile name and is skipped.
        if (group.startsWith(SettingsKeys::kProfileGroupPrefix) &&
            group.size() > SettingsKeys::kProfileGroupPrefix.size()) {
            names.append(group.mid(SettingsKeys::kProfileGroupPrefix.size()));
        }
    }
    return names;
}

ProfileFolders storedProfileFolders(const QString &name)
{
    const QString group = profileGroup(name);
    ProfileFolders folders;
    folders.name = name;
    folders.input = ReadSetting(SettingsKeys::kInputFolder, QString(), group).trimmed();
    folders.output = ReadSetting(SettingsKeys::kOutputFolder, QString(), group).trimmed();
    folders.recursive = storedSwitch(SettingsKeys::kSubfolders, group).on;
    return folders;
}

QString profileClash(const ProfileFolders &run, const QList<ProfileFolders> &others)
{
    for (const ProfileFolders &other : others) {
        // The running profile may be in the list too, and would clash with its own folders.
        if (other.name == run.name) {
            continue;
        }
        if (const QString clash = clashOf(run, other); !clash.isEmpty()) {
            return clash;
        }
    }
    return {};
}
