#pragma once

// A pass as the main window would start it, without the window: its folders, the queue with a
// launcher, and a record of what the pass said.

#include "conversion/ghostscript/process_launcher.h"
#include "conversion/pass/conversion_queue.h"
#include "conversion/pass/run_conversion.h"
#include "pdf_fixtures.h"
#include "recording_launcher.h"
#include "system_ghostscript.h"

#include <map>
#include <memory>
#include <QDateTime>
#include <QDir>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

struct BoxCall
{
    QString title;
    QString text;
};

// Folders, a queue and a record of what the pass said, as the main window would hand them to a pass.
struct QueueFixture
{
    explicit QueueFixture(std::shared_ptr<ProcessLauncher> launcher = std::make_shared<RecordingLauncher>())
        : queue(launcher)
        , launcherUsed(std::move(launcher))
    {
        QDir(root.path()).mkpath(QStringLiteral("gs"));
        QDir(root.path()).mkpath(QStringLiteral("in"));
        QDir(root.path()).mkpath(QStringLiteral("out"));
        writeFakeGhostscript(folder("gs"), "exit 0");
        request.ghostscriptFolder = folder("gs");
        request.inputFolder = folder("in");
        request.outputFolder = folder("out");
        // Enough for every test that is not about the bound, on any machine.
        queue.setMaxRunning(8);
        queue.setClock([this] { return now; });
    }

    QString folder(const char *name) const { return root.filePath(QLatin1String(name)); }
    QString in(const QString &name) const { return folder("in") + QLatin1Char('/') + name; }
    QString out(const QString &name) const { return folder("out") + QLatin1Char('/') + name; }
    RecordingLauncher &recorder() { return static_cast<RecordingLauncher &>(*launcherUsed); }

    void addPdf(const QString &name, const QString &source = kOnePage)
    {
        QVERIFY(QFile::copy(source, in(name)));
    }

    PassStart run(PassMode mode = PassMode::ByHand)
    {
        request.mode = mode;
        PassSink sink;
        sink.status = [this](const QString &text) {
            status = text;
        };
        sink.details = [this](const QString &text) {
            details = text;
        };
        sink.message = [this](const QString &title, const QString &text) {
            boxes.push_back({title, text});
        };
        sink.ghostscriptFolderUsed = [this](const QString &folder) {
            request.ghostscriptFolder = folder;
        };
        sink.report = [this](const PassReport &report) {
            status = report.status;
            if (report.finished) {
                details = report.toolTip;
                finished.push_back(report);
            }
        };
        return RunConversion(request, sink, queue);
    }

    // One pass by hand, waited for to its end (a generous two minutes): each file's result, by PDF name.
    std::map<QString, ConversionResult> convert()
    {
        QSignalSpy ended(&queue, &ConversionQueue::conversionEnded);
        run();
        std::map<QString, ConversionResult> results;
        if (!QTest::qWaitFor([&] { return queue.isIdle(); }, 120000)) {
            return results;
        }
        for (const QList<QVariant> &signal : ended) {
            const auto result = signal.at(0).value<ConversionResult>();
            results[result.pdfName] = result;
        }
        return results;
    }

    QTemporaryDir root;
    ConversionRequest request;
    QString status = QStringLiteral("Status");
    QString details;
    std::vector<PassReport> finished;
    ConversionQueue queue;
    std::shared_ptr<ProcessLauncher> launcherUsed;
    QDateTime now = QDateTime::currentDateTimeUtc();

    std::vector<BoxCall> boxes;
};

// A pass by hand with the real Ghostscript.
struct GhostscriptFixture : QueueFixture
{
    GhostscriptFixture()
        : QueueFixture(systemProcessLauncher())
    {
        request.ghostscriptFolder = systemGhostscriptFolder();
    }
    // Whether the pass has ended and the queue has nothing left, within half a minute.
    bool passEnded()
    {
        return QTest::qWaitFor([this] { return !finished.empty() && queue.isIdle(); }, 30000);
    }
};
