// Measures the conversion queue against two plain ways of running the same Ghostscript command:
// xargs -P <hardware threads>, and every file at once. Prints wall time, files per second, the peak
// number of Ghostscript processes and their peak memory together (sampled from /proc).
//
//   blattix_conversion_bench SOURCE.pdf N [N...]
//
// For each N it makes N copies of SOURCE.pdf in a temporary folder and converts them with each of
// the three ways, for BLATTIX_BENCH_ROUNDS rounds (3 unless set) in turns, so that a change in the
// machine's load falls on all of them; it prints the median wall time and the highest peaks.

#include "conversion/conversion_queue.h"
#include "conversion/ghostscript_command.h"
#include "process_sampler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

const QString kGhostscriptFolder = QStringLiteral("/usr/bin");

struct Measurement
{
    double seconds = 0;
    Peaks peaks;
    int converted = -1;         // -1: not checked by this way
    double ownCpuSeconds = 0;   // this program's own processor time (the queue's checks of the TIFFs)
    double childCpuSeconds = 0; // the processor time of the processes it started (Ghostscript)
};

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QStringList ghostscriptArguments(const QString &output, const QString &input)
{
    // The queue's own command, for one file.
    QStringList arguments =
        BuildCommandLine(kGhostscriptFolder, QStringLiteral("OUT"), QStringLiteral("x.tif"),
                         QStringLiteral("IN"), QStringLiteral("x.pdf"), false)
            .arguments;
    arguments[4] = QStringLiteral("-sOutputFile=") + escapeOutputFileName(output);
    arguments[5] = input;
    return arguments;
}

Measurement byQueue(const QString &in, const QString &out, const QStringList &names, int threads)
{
    ConversionQueue queue(systemProcessLauncher());
    queue.setMaxRunning(threads);
    int converted = 0;
    QObject::connect(&queue, &ConversionQueue::conversionEnded, &queue,
                     [&](const ConversionResult &result) { converted += result.converted ? 1 : 0; });
    ProcessSampler sampler;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    const int pass = queue.beginPass({});
    for (const QString &name : names) {
        queue.add(pass, {kGhostscriptFolder, in, out, name, tifNameFor(name), false});
    }
    queue.endPass(pass);
    // Sleeps in the event loop as the program does (processEvents with a time limit would poll).
    QEventLoop untilIdle;
    QObject::connect(&queue, &ConversionQueue::idle, &untilIdle, &QEventLoop::quit);
    if (!queue.isIdle()) {
        untilIdle.exec();
    }
    Measurement measurement;
    measurement.seconds = double(clock.nsecsElapsed()) / 1e9;
    measurement.peaks = sampler.stop();
    measurement.converted = converted;
    measurement.ownCpuSeconds = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    return measurement;
}

Measurement byXargs(const QString &in, const QString &out, const QStringList &names, int threads)
{
    QByteArray list;
    for (const QString &name : names) {
        list += QFile::encodeName(out + QLatin1Char('/') + tifNameFor(name)) + '\0' +
                QFile::encodeName(in + QLatin1Char('/') + name) + '\0';
    }
    const QStringList gs = ghostscriptArguments(QStringLiteral("$0"), QStringLiteral("$1"));
    QString script = QStringLiteral("exec ") + kGhostscriptFolder + QStringLiteral("/gs");
    for (const QString &argument : gs) {
        script += QStringLiteral(" \"") + argument + QLatin1Char('"');
    }
    ProcessSampler sampler;
    QElapsedTimer clock;
    clock.start();
    QProcess xargs;
    xargs.start(QStringLiteral("xargs"),
                {QStringLiteral("-0"), QStringLiteral("-n"), QStringLiteral("2"), QStringLiteral("-P"),
                 QString::number(threads), QStringLiteral("sh"), QStringLiteral("-c"), script});
    xargs.write(list);
    xargs.closeWriteChannel();
    xargs.waitForFinished(-1);
    Measurement measurement;
    measurement.seconds = double(clock.nsecsElapsed()) / 1e9;
    measurement.peaks = sampler.stop();
    return measurement;
}

Measurement allAtOnce(const QString &in, const QString &out, const QStringList &names)
{
    ProcessSampler sampler;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QString &name : names) {
        auto process = std::make_unique<QProcess>();
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        process->start(
            kGhostscriptFolder + QStringLiteral("/gs"),
            ghostscriptArguments(out + QLatin1Char('/') + tifNameFor(name), in + QLatin1Char('/') + name));
        processes.push_back(std::move(process));
    }
    for (auto &process : processes) {
        process->waitForFinished(-1);
    }
    Measurement measurement;
    measurement.seconds = double(clock.nsecsElapsed()) / 1e9;
    measurement.peaks = sampler.stop();
    return measurement;
}

