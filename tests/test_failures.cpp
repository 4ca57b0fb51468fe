// What a user meets when something outside the program fails, through the main window and the real
// Ghostscript: every failure ends in a German text, and no earlier TIFF and no half-written file is lost.
//
// Covered elsewhere, not repeated here: Ghostscript missing (the message box: test_form1_conversion,
// test_conversion_queue, test_schedule), a "gs" without execute bit, a folder text naming no folder at
// the click ("... nicht gefunden: ...") and an output folder root may not write to (test_conversion_queue),
// damaged and encrypted PDFs ("beschädigt ...", "kennwortgeschützt": test_conversion_ghostscript over the
// corpus), an unwritable settings file (test_settings_store, test_form1_pickers).

#include "app/form1.h"
#include "conversion/pass/conversion_queue.h"
#include "files/system_message.h"
#include "pdf_fixtures.h"
#include "second_user.h"
#include "system_ghostscript.h"
#include "tmpfs_mount.h"
#include "widgets/colour_button.h"
#include "window_fixture.h"

#include <cerrno>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <unistd.h>

namespace {

const QString kSystemGhostscript = systemGhostscript();
const QString kThreePages = QStringLiteral(BLATTIX_FIXTURES_DIR "/three-pages.pdf");
const QByteArray kEarlierTiff = readFile(QStringLiteral(BLATTIX_FIXTURES_DIR "/one-page.tif"));

Form1Services oneAtATime()
{
    Form1Services services = quietServices();
    services.maxConversions = 1;
    return services;
}

// The main window over a scratch folder with Ghostscript at most one at a time, so a test can change
// the world while the pass runs.
struct FailureFixture : WindowFixture
{
    FailureFixture()
        : WindowFixture(oneAtATime())
    {
    }

    // Ghostscript itself, behind a gate the test opens.
    bool useGatedGhostscript()
    {
        return writeFakeGhostscript(folder("gs"), "while [ ! -e '" + QFile::encodeName(gate()) +
                                                      "' ]; do sleep 0.05; done\nexec " +
                                                      QFile::encodeName(kSystemGhostscript) + " \"$@\"");
    }
    QString gate() const { return root.filePath(QStringLiteral("go")); }
    void openGate() const { QVERIFY(writeFile(gate(), "")); }

    void addPdfs(const QStringList &names)
    {
        for (const QString &name : names) {
            QVERIFY(QFile::copy(kThreePages, in(name)));
        }
    }
    QStringList toolTipLines() const { return form->lblStatus->toolTip().split(QLatin1Char('\n')); }
};

const QString kTwoFailed = QStringLiteral("fertig: 0 von 2 Dateien konvertiert, Fehler bei: a.pdf, b.pdf");

} // namespace

