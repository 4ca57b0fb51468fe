/*
 * Counts the files of a pass as they end and turns the counts into reports. Files settled without
 * a ConversionResult come in through addNotConverted, which makes their place itself; results come
 * in through record under the caller's place and do not raise the total. Notes, filed PDFs and
 * filing problems are kept apart until outcome joins them in one report, while progress reads the
 * two counters alone.
 */
#include "pass_tally.h"

#include "conversion/pass/pass_texts.h"

#include <algorithm>
#include <utility>

namespace {

// Of five warnings the first three are shown and the other two dropped.
constexpr int kMaxWarningsShown = 3;

QStringList failedNames(const QList<FileNote> &notes)
{
    QStringList names;
    for (const FileNote &note : notes) {
        if (note.kind == FileNote::Failed) {
            names.append(note.pdfName);
        }
    }
    return names;
}

int noteCount(const QList<FileNote> &notes, FileNote::Kind kind)
{
    return int(std::count_if(notes.cbegin(), notes.cend(),
                             [kind](const FileNote &note) { return note.kind == kind; }));
}

// The failed and noted files first, then under headings of their own those left for a later pass and
// those that failed before, unchanged since: neither is a new failure.
QString toolTipOf(const QStringList &folderNotes, const QList<FileNote> &notes)
{
    QStringList lines = folderNotes;
    QStringList later;
    QStringList before;
    for (const FileNote &note : notes) {
        QStringList &group = note.kind == FileNote::LeftForLater   ? later
                             : note.kind == FileNote::FailedBefore ? before
                                                                   : lines;
        group.append(fileNote(note.pdfName, note.text));
    }
    for (const auto &[heading, group] : {std::pair{QStringLiteral("Später:"), later},
                                         std::pair{QStringLiteral("Schon gemeldet:"), before}}) {
        if (!group.isEmpty()) {
            lines.append(heading);
            lines += group;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// The moves of a pass after its other lines: where each PDF went, and why some could not.
QString withFiling(const QString &toolTip, const PassReport &report)
{
    QStringList lines = report.filingProblems + PassTally::filedLines(report);
    // An empty tooltip is left out, as joining it would start the text with a blank line.
    if (!toolTip.isEmpty()) {
        lines.prepend(toolTip);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

void PassTally::addNotConverted(const FileNote &note)
{
    // The old total is the new place: with 4 files counted, this one gets place 4 and the total
    // becomes 5.
    const int place = m_total++;
    ++m_ended;
    m_notes[place] = note;
}

void PassTally::record(int place, const ConversionResult &result)
{
    ++m_ended;
    if (!result.filedAs.isEmpty()) {
        // Kept apart from m_notes, so a PDF can have both a warning and a move, and the move is
        // not counted as a note.
        m_filed[place] = {result.pdfName, FileNote::Noted, result.filedAs};
    }
    // A folder that refuses many PDFs with the same text is named once.
    if (!result.filingProblem.isEmpty() && !m_filingProblems.contains(result.filingProblem)) {
        m_filingProblems.append(result.filingProblem);
    }
    // Tested before converted: such a file leaves no note, and outcome takes it out of both
    // counts.
    if (result.upToDate) {
        ++m_upToDate;
    } else if (result.converted) {
        ++m_converted;
        if (!result.warnings.isEmpty()) {
            m_notes[place] = {result.pdfName, FileNote::Noted,
                              QStringLiteral("Hinweis: ") +
                                  result.warnings.mid(0, kMaxWarningsShown).join(QStringLiteral(" / "))};
        }
    } else if (result.leftForLater) {
        m_notes[place] = FileNote::notConverted(result.pdfName, FileNote::LeftForLater, result.reason);
    } else {
        m_notes[place] = FileNote::notConverted(result.pdfName, FileNote::Failed, result.reason);
    }
}

PassReport PassTally::progress() const
{
    PassReport report;
    report.ended = m_ended;
    report.total = m_total;
    report.status = passProgressText(m_ended, m_total);
    return report;
}

PassReport PassTally::outcome() const
{
    PassReport report;
    // A PDF found up to date once claimed counts as one left before the queue, as the pass counts those.
    report.ended = m_ended - m_upToDate;
    // With 10 of 10 files ended and 2 of them up to date, the report says 8 of 8.
    report.total = m_total - m_upToDate;
    report.finished = true;
    report.converted = m_converted;
    report.upToDate = m_upToDate;
    for (const auto &[place, note] : m_notes) {
        report.notes.append(note);
    }
    // countsOf reads the total, the converted count and the notes from the report, so they are set
    // before.
    report.status = passOutcomeText(countsOf(report));
    report.folderNotes = m_folderNotes;
    report.toolTip = toolTipOf(report.folderNotes, report.notes);
    for (const auto &[place, filed] : m_filed) {
        report.filed.append(filed);
    }
    report.filingProblems = m_filingProblems;
    // Reads filed and filingProblems from the report, so it has to follow both.
    report.toolTip = withFiling(report.toolTip, report);
    return report;
}

PassOutcomeCounts PassTally::countsOf(const PassReport &report)
{
    // A file converted with warnings counts twice here, as converted and as noted.
    return {report.converted, report.total, failedNames(report.notes),
            noteCount(report.notes, FileNote::Noted), noteCount(report.notes, FileNote::FailedBefore)};
}

QStringList PassTally::filedLines(const PassReport &report)
{
    QStringList lines;
    for (const FileNote &filed : report.filed) {
        lines.append(fileNote(filed.pdfName, QStringLiteral("abgelegt in ") + filed.text));
    }
    return lines;
}
