// The main window at the keyboard: the Tab order, Enter on buttons and pictures, Escape and Ctrl+Q.
#include "app/form1.h"
#include "platform/click_label.h"
#include "platform/colour_button.h"
#include "platform/dir_list.h"
#include "platform/drive_list.h"
#include "platform/file_list.h"
#include "platform/keyboard.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QShortcut>

void Form1::setupKeyboard()
{
    // The expander strips are the only way to open a picker: they take the focus like buttons (set
    // before the chain, which leaves out what takes no focus). The panels' crosses have Escape
    // instead, and the exit picture has Ctrl+Q.
    for (ClickLabel *expander : {Image2, Image3}) {
        expander->setFocusPolicy(Qt::TabFocus);
        expander->setAccessibleName(QStringLiteral("Auswahl auf- oder zuklappen"));
    }
    // Reading order, top left to bottom right; controls of a hidden panel or a collapsed frame are
    // hidden and so skipped.
    Keyboard::setTabChain({
        txtInDir,       Image2,    Drive2, Dir2, File2,         cmdokInput,                  //
        txtOutDir,      Image3,    Drive3, Dir3, cmd_DirNeuTIF, File3,          cmdokOutput, //
        cmdInfo,        cmd_setup,                                                           //
        txtGhostscript, Drive1,    Check1, Dir1, cmd_GSok,      cmd_jedeStunde,              //
        txtDirTIF,      cmd_mkdir,                                                           //
        Command1,
    });

    Keyboard::pressOnEnter(cmd_mkdir);
    connect(txtDirTIF, &QLineEdit::returnPressed, cmd_mkdir, &QPushButton::click);
    // The name of the new folder is what the user gives next.
    connect(cmd_DirNeuTIF, &QPushButton::clicked, txtDirTIF,
            [this] { txtDirTIF->setFocus(Qt::OtherFocusReason); });

    // However a panel closes (cross, Escape, a new folder made), the focus goes back to its button.
    Keyboard::returnFocusOnHide(Frame4, cmd_DirNeuTIF);
    Keyboard::returnFocusOnHide(Frame1, cmd_setup);

    // The pictures that act as buttons name their keys.
    Label2->setToolTip(QStringLiteral("Schließen (Esc)"));
    cmdOut->setToolTip(QStringLiteral("Schließen (Esc)"));
    Image1->setToolTip(QStringLiteral("Beenden (Strg+Q)"));

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("escapeShortcut"));
    connect(escape, &QShortcut::activated, this, &Form1::closeTopPanel);
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quit->setObjectName(QStringLiteral("quitShortcut"));
    connect(quit, &QShortcut::activated, this, &Form1::Image1_Click);

    txtInDir->setFocus(Qt::OtherFocusReason);
}

// Escape closes the panel on top, as its cross does.
void Form1::closeTopPanel()
{
    if (Frame4->isVisible()) {
        cmdOut_Click();
    } else if (Frame1->isVisible()) {
        Label2_Click();
    }
}
