#pragma once

#include "files/file_identity.h"
#include "files/private_files.h"

#include <optional>
#include <QByteArray>
#include <QString>

// A TIFF's record of the PDF it was drawn from, kept where the TIFF's file system keeps no notes with
// the file itself (sshfs): a small hidden file beside the TIFF (".Bericht.tif.blattix-note"), which no
// listing takes for a PDF or a TIFF. It tells a PDF replaced by an older-dated file (cp -p, a scanner
// with a slow clock) from the one converted where no change time does. It counts only while the TIFF
// beside it is the very one it was written for: a TIFF placed by anyone else, or one whose record was
// never written, is judged by the times as before.
struct TiffRecord
{
    QString tifName; // the TIFF's own name in its folder
    qint64 tifSize = -1;
    qint64 tifModifiedNanoseconds = 0;
    qint64 pdfSize = -1;
    qint64 pdfModifiedNanoseconds = 0;
    QByteArray pdfFingerprint; // as fingerprintOf gives it

    friend bool operator==(const TiffRecord &, const TiffRecord &) = default;
};

// The record's file name beside the TIFF tifName (its own name in its folder).
QString tiffRecordFileName(const QString &tifName);

QByteArray encodeTiffRecord(const TiffRecord &record);
// Nothing when bytes are no record.
std::optional<TiffRecord> decodeTiffRecord(const QByteArray &bytes);

// Writes the record of the PDF (as converted: pdf, pdfFingerprint) beside the TIFF just placed at
// tifPath: written in runFolder, which lies in the TIFF's folder, and renamed onto its name in one step,
// so that no reader finds half a record. False when it could not be written; a record left from an
// earlier TIFF then no longer counts.
bool placeTiffRecord(PrivateFolder &runFolder, const QString &tifPath, const FileIdentity &pdf,
                     const QByteArray &pdfFingerprint);

// The record beside the TIFF at tifPath when there is one and it was written for the TIFF there now
// (its size and time); never read through a link.
std::optional<TiffRecord> tiffRecordOf(const QString &tifPath);

// Removes the records in outputFolder whose TIFF is gone (nothing stands under its name); a link, a
// folder or anything else under a record's name stays as it is.
void removeOrphanedTiffRecords(const QString &outputFolder);
