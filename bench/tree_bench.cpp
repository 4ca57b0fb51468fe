// How long a pass over a big tree takes to begin: the listing of the input folder and its subfolders,
// and the start of a pass (listing, output subfolders, the queue's jobs) by hand and hourly, against
// the same number of PDFs in one folder.
//   blattix_tree_bench [FILES] [FOLDERS]     (default 20000 files in 1000 folders, two levels deep)
// Ghostscript is never started: the runs are held until the end.
#include "conversion/ghostscript/process_launcher.h"
#include "conversion/pass/conversion_queue.h"
#include "conversion/pass/run_conversion.h"
#include "files/folder_listing.h"

#include <algorithm>
#include <cstdio>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

namespace {

constexpr int kRounds = 5;

// Runs that never end: the queue takes its jobs and waits.
class HeldLauncher : public ProcessLauncher
{
public:
    QObject *start(const ProcessRequest &, std::chrono::milliseconds, QObject *context, ProcessDone) override
    {
        return new QObject(context);
    }
};

void makeFile(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write("%PDF-1.4\n%%EOF\n");
    }
}

// files PDFs spread over folders folders, each in a group of up to 25 ("Gruppe 03/Abt 017/…"), or
// all in folder itself when folders is 0.
void makeTree(const QString &folder, int files, int folders)
{
    for (int i = 0; i < files; ++i) {
        QString name = QStringLiteral("Scan %1.pdf").arg(i, 5, 10, QLatin1Char('0'));
        if (folders > 0) {
            const int at = i % folders;
            name = QStringLiteral("Gruppe %1/Abt %2/")
                       .arg(at / 25, 2, 10, QLatin1Char('0'))
                       .arg(at, 3, 10, QLatin1Char('0')) +
                   name;
            QDir().mkpath(folder + QLatin1Char('/') + name.section(QLatin1Char('/'), 0, 1));
        }
        makeFile(folder + QLatin1Char('/') + name);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double listingMs(const QString &folder, bool tree, int expected)
{
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const qsizetype found = tree ? listFolderTree(folder, kPdfPattern, {}).files.size()
                                     : listFolder(folder, kPdfPattern).size();
        times.push_back(timer.nsecsElapsed() / 1e6);
        if (found != expected) {
            std::fprintf(stderr, "listed %lld, expected %d\n", qlonglong(found), expected);
        }
    }
    return median(times);
}

// The start of one pass, until RunConversion returns, into a fresh output folder (by hand) or into one
// where every TIFF is newer already (hourly).
double passStartMs(const QString &input, bool tree, bool byHand)
{
    std::vector<double> times;
    for (int round = 0; round < kRounds; ++round) {
        QTemporaryDir output;
        ConversionRequest request;
        request.ghostscriptFolder = QStringLiteral("/usr/bin");
        request.inputFolder = input;
        request.outputFolder = output.path();
        request.recursive = tree;
        if (!byHand) {
            const FolderTree listed = listFolderTree(input, kPdfPattern, {});
            for (const FolderEntry &pdf : listed.files) {
                const QString tif = output.path() + QLatin1Char('/') + tifNameFor(pdf.name);
                QDir().mkpath(tif.section(QLatin1Char('/'), 0, -2));
                makeFile(tif);
            }
        }
        request.mode = byHand ? PassMode::ByHand : PassMode::Hourly;
        ConversionQueue queue(std::make_shared<HeldLauncher>());
        queue.setMaxRunning(1);
        QElapsedTimer timer;
        timer.start();
        RunConversion(request, {}, queue);
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(times);
}

void report(const char *what, double ms, double goal)
{
    std::printf("%-52s %8.1f ms (goal %.0f ms, %s)\n", what, ms, goal, ms <= goal ? "met" : "MISSED");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 1000;
    QTemporaryDir flat;
    QTemporaryDir tree;
    makeTree(flat.path(), files, 0);
    makeTree(tree.path(), files, folders);
    std::printf("%d PDFs, in one folder and in %d folders (medians of %d rounds)\n", files, folders, kRounds);

    const double flatListing = listingMs(flat.path(), false, files);
    const double treeListing = listingMs(tree.path(), true, files);
    std::printf("%-52s %8.1f ms\n", "listing, one folder", flatListing);
    report("listing, the tree", treeListing, 200);

    const double flatByHand = passStartMs(flat.path(), false, true);
    const double treeByHand = passStartMs(tree.path(), true, true);
    std::printf("%-52s %8.1f ms\n", "pass start by hand, one folder", flatByHand);
    report("pass start by hand, the tree (1,000 folders made)", treeByHand, 2 * flatByHand);

    const double flatHourly = passStartMs(flat.path(), false, false);
    const double treeHourly = passStartMs(tree.path(), true, false);
    std::printf("%-52s %8.1f ms\n", "pass start hourly, all up to date, one folder", flatHourly);
    report("pass start hourly, all up to date, the tree", treeHourly, 2 * flatHourly);
    return 0;
}
