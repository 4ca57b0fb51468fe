/*
 * Lists the names below a folder depth first. walkFolderTree opens the folder, marks it as visited
 * and hands its descriptor to TreeWalk::walk; walk passes entries to look, look passes folders to
 * enter, and enter calls walk again one level down. The levels share the list of finds and the set
 * of visited folders, and each keeps its descriptor open until its entries are through.
 */
#include "files/tree_walk.h"

#include "files/descriptor_support.h"
#include "files/system_message.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <QFile>
#include <QHashFunctions>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

using namespace descriptors;

namespace {

// One walk of walkFolderTree: see there.
class TreeWalk
{
public:
    // Keeps references to skipped and wanted, so both must outlive the walk.
    TreeWalk(const QList<FolderIdentity> &skipped, const std::function<bool(const QString &)> &wanted,
             QList<TreeName> *found)
        : m_skipped(skipped)
        , m_wanted(wanted)
        , m_found(found)
    {
    }

    // Lists folder, whose descriptor it takes, and walks on into its folders.
    void walk(int folder, const QByteArray &prefix, int depth)
    {
        // On success the stream owns the descriptor and closedir closes it; on failure it is still
        // ours to close.
        DIR *entries = ::fdopendir(folder);
        if (!entries) {
            ::close(folder);
            return;
        }
        while (const struct dirent *entry = ::readdir(entries)) {
            // This also drops "." and "..", the second of which would lead out of the folder.
            if (entry->d_name[0] != '.') {
                look(::dirfd(entries), entry, prefix, depth);
            }
        }
        ::closedir(entries);
    }

    bool firstVisit(const FolderIdentity &folder)
    {
        // Compares device and inode, not paths, so a folder is recognised by whatever name it is
        // reached.
        if (m_visited.contains(folder) || m_skipped.contains(folder)) {
            return false;
        }
        m_visited.insert(folder);
        return true;
    }

private:
    struct Hash
    {
        size_t operator()(const FolderIdentity &folder) const
        {
            return qHashMulti(0, folder.device, folder.inode);
        }
    };

    void look(int folder, const struct dirent *entry, const QByteArray &prefix, int depth)
    {
        const char *name = entry->d_name;
        unsigned char type = entry->d_type;
        struct stat info
        {
        };
        // Some file systems give no type in the listing. A name that has gone by now is passed
        // over.
        if (type == DT_UNKNOWN) {
            if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                return;
            }
            type = IFTODT(info.st_mode);
        }
        const QByteArray path = prefix + name;
        if (type == DT_DIR) {
            enter(folder, name, path, depth + 1);
            return;
        }
        // A link is looked at where it leads: to a folder it is named and left, to a file it counts as
        // that file, as in the folder itself.
        struct stat target
        {
        };
        // Without AT_SYMLINK_NOFOLLOW the link is followed. A link to nothing leaves followed
        // false and ends up as a File of size 0 that is not regular.
        bool followed = type == DT_LNK && ::fstatat(folder, name, &target, 0) == 0;
        if (followed && S_ISDIR(target.st_mode)) {
            m_found->append({TreeName::FolderLink, path, false, 0, {}});
            return;
        }
        if (!m_wanted(QFile::decodeName(name))) {
            return;
        }
        if (type == DT_REG) {
            // A listed regular file still needs its size; the type is tested again below, as the
            // name may stand for something else by now.
            followed = ::fstatat(folder, name, &target, 0) == 0;
        }
        const bool regular = followed && S_ISREG(target.st_mode);
        m_found->append({TreeName::File, path, regular, regular ? qint64(target.st_size) : 0, {}});
    }

    void enter(int parent, const char *name, const QByteArray &path, int depth)
    {
        // The top folder has depth 0 and its folders 1, so level 200 is still entered and level
        // 201 is reported.
        if (depth > kMaxTreeDepth) {
            m_found->append({TreeName::TooDeep, path, false, 0, {}});
            return;
        }
        // O_NOFOLLOW and O_DIRECTORY make the open fail when the folder was replaced since the
        // listing.
        const int inner =
            ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (inner < 0) {
            // Replaced by a link or a file since the listing: not a folder to enter.
            if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT) {
                m_found->append({TreeName::UnreadableFolder, path, false, 0, systemMessage(errno)});
            }
            return;
        }
        struct stat info
        {
        };
        // The identity comes from the open descriptor, not from the name, so it is that of the
        // very folder walked next.
        if (::fstat(inner, &info) != 0 || !firstVisit(folderIdentityFrom(info))) {
            ::close(inner);
            return;
        }
        // A folder we may read but not enter lists its names, but none of its files can be looked at.
        struct stat entered
        {
        };
        // Looking up "." needs the right to enter the folder, which opening it for reading does
        // not.
        if (::fstatat(inner, ".", &entered, 0) != 0) {
            m_found->append({TreeName::UnreadableFolder, path, false, 0, systemMessage(errno)});
            ::close(inner);
            return;
        }
        // walk takes over inner, so it is not closed here. With path "a/b", a file "c" in it
        // becomes "a/b/c".
        walk(inner, path + '/', depth);
    }

    const QList<FolderIdentity> &m_skipped;
    const std::function<bool(const QString &)> &m_wanted;
    QList<TreeName> *m_found;
    std::unordered_set<FolderIdentity, Hash> m_visited;
};

} // namespace

QString walkFolderTree(const QString &folder, const QList<FolderIdentity> &skipped,
                       const std::function<bool(const QString &name)> &wanted, QList<TreeName> *found)
{
    // No O_NOFOLLOW here: the folder asked for may itself be a link.
    const int top =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (top < 0) {
        return systemMessage(errno);
    }
    struct stat info
    {
    };
    if (::fstat(top, &info) != 0 || ::fstatat(top, ".", &info, 0) != 0) {
        // Kept because close may change errno.
        const int error = errno;
        ::close(top);
        return systemMessage(error);
    }
    TreeWalk walk(skipped, wanted, found);
    // The result is ignored, so the top is walked even when skipped holds it; marking it stops a
    // mount further down from leading back into it.
    walk.firstVisit(folderIdentityFrom(info));
    walk.walk(top, {}, 0);
    return {};
}
