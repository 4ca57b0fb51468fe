/*
 * Lists the visible entries of one folder, or of a whole tree, that are no folders and match a set
 * of patterns, sorted for showing. The patterns are compiled once for each listing; listFolder
 * then steps through the folder itself, while listFolderTree leaves the walk to walkFolderTree and
 * sorts its findings into files and folders left out. Names come from the disk as bytes and are
 * decoded for showing, and each entry keeps whether the shown name leads back to those bytes.
 */
#include "folder_listing.h"

#include "files/file_identity.h"
#include "files/path_probes.h"
#include "files/tree_walk.h"

#include <algorithm>
#include <filesystem>
#include <QFile>
#include <QRegularExpression>
#include <system_error>

namespace {

// The shown name, and whether encoding it again gives the bytes on disk.
std::pair<QString, bool> shownName(const std::filesystem::path &name)
{
    const QByteArray bytes = QByteArray::fromStdString(name.native());
    const QString decoded = QFile::decodeName(bytes);
    // In UTF-8, for example, a lone byte 0xE9 is decoded to a replacement character, which encodes
    // to three other bytes, so the second value is false.
    return {decoded, QFile::encodeName(decoded) == bytes};
}

QList<QRegularExpression> patternList(const QString &patterns)
{
    // Empty parts are dropped, so "*.pdf;;*.txt" gives two expressions. Empty patterns give none,
    // and then no name matches.
    QList<QRegularExpression> expressions;
    for (const QString &pattern : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // The expression is anchored at both ends: "*.pdf" takes "a.pdf" but not "a.pdf.part".
        expressions.append(QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                                              QRegularExpression::CaseInsensitiveOption));
    }
    return expressions;
}

bool matchesAny(const QList<QRegularExpression> &expressions, const QString &name)
{
    return std::any_of(
        expressions.cbegin(), expressions.cend(),
        [&name](const QRegularExpression &expression) { return expression.match(name).hasMatch(); });
}

bool isListedName(const QString &name, const QList<QRegularExpression> &expressions)
{
    return !name.startsWith(QLatin1Char('.')) && matchesAny(expressions, name);
}

// By name without regard to case, and names that differ only in case in a fixed order.
void sortByName(QList<FolderEntry> &entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const FolderEntry &a, const FolderEntry &b) {
        const int byCase = QString::compare(a.name, b.name, Qt::CaseInsensitive);
        // Names equal but for case are compared again by character code, so "A.pdf" comes before
        // "a.pdf" whatever order the folder gave them in.
        return byCase != 0 ? byCase < 0 : a.name < b.name;
    });
}

} // namespace

bool isListedName(const QString &name, const QString &patterns)
{
    return isListedName(name, patternList(patterns));
}

QList<FolderEntry> listFolder(const QString &folder, const QString &patterns, QString *error)
{
    QList<FolderEntry> entries;
    if (folder.isEmpty()) {
        return entries;
    }
    const QList<QRegularExpression> expressions = patternList(patterns);
    const std::filesystem::path path = nativePath(folder);
    std::error_code failure;
    // A folder we may read but not enter lists its names, but none of its files can be looked at.
    [[maybe_unused]] const auto entered = std::filesystem::status(path / ".", failure);
    std::filesystem::directory_iterator it;
    // After a failure the iterator stays equal to the end and the loop does not run.
    if (!failure) {
        it = std::filesystem::directory_iterator(path, failure);
    }
    // Works on the names' bytes, so a name that is no valid text is still found (and can be reported).
    for (const std::filesystem::directory_iterator end{}; !failure && it != end; it.increment(failure)) {
        const auto [name, encodable] = shownName(it->path().filename());
        if (!isListedName(name, expressions)) {
            continue;
        }
        // Each entry has an error of its own, so that one that cannot be looked at does not end
        // the listing as failure would.
        std::error_code statError;
        // The test follows links, so a link to a folder is left out like the folder itself. A link
        // that leads nowhere stays in the list, with size 0 and regular false.
        if (it->is_directory(statError)) {
            continue;
        }
        const bool regular = it->is_regular_file(statError) && !statError;
        const auto size = regular ? it->file_size(statError) : 0;
        entries.append({name, statError ? 0 : qint64(size), encodable, regular});
    }
    // An error halfway through also throws away what was found before it: the caller gets the
    // whole folder or nothing, never a part that looks complete.
    if (failure) {
        entries.clear();
        if (error) {
            *error = QString::fromLocal8Bit(failure.message());
        }
    }
    sortByName(entries);
    return entries;
}

FolderTree listFolderTree(const QString &folder, const QString &patterns, const QStringList &skippedFolders,
                          QString *error)
{
    FolderTree tree;
    if (folder.isEmpty()) {
        return tree;
    }
    const QList<QRegularExpression> expressions = patternList(patterns);
    QList<FolderIdentity> skipped;
    for (const QString &skippedFolder : skippedFolders) {
        // A skipped folder that gives no identity, for instance because it does not exist, adds
        // nothing to the list and is no error.
        if (const std::optional<FolderIdentity> identity = folderIdentityOf(skippedFolder)) {
            skipped.append(*identity);
        }
    }
    QList<TreeName> found;
    const QString failure = walkFolderTree(
        folder, skipped, [&expressions](const QString &name) { return matchesAny(expressions, name); },
        &found);
    // Only a failure of the walk as a whole ends here, with the tree still empty. Trouble with a
    // single folder below arrives as a name of its own kind in found.
    if (!failure.isEmpty()) {
        if (error) {
            *error = failure;
        }
        return tree;
    }
    for (const TreeName &name : std::as_const(found)) {
        const QString shown = QFile::decodeName(name.path);
        switch (name.kind) {
        case TreeName::File:
            tree.files.append({shown, name.size, QFile::encodeName(shown) == name.path, name.regular});
            break;
        case TreeName::FolderLink:
            tree.leftOut.append({shown, LeftOutFolder::Link, {}});
            break;
        case TreeName::UnreadableFolder:
            tree.leftOut.append({shown, LeftOutFolder::Unreadable, name.error});
            break;
        case TreeName::TooDeep:
            tree.leftOut.append({shown, LeftOutFolder::TooDeep, {}});
            break;
        }
    }
    // The whole relative path is compared, and a slash sorts before letters and digits:
    // "Abt/z.pdf" comes before "Abta.pdf".
    sortByName(tree.files);
    std::sort(tree.leftOut.begin(), tree.leftOut.end(),
              [](const LeftOutFolder &a, const LeftOutFolder &b) { return a.name < b.name; });
    return tree;
}

QStringList regularNamesIn(const QList<FolderEntry> &entries)
{
    QStringList names;
    names.reserve(entries.size());
    for (const FolderEntry &entry : entries) {
        // The order of entries is kept. A name that cannot be encoded back is taken too, so
        // callers that build paths must look at nameEncodable themselves.
        if (entry.regular) {
            names.append(entry.name);
        }
    }
    return names;
}
