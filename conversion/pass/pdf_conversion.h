#pragma once

#include "conversion/ghostscript/process_launcher.h"
#include "conversion/pass/conversion_job.h"
#include "conversion/pass/conversion_result.h"
#include "conversion/pass/page_ranges.h"
#include "conversion/pass/shared_run.h"
#include "conversion/pdf/pdf_readiness.h"
#include "files/private_files.h"

#include <chrono>
#include <memory>
#include <optional>
#include <QObject>
#include <vector>

class TiffLock;

// What follows a PDF's settled run.
enum class AfterSettling
{
    End,         // its result stands: it is filed and ends
    RunOnceMore, // the PDF changed during its first run: looked at and run again from the start
    RunAlone,    // it failed in a run shared with other PDFs, which may be the run's doing
    DrawCheck,   // its pages could not be drawn: drawn again without output, the PDF or a full disk?
};

// What a PDF's run needs before it starts: the claim on its TIFF, then its run folder.
struct RunPreparation
{
    std::unique_ptr<TiffLock> tiffLock; // held also when the run folder could not be made
    std::shared_ptr<PrivateFolder> runFolder;
    FailureReason refusal; // why it does not run; none: it runs (or its TIFF is up to date)
    bool leftForLater = false;
    bool upToDate = false; // another machine placed a newer TIFF since the listing
};

// Claims the job's TIFF and makes its run folder. Each is a file created (and, where the file system
// discards freed blocks, a wait): safe on a worker thread, for the PDFs of a shared run together.
RunPreparation prepareRun(const ConversionJob &job);

// The step after a settled result; retried: this was its run once more, shared: its run converted other
// PDFs as well.
AfterSettling afterSettling(const ConversionResult &result, bool retried, bool shared);

// One conversion of one PDF, from its look to its end: looked at on a worker thread, checked, its TIFF
// claimed with a run folder (prepareRun), run whole, in page ranges or as a part of a shared run, settled on
// a worker thread, drawn again without output where its pages could not be drawn, filed, ended. The processes
// are the queue's: it asks for each run's request and hands back the outcome, and it decides the order.
class PdfConversion : public QObject
{
    Q_OBJECT
public:
    explicit PdfConversion(const ConversionJob &job, QObject *parent = nullptr);
    ~PdfConversion() override;

    const ConversionJob &job() const { return m_job; }

    // Opens and looks at the PDF on a worker thread, its pages counted too; looked() follows. The file
    // may have waited a while, and it may not be a file at all by now. A look again forgets the last.
    void startLook();
    bool isLooked() const { return m_looked; }
    const PdfLook &look() const { return m_look; }
    std::optional<int> pages() const { return m_pages; }
    // Whether the file under the PDF's name is still the one its look opened.
    bool stillAsLooked() const;
    // The PDF its look opened was rewritten in place since: a run that read it may have read a program.
    bool rewrittenSinceLook() const;

    // Checks the PDF looked at; true when its TIFF is to be claimed for its run. Otherwise it ends from
    // the event loop: gone before its run, or still being written.
    bool check(PdfReadiness &readiness);
    // Keeps the claim and run folder made for its run; true when it is ready to run. Otherwise it ends
    // from the event loop: another run's TIFF, a newer TIFF placed meanwhile, or no run folder.
    bool takePreparation(RunPreparation prepared);
    // Renews the claim and the run folder, so that runs of other machines see them live; true while a
    // claim is held.
    bool renewClaim();

    // The run over all pages, into its run folder.
    ProcessRequest runRequest() const;
    // Its place in a run over several PDFs.
    SharedRunFile sharedRunFile() const;
    // Ends the run: settles what it wrote on a worker thread. placeInSharedRun: the PDF's place in a
    // shared run that ended cleanly for it.
    void runEnded(const ProcessOutcome &outcome, std::optional<size_t> placeInSharedRun = std::nullopt);

    // Splits the pages into count ranges, each drawn by a run of its own, all within one run's
    // timeLimit; false when it cannot be (pages unknown, no folder for the parts): it runs whole.
    bool splitIntoRanges(int count, std::chrono::milliseconds timeLimit);
    size_t rangeCount() const { return m_ranges.size(); }
    // The next range to start: none once all have started or one has failed.
    struct RangeRun
    {
        size_t index = 0;
        ProcessRequest request;
        std::chrono::milliseconds timeLeft{0}; // of the PDF's time limit, at least 1 ms
    };
    std::optional<RangeRun> nextRange();
    bool hasRangesToStart() const;
    bool rangesRunning() const { return m_rangesEnded < m_rangesStarted; }
    // A range's run has ended; after the last one started (none start after a failure) it settles.
    void rangeEnded(size_t index, const ProcessOutcome &outcome);

    // Back to run once more, still claimed, with nothing of its last run left in its folder.
    void clearRunOutput();
    // Back to the start for a run once more from the PDF as it is now: no claim, folder or look kept.
    void startOver();
    bool isRetried() const { return m_retried; }

    // The draw check after a run that could not draw its pages: the PDF drawn without output.
    ProcessRequest drawCheckRequest() const;
    void drawCheckEnded(const ProcessOutcome &outcome);

    // Ends it from the event loop without a run, with reason: a failure, or one left for a later pass.
    void endWithoutRun(const FailureReason &reason, bool leftForLater = false);

    PrivateFolder *runFolder() const { return m_runFolder.get(); }
    // The run folder handed over (the program is torn down): this conversion no longer removes it.
    std::shared_ptr<PrivateFolder> takeRunFolder() { return std::move(m_runFolder); }
    // Lets go of the claim and the run folder at once.
    void release();

Q_SIGNALS:
    void looked();
    // A claim was taken, which is to be renewed while held.
    void claimed();
    // Its run settled, and what comes next is the queue's to do (never AfterSettling::End: it ends).
    void settled(AfterSettling next);
    // The conversion has ended: it was filed where that was asked for, and its claim and run folder are
    // gone, so that whoever hears of it finds neither.
    void ended(const ConversionResult &result);

private:
    void settle(FinishedRun run, bool shared);
    void settledAs(const ConversionResult &result, bool shared);
    void endLater(const ConversionResult &result);
    void end(const ConversionResult &result);
    bool fileAway(const ConversionResult &result);
    void letGoAndEnd(const ConversionResult &result);
    void holdClaim(std::unique_ptr<TiffLock> tiffLock);
    ConversionResult resultOfItsOwn() const;

    ConversionJob m_job;
    bool m_looked = false;
    PdfLook m_look;                           // the PDF as its run reads it
    std::optional<int> m_pages;               // counted by qpdf when it was looked at
    std::vector<FinishedRun::Range> m_ranges; // its ranges' runs; empty for one run over all pages
    size_t m_rangesStarted = 0;
    size_t m_rangesEnded = 0;
    bool m_rangeFailed = false;                          // no more of its ranges start
    std::chrono::steady_clock::time_point m_rangesUntil; // the time limit of all its ranges together
    bool m_retried = false;                     // run once more because the PDF changed during the first run
    ConversionResult m_held;                    // a settled result waiting for its draw check
    std::shared_ptr<PrivateFolder> m_runFolder; // what Ghostscript writes, until the conversion ends
    std::unique_ptr<TiffLock> m_tiffLock;       // keeps other runs on this output folder off the TIFF
};
