/*
 * Lists the stored profiles in two stages: it first reads the folders of every profile, then
 * prints one line for each while collecting the problems it meets. The problems are held back
 * until the whole list is out, and whether there are any decides the exit status. The colour and
 * fax switches are read only when a line is built, from the profile's own settings group.
 */
#include "profiles_command.h"

#include "cli/command_output.h"
#include "cli/exit_status.h"
#include "files/printable.h"
#include "settings/profiles.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "settings/switch_setting.h"

#include <QTextStream>

namespace {

QString folderText(const QString &folder, const QString &key)
{
    return folder.isEmpty() ? QStringLiteral("fehlt (%1=)").arg(key) : printableName(folder);
}

QString profileLine(const ProfileFolders &profile)
{
    const QString group = profileGroup(profile.name);
    const bool colour = storedSwitch(SettingsKeys::kColour, group).on;
    // Fax pages count only without colour: with both switches on, the line says "farbig" and
    // nothing of fax pages.
    const bool faxPages = !colour && storedSwitch(SettingsKeys::kFaxPages, group).on;
    return printableName(profile.name) + QStringLiteral(": Eingabe ") +
           folderText(profile.input, SettingsKeys::kInputFolder) +
           (profile.recursive ? QStringLiteral(" (mit Unterordnern)") : QString()) +
           QStringLiteral(", Ausgabe ") + folderText(profile.output, SettingsKeys::kOutputFolder) +
           (colour ? QStringLiteral(", farbig") : QStringLiteral(", schwarzweiß")) +
           (faxPages ? QStringLiteral(" als Faxseiten") : QString());
}

} // namespace

int runProfilesCommand()
{
    QList<ProfileFolders> profiles;
    const QStringList names = storedProfiles();
    for (const QString &name : names) {
        profiles.append(storedProfileFolders(name));
    }
    if (profiles.isEmpty()) {
        standardOutput() << QStringLiteral(
                                "Keine Profile in %1; ein Profil ist ein Abschnitt [%2] mit %3= und %4=.")
                                .arg(settingsLocation(), profileGroup(QStringLiteral("Name")),
                                     SettingsKeys::kInputFolder, SettingsKeys::kOutputFolder)
                         << Qt::endl;
        // Having no profiles is not an error, so the hint goes to standard output and the status
        // is 0.
        return ExitStatus::kAllConverted;
    }
    QStringList problems;
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        const ProfileFolders &profile = profiles.at(i);
        standardOutput() << profileLine(profile) << '\n';
        if (profile.input.isEmpty() || profile.output.isEmpty()) {
            problems.append(QStringLiteral("Profil \u201E%1\u201C: Ein- und Ausgabeordner fehlen oder einer "
                                           "von beiden (%2=, %3=).")
                                .arg(printableName(profile.name), SettingsKeys::kInputFolder,
                                     SettingsKeys::kOutputFolder));
            // It is not compared with the profiles after it, but an earlier one with both folders
            // is still compared with it.
            continue;
        }
        // Each pair once: against the profiles after this one.
        for (qsizetype j = i + 1; j < profiles.size(); ++j) {
            if (const QString clash = profileClash(profile, {profiles.at(j)}); !clash.isEmpty()) {
                problems.append(clash);
            }
        }
    }
    // The profile lines end in a plain '\n' and may still be buffered; flushed here, they come
    // before the problems when both streams share a terminal.
    standardOutput().flush();
    for (const QString &problem : std::as_const(problems)) {
        standardError() << "blattix: " << problem << Qt::endl;
    }
    return problems.isEmpty() ? ExitStatus::kAllConverted : ExitStatus::kBadUsage;
}
