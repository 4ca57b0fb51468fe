/*
 * Keeps the names found for m_path and m_pattern in m_entries and gives the view's model the same
 * list, so row n shows entry n.
 */
#include "file_list.h"

#include "files/folder_listing.h"
#include "widgets/colours.h"

#include <QStringListModel>

FileList::FileList(QWidget *parent)
    : QListView(parent)
    , m_model(new QStringListModel(this))
{
    setModel(m_model);
    setUniformItemSizes(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    Colours::useReadableSelection(this);
}

QStringList FileList::list(const QString &folder, const QString &pattern)
{
    return regularNamesIn(listFolder(folder, pattern));
}

void FileList::setPath(const QString &folder)
{
    m_path = folder;
    refresh();
}

void FileList::setPattern(const QString &pattern)
{
    m_pattern = pattern;
    refresh();
}

void FileList::refresh()
{
    // A snapshot: files added later appear only after another refresh(), setPath() or
    // setPattern().
    m_entries = list(m_path, m_pattern);
    m_model->setStringList(m_entries);
}
