#pragma once

#include <QString>

// The hourly schedule counts timer ticks of one second; the pass runs on the tick that fills the hour.
namespace HourlySchedule {

constexpr int kTicksPerHour = 3600;

// The switch's captions when the schedule is off and on.
inline const QString offCaption = QStringLiteral("Konvertierung 1x pro Stunde ausführen");
inline const QString onCaption = QStringLiteral("Timer läuft... Zeitsteuerung auschalten");

// "Countdown :" and the seconds left, written with a leading blank when not negative ("Countdown : 3599").
QString countdownText(double secondsLeft);

} // namespace HourlySchedule
