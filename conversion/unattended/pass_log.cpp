#include "pass_log.h"

#include "conversion/pass/pass_texts.h"
#include "conversion/tiff/tiff_options.h"
#include "files/private_files.h"
#include "files/state_folder.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringList>

namespace {

QString originText(PassOrigin origin)
{
    switch (origin) {
    case PassOrigin::WindowByHand:
        return QStringLiteral("Fenster, von Hand");
    case PassOrigin::WindowHourly:
        return QStringLiteral("Fenster, stündlich");
    case PassOrigin::CommandLine:
        return QStringLiteral("Befehlszeile (--convert)");
    case PassOrigin::CommandLineNewOnly:
        return QStringLiteral("Befehlszeile, nur neue (--convert --new-only)");
    case PassOrigin::CommandLineWatch:
        return QStringLiteral("Befehlszeile, Ordner überwachen (--watch)");
    }
    return {};
}

// The TIFFs as a person would name them, with the resolution the device gives when none is chosen.
QString tiffText(const ConversionRequest &request)
{
    const int resolution = request.tiff.resolution;
    if (request.tiff.faxForm(request.colour)) {
        return QStringLiteral("schwarzweiß (G4), 204×196 dpi, Faxseiten (hochkant, 1728 Pixel breit, "
                              "höchstens A4 lang)");
    }
    if (!request.colour) {
        // The device pads or trims only a width near the fax width; other pages keep theirs.
        return QStringLiteral("schwarzweiß (G4), ") +
               (resolution > 0 ? QStringLiteral("%1 dpi").arg(resolution)
                               : QStringLiteral("204×196 dpi, Seiten in ihrer Größe"));
    }
    QString text = QStringLiteral("farbig (24 Bit), %1 dpi, ").arg(resolution > 0 ? resolution : 72);
    switch (request.tiff.compression) {
    case ColourCompression::Lzw:
        return text + QStringLiteral("LZW-komprimiert");
    case ColourCompression::PackBits:
        return text + QStringLiteral("PackBits-komprimiert");
    case ColourCompression::None:
        break;
    }
    return text + QStringLiteral("unkomprimiert");
}

// Every entry stays on one line, whatever Ghostscript wrote.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QStringLiteral(" / ")).remove(QLatin1Char('\r'));
}

QString noteLabel(FileNote::Kind kind)
{
    switch (kind) {
    case FileNote::Failed:
        return QStringLiteral("Fehler:      ");
    case FileNote::LeftForLater:
        return QStringLiteral("Später:      ");
    case FileNote::Noted:
        return QStringLiteral("Hinweis:     ");
    case FileNote::FailedBefore:
        return QStringLiteral("Gemeldet:    ");
    }
    return {};
}

QString noteLine(const FileNote &note)
{
    QString text = oneLine(note.text);
    // A note already says "Hinweis: " for the tooltip; the label says it here.
    const QString label = noteLabel(note.kind);
    if (text.startsWith(label.trimmed() + QLatin1Char(' '))) {
        text = text.mid(label.trimmed().size() + 1);
    }
    return label + printableName(note.pdfName) + QStringLiteral(": ") + text + QLatin1Char('\n');
}

