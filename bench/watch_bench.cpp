// A watched input folder with the real Ghostscript, in this process: how soon a one-page PDF written
// into the folder is a checked TIFF, and a drop of many PDFs at once for each quiet time: how many
// passes it made, how long until every TIFF was there, the most Ghostscript processes at once against
// the queue's bound, and this program's own memory (VmRSS) during a small and a big drop.
//
//   blattix_watch_bench SOURCE.pdf [N [ROUNDS]]     (N = 1000 files in the big drop, 10 rounds)
//   BLATTIX_BENCH_UNSHARED=1 runs every PDF of the drops alone.

#include "conversion/conversion_queue.h"
#include "conversion/hot_folder.h"
#include "conversion/process_launcher.h"
#include "conversion/tiff_check.h"
#include "process_sampler.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: blattix_watch_bench SOURCE.pdf [N [ROUNDS]]\n");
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
    return allMet ? 0 : 1;
}
