#pragma once

#include <QListView>
#include <QStringList>

class QStringListModel;

// A file list: the names (no folder) of one folder's regular, visible files that match a pattern list
// such as "*.pdf;*.PDF", matched and sorted without regard to case.
class FileList : public QListView
{
    Q_OBJECT
public:
    explicit FileList(QWidget *parent = nullptr);

    // What a file list shows for this folder and pattern, read now.
    static QStringList list(const QString &folder, const QString &pattern);

    QString path() const { return m_path; }
    void setPath(const QString &folder);
    QString pattern() const { return m_pattern; }
    void setPattern(const QString &pattern);
    void refresh();

    QStringList entries() const { return m_entries; }
    int entryCount() const { return int(m_entries.size()); }

private:
    QStringListModel *m_model;
    QString m_path;
    QString m_pattern = QStringLiteral("*.*");
    QStringList m_entries;
};