// "0,4 s", "12 s", "3 min 05 s", "2 h 07 min".
QString durationText(const QDateTime &started)
{
    const qint64 ms = std::max<qint64>(0, started.msecsTo(QDateTime::currentDateTime()));
    if (ms < 10000) {
        return QStringLiteral("%1 s").arg(
            QString::number(ms / 1000.0, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')));
    }
    const qint64 seconds = ms / 1000;
    if (seconds < 60) {
        return QStringLiteral("%1 s").arg(seconds);
    }
    if (seconds < 3600) {
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    }
    return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
}

// The done and failed folders, where set.
QStringList filingFolderLines(const ConversionRequest &request)
{
    QStringList lines;
    if (!request.doneFolder.isEmpty()) {
        lines.append(QStringLiteral("Erledigt:    ") + printableName(request.doneFolder));
    }
    if (!request.failedFolder.isEmpty()) {
        lines.append(QStringLiteral("Fehlerhaft:  ") + printableName(request.failedFolder));
    }
    return lines;
}

QString recordHead(const ConversionRequest &request, PassOrigin origin)
{
    QStringList lines = {
        QStringLiteral("=== ") + localTimestamp(request.started) + QStringLiteral("  ") + originText(origin),
        QStringLiteral("Programm:    BLATTIX " BLATTIX_VERSION),
        QStringLiteral("Dauer:       ") + durationText(request.started),
        QStringLiteral("Ghostscript: ") + printableName(request.ghostscriptFolder),
        QStringLiteral("Eingabe:     ") + printableName(request.inputFolder) +
            (request.recursive ? QStringLiteral(" (mit Unterordnern)") : QString()),
        QStringLiteral("Ausgabe:     ") + printableName(request.outputFolder),
        QStringLiteral("TIFF:        ") + tiffText(request),
    };
    if (!request.profile.isEmpty()) {
        lines.insert(1, QStringLiteral("Profil:      ") + printableName(request.profile));
    }
    return (lines + filingFolderLines(request)).join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// "Dateien: 8, konvertiert 2 (1 mit Hinweis), schon aktuell 3, Fehler 2, später 1": every PDF of the
// pass is in one of the four counts, or in a fifth (", schon gemeldet 1") for the failures of earlier
// passes whose PDFs are unchanged.
QString countsText(const PassReport &finished)
{
    int failed = 0;
    int left = 0;
    int noted = 0;
    int before = 0;
    for (const FileNote &note : finished.notes) {
        failed += note.kind == FileNote::Failed ? 1 : 0;
        left += note.kind == FileNote::LeftForLater ? 1 : 0;
        noted += note.kind == FileNote::Noted ? 1 : 0;
        before += note.kind == FileNote::FailedBefore ? 1 : 0;
    }
    return QStringLiteral("Dateien:     %1, konvertiert %2%3, schon aktuell %4, Fehler %5, später %6%7\n")
        .arg(finished.total + finished.upToDate)
        .arg(finished.converted)
        .arg(noted > 0 ? QStringLiteral(" (%1 mit Hinweis)").arg(noted) : QString())
        .arg(finished.upToDate)
        .arg(failed)
        .arg(left)
        .arg(before > 0 ? QStringLiteral(", schon gemeldet %1").arg(before) : QString());
}

} // namespace

PassLog::PassLog(QString path, qint64 maxBytes)
    : m_path(std::move(path))
    , m_maxBytes(maxBytes)
{
}

QString PassLog::defaultPath()
{
    return stateFolder() + QStringLiteral("/blattix.log");
}

bool PassLog::append(const PassReport &finished, const ConversionRequest &request, PassOrigin origin) const
{
    QString record = recordHead(request, origin);
    // Every failed name: the log has the room a status line lacks.
    record += QStringLiteral("Ergebnis:    ") +
              oneLine(passOutcomeText(PassTally::countsOf(finished), FailedNames::All)) + QLatin1Char('\n');
    record += countsText(finished);
    for (const FileNote &note : finished.notes) {
        record += noteLine(note);
    }
    for (const QString &problem : finished.filingProblems) {
        record += QStringLiteral("Ablage:      ") + oneLine(problem) + QLatin1Char('\n');
    }
    for (const FileNote &filed : finished.filed) {
        record += QStringLiteral("Abgelegt:    ") + printableName(filed.pdfName) + QStringLiteral(": ") +
                  oneLine(printableName(filed.text)) + QLatin1Char('\n');
    }
    return write(record.toUtf8());
}

bool PassLog::append(const QString &outcome, const ConversionRequest &request, PassOrigin origin) const
{
    const QString record =
        recordHead(request, origin) + QStringLiteral("Ergebnis:    ") + oneLine(outcome) + QLatin1Char('\n');
    return write(record.toUtf8());
}

bool PassLog::write(const QByteArray &record) const
{
    m_error.clear();
    const QString folder = QFileInfo(m_path).path();
    // The error of the step that failed (QDir::mkpath leaves errno to a later look).
    std::error_code made;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), made);
    if (made || !QFileInfo(folder).isDir()) {
        // mkdir says "exists" of a file in the folder's place.
        const QFileInfo there(folder);
        return fail(folder, there.exists() && !there.isDir() ? ENOTDIR : made.value());
    }
    // The window and the timer may end a pass at the same moment; each record goes in whole.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.tryLock(2000);
    rotateFor(record.size());
    if (const int error = appendToFile(m_path, record); error != 0) {
        return fail(m_path, error);
    }
    return true;
}

bool PassLog::fail(const QString &file, int error) const
{
    static std::atomic_bool said = false;
    m_error = error == ELOOP
                  ? linkedStateFileText(QStringLiteral("Protokoll"), file, said)
                  : unwritableFileText(QStringLiteral("Protokoll nicht schreibbar"), file, error, said);
    return false;
}

void PassLog::rotateFor(qint64 recordBytes) const
{
    // A link under the log's name is neither written through nor moved.
    const QFileInfo log(m_path);
    const qint64 size = log.size();
    if (log.isSymLink() || size == 0 || size + recordBytes <= m_maxBytes) {
        return;
    }
    const QString older = m_path + QStringLiteral(".1");
    QFile::remove(older);
    QFile::rename(m_path, older);
}
