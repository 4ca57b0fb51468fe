#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One entry of a folder that is not a folder, as a listing found it.
struct FolderEntry
{
    QString name;              // as shown to the user
    qint64 size = 0;           // bytes, from the listing
    bool nameEncodable = true; // false: the name's bytes are no text of this system's encoding, so no
                               // path built from the shown name reaches the file
    bool regular = true;       // false: a FIFO, a device, a link to nothing... never a PDF
};

// The visible entries of folder that are no folders (links followed) whose names match one of the
// patterns ("*.pdf;*.PDF", matched without regard to case), sorted by name without regard to case.
// Hidden files (names beginning with a dot) are left out. A folder that cannot be read (or entered)
// lists nothing; error, when given, then gets the system's message, so that it is not taken for an
// empty one. An empty folder name lists nothing and is no error.
QList<FolderEntry> listFolder(const QString &folder, const QString &patterns, QString *error = nullptr);

// The names of the regular files alone.
QStringList regularNamesIn(const QList<FolderEntry> &entries);
