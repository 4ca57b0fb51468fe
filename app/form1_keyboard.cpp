// The main window at the keyboard: the Tab order, Enter on buttons and pictures, Escape and Ctrl+Q.
#include "app/form1.h"
#include "widgets/click_label.h"
#include "widgets/colour_button.h"
#include "widgets/dir_list.h"
#include "widgets/drive_list.h"
#include "widgets/file_list.h"
#include "widgets/keyboard.h"
#include "widgets/twips.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QShortcut>

void Form1::setupKeyboard()
{
    // Reading order, top left to bottom right, with a panel's cross after what the panel is for;
    // controls of a hidden panel or a collapsed frame are hidden and so skipped. The pictures and the
    // status line take the focus by their role (set before the chain, which leaves out what takes no
    // focus).
    Keyboard::setTabChain({
        txtInDir,       Image2,    Drive2, Dir2, File2,         cmdokInput,                  //
        txtOutDir,      Image3,    Drive3, Dir3, cmd_DirNeuTIF, File3,          cmdokOutput, //
        cmdInfo,        cmd_setup,                                                           //
        txtGhostscript, Drive1,    Check1, Dir1, cmd_GSok,      cmd_jedeStunde, Label2,      //
        txtDirTIF,      cmd_mkdir, cmdOut,                                                   //
        Command1,       lblStatus, Image1,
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

// Escape closes what holds the focus: a panel (as its cross does) or an open folder picker. With the
// focus outside them, it closes the one on top.
void Form1::closeTopPanel()
{
    const QWidget *focused = QApplication::focusWidget();
    const QList<QWidget *> panels = panelsTopFirst();
    for (QWidget *panel : panels) {
        if (isOpen(panel) && panel->isAncestorOf(focused)) {
            closePanel(panel);
            return;
        }
    }
    for (QWidget *panel : panels) {
        if (isOpen(panel)) {
            closePanel(panel);
            return;
        }
    }
}

// The new-folder panel lies over the setup panel, both over the output picker.
QList<QWidget *> Form1::panelsTopFirst() const
{
    return {Frame4, Frame1, Frame3, Frame2};
}

bool Form1::isOpen(const QWidget *panel)
{
    return qobject_cast<const QGroupBox *>(panel) ? Twips::height(panel) == kExpandedFrame
                                                  : panel->isVisible();
}

// A folded picker gives the focus to its strip, which opens it again.
void Form1::closePanel(QWidget *panel)
{
    if (panel == Frame4) {
        cmdOut_Click();
    } else if (panel == Frame1) {
        Label2_Click();
    } else {
        if (panel->isAncestorOf(QApplication::focusWidget())) {
            (panel == Frame2 ? Image2 : Image3)->setFocus(Qt::OtherFocusReason);
        }
        setFrameHeight(panel, kCollapsedFrame);
    }
}
