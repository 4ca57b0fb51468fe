/*
 * Times one folder of PDFs converted in two ways, giving a Run for each that can be set side by
 * side. byQueue feeds a ConversionQueue and sleeps in an event loop until it is idle; byXargs
 * pipes pairs of paths to xargs, which starts Ghostscript through sh. Both take CPU time as the
 * growth of one process-wide counter, so passes must run one after another. The names they take
 * are bare file names, as copyPdfsInto returns them, and are joined to the in and out folders
 * here.
 */
#pragma once
// What the conversion benchmarks share: a folder converted by the queue, and by xargs -P with the
// queue's own Ghostscript command, one Ghostscript per file, with the wall time and the CPU time of the
// processes started.

#include "bench_pdfs.h"
#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/pass/conversion_queue.h"

#include <algorithm>
#include <cstdlib>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>
#include <sched.h>
#include <sys/resource.h>
#include <vector>

inline const QString kBenchGhostscriptFolder = QStringLiteral("/usr/bin");

inline double childCpuSeconds()
{
    // RUSAGE_CHILDREN counts children that have ended and been waited for, with the descendants
    // they waited for in turn, so the Ghostscripts below xargs are included. The sum runs from the
    // start of this program, hence callers subtract an earlier reading.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// As many as this program may use (taskset pins it).
inline int processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Where the mask cannot be read the answer is 1, and it is never below 1.
    return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

inline double median(std::vector<double> values)
{
    // For an even count this takes the upper of the two middle values: 1, 2, 3, 4 gives index 2,
    // which is 3. No values give 0.
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// BLATTIX_BENCH_ROUNDS where set, otherwise fallback.
inline int benchRounds(int fallback)
{
    // Unset or not a number reads as 0, so these and negative values all give the fallback.
    const int set = qEnvironmentVariableIntValue("BLATTIX_BENCH_ROUNDS");
    return set > 0 ? set : fallback;
}

// A PDF drawn by Ghostscript's pdfwrite from postScript into folder; the benchmark ends when it cannot be.
inline QString madeBenchPdf(const QString &folder, const QString &name, const QByteArray &postScript,
                            QTextStream &text)
{
    const QString path = folder + QLatin1Char('/') + name;
    if (!makePdf(path, postScript)) {
        text << "could not make " << name << " with Ghostscript's pdfwrite\n";
        // exit does not destroy the caller's stream, so the message would be lost without this
        // flush.
        text.flush();
        std::exit(1);
    }
    return path;
}

inline const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// A benchmark folder's PDFs copied into `in` under names that sort as they were given; their bytes in all.
struct CopiedPdfs
{
    QStringList names;
    qint64 bytes = 0;
};

inline CopiedPdfs copyPdfsInto(const QStringList &files, const QString &in)
{
    QDir().mkpath(in);
    CopiedPdfs copied;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // Four digits with leading zeros keep name order equal to list order up to index 9999:
        // file 7 becomes "datei 0007.pdf", ahead of "datei 0010.pdf".
        copied.names << QStringLiteral("datei %1.pdf").arg(i, 4, 10, QLatin1Char('0'));
        QFile::copy(files.at(i), in + QLatin1Char('/') + copied.names.last());
        copied.bytes += QFileInfo(files.at(i)).size();
    }
    return copied;
}

inline QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    // The first three fields are the averages over 1, 5 and 15 minutes; "?" stands for a file that
    // cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').mid(0, 3).join(' ') : QByteArray("?");
}

struct Run
{
    double seconds = 0;
    double cpu = 0; // of the processes started
    // From byQueue, the results reported as converted; from byXargs, the TIFFs found in the output
    // folder.
    int converted = 0;
};

// BLATTIX_BENCH_TIMELINE=FILE: where the wall time of a queue's pass goes. Each Ghostscript run the
// queue starts is written to FILE as one line: its start and end in ms since the pass began, and how
// many PDFs it converts.
class TimelineLauncher final : public ProcessLauncher
{
public:
    explicit TimelineLauncher(const QString &path)
        : m_file(path)
    {
        // Append, because byQueue makes a new launcher for each pass and all of them write to the
        // same file.
        m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
        m_clock.start();
    }

    QObject *start(const ProcessRequest &request, std::chrono::milliseconds timeout, QObject *context,
                   ProcessDone done) override
    {
        const qint64 started = m_clock.elapsed();
        // The count is read off the command line: one PDF, plus one for each argument that
        // contains "setpagedevice". Two such arguments give 3. A change in how shared runs are
        // built has to be followed here.
        const qsizetype pdfs = 1 + request.arguments.filter(QStringLiteral("setpagedevice")).size();
        return m_real->start(request, timeout, context,
                             [this, started, pdfs, done = std::move(done)](const ProcessOutcome &outcome) {
                                 // Written before done is called, so the end time leaves out what
                                 // the queue does with the result. The callback uses this object,
                                 // which must therefore outlive the run.
                                 QTextStream(&m_file)
                                     << started << ' ' << m_clock.elapsed() << ' ' << pdfs << '\n';
                                 done(outcome);
                             });
    }
    // start returned the real launcher's own object, so it can be passed straight on.
    void holdStill(QObject *run) override { m_real->holdStill(run); }
    void tellToEnd(QObject *run) override { m_real->tellToEnd(run); }

