#include "app/form1.h"
#include "conversion/pass/conversion_queue.h"
#include "conversion/pass/run_conversion.h"
#include "conversion/unattended/failure_summary.h"
#include "conversion/unattended/pass_log.h"
#include "files/path_probes.h"
#include "settings/filing_settings.h"
#include "settings/subfolder_setting.h"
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
    RunConversion(PassMode::ByHand);
    if (scheduleRunning) {
        Timer1->start();
    }
}

void Form1::RunConversion(PassMode mode)
{
    ConversionRequest request;
    request.ghostscriptFolder = txtGhostscript->text();
    request.inputFolder = txtInDir->text();
    request.outputFolder = txtOutDir->text();
    request.colour = Check1->isChecked();
    request.mode = mode;
    request.rememberFailures = true;
    request.started = m_services.clock();
    // A mistyped option in the settings file falls back to its default and says so in the outcome.
    const TiffOptionsReading stored = storedTiffOptions();
    request.tiff = stored.options;
    request.doneFolder = storedDoneFolder();
    request.failedFolder = storedFailedFolder();
    const SubfolderSetting subfolders = storedSubfolderSetting();
    request.recursive = subfolders.on;
    QStringList problems = stored.problems;
    if (!subfolders.problem.isEmpty()) {
        problems.append(subfolders.problem);
    }
    const PassSink sink = statusLineSink(request, problems);
    const PassStart start = ::RunConversion(request, sink, *conversionQueue());
    if (start == PassStart::Started) {
        return;
    }
    const QString outcome = start == PassStart::GhostscriptMissing
                                ? ghostscriptProgramIn(request.ghostscriptFolder) + QStringLiteral(" fehlt")
                                : lblStatus->text();
    PassLog log;
    const bool logged = log.append(outcome, request, passOrigin(request));
    QStringList details;
    if (countdownTakesTheLine(request)) {
        details.append(passHeadline(request) + outcome);
    } else if (!lblStatus->toolTip().isEmpty()) {
        details.append(lblStatus->toolTip());
    }
    if (!logged) {
        details.append(log.error());
    }
    lblStatus->setToolTip(details.join(QLatin1Char('\n')));
}

// An hourly pass, or one by hand while the schedule runs: the countdown overwrites the outcome at once.
bool Form1::countdownTakesTheLine(const ConversionRequest &request) const
{
    return request.mode != PassMode::ByHand || m_scheduleOn;
}

// The tooltip's first line when the countdown holds the status line: which pass, and when, so that a
// pass with the same outcome as the one before is seen to be new.
QString Form1::passHeadline(const ConversionRequest &request)
{
    return (request.mode == PassMode::ByHand ? QStringLiteral("Konvertierung ")
                                             : QStringLiteral("Zeit-Aktion ")) +
           request.started.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) +
           QStringLiteral(" \u2013 ");
}

// The status line's text with what the tooltip's first line adds: the files the hourly pass found up
// to date.
QString Form1::passSummary(const PassReport &report)
{
    const QString upToDate = report.upToDate == 1
                                 ? QStringLiteral("1 Datei schon aktuell")
                                 : QStringLiteral("%1 Dateien schon aktuell").arg(report.upToDate);
    if (report.total == 0) {
        return QStringLiteral("nichts Neues, ") + upToDate;
    }
    return report.upToDate > 0 ? report.status + QStringLiteral(", ") + upToDate : report.status;
}

PassOrigin Form1::passOrigin(const ConversionRequest &request)
{
    return request.mode == PassMode::ByHand ? PassOrigin::WindowByHand : PassOrigin::WindowHourly;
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
    sink.report = [window = QPointer<Form1>(this), notifier = m_services.notifier, request,
                   problems](const PassReport &report) {
        QString logProblem;
        if (report.finished) {
            PassLog log;
            if (!log.append(report, request, passOrigin(request))) {
                logProblem = log.error();
            }
            if (request.mode != PassMode::ByHand && notifier) {
                notifyFailures(report, *notifier);
            }
        }
        if (!window) {
            return;
        }
        // An hour with nothing new leaves "Zeit-Aktion ausgeführt" standing.
        if (report.total > 0) {
            window->lblStatus->setText(report.status);
        }
        if (!report.finished) {
            return;
        }
        // The outcome stays in the tooltip, and so for a screen reader, until the next pass.
        QStringList details;
        if (window->countdownTakesTheLine(request)) {
            details.append(passHeadline(request) + passSummary(report));
        }
        details += problems + QStringList{logProblem, report.failureMemoryError, report.toolTip};
        details.removeAll(QString());
        window->lblStatus->setToolTip(details.join(QLatin1Char('\n')).trimmed());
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
