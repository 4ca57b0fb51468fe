#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// Whether the window can open here. Qt ends the whole process with abort() and English messages when
// its platform plug-in cannot start (no display, an X server that is gone, an unknown QT_QPA_PLATFORM):
// BLATTIX says in German what the window needs and how to convert without one, with exit status 69.

// The text for a missing display, or empty when one is set (DISPLAY, WAYLAND_DISPLAY) or a platform is
// chosen (QT_QPA_PLATFORM, such as offscreen). Read before Qt is started.
QString missingDisplayText();

// While it lives (around the making of the QApplication), Qt's messages are kept back; a failure of
// the platform plug-in ends the process with the German text and exit status 69 instead of an abort.
// Once the application object is made, the kept messages go where Qt would have sent them.
class PlatformStartGuard
{
public:
    PlatformStartGuard();
    ~PlatformStartGuard();
    PlatformStartGuard(const PlatformStartGuard &) = delete;
    PlatformStartGuard &operator=(const PlatformStartGuard &) = delete;

private:
    static void keep(QtMsgType type, const QMessageLogContext &context, const QString &message);

    struct KeptMessage
    {
        QtMsgType type;
        QByteArray category;
        QString text;
    };
    static QList<KeptMessage> s_kept;
    QtMessageHandler m_previous;
};
