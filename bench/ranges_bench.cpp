// Measures what drawing big PDFs in page ranges gives: the queue as it splits them, the queue running
// every PDF whole (as it did before), the queue splitting them without small PDFs sharing runs, and
// xargs -P over the folder in listing order with the queue's own Ghostscript command, side by side in every
// round. Beside each figure stands the CPU floor: the Ghostscript CPU time of every file in one run (as xargs
// ran them) divided by the processes.
//   manuals  three manuals of 58, 50 and 55 pages (text, every 2nd to 4th page an image) and a 40-page
//            scan (a grey image on every page)
//   manual   one 58-page manual (for one PDF, xargs is one Ghostscript run)
//   mixed    240 PDFs of 1 to 60 pages, four of each, text and image pages, sizes in no order
//   mixed60  the 60 PDFs of 1 to 60 pages each once (for few processors)
//   text     60 copies of an 11-page text PDF (tests/fixtures/pdf-edge/qpdf__11-pages.pdf)
//
//   blattix_ranges_bench FIXTURE_FOLDER FOLDER[,FOLDER...]    (BLATTIX_BENCH_ROUNDS, 5 unless set)
//
// As many processes as this program may use processors (taskset pins it). Each way's figure is the
// median of the rounds' own ratios, so that a change of the machine's load falls on all ways.

#include "bench_runs.h"
#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/pass/conversion_queue.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <sched.h>
#include <sys/resource.h>

namespace {

struct Folder
{
    QString name;
    QString description;
    QStringList files; // copied in this order, as "datei NNNN.pdf"
    double goalOfXargs = 0;
    double goalOfFloor = 0; // 0: none
};

void measure(QTextStream &text, const Folder &folder, int threads, int rounds, const QString &root)
{
    const QString in = root + QStringLiteral("/in-") + folder.name;
    const auto [names, bytes] = copyPdfsInto(folder.files, in);
    text << folder.name << ": " << folder.description << " (" << names.size() << " files, " << bytes / 1024
         << " KiB), " << threads << " processes, load " << QString::fromLatin1(loadAverage()) << "\n";
    text.flush();

    enum Way
    {
        Xargs,
        Whole,
        Ranges,
        Unshared,
        Ways
    };
    const char *wayNames[Ways] = {"xargs -P", "queue, PDFs whole", "queue, page ranges",
                                  "ranges, no shared runs"};
    std::array<std::vector<double>, Ways> seconds;
    std::array<std::vector<double>, Ways> ofXargs;
    std::array<std::vector<double>, Ways> ofFloor;
    std::array<std::vector<double>, Ways> cpu;
    std::vector<double> floors;
    std::array<int, Ways> converted{};
    for (int round = 0; round < rounds; ++round) {
        std::array<Run, Ways> runs;
        for (int step = 0; step < Ways; ++step) {
            const int way = (round + step) % Ways;
            QTemporaryDir out(root + QStringLiteral("/out-XXXXXX"));
            RangeSplitting splitting;
            splitting.enabled = way == Ranges || way == Unshared;
            // For tuning: BLATTIX_BENCH_WAITING_RANGE=N sets the least work of a range that waits for a
            // process.
            if (const int least = qEnvironmentVariableIntValue("BLATTIX_BENCH_WAITING_RANGE"); least > 0) {
                splitting.leastWaitingRangeWork = least;
            }
            RunGrouping grouping;
            grouping.enabled = way != Unshared;
            runs[way] = way == Xargs ? byXargs(in, out.path(), names, threads)
                                     : byQueue(in, out.path(), names, threads, splitting, grouping);
            converted[way] = std::max(converted[way], runs[way].converted);
        }
        const double floor = runs[Xargs].cpu / threads;
        floors.push_back(floor);
        for (int way = 0; way < Ways; ++way) {
            seconds[way].push_back(runs[way].seconds);
            cpu[way].push_back(runs[way].cpu);
            ofXargs[way].push_back(runs[way].seconds / runs[Xargs].seconds);
            ofFloor[way].push_back(runs[way].seconds / floor);
        }
    }
    for (int way = 0; way < Ways; ++way) {
        text << QStringLiteral(
                    "  %1 %2 s  x%3 of xargs  x%4 of the CPU floor  Ghostscript CPU %5 s  %6 TIFFs\n")
                    .arg(QLatin1String(wayNames[way]), -20)
                    .arg(median(seconds[way]), 6, 'f', 2)
                    .arg(median(ofXargs[way]), 0, 'f', 3)
                    .arg(median(ofFloor[way]), 0, 'f', 2)
                    .arg(median(cpu[way]), 0, 'f', 2)
                    .arg(converted[way]);
    }
    const double rangesOfXargs = median(ofXargs[Ranges]);
    const double rangesOfFloor = median(ofFloor[Ranges]);
    const double rangesOfWhole = median([&] {
        std::vector<double> ratios;
        for (size_t i = 0; i < seconds[Ranges].size(); ++i) {
            ratios.push_back(seconds[Ranges][i] / seconds[Whole][i]);
        }
        return ratios;
    }());
    text << "  CPU floor " << QString::number(median(floors), 'f', 2)
         << " s; page ranges against whole PDFs x" << QString::number(rangesOfWhole, 'f', 3) << "\n";
    // The goals against xargs and the floor hold for many processes; on few only "no slower" does.
    if (folder.goalOfXargs > 0 && threads > 2) {
        text << "  goal: page ranges <= x" << QString::number(folder.goalOfXargs, 'f', 2) << " of xargs: x"
             << QString::number(rangesOfXargs, 'f', 3) << " " << verdict(rangesOfXargs <= folder.goalOfXargs)
             << "\n";
    }
    if (folder.goalOfFloor > 0 && threads > 2) {
        text << "  goal: page ranges <= x" << QString::number(folder.goalOfFloor, 'f', 2)
             << " of the CPU floor: x" << QString::number(rangesOfFloor, 'f', 2) << " "
             << verdict(rangesOfFloor <= folder.goalOfFloor) << "\n";
    }
    // On few processors nothing may get slower; the rounds' spread is about a percent.
    text << "  goal: page ranges no slower than whole PDFs (<= x1.02): x"
         << QString::number(rangesOfWhole, 'f', 3) << " " << verdict(rangesOfWhole <= 1.02) << "\n";
    // Small PDFs sharing runs must cost the big ones nothing.
    const double sharedOfUnshared = median([&] {
        std::vector<double> ratios;
        for (size_t i = 0; i < seconds[Ranges].size(); ++i) {
            ratios.push_back(seconds[Ranges][i] / seconds[Unshared][i]);
        }
        return ratios;
    }());
    text << "  goal: shared runs no slower than none (<= x1.02): x"
         << QString::number(sharedOfUnshared, 'f', 3) << " " << verdict(sharedOfUnshared <= 1.02) << "\n";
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
        text << "usage: " << arguments.value(0) << " FIXTURE_FOLDER FOLDER[,FOLDER...]\n";
        return 2;
    }
    const QString fixtures = arguments.at(1);
    const QStringList chosen = arguments.at(2).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const int threads = processors();
    const int rounds = benchRounds(5);
    text << "processes: " << threads << ", rounds: " << rounds << "\n";
    text.flush();

