// A watched input folder with the real Ghostscript, in this process: how soon a one-page PDF written
// into the folder is a checked TIFF, and a drop of many PDFs at once for each quiet time: how many
// passes it made, how long until every TIFF was there, the most Ghostscript processes at once against
// the queue's bound, and this program's own memory (VmRSS) during a small and a big drop; and a long
// watch through which many PDFs come and go (each converted and filed away): its memory as they pass.
//
//   blattix_watch_bench SOURCE.pdf [N [ROUNDS]]     (N = 1000 files in the big drop, 10 rounds)
//   blattix_watch_bench --come-and-go SOURCE.pdf [N [ROUNDS]]   only the long watch: N files in ROUNDS
//   BLATTIX_BENCH_UNSHARED=1 runs every PDF of the drops alone.

#include "conversion/ghostscript/process_launcher.h"
#include "conversion/pass/conversion_queue.h"
#include "conversion/tiff/tiff_check.h"
#include "conversion/unattended/hot_folder.h"
#include "process_sampler.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <malloc.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <thread>
#include <vector>

namespace {

// As cp does: written under its own name and closed.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs the event loop until done() or the deadline; false on the deadline.
template<typename Done> bool runUntil(Done done, int deadlineMs)
{
    QDeadlineTimer deadline(deadlineMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// The bytes the allocator has handed out and not been given back: what is alive, without what the
// allocator keeps free between (RSS grows with either).
qint64 heapInUseKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64((info.uordblks + info.hblkhd) / 1024);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Folders
{
    Folders()
    {
        QDir(root.path()).mkpath(QStringLiteral("in"));
        QDir(root.path()).mkpath(QStringLiteral("out"));
    }
    QString in(const QString &name = {}) const { return root.filePath(QStringLiteral("in/") + name); }
    QString out(const QString &name = {}) const { return root.filePath(QStringLiteral("out/") + name); }
    QTemporaryDir root;
};

ConversionRequest requestFor(const Folders &folders)
{
    ConversionRequest request;
    request.ghostscriptFolder = QStringLiteral("/usr/bin");
    request.inputFolder = folders.in();
    request.outputFolder = folders.out();
    return request;
}

// Time from the start of the write to a checked TIFF, one file at a time.
std::vector<double> latencies(const QByteArray &pdf, int rounds)
{
    Folders folders;
    ConversionQueue queue(systemProcessLauncher());
    HotFolder watch(requestFor(folders), queue);
    watch.start();
    std::vector<double> seconds;
    for (int round = 0; round < rounds; ++round) {
        const QString name = QStringLiteral("scan-%1").arg(round);
        QElapsedTimer clock;
        clock.start();
        if (!writeFile(folders.in(name + QStringLiteral(".pdf")), pdf)) {
            std::fprintf(stderr, "cannot write into %s\n", qPrintable(folders.in()));
            return {};
        }
        const QString tif = folders.out(name + QStringLiteral(".tif"));
        if (!runUntil([&tif] { return QFile::exists(tif); }, 30000) || !checkTiff(tif).readable) {
            std::fprintf(stderr, "no checked TIFF within 30 s\n");
            return {};
        }
        seconds.push_back(clock.nsecsElapsed() / 1e9);
        // The machine idle again before the next one.
        runUntil([&queue] { return queue.isIdle(); }, 30000);
        QThread::msleep(300);
    }
    return seconds;
}

struct DropOutcome
{
    bool done = false;
    double seconds = 0;
    int passes = 0;
    int converted = 0;
    Peaks peaks;
    qint64 residentBeforeKiB = 0;
};

// count PDFs written into the folder one after the other by another thread, as fast as it can, or one
// every pace (a scanner's feeder, a slow share).
DropOutcome drop(const QByteArray &pdf, int count, std::chrono::milliseconds quiet, int maxRunning,
                 std::chrono::milliseconds pace = {})
{
    Folders folders;
    ConversionQueue queue(systemProcessLauncher());
    queue.setMaxRunning(maxRunning);
    // BLATTIX_BENCH_UNSHARED=1: every PDF in runs of its own, as before small PDFs shared runs.
    RunGrouping grouping;
    grouping.enabled = !qEnvironmentVariableIsSet("BLATTIX_BENCH_UNSHARED");
    queue.setRunGrouping(grouping);
    HotFolder watch(requestFor(folders), queue);
    watch.setQuietTime(quiet, std::max<std::chrono::milliseconds>(quiet, std::chrono::seconds(1)));
    DropOutcome outcome;
    QObject::connect(&watch, &HotFolder::passFinished, &watch, [&outcome](const PassReport &report) {
        ++outcome.passes;
        outcome.converted += report.converted;
    });
    watch.start();
    outcome.passes = 0; // the first pass over the empty folder does not count
    outcome.residentBeforeKiB = ownStatusKiB("VmRSS");
    ProcessSampler sampler;
    QElapsedTimer clock;
    clock.start();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (int i = 0; i < count; ++i) {
            writeFile(folders.in(QStringLiteral("datei %1.pdf").arg(i, 5, 10, QLatin1Char('0'))), pdf);
            std::this_thread::sleep_for(pace);
        }
        written = true;
    });
    outcome.done =
        runUntil([&] { return written && outcome.converted >= count && queue.isIdle(); }, 10 * 60 * 1000);
    outcome.seconds = clock.nsecsElapsed() / 1e9;
    writer.join();
    outcome.peaks = sampler.stop();
    return outcome;
}

struct ComeAndGoOutcome
{
    bool done = false;
    qint64 afterFirstRoundKiB = 0;
    qint64 halfwayKiB = 0; // after half the rounds
    qint64 afterLastRoundKiB = 0;
    int files = 0; // after the first round
    int secondHalfFiles = 0;
};

// A watch that lives through rounds of PDFs, each round written in under names never used before (a
// scanner's counter), converted and filed into a done folder, so that the input folder is empty again
// before the next. Memory that grows with the files that came and went shows between the first
// round and the last.
ComeAndGoOutcome comeAndGo(const QByteArray &pdf, int count, int rounds)
{
    Folders folders;
    QTemporaryDir state;
    QDir(folders.root.path()).mkpath(QStringLiteral("done"));
    ConversionRequest request = requestFor(folders);
    request.doneFolder = folders.root.filePath(QStringLiteral("done"));
    request.rememberFailures = true;
    request.stateFolder = state.path();
    ConversionQueue queue(systemProcessLauncher());
    HotFolder watch(request, queue);
    int converted = 0;
    QObject::connect(&watch, &HotFolder::passFinished, &watch,
                     [&converted](const PassReport &report) { converted += report.converted; });
    watch.start();
    ComeAndGoOutcome outcome;
    const int perRound = std::max(1, count / std::max(1, rounds));
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < perRound; ++i) {
            writeFile(folders.in(QStringLiteral("scan %1-%2.pdf").arg(round).arg(i, 5, 10, QLatin1Char('0'))),
                      pdf);
        }
        const int expected = (round + 1) * perRound;
        if (!runUntil([&] { return converted >= expected && queue.isIdle() && QDir(folders.in()).isEmpty(); },
                      10 * 60 * 1000)) {
            return outcome;
        }
        // The last pass's report and the filing settle before the sample.
        runUntil([] { return false; }, 300);
        const qint64 resident = ownStatusKiB("VmRSS");
        if (round == 0) {
            outcome.afterFirstRoundKiB = resident;
        } else {
            outcome.files += perRound;
        }
        if (round == rounds / 2 - 1) {
            outcome.halfwayKiB = resident;
        } else if (round >= rounds / 2) {
            outcome.secondHalfFiles += perRound;
        }
        outcome.afterLastRoundKiB = resident;
        std::printf("  round %d: %d files through, own memory %lld KiB (anonymous %lld, files %lld), heap in "
                    "use %lld KiB\n",
                    round + 1, expected, qint64(resident), ownStatusKiB("RssAnon"), ownStatusKiB("RssFile"),
                    heapInUseKiB());
        std::fflush(stdout);
    }
    outcome.done = true;
    return outcome;
}

