/*
 * Keeps a small JSON record beside a TIFF that ties its name, size and time to the size, time and
 * fingerprint of its PDF. Writing goes through the run's folder and needs the TIFF in place first,
 * since its identity is read by name. Reading compares that stored identity with the TIFF there
 * now and yields nothing on a mismatch. The cleanup goes the other way, from the record files to
 * the TIFFs they name, and uses the same naming function to check that the two belong together.
 */
#include "tiff_record.h"

#include "conversion/share/output_lock.h"
#include "files/path_probes.h"
#include "files/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kRecordEnding = QStringLiteral(".blattix-note");
// More than any record holds.
constexpr qint64 kMaxRecordBytes = 4096;

// Nanoseconds since 1970 do not fit a JSON number without loss: kept as text.
QString numberText(qint64 number)
{
    return QString::number(number);
}

std::optional<qint64> numberOf(const QJsonObject &object, const QString &key)
{
    bool ok = false;
    // A missing key and a value stored as a JSON number both give an empty text here, which does
    // not parse, so the caller gets nothing rather than 0.
    const qint64 number = object.value(key).toString().toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// The name of the hidden file placeTiffRecord writes first in the run's folder.
const QString kRecordInRunFolder = QStringLiteral("record");

} // namespace

QString tiffRecordFileName(const QString &tifName)
{
    return hiddenNameForTiff(tifName, kRecordEnding);
}

QByteArray encodeTiffRecord(const TiffRecord &record)
{
    const QJsonObject object{
        {QStringLiteral("tif"), record.tifName},
        {QStringLiteral("tifSize"), numberText(record.tifSize)},
        {QStringLiteral("tifModified"), numberText(record.tifModifiedNanoseconds)},
        {QStringLiteral("pdfSize"), numberText(record.pdfSize)},
        {QStringLiteral("pdfModified"), numberText(record.pdfModifiedNanoseconds)},
        {QStringLiteral("pdfFingerprint"), QString::fromLatin1(record.pdfFingerprint.toHex())},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<TiffRecord> decodeTiffRecord(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // Bytes cut short do not parse and leave a null document, which is no object either.
    if (!document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const std::optional<qint64> tifSize = numberOf(object, QStringLiteral("tifSize"));
    const std::optional<qint64> tifModified = numberOf(object, QStringLiteral("tifModified"));
    const std::optional<qint64> pdfSize = numberOf(object, QStringLiteral("pdfSize"));
    const std::optional<qint64> pdfModified = numberOf(object, QStringLiteral("pdfModified"));
    const QString tifName = object.value(QStringLiteral("tif")).toString();
    // The fingerprint is not asked for here: a record without one decodes with an empty
    // fingerprint, though placeTiffRecord never writes such a record.
    if (!tifSize || !tifModified || !pdfSize || !pdfModified || tifName.isEmpty()) {
        return std::nullopt;
    }
    return TiffRecord{
        tifName,
        *tifSize,
        *tifModified,
        *pdfSize,
        *pdfModified,
        QByteArray::fromHex(object.value(QStringLiteral("pdfFingerprint")).toString().toLatin1())};
}

bool placeTiffRecord(PrivateFolder &runFolder, const QString &tifPath, const FileIdentity &pdf,
                     const QByteArray &pdfFingerprint)
{
    // The TIFF as every later look sees it by its name.
    const std::optional<FileIdentity> tif = identityOfName(tifPath);
    // Without a fingerprint the record could not tell one PDF from another, so none is written.
    if (!tif || pdfFingerprint.isEmpty()) {
        return false;
    }
    const QString tifName = QFileInfo(tifPath).fileName();
    const TiffRecord record{
        tifName, tif->size, tif->modifiedNanoseconds, pdf.size, pdf.modifiedNanoseconds, pdfFingerprint};
    if (!runFolder.writeFile(kRecordInRunFolder, encodeTiffRecord(record))) {
        // A failed write may have left part of the file under this name.
        runFolder.remove(kRecordInRunFolder);
        return false;
    }
    const std::unique_ptr<OpenedFile> written = runFolder.openOwnFile(kRecordInRunFolder);
    // An empty answer from moveOut counts as success; a file that could not be opened again counts
    // as not placed.
    const bool placed =
        written && runFolder.moveOut(kRecordInRunFolder, *written, tiffRecordFileName(tifName)).isEmpty();
    if (!placed) {
        runFolder.remove(kRecordInRunFolder);
    }
    return placed;
}

std::optional<TiffRecord> tiffRecordOf(const QString &tifPath)
{
    const QFileInfo tifInfo(tifPath);
    const std::optional<QByteArray> bytes =
        readSmallFile(joinPath(tifInfo.path(), tiffRecordFileName(tifInfo.fileName())), kMaxRecordBytes);
    if (!bytes) {
        return std::nullopt;
    }
    const std::optional<TiffRecord> record = decodeTiffRecord(*bytes);
    const std::optional<FileIdentity> tif = identityOfName(tifPath);
    // The name is compared too, so a record copied beside another TIFF does not count for it. Size
    // and time must match exactly: a TIFF rewritten at the same size but with another time stamp
    // has no record any more.
    if (!record || !tif || record->tifName != tifInfo.fileName() || record->tifSize != tif->size ||
        record->tifModifiedNanoseconds != tif->modifiedNanoseconds) {
        return std::nullopt;
    }
    return record;
}

void removeOrphanedTiffRecords(const QString &outputFolder)
{
    // The names begin with a dot, so the listing finds them only with the Hidden flag.
    const QStringList names =
        QDir(outputFolder)
            .entryList({QStringLiteral(".*") + kRecordEnding}, QDir::Files | QDir::Hidden | QDir::System);
    if (names.isEmpty()) {
        return;
    }
    int error = 0;
    const std::unique_ptr<FolderHandle> folder = FolderHandle::open(outputFolder, &error);
    if (!folder) {
        return;
    }
    for (const QString &name : names) {
        // Taken before the contents are read and handed to the removal below, so that what is
        // removed is tied to the file judged here and not to one renamed onto the name meanwhile.
        const std::optional<FileIdentity> found = folder->regularFile(name);
        if (!found) {
            continue;
        }
        const std::optional<QByteArray> bytes = readSmallFile(joinPath(outputFolder, name), kMaxRecordBytes);
        const std::optional<TiffRecord> record = bytes ? decodeTiffRecord(*bytes) : std::nullopt;
        // A record cut short names its TIFF by its own name alone (one of a long name's digest stays).
        const QString tifName =
            record ? record->tifName : name.mid(1, name.size() - 1 - kRecordEnding.size());
        // The TIFF it names is the one its name belongs to: no record keeps or loses another's.
        if (tiffRecordFileName(tifName) != name || folder->holds(tifName)) {
            continue;
        }
        folder->removeIfStill(name, *found);
    }
}
