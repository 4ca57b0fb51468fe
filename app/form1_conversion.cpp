#include "app/form1.h"
#include "conversion/conversion_queue.h"
#include "conversion/run_conversion.h"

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
    if (!m_writeWatch) {
        m_writeWatch = std::make_unique<WriteWatch>(m_services.clock);
    }
    const ConversionControls controls{Check1, txtGhostscript, txtInDir, txtOutDir, lblStatus};
    const ConversionEnvironment environment{conversionQueue(), m_services.messageBox, this,
                                            m_writeWatch.get()};
    ::RunConversion(byHand, controls, environment);
}

ConversionQueue *Form1::conversionQueue()
{
    if (!m_conversionQueue) {
        m_conversionQueue = new ConversionQueue(m_services.processLauncher, this);
        m_conversionQueue->setObjectName(QStringLiteral("conversionQueue"));
        m_conversionQueue->setMaxRunning(m_services.maxConversions);
        m_conversionQueue->setTimeout(m_services.conversionTimeout);
    }
    return m_conversionQueue;
}
