#include "failure_memory.h"

#include "conversion/pass/pass_texts.h"
#include "conversion/reasons/failure_reasons.h"
#include "files/opened_files.h"
#include "files/private_files.h"
#include "files/state_folder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

namespace {

const QString kFileName = QStringLiteral("failures.json");

QString keyOf(const QString &pdfPath, const QString &conditions)
{
    return pdfPath + QChar(0) + conditions;
}

// The failure by its kind's key, not its text: a later version may word it otherwise.
void addReason(QJsonObject &object, const FailureReason &reason)
{
    object.insert(QStringLiteral("kind"), failureKey(reason.kind));
    if (!reason.detail.isEmpty()) {
        object.insert(QStringLiteral("detail"), reason.detail);
    }
    if (reason.firstPage > 0) {
        object.insert(QStringLiteral("pages"), QJsonArray{reason.firstPage, reason.lastPage});
    }
}

// Files of older versions hold the reason's text instead.
std::optional<FailureReason> reasonOf(const QJsonObject &object)
{
    if (!object.contains(QStringLiteral("kind"))) {
        return pdfFaultOfText(object.value(QStringLiteral("reason")).toString());
    }
    const std::optional<FailureKind> kind = failureKindOfKey(object.value(QStringLiteral("kind")).toString());
    if (!kind) {
        return std::nullopt;
    }
    FailureReason reason{*kind, object.value(QStringLiteral("detail")).toString()};
    if (const QJsonArray pages = object.value(QStringLiteral("pages")).toArray(); !pages.isEmpty()) {
        reason.firstPage = pages.at(0).toInt();
        reason.lastPage = pages.at(1).toInt();
        if (reason.firstPage < 1 || reason.lastPage < reason.firstPage) {
            return std::nullopt;
        }
    }
    return reason;
}

// 64-bit numbers go as text: JSON's numbers are doubles, too short for nanoseconds since 1970.
QJsonObject toJson(const FailureMemory::Entry &entry)
{
    QJsonObject object{
        {QStringLiteral("pdf"), entry.pdfPath},
        {QStringLiteral("conditions"), entry.conditions},
        {QStringLiteral("inode"), QString::number(entry.inode)},
        {QStringLiteral("size"), QString::number(entry.size)},
        {QStringLiteral("modified_ns"), QString::number(entry.modifiedNanoseconds)},
        {QStringLiteral("fingerprint"), QString::fromLatin1(entry.fingerprint.toHex())},
        {QStringLiteral("failed"), entry.failure.failed.toUTC().toString(Qt::ISODate)},
    };
    addReason(object, entry.failure.reason);
    return object;
}

// Nothing when any part is missing or wrong.
std::optional<FailureMemory::Entry> fromJson(const QJsonObject &object)
{
    bool inodeRead = false;
    bool sizeRead = false;
    bool modifiedRead = false;
    FailureMemory::Entry entry;
    entry.pdfPath = object.value(QStringLiteral("pdf")).toString();
    entry.conditions = object.value(QStringLiteral("conditions")).toString();
    entry.inode = object.value(QStringLiteral("inode")).toString().toULongLong(&inodeRead);
    entry.size = object.value(QStringLiteral("size")).toString().toLongLong(&sizeRead);
    entry.modifiedNanoseconds =
        object.value(QStringLiteral("modified_ns")).toString().toLongLong(&modifiedRead);
    // Missing in the files of older versions: their entries are told by size and time alone.
    entry.fingerprint =
        QByteArray::fromHex(object.value(QStringLiteral("fingerprint")).toString().toLatin1());
    const std::optional<FailureReason> reason = reasonOf(object);
    entry.failure.reason = reason.value_or(FailureReason{});
    entry.failure.failed =
        QDateTime::fromString(object.value(QStringLiteral("failed")).toString(), Qt::ISODate);
    if (!inodeRead || !sizeRead || !modifiedRead || !QDir::isAbsolutePath(entry.pdfPath) ||
        !entry.failure.failed.isValid() || !reason || !isFaultOfThePdf(reason->kind)) {
        return std::nullopt;
    }
    return entry;
}

// Taken once, when the failure is remembered, and only while the PDF is still the one that was tried.
QByteArray fingerprintOfTheOneTried(const QString &pdfPath, const FileIdentity &tried)
{
    const QByteArray fingerprint = fingerprintOf(pdfPath);
    const std::optional<FileIdentity> now = identityOf(pdfPath);
    if (!now || now->size != tried.size || now->modifiedNanoseconds != tried.modifiedNanoseconds) {
        return {};
    }
    return fingerprint;
}

// A link that leads nowhere is there as well: its failure is said once, as any other.
bool isThere(const FailureMemory::Entry &entry)
{
    return identityOf(entry.pdfPath).has_value() || QFileInfo(entry.pdfPath).isSymLink();
}

} // namespace

