/*
 * Moves folders between a picker's lists, its text box and the settings store, and creates new
 * folders. Loading fills the box from the store, a drive change moves the folder list, taking the
 * shown folder copies it into the box, and saving writes list and box under separate keys. No
 * state is kept here: the controls carry it from one call to the next.
 */
#include "folder_pickers.h"

#include "files/path_probes.h"
#include "settings/settings_store.h"
#include "widgets/colours.h"
#include "widgets/dir_list.h"
#include "widgets/drive_list.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

namespace {

// A name for one folder, not a path: no separator, no character the file system refuses outright.
bool isSingleName(const QString &name)
{
    // With a separator let through, a/b would reach mkdir as a folder b inside a.
    if (name.contains(QLatin1Char('/')) || name.contains(QChar::Null)) {
        return false;
    }
    return true;
}

// A folder list's path as the user reads and types paths (native separators).
QString shownFolder(const DirList *folders)
{
    return QDir::toNativeSeparators(folders->path());
}

} // namespace

void loadPickerFolder(const FolderPicker &picker)
{
    picker.box->setText(storedFolder(picker.boxKey, picker.defaultFolder, picker.box->text()));
}

void takeShownFolder(const FolderPicker &picker)
{
    picker.box->setText(shownFolder(picker.folders));
}

bool savePickerFolders(const FolderPicker &picker)
{
    // Both writes run before the results are combined, so a failure of the first does not skip the
    // second.
    const bool listStored = WriteSetting(picker.listKey, shownFolder(picker.folders));
    const bool boxStored = WriteSetting(picker.boxKey, picker.box->text());
    return listStored && boxStored;
}

bool ghostscriptPresentIn(const QString &folder)
{
    return FileExists(ghostscriptProgramIn(folder));
}

quint32 readinessColour(bool ghostscriptFound)
{
    return ghostscriptFound ? Colours::Green : Colours::Red;
}

QString readinessText(bool ghostscriptFound)
{
    return ghostscriptFound ? QStringLiteral("Ghostscript gefunden")
                            : QStringLiteral("Ghostscript nicht gefunden");
}

bool alignPicker(DriveList *drives, DirList *folders, const QString &folder)
{
    if (!DirExists(folder)) {
        drives->setDrive(folders->path());
        return false;
    }
    drives->setDrive(folder);
    folders->setPath(folder);
    return true;
}

bool volumeAvailable(const QString &root)
{
    return DirExists(root) && QFileInfo(root).isReadable();
}

QString folderOnVolume(const QString &root, const QString &shown)
{
    // With root /media/usb, a shown /media/usb/scans stays as long as it exists; a shown /home
    // gives /media/usb.
    return DriveList::isOnVolume(shown, root) && DirExists(shown) ? shown : root;
}

bool followDrive(DriveList *drives, DirList *folders)
{
    const QString root = drives->drive();
    if (volumeAvailable(root)) {
        folders->setPath(folderOnVolume(root, folders->path()));
        return true;
    }
    // The folder list has not moved on this path, so it still names the folder to return to.
    drives->setDrive(folders->path());
    return false;
}

QString newFolderPath(const QString &parent, const QString &name)
{
    return joinPath(QDir::toNativeSeparators(parent), name);
}

NewFolder createFolderIn(const QString &parent, const QString &name)
{
    const QString path = newFolderPath(parent, name);
    // Tested before mkdir, which also returns false for an existing folder and would turn this
    // case into Failed.
    if (DirExists(path)) {
        return {NewFolder::AlreadyThere, path};
    }
    // A refused name never reaches mkdir. mkdir makes the last level only, so a missing parent
    // ends in Failed too.
    if (!isSingleName(name) || !QDir().mkdir(path)) {
        return {NewFolder::Failed, path};
    }
    return {NewFolder::Created, path};
}
