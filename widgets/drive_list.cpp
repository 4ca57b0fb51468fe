/*
 * Fills a drop-down list with volumes and keeps the selection on the same root path when the list
 * changes. Entry n of the list always belongs to m_volumes[n], which is how drive() and setDrive()
 * translate between index and root. Until setVolumes() is called, opening the list reads the
 * mounts again. fill() holds back the signals of its own rebuilding and reports at most one change
 * at the end.
 */
#include "drive_list.h"

#include "widgets/accessibility.h"
#include "widgets/colours.h"

#include <QAbstractItemView>
#include <QDir>
#include <QSignalBlocker>
#include <QStorageInfo>

namespace {

bool isBrowsableMount(const QString &root, const QByteArray &type)
{
    static const QList<QByteArray> pseudo = {"proc",     "sysfs",   "devtmpfs",    "devpts",    "tmpfs",
                                             "cgroup",   "cgroup2", "securityfs",  "debugfs",   "tracefs",
                                             "configfs", "fusectl", "mqueue",      "hugetlbfs", "pstore",
                                             "bpf",      "autofs",  "binfmt_misc", "efivarfs",  "squashfs"};
    if (pseudo.contains(type)) {
        return false;
    }
    // The slash at the end asks for something beneath these folders: /mnt/data passes, /mnt itself
    // does not.
    const QString home = QDir::homePath() + QLatin1Char('/');
    for (const QString &prefix :
         {QStringLiteral("/media/"), QStringLiteral("/mnt/"), QStringLiteral("/run/media/"), home}) {
        if (root.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

} // namespace

DriveList::DriveList(QWidget *parent)
    : QComboBox(parent)
{
    Accessibility::installInterfaces();
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        // clear() and the first addItem() move the index too, and those moves are not a choice of
        // volume.
        if (!m_filling) {
            Q_EMIT driveChanged();
        }
    });
    fill(mountedVolumes());
    Colours::useReadableSelection(this);
    Colours::useReadableSelection(view());
}

QList<Volume> DriveList::mountedVolumes()
{
    QList<Volume> result;
    result.append({QStringLiteral("/"), {}});
    const QList<QStorageInfo> mounts = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &mount : mounts) {
        const QString root = mount.rootPath();
        if (root == QLatin1String("/") || !isBrowsableMount(root, mount.fileSystemType())) {
            continue;
        }
        const QString label = mount.name().isEmpty() ? QString() : mount.name();
        result.append({root, label});
    }
    // Sorting starts at the second entry, so "/" stays on top.
    std::sort(result.begin() + 1, result.end(), [](const Volume &a, const Volume &b) {
        return a.root.compare(b.root, Qt::CaseInsensitive) < 0;
    });
    return result;
}

void DriveList::setVolumes(const QList<Volume> &volumes)
{
    m_followsMounts = false;
    fill(volumes);
}

void DriveList::showPopup()
{
    if (m_followsMounts) {
        const QList<Volume> mounted = mountedVolumes();
        if (mounted != m_volumes) {
            fill(mounted);
        }
    }
    QComboBox::showPopup();
}

void DriveList::fill(const QList<Volume> &volumes)
{
    // Must be read before m_volumes is replaced, because drive() looks the current index up there.
    const QString previous = drive();
    m_filling = true;
    m_volumes = volumes;
    clear();
    for (const Volume &v : volumes) {
        addItem(v.label.isEmpty() ? v.root : v.root + QStringLiteral(" [") + v.label + QLatin1Char(']'));
    }
    m_filling = false;
    // Nothing was selected before, as in the constructor's call, so there is nothing to restore or
    // report.
    if (previous.isEmpty()) {
        return;
    }
    {
        const QSignalBlocker quiet(this);
        // This may settle for an enclosing volume: with /media/stick gone, "/" still matches and
        // is selected. The comparison below then sends the one signal.
        setDrive(previous);
    }
    // The selected volume went away (a stick pulled out): the list now shows another one, and the
    // folder list must hear of it.
    if (drive() != previous) {
        Q_EMIT driveChanged();
    }
}

bool DriveList::isOnVolume(const QString &path, const QString &root)
{
    // Either separator: text boxes hold native paths, folder lists hold Qt's.
    const QString text = QDir::fromNativeSeparators(path);
    const QString prefix = QDir::fromNativeSeparators(root);
    constexpr Qt::CaseSensitivity cs = Qt::CaseSensitive;
    if (text.isEmpty() || prefix.isEmpty()) {
        return false;
    }
    if (prefix.endsWith(QLatin1Char('/'))) {
        return text.startsWith(prefix, cs) || text.compare(prefix.chopped(1), cs) == 0;
    }
    // The added slash keeps neighbours apart: for root /mnt/a, the path /mnt/a/x matches and
    // /mnt/ab does not.
    return text.compare(prefix, cs) == 0 || text.startsWith(prefix + QLatin1Char('/'), cs);
}

QString DriveList::drive() const
{
    const int i = currentIndex();
    return i >= 0 && i < m_volumes.size() ? m_volumes.at(i).root : QString();
}

void DriveList::setDrive(const QString &text)
{
    int best = -1;
    qsizetype bestLength = -1;
    for (int i = 0; i < m_volumes.size(); ++i) {
        const QString &root = m_volumes.at(i).root;
        // Roots can nest: /mnt/a/x lies on both "/" (length 1) and /mnt/a (length 6), and the
        // longer wins. Without a match the selection stays as it is.
        if (isOnVolume(text, root) && root.size() > bestLength) {
            best = i;
            bestLength = root.size();
        }
    }
    if (best >= 0) {
        setCurrentIndex(best);
    }
}
