#pragma once

#include <chrono>
#include <memory>
#include <QString>

class FileLock;

// Claims one TIFF of an output folder for one conversion, against every other BLATTIX run that writes
// into the same folder: the window, the hourly timer, another machine on a shared folder. The claim is a
// lock file beside the TIFF, created exclusively and naming its machine; its run holds an advisory lock
// on it. A run that died leaves it behind, and the next run takes it over: on this machine at once, as
// nobody holds its lock; from another machine once it is older than any conversion can take.
// Nothing is flushed to the disk: one claim per file of a pass costs a create and a remove, no wait.
class TiffLock
{
public:
    // No conversion runs this long (the queue's time limit is 10 minutes).
    static constexpr std::chrono::minutes kStaleAfter{30};

    TiffLock(const QString &outputFolder, const QString &tifName);
    ~TiffLock(); // releases the claim
    TiffLock(const TiffLock &) = delete;
    TiffLock &operator=(const TiffLock &) = delete;

    // True when this run may now write the TIFF. False when a live run holds it, or the lock file
    // cannot be created (a folder we may not write into: the conversion would fail there anyway).
    // Does not wait.
    bool tryLock();
    void unlock();
    bool isLocked() const;
    // True after a failed tryLock when another run holds the TIFF (rather than the folder refusing).
    bool heldByAnotherRun() const;

    QString lockFilePath() const { return m_path; }

private:
    friend void removeAbandonedTiffLocks(const QString &outputFolder);
    explicit TiffLock(const QString &lockFilePath);
    bool takeOverIfAbandoned(std::unique_ptr<FileLock> existing);

    QString m_path;
    std::unique_ptr<FileLock> m_lock;
    bool m_heldByAnotherRun = false;
};

// The lock file's name for a TIFF: hidden, and not ending in ".tif", so no listing shows it as a result.
QString tiffLockFileName(const QString &tifName);

// Removes the claims in outputFolder whose run is gone (its process ended on this machine, or the claim
// is older than any conversion takes); claims of live runs stay.
void removeAbandonedTiffLocks(const QString &outputFolder);
