#include "folder_pickers.h"

#include "files/path_probes.h"
#include "platform/colours.h"
#include "platform/dir_list.h"
#include "platform/drive_list.h"

#include <QDir>
#include <QFileInfo>

namespace {

// A name for one folder, not a path: no separator, no character the file system refuses outright.
bool isSingleName(const QString &name)
{
    if (name.contains(QLatin1Char('/')) || name.contains(QChar::Null)) {
        return false;
    }
#ifdef Q_OS_WIN
    if (name.contains(QLatin1Char('\\'))) {
        return false;
    }
#endif
    return true;
}

} // namespace

bool ghostscriptPresentIn(const QString &folder)
{
    return FileExists(ghostscriptProgramIn(folder));
}

quint32 readinessColour(const QString &ghostscriptFolder)
{
    return ghostscriptPresentIn(ghostscriptFolder) ? Colours::Green : Colours::Red;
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
    return DriveList::isOnVolume(shown, root) && DirExists(shown) ? shown : root;
}

bool followDrive(DriveList *drives, DirList *folders)
{
    const QString root = drives->drive();
    if (volumeAvailable(root)) {
        folders->setPath(folderOnVolume(root, folders->path()));
        return true;
    }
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
    if (DirExists(path)) {
        return {NewFolder::AlreadyThere, path};
    }
    if (!isSingleName(name) || !QDir().mkdir(path)) {
        return {NewFolder::Failed, path};
    }
    return {NewFolder::Created, path};
}
