#pragma once

#include <QString>

// The hourly schedule counts timer ticks of one second; the pass runs on the tick that fills the hour.
namespace HourlySchedule {

constexpr int kTicksPerHour = 3600;

// "Countdown :" and the seconds left, written with a leading blank when not negative ("Countdown : 3599").
QString countdownText(double secondsLeft);

} // namespace HourlySchedule