int comeAndGoOnly(const QByteArray &pdf, int count, int rounds)
{
    const ComeAndGoOutcome outcome = comeAndGo(pdf, count, rounds);
    const auto perFile = [](qint64 fromKiB, qint64 toKiB, int files) {
        return files > 0 ? double(toKiB - fromKiB) * 1024 / files : 0.0;
    };
    const double afterFirst = perFile(outcome.afterFirstRoundKiB, outcome.afterLastRoundKiB, outcome.files);
    const double secondHalf = perFile(outcome.halfwayKiB, outcome.afterLastRoundKiB, outcome.secondHalfFiles);
    // The first rounds fill the allocator's and Qt's caches; what stays is measured on the second half.
    const bool flat = outcome.done && secondHalf < 100;
    std::printf("%d PDFs come and go in %d rounds: %s, own memory %lld KiB after the first round, %lld KiB "
                "halfway, %lld KiB after the last; per file %.0f bytes after the first round, %.0f bytes in "
                "the second half (goal: flat, under 100: %s)\n",
                count, rounds, outcome.done ? "all converted and filed" : "NOT ALL CONVERTED",
                qint64(outcome.afterFirstRoundKiB), qint64(outcome.halfwayKiB),
                qint64(outcome.afterLastRoundKiB), afterFirst, secondHalf, flat ? "met" : "MISSED");
    return flat ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const bool comeAndGoAlone = arguments.size() > 1 && arguments.at(1) == QLatin1String("--come-and-go");
    if (comeAndGoAlone) {
        arguments.removeAt(1);
    }
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: blattix_watch_bench [--come-and-go] SOURCE.pdf [N [ROUNDS]]\n");
        return 64;
    }
    QFile source(arguments.at(1));
    if (!source.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(arguments.at(1)));
        return 2;
    }
    const QByteArray pdf = source.readAll();
    const int count = arguments.size() > 2 ? arguments.at(2).toInt() : 1000;
    const int rounds = arguments.size() > 3 ? arguments.at(3).toInt() : 10;
    const int threads = std::max(1, QThread::idealThreadCount());
    if (comeAndGoAlone) {
        return comeAndGoOnly(pdf, count, rounds);
    }

    const std::vector<double> seconds = latencies(pdf, rounds);
    if (seconds.empty()) {
        return 1;
    }
    const double worst = *std::max_element(seconds.cbegin(), seconds.cend());
    std::printf(
        "one PDF written in, to a checked TIFF: median %.2f s, worst %.2f s of %d (goal: 2 s, at most "
        "5 s: %s)\n",
        median(seconds), worst, rounds, median(seconds) <= 2 && worst <= 5 ? "met" : "MISSED");
    std::fflush(stdout);

    bool allMet = median(seconds) <= 2 && worst <= 5;
    const int small = std::max(1, count / 4);
    qint64 smallDropKiB = 0;
    // The same quiet time for a small and the big drop (memory), then the others on the big one.
    const std::vector<std::pair<int, int>> drops = {{200, small}, {200, count}, {100, count}, {300, count}};
    for (const auto &[quietMs, n] : drops) {
        const DropOutcome outcome = drop(pdf, n, std::chrono::milliseconds(quietMs), threads);
        const bool bounded = outcome.peaks.processes <= threads;
        std::printf("drop of %d, quiet time %d ms: %s in %.1f s, %d passes, at most %d Ghostscripts at once "
                    "(bound %d: %s), own memory %lld MiB before, at most %lld MiB\n",
                    n, quietMs, outcome.done ? "all converted" : "NOT ALL CONVERTED", outcome.seconds,
                    outcome.passes, outcome.peaks.processes, threads, bounded ? "met" : "MISSED",
                    outcome.residentBeforeKiB / 1024, outcome.peaks.ownResidentKiB / 1024);
        std::fflush(stdout);
        allMet = allMet && outcome.done && bounded;
        if (n == small && smallDropKiB == 0) {
            smallDropKiB = outcome.peaks.ownResidentKiB;
        } else if (n == count && quietMs == 200 && smallDropKiB > 0) {
            const double ratio = double(outcome.peaks.ownResidentKiB) / double(smallDropKiB);
            std::printf("own memory, drop of %d against %d: x%.2f (goal: flat, x1.15: %s)\n", n, small, ratio,
                        ratio <= 1.15 ? "met" : "MISSED");
            allMet = allMet && ratio <= 1.15;
        }
    }
    // What the quiet time changes: files that come one every 150 ms.
    constexpr auto kPace = std::chrono::milliseconds(150);
    constexpr int kPaced = 40;
    for (const int quietMs : {100, 200, 300}) {
        const DropOutcome outcome = drop(pdf, kPaced, std::chrono::milliseconds(quietMs), threads, kPace);
        std::printf(
            "%d PDFs one every %lld ms, quiet time %d ms: %s, %d passes, the last TIFF %.1f s after the "
            "last write\n",
            kPaced, qint64(kPace.count()), quietMs, outcome.done ? "all converted" : "NOT ALL CONVERTED",
            outcome.passes, outcome.seconds - kPaced * kPace.count() / 1000.0);
        std::fflush(stdout);
        allMet = allMet && outcome.done;
    }
    allMet = comeAndGoOnly(pdf, count * 2, 10) == 0 && allMet;
    return allMet ? 0 : 1;
}
