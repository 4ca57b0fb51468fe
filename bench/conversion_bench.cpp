// Measures a conversion pass of the program (RunConversion through the queue) against what a user could type
// instead: xargs -P <hardware threads> over the folder in listing order, with the queue's own Ghostscript
// command. Four folders, all measured in one run:
//   mixed   real multi-page PDFs of 1 to 60 pages, text pages and image pages, in no order of size
//           (made at the start with Ghostscript's pdfwrite from PostScript written here)
//   text    copies of an 11-page text PDF (tests/fixtures/pdf-edge/qpdf__11-pages.pdf)
//   image   copies of a 10-page PDF with a grey image on each page (own__good-10pages.pdf)
//   manual  copies of one 53-page PDF of text and image pages (made at the start as well)
//
//   blattix_conversion_bench FIXTURE_FOLDER N [N...]      (BLATTIX_BENCH_FOLDERS=mixed,text: only those)
//
// For each N each folder holds N PDFs and is converted by xargs (in listing order, and for reference
// biggest file first as `ls -S` would give them) and by the queue with the program's own check of the
// TIFFs (with BLATTIX_BENCH_EVERY_STRIP=1 also decoding every strip, for reference), for
// BLATTIX_BENCH_ROUNDS rounds (5 unless set) in turns, so that a change in the machine's load falls
// on all of them. Each way's figure against xargs is the median of the rounds' own ratios. It prints
// the median wall time, the peak number of Ghostscript processes and their peak memory together
// (sampled from /proc), the CPU time of Ghostscript and of the TIFF check alone, and each figure with
// its goal and "met" or "MISSED". For the mixed folder it also prints what any order of the starts
// could give, from each file's own time.

#include "bench_pdfs.h"
#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/pass/conversion_queue.h"
#include "conversion/pass/run_conversion.h"
#include "conversion/tiff/tiff_check.h"
#include "process_sampler.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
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
#include <QThread>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString kGhostscriptFolder = QStringLiteral("/usr/bin");

constexpr double kMixedGoal = 0.88;      // wall against xargs in listing order, mixed sizes
constexpr double kUniformGoal = 1.02;    // wall against xargs, files of one size
constexpr double kCheckCpuGoal = 0.02;   // the check's CPU against Ghostscript's, image pages
constexpr double kMemoryFlatGoal = 1.15; // peak memory at the biggest N against the smallest

struct Measurement
{
    double seconds = 0;
    Peaks peaks;
    int converted = -1;         // -1: not checked by this way
    double ownCpuSeconds = 0;   // this program's own processor time (queue, checks, sampler)
    double childCpuSeconds = 0; // the processor time of the processes it started (Ghostscript)
    double ofXargs = 0;         // the wall time against xargs in listing order in the same round
};

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QStringList ghostscriptArguments(const QString &output, const QString &input)
{
    // The queue's own command, for one file.
    QStringList arguments =
        BuildCommandLine(kGhostscriptFolder, QStringLiteral("OUT/x.tif"), QStringLiteral("IN/x.pdf"), false)
            .arguments;
    arguments[4] = QStringLiteral("-sOutputFile=") + escapeOutputFileName(output);
    arguments[5] = input;
    return arguments;
}

struct Folder
{
    QString name;
    QString description;
    QStringList sources; // file i of the folder is a copy of sources[(i * 37 + 11) % size]
    double goal = kUniformGoal;
    bool imagePages = false; // where the check's CPU goal applies
};

// N PDFs named in listing order; with several sources their sizes follow no order.
QStringList fillFolder(const QString &in, const Folder &folder, int files)
{
    QDir().mkpath(in);
    QStringList names;
    for (int i = 0; i < files; ++i) {
        names << QStringLiteral("datei %1.pdf").arg(i, 4, 10, QLatin1Char('0'));
        const qsizetype source = (qsizetype(i) * 37 + 11) % folder.sources.size();
        QFile::copy(folder.sources.at(source), in + QLatin1Char('/') + names.last());
    }
    return names;
}

// ---- the ways ----