    QTemporaryDir root;
    const QString sources = root.filePath(QStringLiteral("sources"));
    QDir().mkpath(sources);
    const auto made = [&](const QString &name, const QByteArray &postScript) {
        return madeBenchPdf(sources, name, postScript, text);
    };
    const QString manual58 = made(QStringLiteral("manual-58.pdf"), documentPostScript(58, 3, 5));
    const QString manual50 = made(QStringLiteral("manual-50.pdf"), documentPostScript(50, 2, 6));
    const QString manual55 = made(QStringLiteral("manual-55.pdf"), documentPostScript(55, 4, 7));
    const QString scan = made(QStringLiteral("scan-40.pdf"), scanPostScript(40, 8));
    QStringList mixed;
    QStringList mixed60;
    if (chosen.contains(QStringLiteral("mixed")) || chosen.contains(QStringLiteral("mixed60"))) {
        const QStringList documents = makeMixedDocuments(sources);
        for (int i = 0; i < 240; ++i) {
            mixed << documents.at((i * 37 + 11) % documents.size());
        }
        mixed60 = mixed.mid(0, 60);
    }
    QStringList text11;
    for (int i = 0; i < 60; ++i) {
        text11 << fixtures + QStringLiteral("/qpdf__11-pages.pdf");
    }
    const std::vector<Folder> folders = {
        {QStringLiteral("manuals"),
         QStringLiteral("three manuals of 58, 50 and 55 pages and a 40-page scan"),
         {manual58, scan, manual50, manual55},
         0.45,
         1.3},
        {QStringLiteral("manual"), QStringLiteral("one 58-page manual"), {manual58}, 0.3, 0},
        {QStringLiteral("mixed"), QStringLiteral("PDFs of 1 to 60 pages, text and image pages"), mixed, 0.90,
         0},
        {QStringLiteral("mixed60"), QStringLiteral("PDFs of 1 to 60 pages, each once"), mixed60, 0, 0},
        {QStringLiteral("text"), QStringLiteral("copies of an 11-page text PDF"), text11, 1.03, 0},
    };
    for (const Folder &folder : folders) {
        if (chosen.contains(folder.name)) {
            measure(text, folder, threads, rounds, root.path());
        }
    }
    return 0;
}
