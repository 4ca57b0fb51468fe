// A pass over a big folder through the real main window: a click on "Konvertierung jetzt starten"
// with the real Ghostscript, on the offscreen platform. Prints how long the click held the event
// loop, how late a 10 ms timer in the window got while the queue ran, this program's own memory and
// the Ghostscript processes' peak memory together.
//
//   blattix_window_bench SOURCE.pdf N [--click-only]
//
// --click-only ends right after the click (to profile the click alone, e.g. under callgrind).
// One N per run, so that VmHWM (the peak of this process's resident memory) belongs to that N.

#include "app/form1.h"
#include "conversion/pass/conversion_queue.h"
#include "process_sampler.h"
#include "widgets/colour_button.h"

#include <algorithm>
#include <cstdio>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace {

constexpr int kTickMs = 10;

// A 10 ms timer in the window that remembers how late its worst tick came.
class LatenessProbe
{
public:
    explicit LatenessProbe(QWidget *window)
        : m_timer(window)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        QObject::connect(&m_timer, &QTimer::timeout, window, [this] { tick(); });
    }

    // Starts counting from now, forgetting what came before.
    void restart()
    {
        m_worstMs = 0;
        m_ticks = 0;
        m_clock.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double worstMs() const { return m_worstMs; }
    int ticks() const { return m_ticks; }

private:
    void tick()
    {
        const double sinceLast = double(m_clock.nsecsElapsed()) / 1e6;
        m_clock.start();
        ++m_ticks;
        m_worstMs = std::max(m_worstMs, sinceLast - kTickMs);
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_worstMs = 0;
    int m_ticks = 0;
};

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

QString fileName(int i)
{
    return QStringLiteral("datei %1.pdf").arg(i, 5, 10, QLatin1Char('0'));
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOURCE.pdf N\n", argv[0]);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const int files = std::atoi(argv[2]);

    QTemporaryDir root;
    const QString in = root.filePath(QStringLiteral("in"));
    const QString out = root.filePath(QStringLiteral("out"));
    QDir().mkpath(in);
    QDir().mkpath(out);
    for (int i = 0; i < files; ++i) {
        QFile::copy(source, in + QLatin1Char('/') + fileName(i));
    }

    int boxes = 0;
    Form1Services services;
    services.messageBox = [&boxes](QWidget *, const QString &, const QString &) {
        ++boxes;
    };
    Form1 form(std::move(services));
    // BLATTIX_BENCH_UNSHARED=1: every PDF in runs of its own, as before small PDFs shared runs.
    if (qEnvironmentVariableIsSet("BLATTIX_BENCH_UNSHARED")) {
        RunGrouping unshared;
        unshared.enabled = false;
        form.conversionQueue()->setRunGrouping(unshared);
    }
    form.show();
    form.txtGhostscript->setText(QStringLiteral("/usr/bin"));
    form.txtInDir->setText(in);
    form.txtOutDir->setText(out);
    QApplication::processEvents();
    const qint64 residentBeforeKiB = ownStatusKiB("VmRSS");

    ConversionQueue *queue = form.conversionQueue();
    int converted = 0;
    int ended = 0;
    QObject::connect(queue, &ConversionQueue::conversionEnded, &form, [&](const ConversionResult &result) {
        ++ended;
        converted += result.converted ? 1 : 0;
    });
    QEventLoop untilIdle;
    QObject::connect(queue, &ConversionQueue::idle, &untilIdle, &QEventLoop::quit);
    LatenessProbe probe(&form);

    ProcessSampler sampler;
    QElapsedTimer pass;
    pass.start();
    QElapsedTimer click;
    click.start();
    QTest::mouseClick(form.Command1, Qt::LeftButton);
    const double clickMs = double(click.nsecsElapsed()) / 1e6;
    if (argc > 3 && qstrcmp(argv[3], "--click-only") == 0) {
        std::printf("click on Command1 returned after %.1f ms\n", clickMs);
        return 0;
    }
    probe.restart();
    if (!queue->isIdle()) {
        untilIdle.exec();
    }
    const double passSeconds = double(pass.nsecsElapsed()) / 1e9;
    probe.stop();
    const Peaks peaks = sampler.stop();

    const int tiffs = int(QDir(out).entryList({QStringLiteral("*.tif")}, QDir::Files).size());
    const double hwmMiB = double(ownStatusKiB("VmHWM")) / 1024.0;
    std::printf("N = %d through the window (%d hardware threads), source %s\n", files,
                QThread::idealThreadCount(), argv[1]);
    const double ownPeakMiB = std::max(hwmMiB, double(peaks.ownResidentKiB) / 1024.0);
    std::printf("  click on Command1 returned after %.1f ms (goal: 100 ms, %s)\n", clickMs,
                verdict(clickMs <= 100));
    std::printf("  10 ms timer: worst lateness %.1f ms over %d ticks while the queue ran (goal: 50 ms, %s)\n",
                probe.worstMs(), probe.ticks(), verdict(probe.worstMs() <= 50));
    std::printf(
        "  own memory: VmHWM %.1f MiB, peak VmRSS during the pass %.1f MiB, before the click %.1f MiB "
        "(goal: under 100 MB, %s)\n",
        hwmMiB, double(peaks.ownResidentKiB) / 1024.0, double(residentBeforeKiB) / 1024.0,
        verdict(ownPeakMiB * 1024 * 1024 < 100e6));
    std::printf("  Ghostscript: peak %d processes, peak %.1f MiB together\n", peaks.processes,
                double(peaks.residentKiB) / 1024.0);
    std::printf(
        "  pass %.2f s, %.1f files/s; %d ended, %d converted, %d TIFFs; message boxes %d; status: %s\n",
        passSeconds, files / passSeconds, ended, converted, tiffs, boxes, qPrintable(form.lblStatus->text()));
    return converted == files ? 0 : 1;
}
