/*
 * Counts how the PDFs of a pass ended and builds the reports shown during it and after it. Both
 * addNotConverted() and record() raise the ended count and store notes by place in m_notes;
 * progress() reads only the counts, while outcome() also gathers the notes and derives the status
 * and tooltip from them.
 */
#include "pass_tally.h"

#include "conversion/pass_texts.h"

#include <algorithm>

namespace {

// Of five warnings the first three reach the note; the others are dropped.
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

int noteCount(const QList<FileNote> &notes)
{
    return int(std::count_if(notes.cbegin(), notes.cend(),
                             [](const FileNote &note) { return note.kind == FileNote::Noted; }));
}

// The failed and noted files first, then under a heading of their own those left for a later pass,
// which are no failures.
QString toolTipOf(const QStringList &folderNotes, const QList<FileNote> &notes)
{
    // Notes about folders lead, ahead of those about files.
    QStringList lines = folderNotes;
    QStringList later;
    for (const FileNote &note : notes) {
        (note.kind == FileNote::LeftForLater ? later : lines).append(fileNote(note.pdfName, note.text));
    }
    if (!later.isEmpty()) {
        lines.append(QStringLiteral("Später:"));
        lines += later;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The file is new to the pass and already done, so total and ended rise together: 2 of 4 becomes 3
// of 5.
void PassTally::addNotConverted(const QString &pdfName, FileNote::Kind kind, const QString &reason)
{
    const int place = m_total++;
    ++m_ended;
    m_notes[place] = {pdfName, kind, reason};
}

// Raises the ended count but not the total. A second note for the same place would replace the
// first.
void PassTally::record(int place, const ConversionResult &result)
{
    ++m_ended;
    // Checked first: leftForLater and reason count only for a file that was not converted, and one
    // converted without warnings leaves no note.
    if (result.converted) {
        ++m_converted;
        if (!result.warnings.isEmpty()) {
            m_notes[place] = {result.pdfName, FileNote::Noted,
                              QStringLiteral("Hinweis: ") +
                                  result.warnings.mid(0, kMaxWarningsShown).join(QStringLiteral(" / "))};
        }
    } else if (result.leftForLater) {
        m_notes[place] = {result.pdfName, FileNote::LeftForLater, result.reason};
    } else {
        m_notes[place] = {result.pdfName, FileNote::Failed, result.reason};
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
    report.ended = m_ended;
    report.total = m_total;
    report.finished = true;
    report.converted = m_converted;
    // Has to come before the status and the tooltip, which are both made from report.notes.
    for (const auto &[place, note] : m_notes) {
        report.notes.append(note);
    }
    report.status = passOutcomeText(m_converted, m_total, failedNames(report.notes), noteCount(report.notes));
    report.folderNotes = m_folderNotes;
    report.toolTip = toolTipOf(report.folderNotes, report.notes);
    return report;
}
