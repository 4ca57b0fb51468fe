#pragma once

#include <QListView>

class DirListModel;

// A folder list: the chain of folders from the root down to path() (open folders, indented), then the
// sub-folders of path() (closed folders), sorted without regard to case. A double click or Enter opens
// the folder under the cursor, Backspace goes one up. Every setPath() emits pathChanged().
class DirList : public QListView
{
    Q_OBJECT
public:
    explicit DirList(QWidget *parent = nullptr);

    QString path() const { return m_path; }
    // Shows the folder; returns false, changing nothing, when it is not an existing folder.
    bool setPath(const QString &path);

    // The folder of a row, and the number of rows (chain and sub-folders).
    QString entryPath(int row) const;
    int entryCount() const;

Q_SIGNALS:
    void pathChanged(const QString &path);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void openRow(int row);

    DirListModel *m_model;
    QString m_path;
};
