// Closing the main window while a conversion runs: the window goes at once, the program ends only
// when the conversion has ended. Runs the real event loop (app.exec()), so it is a program of its own.

#include "app/form1.h"
#include "conversion/pass/conversion_queue.h"
#include "pdf_fixtures.h"
#include "widgets/colour_button.h"

#include <cstdio>
#include <cstdlib>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

// Starts one conversion in a real main window, closes the window in the same event and measures
// when the conversion and the program end. Two marker files keep the timing firm: the fake
// converter waits for "go", then writes "ended". The callbacks store times and flags in locals
// captured by reference, and the checks read them once app.exec() has returned. The exit code is 0
// when all checks pass, 1 when one fails and 2 when the watchdog ends a hang.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("gs"));
    QDir(root.path()).mkpath(QStringLiteral("in"));
    QDir(root.path()).mkpath(QStringLiteral("out"));
    const QString marker = root.filePath(QStringLiteral("ended"));
    const QString go = root.filePath(QStringLiteral("go"));
    // Ghostscript stand-in: runs until the window has closed, then leaves a mark.
    writeFakeGhostscript(root.filePath(QStringLiteral("gs")), "while [ ! -e '" + QFile::encodeName(go) +
                                                                  "' ]; do sleep 0.05; done\necho done > '" +
                                                                  QFile::encodeName(marker) + "'\nexit 1");
    QFile::copy(kOnePage, root.filePath(QStringLiteral("in/a.pdf")));

    Form1Services services;
    // Prints the text instead of opening a dialog, which would wait for a click that never comes.
    services.messageBox = [](QWidget *, const QString &, const QString &text) {
        std::fprintf(stderr, "unexpected message box: %s\n", qPrintable(text));
    };
    Form1 form(std::move(services));
    form.txtGhostscript->setText(root.filePath(QStringLiteral("gs")));
    form.txtInDir->setText(root.filePath(QStringLiteral("in")));
    form.txtOutDir->setText(root.filePath(QStringLiteral("out")));
    form.show();

    QElapsedTimer clock;
    qint64 closedAt = -1;
    qint64 endedAt = -1;
    bool runningAtClose = false;
    QObject::connect(form.conversionQueue(), &ConversionQueue::idle, &form,
                     [&] { endedAt = clock.elapsed(); });
    // The zero timer fires only once app.exec() is running, so the close goes through the loop
    // that has to outlive it.
    QTimer::singleShot(0, &form, [&] {
        clock.start();
        form.Command1->click();
        form.close();
        closedAt = clock.elapsed();
        // Sampled before "go" exists: the script cannot have ended yet, so a slow machine cannot
        // spoil the result.
        runningAtClose = !form.conversionQueue()->isIdle() && !QFile::exists(marker);
        QFile(go).open(QIODevice::WriteOnly);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &app, [] {
        std::fprintf(stderr, "the program did not end after its conversion\n");
        // Ends the process without running destructors, so nothing still waiting on the conversion
        // can hold it up.
        std::_Exit(2);
    });
    watchdog.start(60000);

    app.exec();
    const qint64 exitAt = clock.elapsed();

    bool ok = true;
    auto check = [&](bool condition, const char *what) {
        if (!condition) {
            std::fprintf(stderr, "FAIL: %s\n", what);
            ok = false;
        }
    };
    check(closedAt >= 0 && runningAtClose, "the window closed at once, while its conversion ran");
    check(!form.isVisible(), "the window is gone");
    check(QFile::exists(marker), "the conversion ran to its end");
    // Needed beside the next check, which an endedAt still at -1 would pass.
    check(endedAt >= 0, "the queue saw its last conversion end before the program ended");
    check(endedAt <= exitAt, "the program ended after the conversion, not before");
    check(exitAt - endedAt < 5000, "the program ended soon after its last conversion");
    check(form.conversionQueue()->isIdle(), "nothing was left in the queue");
    // The script exits with 1 after leaving its mark, so the single file counts as failed: 0 of 1,
    // with a.pdf named.
    check(form.lblStatus->text() == QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: a.pdf"),
          "the outcome reached the status line");
    std::printf("closed after %lld ms, conversion ended after %lld ms, program ended after %lld ms\n",
                static_cast<long long>(closedAt), static_cast<long long>(endedAt),
                static_cast<long long>(exitAt));
    return ok ? 0 : 1;
}
