/*
 * Turns names and times into text for a person to read; the two functions are independent of each
 * other.
 */
#include "printable.h"

#include <algorithm>
#include <cstdlib>

QString printableName(const QString &name)
{
    const auto needsEscape = [](QChar c) {
        return c == QLatin1Char('\\') || c.category() == QChar::Other_Control ||
               c.category() == QChar::Other_Format || c == QChar::LineSeparator ||
               c == QChar::ParagraphSeparator;
    };
    if (std::none_of(name.cbegin(), name.cend(), needsEscape)) {
        return name;
    }
    QString shown;
    for (const QChar c : name) {
        if (!needsEscape(c)) {
            shown += c;
        } else if (c == QLatin1Char('\\')) {
            // Doubled, so that a name holding a backslash and the letter n differs from one
            // holding a newline.
            shown += QStringLiteral("\\\\");
        } else if (c == QLatin1Char('\n')) {
            shown += QStringLiteral("\\n");
        } else if (c == QLatin1Char('\r')) {
            shown += QStringLiteral("\\r");
        } else if (c == QLatin1Char('\t')) {
            shown += QStringLiteral("\\t");
        } else if (c == QChar(0x1b)) {
            shown += QStringLiteral("\\e");
        } else if (c.unicode() < 0x100) {
            // Padded to two digits: a bell (0x07) becomes \x07.
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        } else {
            shown += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return shown;
}

QString localTimestamp(const QDateTime &when)
{
    const QDateTime local = when.toLocalTime();
    // The sign is written apart from the digits: -12600 seconds gives 3 hours and 210 % 60 = 30
    // minutes, so "-03:30", and -1800 still gives "-00:30".
    const int offset = local.offsetFromUtc();
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(std::abs(offset) / 3600, 2, 10, QLatin1Char('0'))
               .arg(std::abs(offset) / 60 % 60, 2, 10, QLatin1Char('0'));
}
