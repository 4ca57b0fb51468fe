#pragma once

#include <optional>
#include <QList>
#include <QString>

// Why a file was not converted. The program decides by the kind; the German text the status line's
// tooltip, the log and the notice show is made from kind and detail by FailureReason::text() alone.
enum class FailureKind
{
    None, // not failed
    NotPdf,
    PasswordProtected,
    NoPages,
    Damaged, // detail: what Ghostscript, the TIFF check or the page count said
    TimedOut,
    NotStartable,      // detail: the system's message or Ghostscript's first line
    OutputNotWritable, // detail: the system's message, where there is one
    StillBeingWritten, // the hourly pass: the next hour takes it
    // Left by an unattended pass that is not on the hourly schedule (the command line's --new-only).
    StillBeingWrittenNextRun,
    StillBeingWrittenByHand,
    // Gone since the pass began.
    InputFolderMissing,
    OutputFolderMissing,
    PdfMissing,
    // More output subfolders in one pass than the program may hold open: the next pass takes it.
    TooManyFolders,
    // A name in the output folder where a subfolder belongs holds a link, a file...: nothing is written
    // there. Detail: the subfolder.
    OutputSubfolderNotPlain,
    DiskFull,
    AccessDenied,
    NotReadable, // detail: the system's message
    // A link in the input folder that another user planted to a file that is not theirs: never followed.
    ForeignLink,
    ChangedDuringConversion,
    IncompleteEarlierKept,
    GhostscriptAborted, // detail: the signal's number
    // Found by the pass before any conversion.
    NameNotEncodable,
    SameTifName, // detail: the PDF that has the TIFF name
    // The TIFF's claim: detail names who converts it, or the claim's file.
    BeingConverted,
    ClaimNotPlain,
    ClaimOfAnotherUser,
};

struct FailureReason
{
    FailureKind kind = FailureKind::None;
    QString detail = {}; // what the kind carries, where it carries anything
    // The pages of a PDF drawn in ranges whose range failed; 0: the PDF as a whole.
    int firstPage = 0;
    int lastPage = 0;

    bool isEmpty() const { return kind == FailureKind::None; }
    // "beschädigt: Seite 9 (Seiten 9–16)", "keine PDF-Datei"; empty for None.
    QString text() const;

    friend bool operator==(const FailureReason &, const FailureReason &) = default;
};

// Every kind but None, in declaration order.
QList<FailureKind> allFailureKinds();

// True when the reason lies in the PDF itself (its content or its name), so that the same PDF fails
// the same way again: it is worth filing away or remembering. A failure of the machine, the output
// folder, a claim, the time limit or a file that changed or went is not: the next pass may well convert it.
bool isFaultOfThePdf(FailureKind kind);

// True when the PDF is left for a later pass rather than failed: it is still being written, another
// run converts it, or the pass holds too many folders.
bool waitsForALaterPass(FailureKind kind);

// A name for the kind that stays the same across versions and languages ("damaged"), for the files the
// program keeps; and back.
QString failureKey(FailureKind kind);
std::optional<FailureKind> failureKindOfKey(const QString &key);

// The reason whose text() is text, among the reasons that lie in a PDF (isFaultOfThePdf): what older
// versions stored. Nothing for any other text.
std::optional<FailureReason> pdfFaultOfText(const QString &text);

// Why a conversion cannot be done because its PDF, its input folder or the output folder is gone, or
// none when all are there.
FailureReason missingPathReason(const QString &pdfPath, const QString &tifPath);
