#pragma once

// A launcher that records every start and holds each run until the test ends it: for tests where only
// the arguments and the order of the runs matter.

#include "conversion/ghostscript/process_launcher.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>
#include <vector>

// Records every start and keeps the run open until the test ends it.
class RecordingLauncher final : public ProcessLauncher
{
public:
    struct Call
    {
        QString program;
        QStringList arguments;
        QProcessEnvironment environment;
        // The PDF the run reads, by its name: Ghostscript gets it as a descriptor kept open for it
        // (/proc/self/fd/N), named here as it was when the run started.
        QString pdfRead;
        QList<int> keptDescriptors;
        std::chrono::milliseconds timeout{0}; // the time limit the run was started with
        ProcessDone done;
        QPointer<QObject> run;
        bool ended = false;
    };

    QObject *start(const ProcessRequest &request, std::chrono::milliseconds timeout, QObject *context,
                   ProcessDone done) override
    {
        auto *run = new QObject(context);
        QString pdfRead;
        for (const int descriptor : request.keptDescriptors) {
            const QString opened = QStringLiteral("/proc/self/fd/%1").arg(descriptor);
            if (request.arguments.contains(opened)) {
                pdfRead = QFileInfo(opened).symLinkTarget();
            }
        }
        calls.push_back({request.program, request.arguments, request.environment, pdfRead,
                         request.keptDescriptors, timeout, std::move(done), run, false});
        peakHeld = std::max(peakHeld, held());
        return run;
    }

    int held() const
    {
        int count = 0;
        for (const Call &call : calls) {
            count += call.ended ? 0 : 1;
        }
        return count;
    }

    // Ends a held run as a failure (what a Ghostscript that rejects the file would do).
    void finish(size_t index, int exitCode = 1, const QByteArray &output = "Error: /undefined in --run--")
    {
        // Runs start once the queue has looked at their PDF, a moment after it was asked to.
        QVERIFY2(QTest::qWaitFor([this, index] { return calls.size() > index; }, 10000),
                 "the run to finish never started");
        Call &call = calls.at(index);
        QVERIFY(!call.ended);
        call.ended = true;
        ProcessOutcome outcome;
        outcome.started = true;
        outcome.normalExit = true;
        outcome.exitCode = exitCode;
        outcome.output = output;
        delete call.run.data();
        call.done(outcome);
    }

    // Ends a held run as the launcher ends one over its time limit.
    void timeOut(size_t index)
    {
        QVERIFY2(QTest::qWaitFor([this, index] { return calls.size() > index; }, 10000),
                 "the run to time out never started");
        Call &call = calls.at(index);
        QVERIFY(!call.ended);
        call.ended = true;
        ProcessOutcome outcome;
        outcome.started = true;
        outcome.timedOut = true;
        outcome.signalNumber = SIGKILL;
        delete call.run.data();
        call.done(outcome);
    }

    void finishAll()
    {
        for (size_t i = 0; i < calls.size(); ++i) {
            if (!calls[i].ended) {
                finish(i);
            }
        }
    }

    // The value of the argument that starts with prefix, in the call at index.
    QString argument(size_t index, const QString &prefix) const
    {
        for (const QString &argument : calls.at(index).arguments) {
            if (argument.startsWith(prefix)) {
                return argument.mid(prefix.size());
            }
        }
        return {};
    }

    std::vector<Call> calls;
    int peakHeld = 0;
};
