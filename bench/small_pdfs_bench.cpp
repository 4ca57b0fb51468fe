// Measures small PDFs sharing Ghostscript runs: xargs -P over the folder in listing order with the
// queue's own Ghostscript command (one Ghostscript per PDF), the queue with every PDF in runs of its
// own (as it did before), the queue as it shares runs, and the program's own --convert, side by side in
// every round, with each way's Ghostscript CPU time.
//   letters   200 one-page letters
//   office    200 one-page letters and 40 two-page scans (a grey image on each page)
//   many      5,000 one-page letters
//
//   blattix_small_pdfs_bench PROGRAM FOLDER[,FOLDER...]    (BLATTIX_BENCH_ROUNDS, 3 unless set)
//
// BLATTIX_BENCH_SHARED_BYTES_PER_PAGE=N weighs a PDF's bytes at a page for every N bytes when the queue
// shares runs out (RunGrouping::bytesPerPage), to compare weightings in turns on the same binary.
//
// PROGRAM is the blattix binary for the --convert way. As many processes as this program may use
// processors (taskset pins it). Each way's figure is the median of the rounds' own ratios, so that a
// change of the machine's load falls on all ways.

#include "bench_runs.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

struct Folder
{
    QString name;
    QString description;
    QStringList files; // copied in this order, as "datei NNNN.pdf"
    double goalOfXargs = 0;
};

// The program's --convert on in to out, as a user runs it; its own state and settings in root.
Run byProgram(const QString &program, const QString &in, const QString &out, const QString &root)
{
    QProcess blattix;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    blattix.setProcessEnvironment(environment);
    const double cpuBefore = childCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    blattix.start(program,
                  {QStringLiteral("--convert"), QStringLiteral("--input"), in, QStringLiteral("--output"),
                   out, QStringLiteral("--gs-dir"), kBenchGhostscriptFolder});
    blattix.waitForFinished(-1);
    Run run;
    run.seconds = double(clock.nsecsElapsed()) / 1e9;
    run.cpu = childCpuSeconds() - cpuBefore;
    run.converted = int(QDir(out).entryList({QStringLiteral("*.tif")}, QDir::Files).size());
    return run;
}

void measure(QTextStream &text, const Folder &folder, const QString &program, int threads, int rounds,
             const QString &root)
{
    const QString in = root + QStringLiteral("/in-") + folder.name;
    const auto [names, bytes] = copyPdfsInto(folder.files, in);
    text << folder.name << ": " << folder.description << " (" << names.size() << " files, " << bytes / 1024
         << " KiB), " << threads << " processes, load " << QString::fromLatin1(loadAverage()) << "\n";
    text.flush();

    enum Way
    {
        Xargs,
        Alone,
        Shared,
        Program,
        Ways
    };
    const char *wayNames[Ways] = {"xargs -P", "queue, each PDF alone", "queue, shared runs", "--convert"};
    std::array<std::vector<double>, Ways> seconds;
    std::array<std::vector<double>, Ways> ofXargs;
    std::array<std::vector<double>, Ways> cpu;
    std::array<int, Ways> converted{};
    for (int round = 0; round < rounds; ++round) {
        std::array<Run, Ways> runs;
        for (int step = 0; step < Ways; ++step) {
            const int way = (round + step) % Ways;
            QTemporaryDir out(root + QStringLiteral("/out-XXXXXX"));
            RunGrouping grouping;
            grouping.enabled = way == Shared;
            if (const int bytesPerPage = qEnvironmentVariableIntValue("BLATTIX_BENCH_SHARED_BYTES_PER_PAGE");
                bytesPerPage > 0) {
                grouping.bytesPerPage = bytesPerPage;
            }
            runs[way] = way == Xargs     ? byXargs(in, out.path(), names, threads)
                        : way == Program ? byProgram(program, in, out.path(), root)
                                         : byQueue(in, out.path(), names, threads, {}, grouping);
            converted[way] = std::max(converted[way], runs[way].converted);
        }
        for (int way = 0; way < Ways; ++way) {
            seconds[way].push_back(runs[way].seconds);
            cpu[way].push_back(runs[way].cpu);
            ofXargs[way].push_back(runs[way].seconds / runs[Xargs].seconds);
        }
    }
    for (int way = 0; way < Ways; ++way) {
        text << QStringLiteral("  %1 %2 s  x%3 of xargs  Ghostscript CPU %4 s  %5 TIFFs\n")
                    .arg(QLatin1String(wayNames[way]), -22)
                    .arg(median(seconds[way]), 6, 'f', 2)
                    .arg(median(ofXargs[way]), 0, 'f', 3)
                    .arg(median(cpu[way]), 0, 'f', 2)
                    .arg(converted[way]);
    }
    for (const Way way : {Shared, Program}) {
        const double ratio = median(ofXargs[way]);
        text << "  goal: " << wayNames[way] << " <= x" << QString::number(folder.goalOfXargs, 'f', 2)
             << " of xargs: x" << QString::number(ratio, 'f', 3) << " "
             << verdict(ratio <= folder.goalOfXargs) << "\n";
    }
    text.flush();
    QDir(in).removeRecursively();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream text(stdout);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        text << "usage: " << arguments.value(0) << " PROGRAM FOLDER[,FOLDER...]\n";
        return 2;
    }
    const QString program = QFileInfo(arguments.at(1)).absoluteFilePath();
    const QStringList chosen = arguments.at(2).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const int threads = processors();
    const int rounds = benchRounds(3);
    text << "processes: " << threads << ", rounds: " << rounds << "\n";
    text.flush();

    QTemporaryDir root;
    const QString sources = root.filePath(QStringLiteral("sources"));
    QDir().mkpath(sources);
    const auto made = [&](const QString &name, const QByteArray &postScript) {
        return madeBenchPdf(sources, name, postScript, text);
    };
    // A few letters and scans of their own, used in turn: equal files, but not one file read again.
    QStringList letters;
    for (int i = 0; i < 4; ++i) {
        letters << made(QStringLiteral("letter-%1.pdf").arg(i), documentPostScript(1, 0, 3 + i));
    }
    QStringList scans;
    for (int i = 0; i < 4; ++i) {
        scans << made(QStringLiteral("scan-%1.pdf").arg(i), scanPostScript(2, 30 + i));
    }
    const auto lettersOf = [&](int count) {
        QStringList files;
        for (int i = 0; i < count; ++i) {
            files << letters.at(i % letters.size());
        }
        return files;
    };
    QStringList office = lettersOf(200);
    for (int i = 0; i < 40; ++i) {
        office.insert(i * 6, scans.at(i % scans.size())); // among the letters, as a morning's backlog
    }
    const std::vector<Folder> folders = {
        {QStringLiteral("letters"), QStringLiteral("one-page letters"), lettersOf(200), 0.35},
        {QStringLiteral("office"), QStringLiteral("one-page letters and two-page scans"), office, 0.35},
        {QStringLiteral("many"), QStringLiteral("one-page letters"), lettersOf(5000), 0.35},
    };
    for (const Folder &folder : folders) {
        if (chosen.contains(folder.name)) {
            measure(text, folder, program, threads, rounds, root.path());
        }
    }
    return 0;
}