    // Marks the start of the next pass in the file.
    void nextPass(const QString &title)
    {
        QTextStream(&m_file) << "# " << title << '\n';
        // No run may be under way here: its start was read from the old clock and its end would be
        // read from the new one.
        m_clock.restart();
    }

private:
    QFile m_file;
    QElapsedTimer m_clock;
    std::shared_ptr<ProcessLauncher> m_real = systemProcessLauncher();
};

inline Run byQueue(const QString &in, const QString &out, const QStringList &names, int threads,
                   const RangeSplitting &splitting, const RunGrouping &grouping)
{
    const QString timelinePath = qEnvironmentVariable("BLATTIX_BENCH_TIMELINE");
    const auto timeline = timelinePath.isEmpty() ? nullptr : std::make_shared<TimelineLauncher>(timelinePath);
    ConversionQueue queue(timeline ? std::shared_ptr<ProcessLauncher>(timeline) : systemProcessLauncher());
    if (timeline) {
        timeline->nextPass(QStringLiteral("%1 PDFs, %2 processes, shared runs %3")
                               .arg(names.size())
                               .arg(threads)
                               .arg(grouping.enabled ? "on" : "off"));
    }
    queue.setMaxRunning(threads);
    queue.setRangeSplitting(splitting);
    queue.setRunGrouping(grouping);
    Run run;
    // Connected before the first job is added, so that no result is missed.
    QObject::connect(&queue, &ConversionQueue::conversionEnded, &queue,
                     [&run](const ConversionResult &result) { run.converted += result.converted ? 1 : 0; });
    const double cpuBefore = childCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    const int pass = queue.beginPass({});
    for (const QString &name : names) {
        ConversionJob job;
        job.ghostscriptFolder = kBenchGhostscriptFolder;
        job.pdfPath = in + QLatin1Char('/') + name;
        job.tifPath = out + QLatin1Char('/') + tifNameFor(name);
        job.outputFolder = out;
        job.pdfName = name;
        job.tifName = tifNameFor(name);
        job.pdfSize = QFileInfo(job.pdfPath).size();
        queue.add(pass, job);
    }
    queue.endPass(pass);
    QEventLoop untilIdle;
    QObject::connect(&queue, &ConversionQueue::idle, &untilIdle, &QEventLoop::quit);
    // A queue that is already idle, as it may be with no names, might not signal again, and exec
    // would then wait for ever.
    if (!queue.isIdle()) {
        untilIdle.exec();
    }
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.cpu = childCpuSeconds() - cpuBefore;
    return run;
}

inline Run byXargs(const QString &in, const QString &out, const QStringList &names, int threads)
{
    QString line = kBenchGhostscript;
    // Built with placeholder paths to get the queue's own options. Elements 4 and 5 must be the
    // output and the input, because they are replaced by position.
    QStringList arguments = BuildCommandLine(kBenchGhostscriptFolder, QStringLiteral("OUT/x.tif"),
                                             QStringLiteral("IN/x.pdf"), false)
                                .arguments;
    arguments[4] = QStringLiteral("-sOutputFile=$0");
    arguments[5] = QStringLiteral("$1");
    for (const QString &argument : arguments) {
        // Inside double quotes sh still fills in $0 and $1, yet a path with a blank, such as
        // "datei 0007.pdf", stays one argument.
        line += QStringLiteral(" \"") + argument + QLatin1Char('"');
    }
    QByteArray list;
    for (const QString &name : names) {
        // TIFF first, then PDF: sh -c takes the first operand after the script as $0 and the
        // second as $1. Each path ends in a NUL for -0, and -n 2 hands them out in pairs.
        list += QFile::encodeName(out + QLatin1Char('/') + tifNameFor(name)) + '\0' +
                QFile::encodeName(in + QLatin1Char('/') + name) + '\0';
    }
    const double cpuBefore = childCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QProcess xargs;
    // exec lets Ghostscript take the place of its shell, so -P limits the Ghostscripts themselves
    // and no sh stays waiting beside each.
    xargs.start(QStringLiteral("xargs"),
                {QStringLiteral("-0"), QStringLiteral("-n"), QStringLiteral("2"), QStringLiteral("-P"),
                 QString::number(threads), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("exec ") + line});
    xargs.write(list);
    // xargs reads until its input ends; without the close it would wait for more paths and the
    // wait below would not return.
    xargs.closeWriteChannel();
    xargs.waitForFinished(-1);
    Run run;
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.cpu = childCpuSeconds() - cpuBefore;
    // Counted after the clock is read. Any .tif in the folder counts, whatever its content, so out
    // has to start without any.
    run.converted = int(QDir(out).entryList({QStringLiteral("*.tif")}, QDir::Files).size());
    return run;
}
