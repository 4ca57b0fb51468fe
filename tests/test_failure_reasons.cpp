// Every kind of failure: the German text it shows, whether it lies in the PDF, whether it waits for a
// later pass, and the key the failure memory keeps it by.

#include "conversion/reasons/failure_reasons.h"

#include <QSet>
#include <QTest>
#include <vector>

namespace {

// One expected outcome per failure kind. eachKind_data turns the rows into test data, and
// everyKindIsInTheTable takes the kinds from them to check the list itself. A row has no page
// range; theFailedPagesFollowTheText covers that with its own data.
struct KindRow
{
    const char *name;
    FailureKind kind;
    QString detail;
    // The whole text with the detail already worked in, which need not stand at the end: "9" gives
    // "Ghostscript abgebrochen (Signal 9)". For a fault of the PDF it is also the input that must
    // parse back to kind and detail.
    QString text;
    // Expected twice over: from isFaultOfThePdf for the kind, and from pdfFaultOfText, which may
    // recognise the text only where this is true.
    bool inThePdf;
    // No row sets this together with inThePdf, but both may be false, as for a full disk.
    bool waits;
};

const std::vector<KindRow> &kindRows()
{
    // The rows follow the order of allFailureKinds(), because everyKindIsInTheTable compares the
    // two lists element by element. A new kind needs its row at the matching place, not just at
    // the end.
    static const std::vector<KindRow> rows{
        {"not a PDF", FailureKind::NotPdf, {}, QStringLiteral("keine PDF-Datei"), true, false},
        {"password", FailureKind::PasswordProtected, {}, QStringLiteral("kennwortgeschützt"), true, false},
        {"no pages", FailureKind::NoPages, {}, QStringLiteral("keine Seiten"), true, false},
        {"damaged", FailureKind::Damaged, QStringLiteral("Page drawing error occurred."),
         QStringLiteral("beschädigt: Page drawing error occurred."), true, false},
        {"timed out", FailureKind::TimedOut, {}, QStringLiteral("Zeitlimit überschritten"), false, false},
        {"not startable", FailureKind::NotStartable, QStringLiteral("No such file or directory"),
         QStringLiteral("Ghostscript nicht startbar: No such file or directory"), false, false},
        {"output not writable",
         FailureKind::OutputNotWritable,
         {},
         QStringLiteral("Ausgabe nicht schreibbar"),
         false,
         false},
        {"still being written, hourly",
         FailureKind::StillBeingWritten,
         {},
         QStringLiteral("wird noch geschrieben, nächste Stunde"),
         false,
         true},
        {"still being written, next run",
         FailureKind::StillBeingWrittenNextRun,
         {},
         QStringLiteral("wird noch geschrieben, nächster Lauf"),
         false,
         true},
        {"still being written",
         FailureKind::StillBeingWrittenByHand,
         {},
         QStringLiteral("wird noch geschrieben"),
         false,
         true},
        {"input folder missing",
         FailureKind::InputFolderMissing,
         {},
         QStringLiteral("Eingabeordner nicht gefunden"),
         false,
         false},
        {"output folder missing",
         FailureKind::OutputFolderMissing,
         {},
         QStringLiteral("Ausgabeordner nicht gefunden"),
         false,
         false},
        {"PDF missing", FailureKind::PdfMissing, {}, QStringLiteral("nicht mehr vorhanden"), false, false},
        {"too many folders",
         FailureKind::TooManyFolders,
         {},
         QStringLiteral("zu viele Unterordner in einem Lauf, nächster Lauf"),
         false,
         true},
        {"output subfolder not plain", FailureKind::OutputSubfolderNotPlain, QStringLiteral("Abt"),
         QStringLiteral("Ausgabeordner ist kein normaler Ordner: Abt"), false, false},
        {"disk full",
         FailureKind::DiskFull,
         {},
         QStringLiteral("Ausgabe nicht schreibbar: Datenträger voll"),
         false,
         false},
        {"access denied",
         FailureKind::AccessDenied,
         {},
         QStringLiteral("nicht lesbar: Zugriff verweigert"),
         false,
         false},
        {"not readable", FailureKind::NotReadable, QStringLiteral("Input/output error"),
         QStringLiteral("nicht lesbar: Input/output error"), false, false},
        {"foreign link",
         FailureKind::ForeignLink,
         {},
         QStringLiteral("Verknüpfung eines anderen Benutzers, nicht gefolgt"),
         true,
         false},
        {"changed",
         FailureKind::ChangedDuringConversion,
         {},
         QStringLiteral("hat sich während der Konvertierung geändert"),
         false,
         false},
        {"cut off, earlier TIFF kept",
         FailureKind::IncompleteEarlierKept,
         {},
         QStringLiteral("unvollständig (Dateiende fehlt), frühere TIF behalten"),
         true,
         false},
        {"Ghostscript killed", FailureKind::GhostscriptAborted, QStringLiteral("9"),
         QStringLiteral("Ghostscript abgebrochen (Signal 9)"), false, false},
        {"name not encodable",
         FailureKind::NameNotEncodable,
         {},
         QStringLiteral("Dateiname mit ungültigen Zeichen, bitte umbenennen"),
         true,
         false},
        {"same TIFF name", FailureKind::SameTifName, QStringLiteral("A.PDF"),
         QStringLiteral("gleicher TIF-Name wie A.PDF"), true, false},
        {"being converted", FailureKind::BeingConverted, QStringLiteral("einem anderen Lauf"),
         QStringLiteral("wird gerade von einem anderen Lauf konvertiert"), false, true},
        {"claim not plain", FailureKind::ClaimNotPlain, QStringLiteral(".a.tif.blattix-lock"),
         QStringLiteral("Sperrdatei ist keine normale Datei: .a.tif.blattix-lock"), false, false},
        {"claim of another user", FailureKind::ClaimOfAnotherUser, QStringLiteral(".a.tif.blattix-lock"),
         QStringLiteral("Sperrdatei eines anderen Benutzers: .a.tif.blattix-lock"), false, false},
    };
    return rows;
}

} // namespace

