#pragma once

#include "conversion/pass/conversion_result.h"
#include "conversion/pass/pass_texts.h"

#include <functional>
#include <map>
#include <QList>
#include <QString>
#include <QStringList>

// A file of a pass that was not converted, or was converted with something to know about it.
struct FileNote
{
    enum Kind
    {
        Failed,
        LeftForLater, // still being written, or another run converts it: a later pass takes it
        Noted,        // converted, with a note
        // Failed in an earlier pass and unchanged since: an unattended pass does not try it again, and it
        // is no new failure.
        FailedBefore,
    };
    QString pdfName;
    Kind kind = Failed;
    QString text;              // the reason's text, or the note
    FailureReason reason = {}; // why it was not converted; none for a note

    // The note of a file not converted for reason, with the reason's text.
    static FileNote notConverted(const QString &pdfName, Kind kind, const FailureReason &reason)
    {
        return {pdfName, kind, reason.text(), reason};
    }
};

// Where a pass stands: after each ended conversion, and once more when its last one has ended.
struct PassReport
{
    int ended = 0;
    int total = 0;
    bool finished = false;
    QString status;        // the status line's text
    QString toolTip;       // on finishing: one line per file that failed, was left or gave a warning
    int converted = 0;     // on finishing
    QList<FileNote> notes; // on finishing, in the pass's order: what the tooltip lists
    // On finishing: what the pass left in the output folder and names, one line each, for no file
    // ("Sperrdatei ist keine normale Datei: …"); the tooltip lists them first.
    QStringList folderNotes;
    // On finishing: PDFs the hourly pass left alone, their TIFF being newer (also one that another run
    // placed between the look at the times and the claim).
    int upToDate = 0;
    // On finishing: why the pass's failures could not be remembered (FailureMemory::error()), or empty.
    QString failureMemoryError;
    // On finishing: each PDF moved into the done or failed folder, in the pass's order (pdfName, and
    // where it went as text), and each reason a move failed, once.
    QList<FileNote> filed;
    QStringList filingProblems;
};
using PassReporter = std::function<void(const PassReport &)>;

// The count of one pass and what it says about its files: each file has its place in the pass, so that
// the outcome lists files in the order the pass took them, whichever ended first.
class PassTally
{
public:
    // A file the pass converts; its place, for record().
    int addFile() { return m_total++; }
    // A file the pass does not convert: it counts as ended, with its note.
    void addNotConverted(const FileNote &note);
    // What the pass names about its output folder; it counts for no file.
    void addFolderNotes(const QStringList &notes) { m_folderNotes.append(notes); }
    // How the file at place ended.
    void record(int place, const ConversionResult &result);

    bool allEnded() const { return m_ended == m_total; }
    // "k von M Dateien fertig".
    PassReport progress() const;
    // The outcome, with the status line's text and the tooltip.
    PassReport outcome() const;
    // What the outcome line of a finished pass counts.
    static PassOutcomeCounts countsOf(const PassReport &report);
    // "a.pdf: abgelegt in Erledigt/a.pdf", one line per PDF filed.
    static QStringList filedLines(const PassReport &report);

private:
    int m_total = 0;
    int m_ended = 0;
    int m_converted = 0;
    int m_upToDate = 0;
    std::map<int, FileNote> m_notes; // by place
    QStringList m_folderNotes;
    std::map<int, FileNote> m_filed; // by place
    QStringList m_filingProblems;
};
