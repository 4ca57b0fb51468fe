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

// True for a file name a listing with these patterns takes: visible, and matching one of them.
bool isListedName(const QString &name, const QString &patterns);

// A folder below the folder a tree listing walked that it did not enter.
struct LeftOutFolder
{
    enum Why
    {
        Link,       // a link to a folder: never followed
        Unreadable, // error gives the system's message
        TooDeep,
    };
    QString name; // relative to the walked folder, as shown
    Why why = Unreadable;
    QString error;
};

struct FolderTree
{
    QList<FolderEntry> files; // names relative to the folder ("Abt/Bericht.pdf"), sorted as listFolder sorts
    QList<LeftOutFolder> leftOut; // sorted by name
};

// As listFolder, and likewise every folder below folder, at any depth, each with its path relative to
// folder in the names. No link to a folder is followed (each is named in leftOut), and no hidden folder
// nor one of skippedFolders (and nothing below them) is entered; a folder below that cannot be read is
// named in leftOut, and the rest is listed. error is set only when folder itself cannot be read.
FolderTree listFolderTree(const QString &folder, const QString &patterns, const QStringList &skippedFolders,
                          QString *error = nullptr);

// The names of the regular files alone.
QStringList regularNamesIn(const QList<FolderEntry> &entries);