FailureMemory::FailureMemory(QString folder)
    : m_folder(std::move(folder))
{
}

QString FailureMemory::defaultFolder()
{
    return stateFolder();
}

QString FailureMemory::path() const
{
    return m_folder + QLatin1Char('/') + kFileName;
}

void FailureMemory::load()
{
    m_entries = read();
}

QHash<QString, FailureMemory::Entry> FailureMemory::read() const
{
    QHash<QString, Entry> entries;
    // Through a descriptor of a regular file: a FIFO under the name holds nobody up.
    const std::unique_ptr<OpenedFile> opened = OpenedFile::openRegular(path());
    if (!opened) {
        return entries;
    }
    QFile file(opened->path());
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) {
        return entries;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxFileBytes));
    for (const QJsonValue &value : document.object().value(QStringLiteral("failures")).toArray()) {
        if (const std::optional<Entry> entry = fromJson(value.toObject())) {
            entries.insert(keyOf(entry->pdfPath, entry->conditions), *entry);
        }
    }
    return entries;
}

std::optional<RememberedFailure> FailureMemory::unchanged(const QString &pdfPath, const QString &conditions,
                                                          const FileIdentity &now, bool inodesKept) const
{
    const auto found = m_entries.constFind(keyOf(pdfPath, conditions));
    if (found == m_entries.cend() || (inodesKept && found->inode != now.inode) || found->size != now.size ||
        found->modifiedNanoseconds != now.modifiedNanoseconds) {
        return std::nullopt;
    }
    // Another file of the same size and time in its place (a scanner writing the same name anew) is
    // told by its contents; read only for the few PDFs that got this far.
    if (!inodesKept && !found->fingerprint.isEmpty() && fingerprintOf(pdfPath) != found->fingerprint) {
        return std::nullopt;
    }
    return found->failure;
}

void FailureMemory::ended(const QString &pdfPath, const QString &conditions, const FileIdentity &identity,
                          const FailureReason &failure, const QDateTime &started)
{
    const QString key = keyOf(pdfPath, conditions);
    if (!isFaultOfThePdf(failure.kind)) {
        m_changes.insert(key, std::nullopt);
        return;
    }
    m_changes.insert(key, Entry{pdfPath,
                                conditions,
                                identity.inode,
                                identity.size,
                                identity.modifiedNanoseconds,
                                fingerprintOfTheOneTried(pdfPath, identity),
                                {failure, started}});
}

bool FailureMemory::save()
{
    m_error.clear();
    // Only forgetting, and nothing remembered yet: no file, and no folder, is made for it.
    if (!QFileInfo::exists(path()) && std::none_of(m_changes.cbegin(), m_changes.cend(),
                                                   [](const auto &change) { return change.has_value(); })) {
        m_changes.clear();
        return true;
    }
    std::error_code made;
    std::filesystem::create_directories(QFile::encodeName(m_folder).toStdString(), made);
    if (made || !QFileInfo(m_folder).isDir()) {
        const QFileInfo there(m_folder);
        return fail(m_folder, there.exists() && !there.isDir() ? ENOTDIR : made.value());
    }
    // The window and the timer may end a pass at the same moment: each applies its own changes to what
    // the other wrote.
    QLockFile lock(path() + QStringLiteral(".lock"));
    lock.tryLock(2000);
    const QHash<QString, Entry> before = read();
    QHash<QString, Entry> entries = before;
    for (auto change = m_changes.cbegin(); change != m_changes.cend(); ++change) {
        if (change.value()) {
            entries.insert(change.key(), *change.value());
        } else {
            entries.remove(change.key());
        }
    }
    entries.removeIf([](const auto &entry) { return !isThere(entry.value()); });
    m_entries = entries;
    m_changes.clear();
    // Nothing new (a pass of PDFs that converted as before): the file stays as it is.
    if (entries == before) {
        return true;
    }
    // In a steady order, so that two files of the same memory read the same.
    QStringList keys = entries.keys();
    keys.sort();
    QJsonArray failures;
    for (const QString &key : std::as_const(keys)) {
        failures.append(toJson(entries.value(key)));
    }
    const QByteArray contents =
        QJsonDocument(QJsonObject{{QStringLiteral("failures"), failures}}).toJson(QJsonDocument::Indented);
    if (const int error = replaceFile(path(), contents, 0600); error != 0) {
        return fail(path(), error);
    }
    return true;
}

bool FailureMemory::fail(const QString &file, int error)
{
    static std::atomic_bool said = false;
    m_error = error == ELOOP
                  ? linkedStateFileText(QStringLiteral("Fehlerspeicher"), file, said)
                  : unwritableFileText(QStringLiteral("Fehlerspeicher nicht schreibbar"), file, error, said);
    return false;
}
