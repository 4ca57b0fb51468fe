#include "process_launcher.h"

#include "files/processes.h"
#include "files/system_message.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

namespace {

// Enough of a run's messages to find its first error; a chatty run cannot fill the memory.
constexpr qsizetype kMaxKeptOutput = 64 * 1024;

void keepOutput(ProcessOutcome &outcome, const QByteArray &chunk)
{
    const qsizetype room = kMaxKeptOutput - outcome.output.size();
    if (room > 0) {
        outcome.output.append(chunk.left(room));
    }
}

const QRegularExpression &failedCallInChild()
{
    static const QRegularExpression call(QStringLiteral("^exec[a-z]*: "));
    return call;
}

// The system's reason in QProcess's text, without the name of the call that failed ("execvp: "). What
// failed before the program ran (a pipe, the fork) QProcess names by an error number that its own
// warning may have changed meanwhile ("No such file or directory" for a pipe refused for want of
// descriptors): a lack of descriptors is asked of the system again.
QString systemReasonIn(const QString &errorString)
{
    if (!errorString.contains(failedCallInChild())) {
        if (const int shortage = descriptorsShortFor(kDescriptorsPerStart); shortage != 0) {
            return systemMessage(shortage);
        }
    }
    return QString(errorString).remove(failedCallInChild());
}

// Deleting a run ends its program. QProcess would do so too, but warns about it on standard error,
// which a command line ended by Ctrl+C shows once per Ghostscript.
class EndingProcess final : public QProcess
{
public:
    using QProcess::QProcess;
    ~EndingProcess() override
    {
        if (state() != NotRunning) {
            blockSignals(true);
            kill();
            waitForFinished();
        }
    }
};

class QProcessLauncher final : public ProcessLauncher
{
public:
    QObject *start(const ProcessRequest &request, std::chrono::milliseconds timeout, QObject *context,
                   ProcessDone done) override
    {
        auto *process = new EndingProcess(context);
        auto outcome = std::make_shared<ProcessOutcome>();
        auto report = std::make_shared<ProcessDone>(std::move(done));
        auto finish = [process, outcome, report] {
            if (!*report) {
                return;
            }
            // Always from the event loop, even when starting failed inside start().
            QMetaObject::invokeMethod(
                process,
                [process, outcome, callback = std::move(*report)] {
                    process->deleteLater();
                    callback(*outcome);
                },
                Qt::QueuedConnection);
            *report = nullptr;
        };

        process->setProcessChannelMode(QProcess::MergedChannels);
        startAsChild(*process, request.keptDescriptors);
        if (!request.environment.isEmpty()) {
            process->setProcessEnvironment(request.environment);
        }
        process->setStandardInputFile(QProcess::nullDevice());
        QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                         [process, outcome] { keepOutput(*outcome, process->readAllStandardOutput()); });
        QObject::connect(process, &QProcess::errorOccurred, process,
                         [process, outcome, finish](QProcess::ProcessError error) {
                             if (error == QProcess::FailedToStart) {
                                 outcome->started = false;
                                 outcome->startError = systemReasonIn(process->errorString());
                                 finish();
                             }
                         });
        QObject::connect(process, &QProcess::started, process, [outcome] { outcome->started = true; });
        QObject::connect(process, &QProcess::finished, process,
                         [process, outcome, finish](int exitCode, QProcess::ExitStatus status) {
                             keepOutput(*outcome, process->readAllStandardOutput());
                             outcome->normalExit = status == QProcess::NormalExit && !outcome->timedOut;
                             outcome->exitCode = exitCode;
                             // Qt gives the signal's number as the exit code of a crashed run.
                             if (status == QProcess::CrashExit && !outcome->timedOut) {
                                 outcome->signalNumber = exitCode;
                             }
                             finish();
                         });

        auto *limit = new QTimer(process);
        limit->setSingleShot(true);
        limit->setInterval(timeout);
        QObject::connect(limit, &QTimer::timeout, process, [process, outcome] {
            outcome->timedOut = true;
            process->kill();
        });
        QObject::connect(process, &QProcess::started, limit, qOverload<>(&QTimer::start));

        // Without the descriptors for its pipes the start would fail for a reason QProcess may misname.
        if (const int shortage = descriptorsShortFor(kDescriptorsPerStart); shortage != 0) {
            outcome->startError = systemMessage(shortage);
            finish();
            return process;
        }
        process->start(request.program, request.arguments, QIODevice::ReadOnly);
        return process;
    }

    void holdStill(QObject *run) override
    {
        if (auto *process = qobject_cast<QProcess *>(run); process && process->state() == QProcess::Running) {
            stopProcess(process->processId());
        }
    }

    void tellToEnd(QObject *run) override
    {
        if (auto *process = qobject_cast<QProcess *>(run);
            process && process->state() != QProcess::NotRunning) {
            process->kill();
        }
    }
};

} // namespace

std::shared_ptr<ProcessLauncher> systemProcessLauncher()
{
    return std::make_shared<QProcessLauncher>();
}
