#include "app/form1.h"
#include "conversion/unattended/hourly_schedule.h"
#include "widgets/colour_button.h"
#include "widgets/colours.h"

#include <QLabel>

void Form1::cmd_jedeStunde_Click()
{
    Sekunden = 0;
    m_scheduleOn = !m_scheduleOn;
    paintScheduleSwitch();
    if (m_scheduleOn) {
        Timer1->start();
    } else {
        Timer1->stop();
    }
}

// Red with the "on" caption while the schedule runs, green with the "off" caption otherwise.
void Form1::paintScheduleSwitch()
{
    cmd_jedeStunde->setBackColor(m_scheduleOn ? Colours::Red : Colours::Green);
    cmd_jedeStunde->setText(m_scheduleOn ? HourlySchedule::onCaption : HourlySchedule::offCaption);
}

void Form1::Timer1_Timer()
{
    Sekunden += 1;
    lblStatus->setText(HourlySchedule::countdownText(HourlySchedule::kTicksPerHour - Sekunden));
    if (Sekunden != HourlySchedule::kTicksPerHour) {
        return;
    }
    // The countdown holds while the pass runs: its message box would otherwise let ticks pile up
    // further passes behind it.
    Timer1->stop();
    RunConversion(PassMode::Hourly);
    lblStatus->setText(QStringLiteral("Zeit-Aktion ausgeführt"));
    Sekunden = 0;
    if (m_scheduleOn) {
        Timer1->start();
    }
}
