#pragma once

#include <QString>
#include <QtGlobal>

class DirList;
class DriveList;

// The logic of the three folder pickers (drive list, folder list, text box), acting on the controls it is
// handed. The main window's handlers call these in the order of their steps.

// Whether the Ghostscript console program lies in folder, and the readiness colour that shows it:
// green when it does, red when it does not.
bool ghostscriptPresentIn(const QString &folder);
quint32 readinessColour(const QString &ghostscriptFolder);

// Brings a picker's lists to folder: the drive list selects the folder's volume (which moves the folder
// list onto it), then the folder list shows the folder. When folder is not an existing folder the lists
// keep what they show, only the drive list is made to agree with the folder list. False in that case.
bool alignPicker(DriveList *drives, DirList *folders, const QString &folder);

// Whether a drive list's volume can be browsed: its root is a folder we may read.
bool volumeAvailable(const QString &root);

// The folder a folder list moves to when its drive list selects the volume at root: the folder it shows
// already when that lies on the volume (so putting back a refused drive keeps the user's place), else the
// volume's root.
QString folderOnVolume(const QString &root, const QString &shown);

// The change of a drive list. An available volume moves the folder list onto it. An unavailable one is
// refused: the drive list is put back on the volume of the folder shown, which runs this change once more
// for that volume. Returns false when the volume was refused.
bool followDrive(DriveList *drives, DirList *folders);

// A new folder named name inside parent. The path is formed as parent + separator + name, as typed; a
// volume root ends in a separator already, so its path holds two in a row.
struct NewFolder
{
    enum Outcome
    {
        Created,
        AlreadyThere, // the path is an existing folder (an empty name gives parent itself)
        Failed,       // a name a folder cannot have, no right to write, no room, ...
    };
    Outcome outcome;
    QString path;
};
QString newFolderPath(const QString &parent, const QString &name);
NewFolder createFolderIn(const QString &parent, const QString &name);
