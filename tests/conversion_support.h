#pragma once

// Helpers common to the conversion tests: a launcher that records and holds runs, a fake Ghostscript,
// and a look at TIFF files through libtiff.

#include "conversion/conversion_queue.h"
#include "conversion/pdf_readiness.h"
#include "conversion/process_launcher.h"
#include "conversion/run_conversion.h"

#include <memory>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <tiffio.h>
#include <vector>

// Records every start and keeps the run open until the test ends it.
class RecordingLauncher final : public ProcessLauncher
{
public:
    struct Call
    {
        QString program;
        QStringList arguments;
        QProcessEnvironment environment;
        ProcessDone done;
        QPointer<QObject> run;
        bool ended = false;
    };

    QObject *start(const ProcessRequest &request, std::chrono::milliseconds, QObject *context,
                   ProcessDone done) override
    {
        auto *run = new QObject(context);
        calls.push_back(
            {request.program, request.arguments, request.environment, std::move(done), run, false});
        peakHeld = std::max(peakHeld, held());
        return run;
    }

    int held() const
    {
        int count = 0;
        for (const Call &call : calls) {
            count += call.ended ? 0 : 1;
        }
        return count;
    }

    // Ends a held run as a failure (what a Ghostscript that rejects the file would do).
    void finish(size_t index, int exitCode = 1, const QByteArray &output = "Error: /undefined in --run--")
    {
        // Runs start once the queue has looked at their PDF, a moment after it was asked to.
        QVERIFY2(QTest::qWaitFor([this, index] { return calls.size() > index; }, 10000),
                 "the run to finish never started");
        Call &call = calls.at(index);
        QVERIFY(!call.ended);
        call.ended = true;
        ProcessOutcome outcome;
        outcome.started = true;
        outcome.normalExit = true;
        outcome.exitCode = exitCode;
        outcome.output = output;
        delete call.run.data();
        call.done(outcome);
    }

    void finishAll()
    {
        for (size_t i = 0; i < calls.size(); ++i) {
            if (!calls[i].ended) {
                finish(i);
            }
        }
    }

    // The value of the argument that starts with prefix, in the call at index.
    QString argument(size_t index, const QString &prefix) const
    {
        for (const QString &argument : calls.at(index).arguments) {
            if (argument.startsWith(prefix)) {
                return argument.mid(prefix.size());
            }
        }
        return {};
    }

    std::vector<Call> calls;
    int peakHeld = 0;
};

// Writes an executable "gs" into folder that runs the given shell script body.
inline bool writeFakeGhostscript(const QString &folder, const QByteArray &body)
{
    QFile script(folder + QStringLiteral("/gs"));
    if (!script.open(QIODevice::WriteOnly)) {
        return false;
    }
    script.write("#!/bin/sh\n" + body + "\n");
    script.close();
    return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The files and folders of a folder that are not TIFFs or PDFs: what a conversion must not leave behind.
inline QStringList leftovers(const QString &folder)
{
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeIf([](const QString &name) {
        return name.endsWith(QLatin1String(".tif")) ||
               name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    });
    return names;
}

// A TIFF's pages and the format of its first page, read with libtiff.
struct TiffFacts
{
    bool opened = false;
    int pages = 0;
    int compression = 0;
    int samplesPerPixel = 0;
    int bitsPerSample = 0;
    uint32_t width = 0;
    float xResolution = 0;
    float yResolution = 0;
};

inline TiffFacts tiffFacts(const QString &path)
{
    TiffFacts facts;
    TIFFSetWarningHandler(nullptr);
    TIFF *tiff = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tiff) {
        return facts;
    }
    facts.opened = true;
    uint16_t compression = 0;
    uint16_t samples = 0;
    uint16_t bits = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    facts.compression = compression;
    facts.samplesPerPixel = samples;
    facts.bitsPerSample = bits;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &facts.width);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &facts.xResolution);
    TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &facts.yResolution);
    do {
        ++facts.pages;
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return facts;
}

inline const QString kGoodPdf = QStringLiteral(BLATTIX_CORPUS_DIR "/own__good-1page.pdf");

struct BoxCall
{
    QString title;
    QString text;
};

// Folders, a queue and a record of what the pass said, as the main window would hand them to a pass.
struct PassBench
{
    explicit PassBench(std::shared_ptr<ProcessLauncher> launcher = std::make_shared<RecordingLauncher>())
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

    void addPdf(const QString &name, const QString &source = kGoodPdf)
    {
        QVERIFY(QFile::copy(source, in(name)));
    }

    PassStart run(bool byHand = true)
    {
        request.byHand = byHand;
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

inline void setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
}

// Runs a program to its end; true when it exited with 0.
inline bool runProgram(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A small file system of its own on a folder (mounting needs root), taken away again at the end of
// the test.
class TmpfsMount
{
public:
    // options: more of tmpfs's own, such as "nr_inodes=2".
    TmpfsMount(const QString &folder, const QString &size, const QString &options = {})
        : m_folder(folder)
    {
        m_mounted = runProgram(QStringLiteral("mount"),
                               {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                QStringLiteral("size=") + size + QStringLiteral(",mode=0755") +
                                    (options.isEmpty() ? QString() : QLatin1Char(',') + options),
                                QStringLiteral("blattix-test"), folder});
    }
    ~TmpfsMount()
    {
        if (m_mounted) {
            runProgram(QStringLiteral("umount"), {m_folder});
        }
    }
    bool mounted() const { return m_mounted; }
    bool makeReadOnly() const
    {
        return runProgram(QStringLiteral("mount"),
                          {QStringLiteral("-o"), QStringLiteral("remount,ro"), m_folder});
    }

private:
    QString m_folder;
    bool m_mounted = false;
};
