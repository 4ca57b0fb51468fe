/*
 * Shows one folder at a time as a flat list whose indents make it look like a tree. Mouse and keys
 * go through openRow() to setPath(), which checks the folder, has the model rebuild its rows,
 * selects the folder's own row and emits pathChanged(). The model keeps the open chain in front of
 * the sub-folders, and its count of open rows tells the view where the one ends and the other
 * begins. The delegate turns each row's depth into an indent.
 */
#include "dir_list.h"

#include "files/path_probes.h"
#include "widgets/colours.h"

#include <QAbstractListModel>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStyledItemDelegate>

namespace {

constexpr int kIndentPixels = 10;

struct DirEntry
{
    QString path;
    QString name;
    int depth;
    bool open;
};

// The folders from the file system root down to path, each with its full path.
QList<DirEntry> chainTo(const QString &path)
{
    QList<DirEntry> chain;
    QString current = path;
    while (true) {
        const QDir dir(current);
        // A root has no folder name, so its path is shown instead.
        const QString name = dir.isRoot() ? QDir::toNativeSeparators(current) : dir.dirName();
        // The walk goes upwards and meets the deepest folder first, so each one is put in front
        // and depths are numbered afterwards: /usr/share gives "/" at 0, "usr" at 1 and "share" at
        // 2.
        chain.prepend({current, name, 0, true});
        if (dir.isRoot()) {
            break;
        }
        QString parent = QFileInfo(current).path();
        // Ends the walk when a path that is not a root has no other parent, which would otherwise
        // loop for ever.
        if (parent == current) {
            break;
        }
        current = parent;
    }
    for (int i = 0; i < chain.size(); ++i) {
        chain[i].depth = i;
    }
    return chain;
}

QString joined(const QString &folder, const QString &name)
{
    return QDir::cleanPath(joinPath(folder, name));
}

class IndentDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // The model hands out the depth as UserRole: a row at depth 3 starts 30 pixels further
        // right.
        option->rect.adjust(index.data(Qt::UserRole).toInt() * kIndentPixels, 0, 0, 0);
    }
};

} // namespace

class DirListModel : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    void show(const QString &path)
    {
        QList<DirEntry> entries = chainTo(path);
        // Taken before the sub-folders are appended. The chain's length is both the depth of the
        // sub-folders and the number of open rows: 3 for /usr/share.
        const int childDepth = int(entries.size());
        QDir dir(path);
        dir.setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
        dir.setSorting(QDir::Name | QDir::IgnoreCase);
        const QStringList names = dir.entryList();
        entries.reserve(entries.size() + names.size());
        for (const QString &name : names) {
            entries.append({joined(path, name), name, childDepth, false});
        }
        // The disk has been read by now, so the reset covers only the swap. Views must not see
        // rows change outside it.
        beginResetModel();
        m_entries = std::move(entries);
        m_openRows = childDepth;
        endResetModel();
    }

    int openRows() const { return m_openRows; }
    const DirEntry &entry(int row) const { return m_entries.at(row); }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_entries.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_entries.size()) {
            return {};
        }
        const DirEntry &e = m_entries.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
            return e.name;
        case Qt::ToolTipRole:
            return QDir::toNativeSeparators(e.path);
        case Qt::DecorationRole:
            return e.open ? openIcon() : closedIcon();
        case Qt::UserRole:
            return e.depth;
        default:
            return {};
        }
    }

private:
    // Our own pictures: many styles draw open and closed folders alike, and the difference shows which
    // rows are the way down to the folder and which are its sub-folders.
    static QIcon openIcon()
    {
        static const QIcon icon = folderIcon(QStringLiteral(":/widgets/folder-open.svg"));
        return icon;
    }
    static QIcon closedIcon()
    {
        static const QIcon icon = folderIcon(QStringLiteral(":/widgets/folder-closed.svg"));
        return icon;
    }
    // The same picture on a selected row, not one tinted by the style.
    static QIcon folderIcon(const QString &file)
    {
        QIcon icon(file);
        icon.addFile(file, {}, QIcon::Selected);
        return icon;
    }

    QList<DirEntry> m_entries;
    int m_openRows = 0;
};

DirList::DirList(QWidget *parent)
    : QListView(parent)
    , m_model(new DirListModel(this))
{
    setModel(m_model);
    setItemDelegate(new IndentDelegate(this));
    setIconSize(QSize(16, 16));
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    Colours::useReadableSelection(this);
    connect(this, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex &index) { openRow(index.row()); });
    // This emits pathChanged() before an owner can connect to it, so the starting folder has to be
    // read from path().
    setPath(QDir::currentPath());
}

bool DirList::setPath(const QString &path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir()) {
        return false;
    }
    // chainTo() climbs name by name, so it needs an absolute path without "..", "." or a slash at
    // the end.
    m_path = QDir::cleanPath(info.absoluteFilePath());
    m_model->show(m_path);
    // The model reset dropped the current row. The last open row is the shown folder itself: row 2
    // when three rows are open.
    const QModelIndex current = m_model->index(m_model->openRows() - 1);
    setCurrentIndex(current);
    scrollTo(current);
    Q_EMIT pathChanged(m_path);
    return true;
}

QString DirList::entryPath(int row) const
{
    return row >= 0 && row < m_model->rowCount() ? m_model->entry(row).path : QString();
}

int DirList::entryCount() const
{
    return m_model->rowCount();
}

void DirList::openRow(int row)
{
    // A copy, since setPath() replaces the entries it came from. Row -1, when no row is current,
    // gives an empty string and nothing is opened.
    const QString target = entryPath(row);
    if (!target.isEmpty()) {
        setPath(target);
    }
}

void DirList::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        openRow(currentIndex().row());
        return;
    case Qt::Key_Backspace:
        // The last open row but one is the parent: with three open, row 1. At the root only one
        // row is open and the key does nothing.
        if (m_model->openRows() >= 2) {
            openRow(m_model->openRows() - 2);
        }
        return;
    default:
        QListView::keyPressEvent(event);
    }
}
