#pragma once

#include "files/file_identity.h"

#include <functional>
#include <QByteArray>
#include <QList>
#include <QString>

// A name that walkFolderTree found below the folder it walks.
struct TreeName
{
    enum Kind
    {
        File,             // no folder: a regular file, or a FIFO, a device, a link to nothing...
        FolderLink,       // a link to a folder: never followed
        UnreadableFolder, // a folder that cannot be listed or entered (error says why)
        TooDeep,          // a folder deeper than kMaxTreeDepth levels: not entered
    };
    Kind kind = File;
    QByteArray path;      // relative to the walked folder, its levels joined by '/'
    bool regular = false; // File: a regular file (a link to one followed)
    qint64 size = 0;      // File, regular: bytes
    QString error;        // UnreadableFolder: the system's message
};

// Deeper folders are not entered: each level holds a descriptor while the walk is below it.
inline constexpr int kMaxTreeDepth = 200;

// Walks folder and every folder below it, each entered through its parent's descriptor without
// following a link, so that no link leads the walk out of the folder or round in a loop (a folder
// reached twice, as through a bind mount, is walked once). Names beginning with a dot are left out,
// files and folders alike, and so are the folders in skipped with all below them (folder itself is
// walked in any case). A file is found only when wanted(its own name) says so; a link to a folder and
// a folder that cannot be read always are. Returns the system's message when folder itself cannot be
// listed or entered, else the empty text.
QString walkFolderTree(const QString &folder, const QList<FolderIdentity> &skipped,
                       const std::function<bool(const QString &name)> &wanted, QList<TreeName> *found);
