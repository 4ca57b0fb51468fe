#include "command_output.h"

#include "files/processes.h"

#include <cstdio>
#include <QThreadPool>

namespace {

// How long a signal waits for the checks of finished runs (a page count, a TIFF read through).
constexpr int kAbandonChecksAfter = 300; // ms

} // namespace

QTextStream &standardOutput()
{
    static QTextStream stream(stdout);
    return stream;
}

QTextStream &standardError()
{
    static QTextStream stream(stderr);
    return stream;
}

int endAfterSignal(int exitStatus)
{
    if (!QThreadPool::globalInstance()->waitForDone(kAbandonChecksAfter)) {
        standardOutput().flush();
        standardError().flush();
        std::fflush(nullptr);
        exitAtOnce(exitStatus);
    }
    return exitStatus;
}