Measurement byQueue(const QString &in, const QString &out, int threads, TiffDecode decode)
{
    setDefaultTiffDecode(decode);
    ConversionQueue queue(systemProcessLauncher());
    queue.setMaxRunning(threads);
    int converted = 0;
    QObject::connect(&queue, &ConversionQueue::conversionEnded, &queue,
                     [&](const ConversionResult &result) { converted += result.converted ? 1 : 0; });
    ProcessSampler sampler;
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer clock;
    clock.start();
    // The program's own pass over the folder, as a press of the window's button starts it.
    ConversionRequest request;
    request.ghostscriptFolder = kGhostscriptFolder;
    request.inputFolder = in;
    request.outputFolder = out;
    if (RunConversion(request, {}, queue) != PassStart::Started) {
        return {};
    }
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
    setDefaultTiffDecode(TiffDecode::stripEnds); // the program's own
    return measurement;
}

// The queue's Ghostscript command as a shell line, with the TIFF in $0 and the PDF in $1.
QString ghostscriptShellLine()
{
    QString line = kGhostscriptFolder + QStringLiteral("/gs");
    for (const QString &argument : ghostscriptArguments(QStringLiteral("$0"), QStringLiteral("$1"))) {
        line += QStringLiteral(" \"") + argument + QLatin1Char('"');
    }
    return line;
}

// Runs script through xargs -P for each file of names (the TIFF in $0, the PDF in $1) and gives what
// it printed.
QByteArray runXargs(const QString &in, const QString &out, const QStringList &names, int threads,
                    const QString &script)
{
    QByteArray list;
    for (const QString &name : names) {
        list += QFile::encodeName(out + QLatin1Char('/') + tifNameFor(name)) + '\0' +
                QFile::encodeName(in + QLatin1Char('/') + name) + '\0';
    }
    QProcess xargs;
    xargs.start(QStringLiteral("xargs"),
                {QStringLiteral("-0"), QStringLiteral("-n"), QStringLiteral("2"), QStringLiteral("-P"),
                 QString::number(threads), QStringLiteral("sh"), QStringLiteral("-c"), script});
    xargs.write(list);
    xargs.closeWriteChannel();
    xargs.waitForFinished(-1);
    return xargs.readAllStandardOutput();
}

Measurement byXargs(const QString &in, const QString &out, const QStringList &names, int threads)
{
    const QString script = QStringLiteral("exec ") + ghostscriptShellLine();
    ProcessSampler sampler;
    QElapsedTimer clock;
    clock.start();
    runXargs(in, out, names, threads, script);
    Measurement measurement;
    measurement.seconds = double(clock.nsecsElapsed()) / 1e9;
    measurement.peaks = sampler.stop();
    return measurement;
}

// The CPU time of checking every TIFF in out at one depth, the check alone.
double checkCpuSeconds(const QString &out, TiffDecode decode, int *readable)
{
    const QStringList tifs = QDir(out).entryList({QStringLiteral("*.tif")}, QDir::Files);
    *readable = 0;
    const double before = threadCpuSeconds();
    for (const QString &tif : tifs) {
        *readable += checkTiff(out + QLatin1Char('/') + tif, decode).readable ? 1 : 0;
    }
    return threadCpuSeconds() - before;
}

// ---- the figures ----

enum Way
{
    Xargs,
    XargsBiggestFirst, // for reference: what the order alone gives
    Queue,             // the program: its own check (the strip ends)
    QueueEveryStrip,   // for reference, with BLATTIX_BENCH_EVERY_STRIP=1: decoding every strip
    WayCount
};
constexpr std::array<const char *, WayCount> kWayNames = {"xargs -P", "xargs, biggest 1st", "queue",
                                                          "queue, every strip"};

