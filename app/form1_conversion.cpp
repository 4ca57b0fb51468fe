#include "app/form1.h"
#include "conversion/conversion_queue.h"
#include "conversion/pass_log.h"
#include "conversion/run_conversion.h"
#include "files/path_probes.h"
#include "notify/desktop_notice.h"
#include "settings/tiff_settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

void Form1::Command1_Click()
{
    // Like the hourly pass, a pass by hand holds the countdown while it (and its message box) runs.
    const bool scheduleRunning = Timer1->isActive();
    Timer1->stop();
    RunConversion(true);
    if (scheduleRunning) {
        Timer1->start();
    }
}

void Form1::RunConversion(bool byHand)
{
    ConversionRequest request;
    request.ghostscriptFolder = txtGhostscript->text();
    request.inputFolder = txtInDir->text();
    request.outputFolder = txtOutDir->text();
    request.colour = Check1->isChecked();
    request.byHand = byHand;
    // A mistyped option in the settings file falls back to its default and says so in the outcome.
    const TiffOptionsReading stored = storedTiffOptions();
    request.tiff = stored.options;
    const PassSink sink = statusLineSink(request, stored.problems);
    const PassStart start = ::RunConversion(request, sink, *conversionQueue());
    if (start != PassStart::Started) {
        PassLog().append(start == PassStart::GhostscriptMissing
                             ? ghostscriptProgramIn(request.ghostscriptFolder) + QStringLiteral(" fehlt")
                             : lblStatus->text(),
                         request, passOrigin(request));
    }
}

PassOrigin Form1::passOrigin(const ConversionRequest &request)
{
    return request.byHand ? PassOrigin::WindowByHand : PassOrigin::WindowHourly;
}

// The pass speaks through the status line; its outcome may arrive after the window has gone. Every
// finished pass goes into the log, and an hourly one that failed on some files tells the desktop.
PassSink Form1::statusLineSink(const ConversionRequest &request, const QStringList &problems)
{
    PassSink sink;
    sink.status = [this](const QString &text) {
        lblStatus->setText(text);
    };
    sink.details = [this](const QString &text) {
        lblStatus->setToolTip(text);
    };
    sink.message = [this](const QString &title, const QString &text) {
        m_services.messageBox(this, title, text);
    };
    sink.ghostscriptFolderUsed = [this](const QString &folder) {
        txtGhostscript->setText(folder);
    };
    sink.report = [status = QPointer<QLabel>(lblStatus), notifier = m_services.notifier, request,
                   problems](const PassReport &report) {
        if (report.finished) {
            PassLog().append(report, request, passOrigin(request));
            if (!request.byHand && notifier) {
                notifyFailures(report, *notifier);
            }
        }
        // An hour with nothing new leaves "Zeit-Aktion ausgeführt" standing.
        if (!status || report.total == 0) {
            return;
        }
        status->setText(report.status);
        if (report.finished) {
            status->setToolTip((problems + QStringList{report.toolTip}).join(QLatin1Char('\n')).trimmed());
        }
    };
    return sink;
}

ConversionQueue *Form1::conversionQueue()
{
    if (!m_conversionQueue) {
        m_conversionQueue = new ConversionQueue(m_services.processLauncher, this);
        m_conversionQueue->setObjectName(QStringLiteral("conversionQueue"));
        m_conversionQueue->setMaxRunning(m_services.maxConversions);
        m_conversionQueue->setTimeout(m_services.conversionTimeout);
        m_conversionQueue->setClock(m_services.clock);
    }
    return m_conversionQueue;
}