class TestFailures : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        SKIP_WITHOUT_GHOSTSCRIPT();
        QVERIFY(!kEarlierTiff.isEmpty());
    }

    // A "gs" is there but cannot run: each file says so with the system's reason; the PDFs are not
    // blamed.
    void ghostscriptThatCannotRun_data()
    {
        QTest::addColumn<QByteArray>("program");
        QTest::addColumn<QString>("reason"); // what follows "Ghostscript nicht startbar: "
        QTest::newRow("its interpreter is missing")
            << QByteArray("#!/nonexistent/sh\nexit 0\n") << systemMessage(ENOENT);
        QTest::newRow("not a program at all") << QByteArray("\x7f"
                                                            "ELF\x02\x01\x01 garbage",
                                                            16)
                                              << systemMessage(ENOEXEC);
        QTest::newRow("an empty file") << QByteArray() << systemMessage(ENOEXEC);
        QTest::newRow("a library it needs is missing")
            << QByteArray("#!/bin/sh\necho 'gs: error while loading shared libraries: libgs.so.10: cannot "
                          "open shared object file: No such file or directory' >&2\nexit 127\n")
            << QStringLiteral("gs: error while loading shared libraries: libgs.so.10: cannot open shared "
                              "object file: No such file or directory");
        QTest::newRow("a wrapper whose program is gone")
            << QByteArray("#!/bin/sh\nexec /nonexistent/bin/gs \"$@\"\n")
            << QStringLiteral("/nonexistent/bin/gs");
    }
    void ghostscriptThatCannotRun()
    {
        QFETCH(QByteArray, program);
        QFETCH(QString, reason);
        FailureFixture bench;
        const QString gs = bench.folder("gs") + QStringLiteral("/gs");
        QVERIFY(writeFile(gs, program));
        QVERIFY(QFile::setPermissions(gs, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        bench.addPdfs({QStringLiteral("a.pdf"), QStringLiteral("b.pdf")});
        QVERIFY(writeFile(bench.out(QStringLiteral("a.tif")), kEarlierTiff));

        bench.click();
        QTRY_COMPARE_WITH_TIMEOUT(bench.status(), kTwoFailed, 60000);
        const QStringList lines = bench.toolTipLines();
        QCOMPARE(lines.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QString start = QStringLiteral("%1.pdf: Ghostscript nicht startbar: ").arg(QChar(u'a' + i));
            QVERIFY2(lines[i].startsWith(start) && lines[i].mid(start.size()).contains(reason),
                     qPrintable(lines[i]));
        }
        QVERIFY(bench.boxes.isEmpty());
        QCOMPARE(readFile(bench.out(QStringLiteral("a.tif"))), kEarlierTiff);
        QCOMPARE(leftovers(bench.folder("out")), QStringList());
    }

    // The folders pass the check at the click and go while the files wait their turn (a pulled USB
    // stick, a folder deleted by hand): the file running and the file waiting both name what is gone.
    void goneWhileThePassRuns_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("waitingLines");
        QTest::newRow("input folder") << "in"
                                      << "Eingabeordner nicht gefunden" << kTwoFailed
                                      << QStringList{QStringLiteral("b.pdf: Eingabeordner nicht gefunden")};
        // The one waiting is gone before its run: named, and no failure.
        QTest::newRow("the PDFs") << "in/*.pdf"
                                  << "nicht mehr vorhanden"
                                  << "fertig: 0 von 2 Dateien konvertiert, Fehler bei: a.pdf"
                                  << QStringList{QStringLiteral("Später:"),
                                                 QStringLiteral("b.pdf: nicht mehr vorhanden")};
        QTest::newRow("output folder") << "out"
                                       << "Ausgabeordner nicht gefunden" << kTwoFailed
                                       << QStringList{QStringLiteral("b.pdf: Ausgabeordner nicht gefunden")};
    }
    void goneWhileThePassRuns()
    {
        QFETCH(QString, removed);
        QFETCH(QString, reason);
        QFETCH(QString, status);
        QFETCH(QStringList, waitingLines);
        FailureFixture bench;
        QVERIFY(bench.useGatedGhostscript());
        // Each PDF in a run of its own: the runs are counted one by one.
        bench.form->conversionQueue()->setRunGrouping({.enabled = false});
        bench.addPdfs({QStringLiteral("a.pdf"), QStringLiteral("b.pdf")});
        bench.click();
        QTRY_VERIFY(!bench.form->conversionQueue()->isLooking()); // a.pdf's Ghostscript has started
        QCOMPARE(bench.form->conversionQueue()->runningCount(), 1);
        QCOMPARE(bench.form->conversionQueue()->pendingCount(), 1);

        if (removed == QLatin1String("in/*.pdf")) {
            QVERIFY(QFile::remove(bench.in(QStringLiteral("a.pdf"))));
            QVERIFY(QFile::remove(bench.in(QStringLiteral("b.pdf"))));
        } else {
            QVERIFY(QDir(bench.root.filePath(removed)).removeRecursively());
        }
        bench.openGate();
        QTRY_COMPARE_WITH_TIMEOUT(bench.status(), status, 60000);
        QCOMPARE(bench.toolTipLines(), QStringList{QStringLiteral("a.pdf: ") + reason} + waitingLines);
        QVERIFY(bench.boxes.isEmpty());
        if (QFileInfo::exists(bench.folder("out"))) {
            QCOMPARE(QDir(bench.folder("out")).entryList(QDir::Files | QDir::Hidden), QStringList());
        }
    }

    // On the hour the status line says "Zeit-Aktion ausgeführt" and counts down again at once: why the
    // pass could not begin stays in its tooltip.
    void theHourWithAFolderGone_data()
    {
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("text");
        QTest::newRow("input folder") << "in"
                                      << "Eingabeordner nicht gefunden: ";
        QTest::newRow("output folder") << "out"
                                       << "Ausgabeordner nicht gefunden: ";
    }
    void theHourWithAFolderGone()
    {
        QFETCH(QString, removed);
        QFETCH(QString, text);
        FailureFixture bench;
        bench.form->txtGhostscript->setText(QFileInfo(kSystemGhostscript).path());
        bench.addPdfs({QStringLiteral("a.pdf")});
        QTest::mouseClick(bench.form->cmd_jedeStunde, Qt::LeftButton);
        QVERIFY(bench.form->Timer1->isActive());
        QVERIFY(QDir(bench.root.filePath(removed)).removeRecursively());

        bench.form->Timer1->setInterval(1);
        bench.form->Sekunden = 3599;
        QSignalSpy tick(bench.form->Timer1, &QTimer::timeout);
        QVERIFY(tick.wait(5000));
        // After the pass's time, which tells this hour from the one before.
        const QString tooltip = bench.form->lblStatus->toolTip();
        QVERIFY2(tooltip.startsWith(QStringLiteral("Zeit-Aktion ")), qPrintable(tooltip));
        QVERIFY2(tooltip.endsWith(QStringLiteral(" \u2013 ") + text + bench.root.filePath(removed)),
                 qPrintable(tooltip));
        QVERIFY(bench.form->conversionQueue()->isIdle());
        QTest::mouseClick(bench.form->cmd_jedeStunde, Qt::LeftButton);
    }

    // The output folder is there but takes no TIFF: a file system mounted read-only, or one that fills
    // up while Ghostscript writes. The earlier TIFF stays as it was and nothing half-written is left.
    void outputThatTakesNoTiff_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("read-only") << "read-only"
                                   << "Ausgabe nicht schreibbar";
        QTest::newRow("full disk") << "full"
                                   << "Ausgabe nicht schreibbar: Datenträger voll";
    }
    void outputThatTakesNoTiff()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        FailureFixture bench;
        const QString out = bench.folder("out");
        // 64 KiB hold the earlier TIFF but not three colour pages.
        TmpfsMount mount(out, QStringLiteral("64k"));
        if (!mount.mounted() && (kind == QLatin1String("full") || runsAsRoot())) {
            QSKIP("needs a tmpfs mount (root), which this machine does not allow");
        }
        QVERIFY(writeFile(bench.out(QStringLiteral("a.tif")), kEarlierTiff));
        if (kind == QLatin1String("read-only")) {
            QVERIFY(mount.mounted() ? mount.makeReadOnly()
                                    : QFile::setPermissions(out, QFile::ReadOwner | QFile::ExeOwner));
        }
        bench.form->txtGhostscript->setText(QFileInfo(kSystemGhostscript).path());
        bench.form->Check1->setChecked(true);
        bench.addPdfs({QStringLiteral("a.pdf")});

        bench.click();
        QTRY_COMPARE_WITH_TIMEOUT(
            bench.status(), QStringLiteral("fertig: 0 von 1 Datei konvertiert, Fehler bei: a.pdf"), 60000);
        QCOMPARE(bench.toolTipLines().size(), 1);
        QVERIFY2(bench.toolTipLines().constFirst().startsWith(QStringLiteral("a.pdf: ") + reason),
                 qPrintable(bench.toolTipLines().constFirst()));
        QCOMPARE(readFile(bench.out(QStringLiteral("a.tif"))), kEarlierTiff);
        QCOMPARE(leftovers(out), QStringList());
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.tif")});
        QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

QTEST_MAIN(TestFailures)
#include "test_failures.moc"
