// How long the file and folder lists take to show a folder with many entries, and to scroll through it.
//   bench_lists [ENTRIES]      (default 20000; runs on the offscreen platform unless QT_QPA_PLATFORM is set)
#include "widgets/dir_list.h"
#include "widgets/file_list.h"

#include <cstdio>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

namespace {

void makeEntries(const QString &folder, int count, bool folders)
{
    QDir dir(folder);
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("Eintrag %1").arg(i, 5, 10, QLatin1Char('0'));
        if (folders) {
            dir.mkdir(name);
        } else {
            QFile(dir.filePath(name + QStringLiteral(".pdf"))).open(QIODevice::WriteOnly);
        }
    }
}

// Milliseconds to page through the whole list, repainting at every step, and the slowest step.
std::pair<double, double> scrollThrough(QAbstractItemView *view)
{
    QScrollBar *bar = view->verticalScrollBar();
    QElapsedTimer total;
    total.start();
    double slowest = 0;
    for (int value = 0; value <= bar->maximum(); value += std::max(1, bar->pageStep())) {
        QElapsedTimer step;
        step.start();
        bar->setValue(value);
        view->viewport()->repaint();
        slowest = std::max(slowest, step.nsecsElapsed() / 1e6);
    }
    return {total.nsecsElapsed() / 1e6, slowest};
}

template<typename List> void measure(const char *what, List &list, const QString &folder)
{
    list.resize(280, 140);
    list.show();
    QApplication::processEvents();
    QElapsedTimer fill;
    fill.start();
    list.setPath(folder);
    QApplication::processEvents();
    list.viewport()->repaint();
    const double fillMs = fill.nsecsElapsed() / 1e6;
    const auto [scrollMs, slowestMs] = scrollThrough(&list);
    // Scrolling "without delay": no page takes longer than a frame at 60 Hz.
    std::printf("%-9s rows %6d  fill %7.1f ms (goal 200 ms, %s)  scroll-through %7.1f ms  slowest page "
                "%5.2f ms (goal 16 ms, %s)\n",
                what, int(list.model()->rowCount()), fillMs, fillMs <= 200 ? "met" : "MISSED", scrollMs,
                slowestMs, slowestMs <= 16 ? "met" : "MISSED");
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 20000;

    QTemporaryDir files;
    QTemporaryDir folders;
    makeEntries(files.path(), count, false);
    makeEntries(folders.path(), count, true);
    std::printf("%d entries\n", count);

    FileList fileList;
    fileList.setPattern(QStringLiteral("*.pdf;*.PDF"));
    measure("FileList", fileList, files.path());
    DirList dirList;
    measure("DirList", dirList, folders.path());
    return 0;
}
