#pragma once

#include "conversion/reasons/failure_reasons.h"
#include "files/file_identity.h"

#include <optional>
#include <QDateTime>
#include <QHash>
#include <QString>

// A failure of a PDF as it is remembered between passes.
struct RememberedFailure
{
    FailureReason reason;
    QDateTime failed; // the start of the pass it failed in

    friend bool operator==(const RememberedFailure &, const RememberedFailure &) = default;
};

// The failures that lie in a PDF itself (isFaultOfThePdf), kept between passes so that an unattended pass
// names each of them once and does not try such a PDF again while it is unchanged: the same inode (where
// the file system keeps them, elsewhere a fingerprint of its contents), size and modification time, under the
// same conditions (the output folder and the TIFF's options: what fails at one resolution may convert at
// another). A failure of anything else (Ghostscript, the output folder, the disk, the time limit) is never
// remembered: the next pass may well convert the PDF.
//
// The memory lives in one small file of the state folder ($XDG_STATE_HOME/Blattix/failures.json), read
// once before a pass and written at its end; each failure is kept by its kind's key and its detail (the
// files of older versions, which kept its text, are read as well). A missing, unreadable or damaged file
// counts as empty, the new file goes through a temporary one renamed onto it (readable by this user
// alone), and what another run wrote meanwhile is kept. Entries of PDFs that are no longer there are dropped
// on writing.
class FailureMemory
{
public:
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024; // a bigger file is damaged: empty

    explicit FailureMemory(QString folder = defaultFolder());
    static QString defaultFolder();
    QString path() const;

    // Reads the file as it is now.
    void load();

    // The failure remembered for pdfPath under conditions when the PDF is still the one that failed.
    // Where its file system does not keep inode numbers (inodesKept false: a share), its size, time and
    // the fingerprint of its contents taken when it failed tell; only a PDF whose size and time match is
    // read for it.
    std::optional<RememberedFailure> unchanged(const QString &pdfPath, const QString &conditions,
                                               const FileIdentity &now, bool inodesKept = true) const;

    // How pdfPath, as identity was before its conversion, ended under conditions: a failure that lies
    // in the PDF is remembered, any other end (converted, or failed for another reason) forgets it.
    void ended(const QString &pdfPath, const QString &conditions, const FileIdentity &identity,
               const FailureReason &failure, const QDateTime &started);

    // Writes what ended() was told into the file as it is now. False when it could not be written; the
    // first such failure of a process is said on standard error as well.
    bool save();
    // Why the last save failed ("Fehlerspeicher nicht schreibbar: <file>: <system message>"), or empty.
    QString error() const { return m_error; }

    struct Entry
    {
        QString pdfPath;
        QString conditions;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNanoseconds = 0;
        QByteArray fingerprint; // empty: not taken (the PDF changed meanwhile, or an older file)
        RememberedFailure failure;

        friend bool operator==(const Entry &, const Entry &) = default;
    };

private:
    QHash<QString, Entry> read() const;
    bool fail(const QString &file, int error);

    QString m_folder;
    QHash<QString, Entry> m_entries;                // as loaded
    QHash<QString, std::optional<Entry>> m_changes; // by key; nothing: forgotten
    QString m_error;
};
