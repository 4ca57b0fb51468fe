#pragma once

#include <QString>
#include <QtGlobal>

class DirList;
class DriveList;
class FileList;
class QAbstractButton;
class QLineEdit;

// The logic of the three folder pickers (drive list, folder list, text box), acting on the controls it is
// handed. The main window's handlers call these in the order of their steps.

// One picker of the main window: the lists the user browses, the text box with the folder a pass uses,
// the button that takes the browsed folder into the box, and the keys box and list are stored under.
struct FolderPicker
{
    DriveList *drives;
    DirList *folders;
    FileList *files; // nullptr for the Ghostscript picker, which lists no files
    QLineEdit *box;
    QAbstractButton *ok;
    QString boxKey;
    QString listKey;
    QString defaultFolder; // what the box starts with when nothing usable is stored
};

// The box gets the stored folder (or the default) when that is an existing folder, else keeps its text.
void loadPickerFolder(const FolderPicker &picker);
// The box gets the folder the folder list shows, as the user reads paths.
void takeShownFolder(const FolderPicker &picker);
// Stores the folder list's folder and the box's text. False when the store could not be written.
bool savePickerFolders(const FolderPicker &picker);

// Whether the Ghostscript console program lies in folder, and the readiness colour and text that show
// it: green when it does, red when it does not.
bool ghostscriptPresentIn(const QString &folder);
quint32 readinessColour(bool ghostscriptFound);
QString readinessText(bool ghostscriptFound);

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