// The names as `ls -S` orders them: biggest file first, equals in listing order.
QStringList biggestFirst(const QString &in, QStringList names)
{
    std::stable_sort(names.begin(), names.end(), [&in](const QString &a, const QString &b) {
        return QFileInfo(in + QLatin1Char('/') + a).size() > QFileInfo(in + QLatin1Char('/') + b).size();
    });
    return names;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The median wall time of a way's rounds, with the highest peaks any round reached.
Measurement summary(std::vector<Measurement> runs)
{
    std::sort(runs.begin(), runs.end(),
              [](const Measurement &a, const Measurement &b) { return a.seconds < b.seconds; });
    Measurement result = runs[runs.size() / 2];
    std::vector<double> ratios;
    for (const Measurement &run : runs) {
        ratios.push_back(run.ofXargs);
    }
    // Each round's own ratio: a change of the machine's speed between rounds falls on both ways.
    result.ofXargs = median(ratios);
    for (const Measurement &run : runs) {
        result.peaks.processes = std::max(result.peaks.processes, run.peaks.processes);
        result.peaks.residentKiB = std::max(result.peaks.residentKiB, run.peaks.residentKiB);
    }
    return result;
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

void print(QTextStream &text, const char *way, int files, const Measurement &m)
{
    text << QStringLiteral("  %1 %2 s  %3 files/s  x%4 wall of xargs   peak %5 gs   peak %6 MiB   "
                           "Ghostscript CPU %7 s%8\n")
                .arg(QLatin1String(way), -19)
                .arg(m.seconds, 7, 'f', 2)
                .arg(files / m.seconds, 6, 'f', 1)
                .arg(m.ofXargs, 0, 'f', 3)
                .arg(m.peaks.processes, 3)
                .arg(double(m.peaks.residentKiB) / 1024.0, 6, 'f', 1)
                .arg(m.childCpuSeconds, 6, 'f', 2)
                .arg(m.converted >= 0 ? QStringLiteral("   %1 verified, own CPU %2 s")
                                            .arg(m.converted)
                                            .arg(m.ownCpuSeconds, 0, 'f', 2)
                                      : QString());
    text.flush();
}

int countTiffs(const QString &out)
{
    return int(QDir(out).entryList({QStringLiteral("*.tif")}, QDir::Files).size());
}

struct FolderResult
{
    std::array<Measurement, WayCount> ways;
};

// Each file's Ghostscript time, from one pass of xargs -P that times every run.
std::map<QString, double> secondsByFile(const QString &in, const QString &out, const QStringList &names,
                                        int threads)
{
    const QString script = QStringLiteral("s=$(date +%s%N); ") + ghostscriptShellLine() +
                           QStringLiteral("; e=$(date +%s%N); echo \"$((e - s)) $1\"");
    const QByteArray printed = runXargs(in, out, names, threads, script);
    std::map<QString, double> seconds;
    for (const QByteArray &line : printed.split('\n')) {
        const qsizetype blank = line.indexOf(' ');
        if (blank > 0) {
            seconds[QFileInfo(QFile::decodeName(line.mid(blank + 1))).fileName()] =
                line.left(blank).toDouble() / 1e9;
        }
    }
    return seconds;
}

// The wall time of files started in this order, each when one of the processes is free.
double scheduledSeconds(const QStringList &order, const std::map<QString, double> &seconds, int processes)
{
    std::vector<double> freeAt(size_t(processes), 0.0);
    for (const QString &name : order) {
        const auto first = std::min_element(freeAt.begin(), freeAt.end());
        *first += seconds.count(name) ? seconds.at(name) : 0.0;
    }
    return *std::max_element(freeAt.begin(), freeAt.end());
}

// What the order of the starts can give at all: from each file's measured time, listing order and
// biggest file first as xargs would run them, and the bound no order passes (all work spread evenly
// over the processes, or the longest file alone).
void printOrderBound(QTextStream &text, const QString &in, const QString &root, const QStringList &names,
                     const QStringList &bySize, int threads)
{
    QTemporaryDir outRoot(root + QStringLiteral("/out-XXXXXX"));
    const std::map<QString, double> seconds = secondsByFile(in, outRoot.path(), names, threads);
    double work = 0;
    double longest = 0;
    for (const auto &[name, time] : seconds) {
        work += time;
        longest = std::max(longest, time);
    }
    const double listing = scheduledSeconds(names, seconds, threads);
    const double biggest = scheduledSeconds(bySize, seconds, threads);
    const double bound = std::max(work / threads, longest);
    text << "  what the order can give, from each file's time (" << seconds.size()
         << " files): listing order " << QString::number(listing, 'f', 2) << " s, biggest file first x"
         << QString::number(biggest / listing, 'f', 3) << ", no order below x"
         << QString::number(bound / listing, 'f', 3) << " (the work spread evenly over " << threads
         << " processes)\n";
}

FolderResult measureFolder(QTextStream &text, const Folder &folder, int files, int threads, int rounds,
                           const QString &root)
{
    const QString in = root + QStringLiteral("/in-") + folder.name;
    const QStringList names = fillFolder(in, folder, files);
    const QStringList bySize = biggestFirst(in, names);
    qint64 bytes = 0;
    for (const QString &name : names) {
        bytes += QFileInfo(in + QLatin1Char('/') + name).size();
    }
    text << folder.name << ": " << folder.description << ", N = " << files << " (" << bytes / 1024
         << " KiB), " << threads << " threads\n";
    text.flush();

    std::vector<Way> ways = {Xargs, XargsBiggestFirst, Queue};
    if (qEnvironmentVariableIntValue("BLATTIX_BENCH_EVERY_STRIP") > 0) {
        ways.push_back(QueueEveryStrip);
    }
    std::array<std::vector<Measurement>, WayCount> runs;
    std::array<int, WayCount> written{};
    std::array<std::vector<double>, 2> checkCpu; // by depth: the check's CPU against Ghostscript's
    int checkedReadable = 0;
    for (int round = 0; round < rounds; ++round) {
        std::array<Measurement, WayCount> thisRound;
        for (size_t step = 0; step < ways.size(); ++step) {
            const Way way = ways[(size_t(round) + step) % ways.size()];
            QTemporaryDir outRoot(root + QStringLiteral("/out-XXXXXX"));
            const QString out = outRoot.path();
            const double childCpuBefore = cpuSeconds(RUSAGE_CHILDREN);
            Measurement measurement;
            if (way == Xargs || way == XargsBiggestFirst) {
                measurement = byXargs(in, out, way == Xargs ? names : bySize, threads);
            } else {
                measurement =
                    byQueue(in, out, threads,
                            way == QueueEveryStrip ? TiffDecode::everyStrip : TiffDecode::stripEnds);
            }
            measurement.childCpuSeconds = cpuSeconds(RUSAGE_CHILDREN) - childCpuBefore;
            thisRound[way] = measurement;
            written[way] = std::max(written[way], countTiffs(out));
            if (way == Xargs) {
                // The TIFFs Ghostscript has just written, still in the page cache as in the queue.
                for (const TiffDecode decode : {TiffDecode::everyStrip, TiffDecode::stripEnds}) {
                    const double seconds = checkCpuSeconds(out, decode, &checkedReadable);
                    checkCpu[decode == TiffDecode::everyStrip ? 0 : 1].push_back(
                        seconds / std::max(1e-9, measurement.childCpuSeconds));
                }
            }
        }
        for (const Way way : ways) {
            thisRound[way].ofXargs = thisRound[way].seconds / thisRound[Xargs].seconds;
            runs[way].push_back(thisRound[way]);
        }
    }
    FolderResult result;
    for (const Way way : ways) {
        result.ways[way] = summary(runs[way]);
        print(text, kWayNames[way], files, result.ways[way]);
    }
    text << "  TIFFs written: xargs " << written[Xargs] << " / " << written[XargsBiggestFirst] << ", queue "
         << written[Queue] << " (of " << files << "); readable by the check " << checkedReadable << "\n";
    if (folder.goal < 1) {
        printOrderBound(text, in, root, names, bySize, threads);
    }
    const Measurement &queue = result.ways[Queue];
    text << "  goal: queue wall <= x" << QString::number(folder.goal, 'f', 2) << " of xargs"
         << (folder.goal < 1 ? " in listing order" : "") << " (median of the rounds' own ratios): x"
         << QString::number(queue.ofXargs, 'f', 3) << " " << verdict(queue.ofXargs <= folder.goal) << "\n";
    text << "  goal: queue no more Ghostscript processes than threads: peak " << queue.peaks.processes
         << " of " << threads << " " << verdict(queue.peaks.processes <= threads) << "\n";
    for (const int depth : {0, 1}) {
        const double share = median(checkCpu[size_t(depth)]);
        text << "  the check's own CPU, "
             << (depth == 0 ? "every strip (for reference)" : "strip ends (the program's)") << ": "
             << QString::number(100 * share, 'f', 2) << " % of Ghostscript's";
        if (folder.imagePages && depth == 1) {
            text << " (goal <= " << QString::number(100 * kCheckCpuGoal, 'f', 0)
                 << " % on image pages: " << verdict(share <= kCheckCpuGoal) << ")";
        }
        text << "\n";
    }
    text.flush();
    QDir(in).removeRecursively();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream text(stdout);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 3) {
        text << "usage: " << arguments.value(0) << " FIXTURE_FOLDER N [N...]\n";
        return 2;
    }
    const QString fixtures = arguments.at(1);
    const int threads = std::max(1, QThread::idealThreadCount());
    const int rounds = std::max(1, qEnvironmentVariableIntValue("BLATTIX_BENCH_ROUNDS") > 0
                                       ? qEnvironmentVariableIntValue("BLATTIX_BENCH_ROUNDS")
                                       : 5);
    text << "hardware threads: " << threads << ", rounds: " << rounds << "\n";
    text.flush();

    QTemporaryDir root;
    const QString sources = root.filePath(QStringLiteral("sources"));
    QDir().mkpath(sources);
    const QStringList mixed = makeMixedDocuments(sources);
    const QString manual = sources + QStringLiteral("/manual-53.pdf");
    if (mixed.size() != 60 || !makePdf(manual, documentPostScript(53, 3, 5))) {
        text << "could not make the PDFs with Ghostscript's pdfwrite\n";
        return 1;
    }
    const std::vector<Folder> folders = {
        {QStringLiteral("mixed"),
         QStringLiteral("PDFs of 1 to 60 pages, text and image pages, sizes in no order"), mixed, kMixedGoal,
         false},
        {QStringLiteral("text"),
         QStringLiteral("copies of an 11-page text PDF"),
         {fixtures + QStringLiteral("/qpdf__11-pages.pdf")},
         kUniformGoal,
         false},
        {QStringLiteral("image"),
         QStringLiteral("copies of a 10-page PDF, a grey image on every page"),
         {fixtures + QStringLiteral("/own__good-10pages.pdf")},
         kUniformGoal,
         true},
        {QStringLiteral("manual"),
         QStringLiteral("copies of a 53-page PDF, every third page an image"),
         {manual},
         kUniformGoal,
         false},
    };

    // BLATTIX_BENCH_FOLDERS=mixed,image measures only those.
    const QStringList chosen =
        qEnvironmentVariable("BLATTIX_BENCH_FOLDERS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    std::map<QString, std::map<int, FolderResult>> results;
    for (const QString &count : arguments.mid(2)) {
        const int files = count.toInt();
        for (const Folder &folder : folders) {
            if (!chosen.isEmpty() && !chosen.contains(folder.name)) {
                continue;
            }
            results[folder.name][files] = measureFolder(text, folder, files, threads, rounds, root.path());
        }
    }

    text << "memory flat in N (Ghostscript's peak, all processes together, at the biggest N against the "
            "smallest; goal <= x"
         << QString::number(kMemoryFlatGoal, 'f', 2) << "):\n";
    for (const Folder &folder : folders) {
        const auto &byCount = results[folder.name];
        if (byCount.size() < 2) {
            continue;
        }
        for (const Way way : {Xargs, Queue}) {
            const double smallest = double(byCount.begin()->second.ways[way].peaks.residentKiB);
            const double biggest = double(byCount.rbegin()->second.ways[way].peaks.residentKiB);
            const double ratio = biggest / std::max(1.0, smallest);
            text << "  " << folder.name << ", " << kWayNames[way] << ": "
                 << QString::number(smallest / 1024, 'f', 0) << " -> "
                 << QString::number(biggest / 1024, 'f', 0) << " MiB, x" << QString::number(ratio, 'f', 2)
                 << (way == Xargs
                         ? ""
                         : QString(QLatin1Char(' ')) + QLatin1String(verdict(ratio <= kMemoryFlatGoal)))
                 << "\n";
        }
    }
    return 0;
}
