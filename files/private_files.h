#pragma once

#include "files/file_identity.h"
#include "files/opened_files.h"

#include <memory>
#include <optional>
#include <QByteArray>
#include <QString>

// A folder of this user's own inside a folder others may write to, for the files of one run: only this
// user may enter it, and it is locked for as long as the object (or a program started with its
// descriptor kept) exists, so that no pass takes it for one a killed run left. Everything in it is
// reached through descriptors opened when it was made, the folder it was made in included: renaming
// its name away or planting a link under that name redirects nothing.
class PrivateFolder
{
public:
    // A new folder named prefix and six random letters and digits in parent, mode 0700, locked by this
    // object (one that another process locked first is removed again, and another name tried). Nothing
    // when it cannot be made, with the system's error number in error.
    static std::unique_ptr<PrivateFolder> create(const QString &parent, const QString &prefix, int *error);
    // Removes the folder and all it holds.
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;

    // The folder as this process reaches it, and a program started with descriptor() kept open under
    // its number: whatever becomes of its name, this path leads to it.
    QString path() const { return m_path; }
    int descriptor() const { return m_descriptor; }

    // A new folder inside, mode 0700; false with the system's error number in error when it cannot be
    // made.
    bool makeFolder(const QString &name, int *error);
    // Writes contents as the file name inside (mode 0600, never through a link), replacing what it held;
    // the file system dates it by its own clock.
    bool writeFile(const QString &name, const QByteArray &contents);
    // Removes what the folder name inside holds.
    void empty(const QString &name);
    // Removes name inside: a file, or a folder with all it holds.
    void remove(const QString &name);
    // Opens name inside for reading when it is a regular file of this user; never follows a link.
    // error, if given: the system's error number when it could not be opened at all, else 0.
    std::unique_ptr<OpenedFile> openOwnFile(const QString &name, int *error = nullptr) const;
    // Renames name inside onto target, a name in parent, replacing what is there in one step; only when
    // name is still the regular file of this user that file is. The system's message when it failed,
    // else the empty text.
    QString moveOut(const QString &name, const OpenedFile &file, const QString &target);

private:
    PrivateFolder(int parent, int descriptor, const QString &name, const QString &path);
    int m_parent;
    int m_descriptor;
    QString m_name;
    QString m_path;
};

// The call that puts a file or a folder on the disk (for FolderHandle, HiddenFile and replaceFile),
// fsync(2)'s form; ::fsync unless replaced. A test puts a recorder in its place, to see what is synced
// and when; returns the call that was there before.
using SyncCall = int (*)(int descriptor);
SyncCall replaceSyncCall(SyncCall call);

// A folder reached through a descriptor of its own, for moving files between folders others may write
// to: whatever is renamed or linked under its name afterwards redirects nothing done through it.
class FolderHandle
{
public:
    // The folder path names (links followed: whoever named it meant what it leads to); nothing with the
    // system's error number in error.
    static std::unique_ptr<FolderHandle> open(const QString &path, int *error);
    // The folder name inside, made first when make and nothing is there; a link or anything else that
    // is no folder under that name is refused (ELOOP, ENOTDIR), never followed.
    std::unique_ptr<FolderHandle> subfolder(const QString &name, bool make, int *error) const;
    ~FolderHandle();
    FolderHandle(const FolderHandle &) = delete;
    FolderHandle &operator=(const FolderHandle &) = delete;

    // Whether anything stands under name, a link to nothing included; a name that cannot be looked at
    // counts as taken.
    bool holds(const QString &name) const;
    // The identity of the regular file under name itself (a link is not followed); nothing otherwise.
    // link: of the link under name itself instead.
    std::optional<FileIdentity> regularFile(const QString &name, bool link = false) const;
    // A fingerprint of the regular file under name itself (a link is not followed): its size and a hash
    // of its first and last 64 KiB, read through one descriptor; empty when it cannot be read.
    QByteArray fingerprintOf(const QString &name) const;
    // Whether the folder's file system keeps one inode number for a file for good (see
    // keepsInodeNumbers).
    bool keepsInodeNumbers() const;
    // The permissions (0644 and the like) of the regular file under name itself; nothing otherwise.
    std::optional<unsigned> permissionsOf(const QString &name) const;
    // Gives name the name target in to, never replacing what stands there (EEXIST then): in one step,
    // or where the file system cannot do that, as a second name first and then without the first.
    // Returns 0 or the system's error number (EXDEV: to is on another file system).
    int renameWithoutReplacing(const QString &name, const FolderHandle &to, const QString &target) const;
    // Removes name when it still is the file identity names; 0 or the system's error number.
    int removeIfStill(const QString &name, const FileIdentity &identity) const;
    // Puts the folder's names on the disk.
    bool sync() const;

private:
    friend class HiddenFile;
    explicit FolderHandle(int descriptor);
    int m_descriptor;
};

// A new file of ours under a hidden name, locked for as long as the object exists, so that no pass
// takes it for one a killed run left; it gets its own name only once it is whole and on the disk.
class HiddenFile
{
public:
    // A copy of the regular file identity names under name in from (a link is not followed), as
    // hiddenName in folder: made exclusively with mode 0600, written, given the original's permissions
    // (never a set-user or set-group bit) and times, and put on the disk with the folder's names. Nothing
    // with the system's error number in error; ESTALE: the original is no longer that file, or changed while
    // it was copied.
    static std::unique_ptr<HiddenFile> copyOf(const FolderHandle &from, const QString &name,
                                              const FileIdentity &identity, const FolderHandle &folder,
                                              const QString &hiddenName, int *error);
    // A file holding contents, with the permissions mode (such as 0644), made and put on the disk
    // likewise.
    static std::unique_ptr<HiddenFile> withContents(const FolderHandle &folder, const QString &hiddenName,
                                                    const QByteArray &contents, unsigned mode, int *error);
    // Removes the hidden name when the file never got its own.
    ~HiddenFile();
    HiddenFile(const HiddenFile &) = delete;
    HiddenFile &operator=(const HiddenFile &) = delete;

    // Gives the file the name target in to (on the same file system), never replacing what stands
    // there, and checks that target now names this very file. 0 or the system's error number.
    int moveTo(const FolderHandle &to, const QString &target);

private:
    HiddenFile(int folder, int descriptor, const QString &name);
    int m_folder;
    int m_descriptor;
    QString m_name;
    bool m_moved = false;
};

// Our own files beside others' names (the log, the failure memory): never written through a link.
// Appends bytes to path, made where missing (the umask applies); ELOOP when path is a link, which stays
// as it is. 0 or the system's error number.
int appendToFile(const QString &path, const QByteArray &bytes);
// Replaces path in one step by a file holding contents with the permissions mode (0600 and the like):
// written and put on the disk under a hidden name beside it, then renamed onto it. ELOOP when path is a
// link, which stays as it is. 0 or the system's error number.
int replaceFile(const QString &path, const QByteArray &contents, unsigned mode);
// What the regular file path names holds, when it holds no more than maxBytes: never through a link,
// and without waiting for a writer (a FIFO under its name holds nobody up). Nothing otherwise.
std::optional<QByteArray> readSmallFile(const QString &path, qint64 maxBytes);
