#include "app/form1.h"
#include "conversion/hourly_schedule.h"
#include "platform/colour_button.h"
#include "platform/colours.h"

#include <QLabel>

void Form1::cmd_jedeStunde_Click()
{
    Sekunden = 0;
    if (cmd_jedeStunde->backColor() == Colours::Green) {
        cmd_jedeStunde->setBackColor(Colours::Red);
        Timer1->start();
        cmd_jedeStunde->setText(HourlySchedule::onCaption);
    } else {
        cmd_jedeStunde->setBackColor(Colours::Green);
        cmd_jedeStunde->setText(HourlySchedule::offCaption);
        Timer1->stop();
    }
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
    RunConversion(false);
    lblStatus->setText(QStringLiteral("Zeit-Aktion ausgeführt"));
    Sekunden = 0;
    if (cmd_jedeStunde->backColor() == Colours::Red) {
        Timer1->start();
    }
}