// The median wall time of a way's rounds, with the highest peaks any round reached.
Measurement summary(std::vector<Measurement> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const Measurement &a, const Measurement &b) { return a.seconds < b.seconds; });
    Measurement result = runs[runs.size() / 2];
    for (const Measurement &run : runs) {
        result.peaks.processes = std::max(result.peaks.processes, run.peaks.processes);
        result.peaks.residentKiB = std::max(result.peaks.residentKiB, run.peaks.residentKiB);
    }
    return result;
}

int countTiffs(const QString &out)
{
    return int(QDir(out).entryList({QStringLiteral("*.tif")}, QDir::Files).size());
}

void print(QTextStream &text, const char *way, int files, const Measurement &m, const Measurement &reference)
{
    text << QStringLiteral(
                "  %1 %2 s  %3 files/s  x%4 wall of xargs   peak %5 gs   peak %6 MiB   x%7 memory of "
                "xargs   Ghostscript CPU %8 s%9\n")
                .arg(QLatin1String(way), -12)
                .arg(m.seconds, 7, 'f', 2)
                .arg(files / m.seconds, 7, 'f', 1)
                .arg(m.seconds / reference.seconds, 0, 'f', 3)
                .arg(m.peaks.processes, 4)
                .arg(double(m.peaks.residentKiB) / 1024.0, 7, 'f', 1)
                .arg(double(m.peaks.residentKiB) / double(std::max<qint64>(1, reference.peaks.residentKiB)),
                     0, 'f', 2)
                .arg(m.childCpuSeconds, 0, 'f', 2)
                .arg(m.converted >= 0 ? QStringLiteral("   %1 verified, own CPU %2 s")
                                            .arg(m.converted)
                                            .arg(m.ownCpuSeconds, 0, 'f', 2)
                                      : QString());
    text.flush();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream text(stdout);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        text << "usage: " << arguments.value(0) << " SOURCE.pdf N [N...]\n";
        return 2;
    }
    const QString source = arguments.at(1);
    const int threads = std::max(1, QThread::idealThreadCount());
    text << "hardware threads: " << threads << ", source: " << source << "\n";

    for (const QString &count : arguments.mid(2)) {
        const int files = count.toInt();
        QTemporaryDir root;
        const QString in = root.filePath(QStringLiteral("in"));
        QDir().mkpath(in);
        QStringList names;
        for (int i = 0; i < files; ++i) {
            names << QStringLiteral("datei %1.pdf").arg(i, 4, 10, QLatin1Char('0'));
            QFile::copy(source, in + QLatin1Char('/') + names.last());
        }
        text << "N = " << files << "\n";
        text.flush();
        const int rounds = std::max(1, qEnvironmentVariableIntValue("BLATTIX_BENCH_ROUNDS") > 0
                                           ? qEnvironmentVariableIntValue("BLATTIX_BENCH_ROUNDS")
                                           : 3);
        std::array<std::vector<Measurement>, 3> runs;
        std::array<int, 3> written{};
        for (int round = 0; round < rounds; ++round) {
            for (int step = 0; step < 3; ++step) {
                const int way = (round + step) % 3;
                QTemporaryDir outRoot(root.filePath(QStringLiteral("out-XXXXXX")));
                const QString out = outRoot.path();
                const double childCpuBefore = cpuSeconds(RUSAGE_CHILDREN);
                Measurement measurement = way == 0   ? byXargs(in, out, names, threads)
                                          : way == 1 ? byQueue(in, out, names, threads)
                                                     : allAtOnce(in, out, names);
                measurement.childCpuSeconds = cpuSeconds(RUSAGE_CHILDREN) - childCpuBefore;
                runs[way].push_back(measurement);
                written[way] = std::max(written[way], countTiffs(out));
            }
        }
        const Measurement xargs = summary(runs[0]);
        print(text, "xargs -P", files, xargs, xargs);
        print(text, "queue", files, summary(runs[1]), xargs);
        print(text, "all at once", files, summary(runs[2]), xargs);
        const double ratio = summary(runs[1]).seconds / xargs.seconds;
        text << "  queue within 5% of xargs: " << (ratio <= 1.05 ? "met" : "MISSED") << " (x"
             << QString::number(ratio, 'f', 3) << ")\n";
        text << "  TIFFs written: xargs " << written[0] << ", queue " << written[1] << ", all at once "
             << written[2] << " (of " << files << ")\n";
        text.flush();
    }
    return 0;
}
