/*
 * Words the German status of a running and of an ended pass, and the line that joins a PDF's name
 * to its note. Nothing is kept between calls.
 */
#include "pass_texts.h"

namespace {

constexpr int kNamesShown = 3;

// Only 1 takes the singular; 0 reads "0 Dateien".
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
    return QStringLiteral("%1 von %2 %3 fertig").arg(ended).arg(total).arg(files(total));
}

QString passOutcomeText(int converted, int total, const QStringList &failedNames, int noted)
{
    // Also taken for 0 of 0. The failed names are not looked at here.
    if (converted == total) {
        return QStringLiteral("fertig: %1 %2 konvertiert").arg(converted).arg(files(converted)) +
               notedText(noted);
    }
    QString text =
        QStringLiteral("fertig: %1 von %2 %3 konvertiert").arg(converted).arg(total).arg(files(total)) +
        notedText(noted);
    // Files left for later are not named; they show only as the gap between converted and total.
    if (!failedNames.isEmpty()) {
        QStringList shown = failedNames.mid(0, kNamesShown);
        if (failedNames.size() > kNamesShown) {
            shown.append(QStringLiteral("…"));
        }
        text += QStringLiteral(", Fehler bei: ") + shown.join(QStringLiteral(", "));
    }
    return text;
}

QString fileNote(const QString &pdfName, const QString &note)
{
    return pdfName + QStringLiteral(": ") + note;
}
