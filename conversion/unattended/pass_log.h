#pragma once

#include "conversion/pass/conversion_queue.h"
#include "conversion/pass/run_conversion.h"

#include <QString>

// How a pass was started, as its log record names it.
enum class PassOrigin
{
    WindowByHand,
    WindowHourly,
    CommandLine,
    CommandLineNewOnly,
    CommandLineWatch, // unattended, by the hourly pass's rules, one record per pass of the watch
};

// The record of every pass, so that an unattended hour can be looked up later: one record per pass,
// appended to $XDG_STATE_HOME/Blattix/blattix.log (default ~/.local/state/Blattix/blattix.log). When
// the file would grow past its bound it becomes blattix.log.1 (replacing the one before) and a new file
// begins, so the two together never hold much more than twice the bound.
class PassLog
{
public:
    static constexpr qint64 kDefaultMaxBytes = 1024 * 1024;

    explicit PassLog(QString path = defaultPath(), qint64 maxBytes = kDefaultMaxBytes);

    // A finished pass: its start (local time with the offset from UTC) and duration, the program's
    // version, how it was started, folders and options, the counts (converted, up to date, failed, left)
    // and each failed, left or noted file with its reason.
    bool append(const PassReport &finished, const ConversionRequest &request, PassOrigin origin) const;
    // A pass that converted nothing or was broken off, with what it said (folder missing, no files,
    // Ghostscript missing, ended by a signal).
    bool append(const QString &outcome, const ConversionRequest &request, PassOrigin origin) const;

    // Why the last append failed ("Protokoll nicht schreibbar: <file>: <system message>"), or empty. The
    // first failure of a process is said on standard error as well.
    QString error() const { return m_error; }

    QString path() const { return m_path; }
    static QString defaultPath();

private:
    bool write(const QByteArray &record) const;
    void rotateFor(qint64 recordBytes) const;
    bool fail(const QString &file, int error) const;

    QString m_path;
    qint64 m_maxBytes;
    mutable QString m_error;
};
