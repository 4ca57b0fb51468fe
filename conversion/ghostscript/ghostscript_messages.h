#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What Ghostscript's messages say about a run. Ghostscript exits with 0 after most failures, so its
// messages decide as much as its exit code.
struct GhostscriptMessages
{
    bool passwordNeeded = false; // the PDF needs a user password
    bool noPages = false;        // Ghostscript found no page to render
    bool outputFailed = false;   // it could not open or write the output file
    QString firstError;          // the first message that spoils the result, empty when none did
    QString firstLine;           // the first message line of any kind
    QStringList warnings;        // messages that leave the result usable
};

GhostscriptMessages readGhostscriptMessages(const QByteArray &output);
