#pragma once

#include "notify/desktop_notice.h"

#include <optional>
#include <QList>
#include <QString>

// What a finished pass says about the files it could not convert: the lines of the command line's
// report and the desktop notice of an unattended pass.

struct PassReport;

struct FailedFile
{
    QString pdfName;
    QString reason;
};

// The files of a finished pass that failed, each reason on one line.
QList<FailedFile> failedFiles(const PassReport &finished);

// Sends the notice of a finished unattended pass (the window's hourly pass, `--convert --new-only`)
// that failed on some files; nothing when every file converted or was only left for later. A file that
// failed in an earlier pass and is unchanged since is neither named nor counted.
void notifyFailures(const PassReport &finished, DesktopNotifier &notifier);

// The notice for a pass of total files of which failed did not convert ("BLATTIX: 2 von 40 Dateien nicht
// konvertiert", then the first reasons); none when nothing failed.
std::optional<DesktopNotice> failedPassNotice(int total, const QList<FailedFile> &failed);
