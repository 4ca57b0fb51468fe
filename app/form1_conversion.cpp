#include "app/form1.h"
#include "conversion/conversion_queue.h"
#include "conversion/run_conversion.h"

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
    ::RunConversion(request, statusLineSink(), *conversionQueue());
}

// The pass speaks through the status line; its outcome may arrive after the window has gone.
PassSink Form1::statusLineSink()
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
    sink.report = [status = QPointer<QLabel>(lblStatus)](const PassReport &report) {
        if (!status) {
            return;
        }
        status->setText(report.status);
        if (report.finished) {
            status->setToolTip(report.toolTip);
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
