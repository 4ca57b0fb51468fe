#pragma once

#include "conversion/reasons/failure_reasons.h"

#include <chrono>
#include <memory>
#include <QString>
#include <QStringList>

class FileLock;

// Claims one TIFF of an output folder for one conversion, against every other BLATTIX run that writes
// into the same folder: the window, the hourly timer, another user, another machine on a shared folder.
// The claim is a lock file beside the TIFF, created exclusively and naming its machine; its run holds an
// advisory lock on it and renews its modification time while it converts. A claim found there is live
// - when it is ours and from this machine: while some process holds its lock;
// - when it is ours from another machine, whose lock we cannot see, or another user's: while it is
//   renewed, by the clock of the folder's file system (on a share its server's, not ours).
// One that is not live is taken over; nothing waits for a live one. Anybody who may write into the
// folder can put something else under a claim's name: only a plain file of ours with one name is ever
// opened, and nothing else is followed, written or removed (another user's stale claim included).
// Nothing is flushed to the disk: one claim per file of a pass costs a create and a remove, no wait.
class TiffLock
{
public:
    // A held claim is renewed this often; one not renewed for four times as long has lost its run (a
    // busy machine misses no four in a row).
    static constexpr std::chrono::seconds kRefreshInterval{30};
    static constexpr std::chrono::minutes kStaleAfter{2};
    // Clocks of machines on one share differ by seconds, and a file server may date files by its own
    // clock: a minute ahead is still a live claim. A claim dated later than that comes from a clock set
    // wrong and would hold its TIFF until that time: it is stale.
    static constexpr std::chrono::seconds kFutureTolerance{60};

    // tifName may name the TIFF with its folder ("Abt/Bericht.tif"): the claim goes into outputFolder,
    // the TIFF's own folder, under the TIFF's own name.
    TiffLock(const QString &outputFolder, const QString &tifName);
    ~TiffLock(); // releases the claim
    TiffLock(const TiffLock &) = delete;
    TiffLock &operator=(const TiffLock &) = delete;

    // True when this run may now write the TIFF; otherwise refusal() says why. Does not wait.
    bool tryLock();
    void unlock();
    // Renews the held claim's modification time, so that no other run takes it for abandoned; by a write,
    // which the share dates by its own clock.
    bool refresh();
    // After a failed tryLock: another run converts the TIFF now, and its PDF is left for later. Otherwise
    // the conversion fails: the name holds something that is no claim of ours to take, or the folder
    // refuses the claim.
    bool heldByAnotherRun() const;
    // After a failed tryLock: the reason its PDF gets.
    FailureReason refusal() const { return m_refusalReason; }

    QString lockFilePath() const { return m_path; }

private:
    enum class Refusal
    {
        None,
        HeldByAnotherRun,
        NotAClaimToTake, // a planted name, or another user's stale claim: named, left as it is
        NotWritable,
    };
    enum class Found
    {
        Gone,
        TakenOver,
        Refused,
    };

    friend QStringList removeAbandonedTiffLocks(const QString &outputFolder, const QString &shownFolder);
    explicit TiffLock(const QString &lockFilePath);
    Found takeOverIfAbandoned();
    Found refuse(Refusal refusal, const FailureReason &reason);

    QString m_path;
    QString m_shownFolder; // what the texts put before the claim's name, if anything
    std::unique_ptr<FileLock> m_lock;
    Refusal m_refusal = Refusal::None;
    FailureReason m_refusalReason;
};

// A hidden name of ours for a file that belongs to the TIFF tifName: "." + tifName + ending (such as
// ".blattix-lock"), or a digest of tifName in its place where that name would be too long.
QString hiddenNameForTiff(const QString &tifName, const QString &ending);

// The lock file's name for a TIFF: hidden, and not ending in ".tif", so no listing shows it as a result.
QString tiffLockFileName(const QString &tifName);

// Removes the claims in outputFolder whose run is gone; the claims of live runs stay. So does anything
// else under a claim's name (a link, a FIFO, a folder, another user's stale claim): returns one line for
// each of those, as "Sperrdatei ist keine normale Datei: .x.tif.blattix-lock" (shownFolder, when given,
// before the name: "Abt/.x.tif.blattix-lock").
QStringList removeAbandonedTiffLocks(const QString &outputFolder, const QString &shownFolder = {});
