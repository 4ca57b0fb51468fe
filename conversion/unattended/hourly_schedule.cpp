/*
 * Formats the countdown caption; 15 significant digits print 3599.0 as "3599", without decimals.
 */
#include "hourly_schedule.h"

namespace HourlySchedule {

QString countdownText(double secondsLeft)
{
    const QString number = QString::number(secondsLeft, 'g', 15);
    return QStringLiteral("Countdown :") + (secondsLeft >= 0 ? QStringLiteral(" ") + number : number);
}

} // namespace HourlySchedule
