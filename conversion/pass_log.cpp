/*
 * Turns the end of a conversion pass into a block of German text lines and appends it to a log
 * file of limited size. Both append overloads begin with the same head and hand the finished block
 * to write(), which makes the folder, takes the lock, moves a full log aside and only then
 * appends. A pass with a report also gets its counts and one line per note, a pass with just an
 * outcome text gets that text alone.
 */
#include "pass_log.h"

#include "conversion/tiff_options.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringList>

namespace {

// A value without a case here leaves the origin empty in the record's first line.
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
    }
    return {};
}

// Colour at 300 dpi gives "farbig, 300 dpi, Kompression ..."; a resolution of 0 or less is written
// as the device's own. Black and white names no compression setting, as G4 is already said.
QString tiffText(const ConversionRequest &request)
{
    QString text = request.colour ? QStringLiteral("farbig") : QStringLiteral("schwarzweiß (G4)");
    text += request.tiff.resolution > 0 ? QStringLiteral(", %1 dpi").arg(request.tiff.resolution)
                                        : QStringLiteral(", Auflösung des Geräts");
    if (request.colour) {
        text += QStringLiteral(", Kompression ") + compressionName(request.tiff.compression);
    }
    return text;
}

// Every entry stays on one line, whatever Ghostscript wrote.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QStringLiteral(" / ")).remove(QLatin1Char('\r'));
}

// Padded to 13 characters like the labels of the head, so that the values line up; noteLine()
// trims the padding off to compare.
QString noteLabel(FileNote::Kind kind)
{
    switch (kind) {
    case FileNote::Failed:
        return QStringLiteral("Fehler:      ");
    case FileNote::LeftForLater:
        return QStringLiteral("Später:      ");
    case FileNote::Noted:
        return QStringLiteral("Hinweis:     ");
    }
    return {};
}

QString noteLine(const FileNote &note)
{
    QString text = oneLine(note.text);
    // A note already says "Hinweis: " for the tooltip; the label says it here.
    const QString label = noteLabel(note.kind);
    // "Hinweis: abc" under the label "Hinweis:" loses 8 characters and the blank, which leaves
    // "abc".
    if (text.startsWith(label.trimmed() + QLatin1Char(' '))) {
        text = text.mid(label.trimmed().size() + 1);
    }
    return label + oneLine(note.pdfName) + QStringLiteral(": ") + text + QLatin1Char('\n');
}

// Local time with its offset from UTC, so records read right across a change of summer time.
QString timestamp()
{
    // ISODate prints no offset for a plain local time; converted to a fixed offset it ends in one,
    // as in 12:00:00+02:00.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
}

// Ends with a line break, so callers append whole lines. The folders go through oneLine() because
// a path may itself contain a line break.
QString recordHead(const ConversionRequest &request, PassOrigin origin)
{
    const QStringList lines = {
        QStringLiteral("=== ") + timestamp() + QStringLiteral("  ") + originText(origin),
        QStringLiteral("Ghostscript: ") + oneLine(request.ghostscriptFolder),
        QStringLiteral("Eingabe:     ") + oneLine(request.inputFolder),
        QStringLiteral("Ausgabe:     ") + oneLine(request.outputFolder),
        QStringLiteral("TIFF:        ") + tiffText(request),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The numbers need not add up to the total: a file converted with warnings counts as converted and
// as noted, so 5 files may read 3 converted, 1 failed, 1 later, 2 noted.
QString countsText(const PassReport &finished)
{
    int failed = 0;
    int left = 0;
    int noted = 0;
    for (const FileNote &note : finished.notes) {
        failed += note.kind == FileNote::Failed ? 1 : 0;
        left += note.kind == FileNote::LeftForLater ? 1 : 0;
        noted += note.kind == FileNote::Noted ? 1 : 0;
    }
    return QStringLiteral("Dateien:     %1, konvertiert %2, Fehler %3, später %4, mit Hinweis %5\n")
        .arg(finished.total)
        .arg(finished.converted)
        .arg(failed)
        .arg(left)
        .arg(noted);
}

} // namespace

PassLog::PassLog(QString path, qint64 maxBytes)
    : m_path(std::move(path))
    , m_maxBytes(maxBytes)
{
}

QString PassLog::defaultPath()
{
    // XDG: a relative value is to be ignored.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset variable is no absolute path either and takes the same fallback.
    if (!QDir::isAbsolutePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/Blattix/blattix.log");
}

bool PassLog::append(const PassReport &finished, const ConversionRequest &request, PassOrigin origin) const
{
    QString record = recordHead(request, origin);
    record += QStringLiteral("Ergebnis:    ") + oneLine(finished.status) + QLatin1Char('\n');
    record += countsText(finished);
    for (const FileNote &note : finished.notes) {
        record += noteLine(note);
    }
    return write(record.toUtf8());
}

bool PassLog::append(const QString &outcome, const ConversionRequest &request, PassOrigin origin) const
{
    const QString record =
        recordHead(request, origin) + QStringLiteral("Ergebnis:    ") + oneLine(outcome) + QLatin1Char('\n');
    return write(record.toUtf8());
}

// False when the folder cannot be made, the file cannot be opened or the record is not written in
// full.
bool PassLog::write(const QByteArray &record) const
{
    if (!QDir().mkpath(QFileInfo(m_path).path())) {
        return false;
    }
    // The window and the timer may end a pass at the same moment; each record goes in whole.
    QLockFile lock(m_path + QStringLiteral(".lock"));
    lock.tryLock(2000);
    // Under the same lock as the append: a rename between another process's size check and its
    // write would upset both.
    rotateFor(record.size());
    QFile file(m_path);
    // Unbuffered, so the count returned by write() is what the system took, not what waits in a
    // buffer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        return false;
    }
    return file.write(record) == record.size();
}

void PassLog::rotateFor(qint64 recordBytes) const
{
    const qint64 size = QFileInfo(m_path).size();
    // With a limit of 1000 and 900 bytes in the log, a record of 100 still fits and one of 101
    // moves the log aside. An empty or absent log is never moved, so a record larger than the
    // limit is still written.
    if (size == 0 || size + recordBytes <= m_maxBytes) {
        return;
    }
    const QString older = m_path + QStringLiteral(".1");
    // QFile::rename() does not replace an existing file, so the previous older log has to go
    // first. One older log is kept.
    QFile::remove(older);
    QFile::rename(m_path, older);
}
