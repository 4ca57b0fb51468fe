// The main window's folder pickers and the moments it stores and loads the folders.
#include "app/form1.h"
#include "files/path_probes.h"
#include "files/printable.h"
#include "pickers/folder_pickers.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "widgets/colour_button.h"
#include "widgets/dir_list.h"
#include "widgets/drive_list.h"
#include "widgets/file_list.h"

#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

void Form1::wirePickers()
{
    m_pickers = {
        {Drive1, Dir1, nullptr, txtGhostscript, cmd_GSok, SettingsKeys::kGhostscriptFolder,
         SettingsKeys::kGhostscriptList, defaultGhostscriptFolder()},
        {Drive2, Dir2, File2, txtInDir, cmdokInput, SettingsKeys::kInputFolder, SettingsKeys::kInputList,
         defaultDocumentFolder()},
        {Drive3, Dir3, File3, txtOutDir, cmdokOutput, SettingsKeys::kOutputFolder, SettingsKeys::kOutputList,
         defaultDocumentFolder()},
    };
    for (const FolderPicker &picker : m_pickers) {
        connect(picker.drives, &DriveList::driveChanged, this, [this, picker] { changeDrive(picker); });
        if (FileList *files = picker.files) {
            files->setPath(picker.folders->path());
            connect(picker.folders, &DirList::pathChanged, files, &FileList::setPath);
        }
        connect(picker.ok, &QAbstractButton::clicked, this, [this, picker] { takeFolder(picker); });
    }
    // Besides taking the folder, each ok has its own second step.
    connect(Dir1, &DirList::pathChanged, this, &Form1::showGhostscriptReadiness);
    connect(cmd_GSok, &QPushButton::clicked, this, &Form1::showGhostscriptReadiness);
    connect(cmdokInput, &QPushButton::clicked, this, [this] { setFrameHeight(Frame2, kCollapsedFrame); });
    connect(cmdokOutput, &QPushButton::clicked, this, [this] { setFrameHeight(Frame3, kCollapsedFrame); });
    connect(cmd_mkdir, &QPushButton::clicked, this, &Form1::cmd_mkdir_Click);
}

// A stored folder that is not there (a share not mounted yet) leaves its box with the design's text,
// and the status line's tooltip says which one it is.
void Form1::LoadFolderSettings()
{
    QStringList missing;
    for (const FolderPicker &picker : m_pickers) {
        loadPickerFolder(picker);
        const QString stored = ReadSetting(picker.boxKey, {});
        if (!stored.isEmpty() && !DirExists(stored)) {
            m_storedFolderKept.insert(picker.boxKey, picker.box->text());
            missing.append(missingStoredFolderText(picker, stored));
        }
    }
    lblStatus->setToolTip(missing.join(QLatin1Char('\n')));
}

QString Form1::missingStoredFolderText(const FolderPicker &picker, const QString &stored) const
{
    const QString which = picker.box == txtInDir    ? QStringLiteral("Eingabeordner")
                          : picker.box == txtOutDir ? QStringLiteral("Ausgabeordner")
                                                    : QStringLiteral("Ghostscript-Ordner");
    return QStringLiteral("Gespeicherter %1 nicht vorhanden: %2").arg(which, printableName(stored));
}

// Closing keeps a stored folder that was missing at start unless its box shows something else now.
void Form1::SaveFolderSettings()
{
    for (const FolderPicker &picker : m_pickers) {
        const auto kept = m_storedFolderKept.constFind(picker.boxKey);
        if (kept == m_storedFolderKept.cend() || *kept != picker.box->text()) {
            saveFolders(picker);
        }
    }
}

void Form1::AlignPickers()
{
    for (const FolderPicker &picker : m_pickers) {
        alignPicker(picker.drives, picker.folders, picker.box->text());
    }
}

void Form1::CheckGhostscript()
{
    showGhostscriptReadiness();
    Frame1->setVisible(!m_ghostscriptFound);
}

// The indicator looks at the text box, the folder a pass would use.
void Form1::showGhostscriptReadiness()
{
    m_ghostscriptFound = ghostscriptPresentIn(txtGhostscript->text());
    cmd_GSok->setBackColor(readinessColour(m_ghostscriptFound));
    cmd_GSok->setAccessibleDescription(readinessText(m_ghostscriptFound));
}

void Form1::changeDrive(const FolderPicker &picker)
{
    if (!followDrive(picker.drives, picker.folders)) {
        lblStatus->setText(QStringLiteral("Laufwerk nicht verfügbar !"));
    }
}

void Form1::takeFolder(const FolderPicker &picker)
{
    m_storedFolderKept.remove(picker.boxKey); // the user chose: from now on the box counts
    takeShownFolder(picker);
    saveFolders(picker);
}

void Form1::cmd_mkdir_Click()
{
    const NewFolder folder = createFolderIn(Dir3->path(), txtDirTIF->text());
    switch (folder.outcome) {
    case NewFolder::AlreadyThere:
        lblStatus->setText(QStringLiteral("Ordner existiert schon"));
        break;
    case NewFolder::Failed:
        lblStatus->setText(QStringLiteral("Ordner konnte nicht angelegt werden: ") + folder.path);
        break;
    case NewFolder::Created:
        Dir3->setPath(folder.path);
        Frame4->setVisible(false);
        break;
    }
}

// A write that fails is reported, never in the way: the window goes on working and closing.
void Form1::saveFolders(const FolderPicker &picker)
{
    if (!savePickerFolders(picker)) {
        lblStatus->setText(QStringLiteral("Einstellungen konnten nicht gespeichert werden: ") +
                           settingsLocation());
    }
}
