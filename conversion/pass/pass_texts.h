#pragma once

#include "files/printable.h"

#include <atomic>
#include <QDateTime>
#include <QString>
#include <QStringList>

// The status line's texts for a pass. "Datei" for one file, "Dateien" for more (or none).

// "k von M Dateien fertig"
QString passProgressText(int ended, int total);

// The names in these texts are shown as printableName gives them.

// What a finished pass counts, for its outcome line.
struct PassOutcomeCounts
{
    int converted = 0;
    int total = 0; // every file of the pass, those failed before included
    QStringList failedNames{};
    int noted = 0;        // converted files with a note
    int failedBefore = 0; // not tried again: failed in an earlier pass and unchanged since
};

// Where the failed names are shown: cut after three on a screen, all of them in the log.
enum class FailedNames
{
    FirstThree,
    All,
};

// "fertig: N Dateien konvertiert" when all files tried were, otherwise
// "fertig: N von M Dateien konvertiert, Fehler bei: a.pdf, b.pdf, c.pdf, …" (M the files tried; no
// "Fehler bei" when nothing failed and some files were only left for later). " (K mit Hinweis)" follows
// when K converted files carry a note, " nach FOLDER" when destination is given, and ", K schon
// gemeldet" when K files were not tried again, before the failed names.
QString passOutcomeText(const PassOutcomeCounts &counts, FailedNames shown = FailedNames::FirstThree,
                        const QString &destination = {});

// The command line's outcome line: outcome, and ", 7 unverändert" when the pass left PDFs alone whose
// TIFF is newer.
QString withUpToDate(const QString &outcome, int upToDate);

// The note of a PDF that failed in an earlier pass and is unchanged since: "unverändert seit dem Fehler
// vom 22.12.2026 14:00:03: kennwortgeschützt" (local time).
QString unchangedSinceFailureText(const QDateTime &failed, const QString &reason);

// "what: file: the system's message" for a file of ours that cannot be written (no message for error 0),
// printed on standard error the first time said is false; a window would otherwise say it every hour.
QString unwritableFileText(const QString &what, const QString &file, int error, std::atomic_bool &said);
// The same for a file of ours under whose name stands a link, which is left as it is: "Protokoll … ist
// eine Verknüpfung, nicht geschrieben".
QString linkedStateFileText(const QString &what, const QString &file, std::atomic_bool &said);

// The note of a TIFF saved under a name of its own because the usual one holds an earlier document's:
// "gespeichert als Scan (2).tif, Scan.tif gehört zu einer früheren Datei" (the names without folders).
QString savedUnderOtherNameText(const QString &tifName, const QString &usualTifName);

// One line of the tooltip or of the command line's output: "a.pdf: reason", both printable.
QString fileNote(const QString &pdfName, const QString &note);
