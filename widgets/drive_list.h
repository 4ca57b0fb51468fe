#pragma once

#include <QComboBox>
#include <QList>

// One volume a user browses: its root path and its label (may be empty).
struct Volume
{
    QString root;
    QString label;
    bool operator==(const Volume &) const = default;
};

// A drop-down list of volumes. Entry texts begin with the volume's root path and end with its label
// in brackets. Selecting another volume (by the user or through setDrive) emits driveChanged().
class DriveList : public QComboBox
{
    Q_OBJECT
public:
    explicit DriveList(QWidget *parent = nullptr);

    // "/" plus the mounts under /media, /mnt, /run/media and the home folder; no pseudo file systems.
    static QList<Volume> mountedVolumes();

    // Shows these volumes from now on, in place of the mounted ones (which are read again each time the
    // list is opened, so that a stick plugged in later shows up).
    void setVolumes(const QList<Volume> &volumes);
    QList<Volume> volumes() const { return m_volumes; }

    // Whether path lies on the volume whose root is root (the root itself included).
    static bool isOnVolume(const QString &path, const QString &root);

    // Root path of the selected volume.
    QString drive() const;
    // Selects the volume whose root is the longest prefix of text.
    void setDrive(const QString &text);

    void showPopup() override;

Q_SIGNALS:
    void driveChanged();

private:
    void fill(const QList<Volume> &volumes);

    QList<Volume> m_volumes;
    bool m_filling = false;
    bool m_followsMounts = true;
};
