/*
 * Builds the German texts a pass shows: progress, the outcome line, notes on single files, and
 * messages about state files that cannot be written. The functions keep no state of their own; the
 * two state file messages share one helper, which prints to standard error depending on a flag the
 * caller owns. File names and folders in the outcome line go through printableName before they are
 * joined in.
 */
#include "pass_texts.h"

#include "files/file_identity.h"
#include "files/system_message.h"

#include <cstdio>
#include <QFileInfo>

namespace {

constexpr int kNamesShown = 3;

QString files(int count)
{
    return count == 1 ? QStringLiteral("Datei") : QStringLiteral("Dateien");
}

QString notedText(int noted)
{
    return noted > 0 ? QStringLiteral(" (%1 mit Hinweis)").arg(noted) : QString();
}

} // namespace

QString passProgressText(int ended, int total)
{
    // The noun follows total, not ended: 1 of 3 gives "1 von 3 Dateien fertig".
    return QStringLiteral("%1 von %2 %3 fertig").arg(ended).arg(total).arg(files(total));
}

QString passOutcomeText(const PassOutcomeCounts &counts, FailedNames shown, const QString &destination)
{
    // Files that failed before leave the denominator: total 5, failedBefore 2 and converted 3 give
    // "fertig: 3 Dateien konvertiert, 2 schon gemeldet". With nothing tried, 0 equals 0 and the
    // short form is used as well.
    const int tried = counts.total - counts.failedBefore;
    QString text =
        counts.converted == tried
            ? QStringLiteral("fertig: %1 %2 konvertiert").arg(counts.converted).arg(files(counts.converted))
            : QStringLiteral("fertig: %1 von %2 %3 konvertiert")
                  .arg(counts.converted)
                  .arg(tried)
                  .arg(files(tried));
    if (!destination.isEmpty()) {
        // Appended instead of passed through arg(), so that a "%1" in a folder name is not taken
        // for a place marker.
        text += QStringLiteral(" nach ") + printableName(destination);
    }
    text += notedText(counts.noted);
    if (counts.failedBefore > 0) {
        text += QStringLiteral(", %1 schon gemeldet").arg(counts.failedBefore);
    }
    if (!counts.failedNames.isEmpty()) {
        const qsizetype limit = shown == FailedNames::All ? counts.failedNames.size() : kNamesShown;
        QStringList names;
        for (const QString &name : counts.failedNames.mid(0, limit)) {
            names.append(printableName(name));
        }
        // Five failed names under FirstThree give three and "…"; exactly three give no "…", and
        // neither does All, whose limit is the list's size.
        if (counts.failedNames.size() > limit) {
            names.append(QStringLiteral("…"));
        }
        text += QStringLiteral(", Fehler bei: ") + names.join(QStringLiteral(", "));
    }
    return text;
}

QString withUpToDate(const QString &outcome, int upToDate)
{
    return upToDate > 0 ? outcome + QStringLiteral(", %1 unverändert").arg(upToDate) : outcome;
}

QString unchangedSinceFailureText(const QDateTime &failed, const QString &reason)
{
    return QStringLiteral("unverändert seit dem Fehler vom ") +
           failed.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral(": ") +
           reason;
}

QString savedUnderOtherNameText(const QString &tifName, const QString &usualTifName)
{
    return QStringLiteral("gespeichert als ") + QFileInfo(tifName).fileName() + QStringLiteral(", ") +
           QFileInfo(usualTifName).fileName() + QStringLiteral(" gehört zu einer früheren Datei");
}

QString fileNote(const QString &pdfName, const QString &note)
{
    // The note may quote a name too (another PDF's, or Ghostscript's message about the file).
    return printableName(pdfName) + QStringLiteral(": ") + printableName(note);
}

namespace {

QString saidOnce(const QString &text, std::atomic_bool &said)
{
    // exchange() tests and sets the flag in one step, so of several threads sharing it only one
    // prints. The text is returned either way.
    if (!said.exchange(true)) {
        std::fprintf(stderr, "blattix: %s\n", text.toLocal8Bit().constData());
    }
    return text;
}

} // namespace

QString unwritableFileText(const QString &what, const QString &file, int error, std::atomic_bool &said)
{
    QString text = what + QStringLiteral(": ") + printableName(file);
    if (error != 0) {
        text += QStringLiteral(": ") + systemMessage(error);
    }
    return saidOnce(text, said);
}

QString linkedStateFileText(const QString &what, const QString &file, std::atomic_bool &said)
{
    return saidOnce(what + QLatin1Char(' ') + printableName(file) +
                        QStringLiteral(" ist eine Verknüpfung, nicht geschrieben"),
                    said);
}
