// What a screen reader says for each control of the main window. A control with a caption is named by
// that caption first, so that voice control finds it by what is on screen, then by what it is for
// ("ok: Eingabeordner übernehmen"); the crosses, a lone "X", keep a name of their own. Texts the
// design gives on screen (labels, the status line, the footer) speak for themselves. The Ghostscript
// ok's description is its readiness (form1_pickers.cpp).
#include "app/form1.h"
#include "widgets/click_label.h"
#include "widgets/colour_button.h"
#include "widgets/dir_list.h"
#include "widgets/drive_list.h"
#include "widgets/file_list.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace {

struct Description
{
    QWidget *control;
    const char *name;
    const char *description; // nullptr: none, or the control's tooltip
};

void describe(std::initializer_list<Description> descriptions)
{
    for (const Description &d : descriptions) {
        d.control->setAccessibleName(QString::fromUtf8(d.name));
        if (d.description) {
            d.control->setAccessibleDescription(QString::fromUtf8(d.description));
        }
    }
}

} // namespace

void Form1::describeControls()
{
    Image1->setRole(ClickLabel::Role::Button);
    Label2->setRole(ClickLabel::Role::Button);
    cmdOut->setRole(ClickLabel::Role::Button);
    Image2->setRole(ClickLabel::Role::Expander);
    Image3->setRole(ClickLabel::Role::Expander);
    Label3->setBuddy(txtGhostscript);
    Label4->setBuddy(txtDirTIF);

    const char *const browse =
        "Doppelklick oder Eingabetaste öffnet einen Ordner, Rücktaste geht eine Ebene hinauf";
    describe({
        {Frame2, "Input (PDF) Verzeichnis: Eingabeordner", nullptr},
        {txtInDir, "Eingabeordner", "Ordner mit den PDF-Dateien, die konvertiert werden"},
        {Image2, "Eingabeordner wählen", "Klappt die Ordnerauswahl auf oder zu"},
        {Drive2, "Laufwerk des Eingabeordners", nullptr},
        {Dir2, "Ordnerliste des Eingabeordners", browse},
        {File2, "PDF-Dateien im gewählten Ordner", nullptr},
        {cmdokInput, "ok: Eingabeordner übernehmen",
         "Der in der Liste gewählte Ordner wird der Eingabeordner"},

        {Frame3, "Output (TIF) Verzeichnis: Ausgabeordner", nullptr},
        {txtOutDir, "Ausgabeordner", "Ordner, in den die TIF-Dateien geschrieben werden"},
        {Image3, "Ausgabeordner wählen", "Klappt die Ordnerauswahl auf oder zu"},
        {Drive3, "Laufwerk des Ausgabeordners", nullptr},
        {Dir3, "Ordnerliste des Ausgabeordners", browse},
        {File3, "TIF-Dateien im gewählten Ordner", nullptr},
        {cmd_DirNeuTIF, "neu: Neuer Ordner", "Legt im gewählten Ordner einen neuen Ordner an"},
        {cmdokOutput, "ok: Ausgabeordner übernehmen",
         "Der in der Liste gewählte Ordner wird der Ausgabeordner"},

        {cmdInfo, "Info", "Öffnet das Info-Fenster"},
        {cmd_setup, "Setup: Einstellungen",
         "Öffnet die Einstellungen: Ghostscript-Ordner, farbig, stündlich"},
        {Command1, "Konvertierung jetzt starten",
         "Konvertiert jede PDF-Datei des Eingabeordners in eine TIF-Datei im Ausgabeordner"},
        {Image1, "Beenden", nullptr},

        {Frame1, "Einstellungen", nullptr},
        {txtGhostscript, "Installationsverzeichnis Ghostscript", "Ordner, in dem das Programm gs liegt"},
        {Drive1, "Laufwerk des Ghostscript-Ordners", nullptr},
        {Dir1, "Ordnerliste des Ghostscript-Ordners", browse},
        {Check1, "farbig", "TIF-Dateien in 24-Bit-Farbe statt schwarzweiß mit G4-Kompression"},
        {cmd_GSok, "ok: Ghostscript-Ordner übernehmen", nullptr},
        {Label2, "Einstellungen schließen", nullptr},

        {Frame4, "Neuer Ordner", nullptr},
        {txtDirTIF, "Neues Verzeichnis anlegen: Name des neuen Ordners", nullptr},
        {cmd_mkdir, "ok: Ordner anlegen", "Legt den Ordner mit diesem Namen im gewählten Ausgabeordner an"},
        {cmdOut, "Neuen Ordner schließen", nullptr},
    });
    // The schedule's switch is named by its caption, which says whether the schedule runs.
    cmd_jedeStunde->setAccessibleDescription(
        QStringLiteral("Konvertiert den Eingabeordner einmal in der Stunde, bis die Zeitsteuerung "
                       "ausgeschaltet wird"));
}
