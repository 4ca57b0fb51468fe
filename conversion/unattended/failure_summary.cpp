/*
 * Turns a finished pass's notes into at most one desktop notice. notifyFailures gathers the Failed
 * notes through failedFiles, lowers the total by the FailedBefore ones and hands both to
 * failedPassNotice, whose empty result means nothing is sent.
 */
#include "failure_summary.h"

#include "conversion/pass/pass_tally.h"

#include <algorithm>
#include <QStringList>

namespace {

constexpr int kReasonsShown = 3;

} // namespace

std::optional<DesktopNotice> failedPassNotice(int total, const QList<FailedFile> &failed)
{
    if (failed.isEmpty()) {
        return std::nullopt;
    }
    DesktopNotice notice;
    notice.summary = QStringLiteral("BLATTIX: %1 von %2 %3 nicht konvertiert")
                         .arg(failed.size())
                         .arg(total)
                         .arg(total == 1 ? QStringLiteral("Datei") : QStringLiteral("Dateien"));
    QStringList lines;
    // first() must not be asked for more entries than the list holds.
    for (const FailedFile &file : failed.first(std::min<qsizetype>(kReasonsShown, failed.size()))) {
        lines.append(file.pdfName + QStringLiteral(": ") + file.reason);
    }
    // Five failures give three lines and "und 2 weitere".
    if (failed.size() > kReasonsShown) {
        lines.append(QStringLiteral("und %1 weitere").arg(failed.size() - kReasonsShown));
    }
    notice.body = lines.join(QLatin1Char('\n'));
    return notice;
}

QList<FailedFile> failedFiles(const PassReport &finished)
{
    QList<FailedFile> failed;
    for (const FileNote &note : finished.notes) {
        if (note.kind == FileNote::Failed) {
            // The notice body gives each file one line, so a reason must not break it.
            failed.append({note.pdfName, QString(note.text).replace(QLatin1Char('\n'), QLatin1Char(' '))});
        }
    }
    return failed;
}

void notifyFailures(const PassReport &finished, DesktopNotifier &notifier)
{
    // Of the files the pass tried: one that failed before, unchanged since, was not.
    const auto triedBefore =
        std::count_if(finished.notes.cbegin(), finished.notes.cend(),
                      [](const FileNote &note) { return note.kind == FileNote::FailedBefore; });
    // With a total of 40 and 3 FailedBefore notes, the notice counts out of 37.
    if (const auto notice = failedPassNotice(finished.total - int(triedBefore), failedFiles(finished))) {
        notifier.notify(*notice);
    }
}