// Qt Test runs the private slots; one ending in _data fills the table first, then the slot of the
// same name runs once for each row.
class TestFailureReasons : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void eachKind_data()
    {
        QTest::addColumn<FailureKind>("kind");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("inThePdf");
        QTest::addColumn<bool>("waits");
        for (const KindRow &row : kindRows()) {
            // The values must come in the order and with the types of the columns added above,
            // since Qt Test matches them by position.
            QTest::newRow(row.name) << row.kind << row.detail << row.text << row.inThePdf << row.waits;
        }
    }
    void eachKind()
    {
        QFETCH(FailureKind, kind);
        QFETCH(QString, detail);
        QFETCH(bool, inThePdf);
        QFETCH(bool, waits);
        // Only kind and detail are given, so the page range keeps its defaults and the text must
        // end without one.
        QTEST(FailureReason({kind, detail}).text(), "text");
        QCOMPARE(isFaultOfThePdf(kind), inThePdf);
        QCOMPARE(waitsForALaterPass(kind), waits);
        // The key must lead back to the same kind, also for kinds that are no fault of the PDF.
        // The expected value is wrapped because the lookup returns an optional.
        QCOMPARE(failureKindOfKey(failureKey(kind)), std::optional<FailureKind>(kind));
        // What a PDF's fault said in older versions reads back as the very reason.
        QFETCH(QString, text);
        QCOMPARE(pdfFaultOfText(text).has_value(), inThePdf);
        if (inThePdf) {
            // The optional can be dereferenced here: had it been empty, the comparison above would
            // have failed and left the function.
            QVERIFY(*pdfFaultOfText(text) == FailureReason({kind, detail}));
        }
    }

    // The table above leaves no kind out, and no two kinds share a key.
    void everyKindIsInTheTable()
    {
        QList<FailureKind> listed;
        for (const KindRow &row : kindRows()) {
            listed.append(row.kind);
        }
        // List equality covers order and length too, so a missing, doubled or misplaced row fails
        // here.
        QCOMPARE(listed, allFailureKinds());
        const QSet<QString> keys = [] {
            QSet<QString> all;
            for (const FailureKind kind : allFailureKinds()) {
                all.insert(failureKey(kind));
            }
            return all;
        }();
        // The set drops duplicates: if two of 27 kinds shared a key, it would hold only 26.
        QCOMPARE(keys.size(), allFailureKinds().size());
        // A single kind with an empty key would still count as distinct above, so it needs its own
        // check.
        QVERIFY(!keys.contains(QString()));
    }

    // A PDF drawn in page ranges names the range that failed, after its detail.
    void theFailedPagesFollowTheText_data()
    {
        QTest::addColumn<FailureReason>("reason");
        QTest::addColumn<QString>("text");
        // Equal first and last pages give the singular "Seite" and one number.
        QTest::newRow("one page") << FailureReason{FailureKind::NoPages, {}, 4, 4}
                                  << QStringLiteral("keine Seiten (Seite 4)");
        // The detail itself reads like a page, so parsing must take 9 to 16 from the closing
        // brackets and leave "Seite 9" as the detail. The escape takes exactly four hex digits: an
        // en dash, then the 16.
        QTest::newRow("pages, with a detail")
            << FailureReason{FailureKind::Damaged, QStringLiteral("Seite 9"), 9, 16}
            << QStringLiteral("beschädigt: Seite 9 (Seiten 9\u201316)");
        QTest::newRow("pages, not the PDF's") << FailureReason{FailureKind::TimedOut, {}, 1, 8}
                                              << QStringLiteral("Zeitlimit überschritten (Seiten 1\u20138)");
        // A default reason stands for no failure and shows nothing.
        QTest::newRow("none") << FailureReason{} << QString();
    }
    void theFailedPagesFollowTheText()
    {
        QFETCH(FailureReason, reason);
        QTEST(reason.text(), "text");
        QFETCH(QString, text);
        if (isFaultOfThePdf(reason.kind)) {
            // An empty optional equals no reason, so this also fails if the text is not
            // recognised.
            QVERIFY(pdfFaultOfText(text) == reason);
        } else {
            // A page range must not make a text such as the time limit's pass for a fault of the
            // PDF.
            QVERIFY(!pdfFaultOfText(text));
        }
    }
};

// Runs without a GUI application, so no display is needed. The moc include follows because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFailureReasons)
#include "test_failure_reasons.moc"
