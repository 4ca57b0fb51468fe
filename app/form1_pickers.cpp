// The main window's folder pickers and the moments it stores and loads the folders.
#include "app/form1.h"
#include "pickers/folder_pickers.h"
#include "platform/colour_button.h"
#include "platform/colours.h"
#include "platform/dir_list.h"
#include "platform/drive_list.h"
#include "platform/twips.h"
#include "settings/settings_store.h"

#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

namespace {

// A folder list's path as the user reads and types paths (native separators).
QString shownFolder(const DirList *folders)
{
    return QDir::toNativeSeparators(folders->path());
}

} // namespace

void Form1::wirePickers()
{
    connect(Drive1, &DriveList::driveChanged, this, &Form1::Drive1_Change);
    connect(Drive2, &DriveList::driveChanged, this, &Form1::Drive2_Change);
    connect(Drive3, &DriveList::driveChanged, this, &Form1::Drive3_Change);
    connect(Dir1, &DirList::pathChanged, this, &Form1::Dir1_Change);
    connect(cmd_GSok, &QPushButton::clicked, this, &Form1::cmd_GSok_Click);
    connect(cmdokInput, &QPushButton::clicked, this, &Form1::cmdokInput_Click);
    connect(cmdokOutput, &QPushButton::clicked, this, &Form1::cmdokOutput_Click);
    connect(cmd_mkdir, &QPushButton::clicked, this, &Form1::cmd_mkdir_Click);
}

void Form1::LoadFolderSettings()
{
    txtGhostscript->setText(
        storedFolder(QStringLiteral("txtGhostscript"), defaultGhostscriptFolder(), txtGhostscript->text()));
    txtInDir->setText(storedFolder(QStringLiteral("txtInDir"), defaultDocumentFolder(), txtInDir->text()));
    txtOutDir->setText(storedFolder(QStringLiteral("txtOutDir"), defaultDocumentFolder(), txtOutDir->text()));
}

void Form1::AlignPickers()
{
    alignPicker(Drive1, Dir1, txtGhostscript->text());
    alignPicker(Drive2, Dir2, txtInDir->text());
    alignPicker(Drive3, Dir3, txtOutDir->text());
}

void Form1::CheckGhostscript()
{
    showGhostscriptReadiness();
    Frame1->setVisible(cmd_GSok->backColor() == Colours::Red);
}

void Form1::showGhostscriptReadiness()
{
    cmd_GSok->setBackColor(readinessColour(txtGhostscript->text()));
}

void Form1::Drive1_Change()
{
    changeDrive(Drive1, Dir1);
}

void Form1::Drive2_Change()
{
    changeDrive(Drive2, Dir2);
}

void Form1::Drive3_Change()
{
    changeDrive(Drive3, Dir3);
}

void Form1::changeDrive(DriveList *drives, DirList *folders)
{
    if (!followDrive(drives, folders)) {
        lblStatus->setText(QStringLiteral("Laufwerk nicht verfügbar !"));
    }
}

void Form1::Dir1_Change()
{
    showGhostscriptReadiness();
}

void Form1::cmd_GSok_Click()
{
    txtGhostscript->setText(shownFolder(Dir1));
    showGhostscriptReadiness();
    saveGhostscriptFolder();
}

void Form1::cmdokInput_Click()
{
    txtInDir->setText(shownFolder(Dir2));
    setFrameHeight(Frame2, kCollapsedFrame);
    saveInputFolder();
}

void Form1::cmdokOutput_Click()
{
    txtOutDir->setText(shownFolder(Dir3));
    setFrameHeight(Frame3, kCollapsedFrame);
    saveOutputFolder();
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

// The save points. A write that fails is dropped: nothing here may keep the window from working or closing.
void Form1::saveGhostscriptFolder()
{
    WriteSetting(QStringLiteral("dir1"), shownFolder(Dir1));
    WriteSetting(QStringLiteral("txtGhostscript"), txtGhostscript->text());
}

void Form1::saveInputFolder()
{
    WriteSetting(QStringLiteral("dir2"), shownFolder(Dir2));
    WriteSetting(QStringLiteral("txtInDir"), txtInDir->text());
}

void Form1::saveOutputFolder()
{
    WriteSetting(QStringLiteral("dir3"), shownFolder(Dir3));
    WriteSetting(QStringLiteral("txtOutDir"), txtOutDir->text());
}
