#include "pass_texts.h"

namespace {

constexpr int kNamesShown = 3;

} // namespace

QString passProgressText(int ended, int total)
{
    return QStringLiteral("%1 von %2 Dateien fertig").arg(ended).arg(total);
}

QString passOutcomeText(int converted, int total, const QStringList &failedNames)
{
    if (converted == total) {
        return QStringLiteral("fertig: %1 Dateien konvertiert").arg(converted);
    }
    QString text = QStringLiteral("fertig: %1 von %2 Dateien konvertiert").arg(converted).arg(total);
    if (!failedNames.isEmpty()) {
        QStringList shown = failedNames.mid(0, kNamesShown);
        if (failedNames.size() > kNamesShown) {
            shown.append(QStringLiteral("…"));
        }
        text += QStringLiteral(", Fehler bei: ") + shown.join(QStringLiteral(", "));
    }
    return text;
}

QString fileNote(const QString &pdfName, const QString &note)
{
    return pdfName + QStringLiteral(": ") + note;
}
