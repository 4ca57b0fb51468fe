/*
 * Builds the main window out of hand-placed controls, folds and unfolds its two folder pickers,
 * and opens and closes its two overlay panels. The builders create each control at a position
 * inside its parent, wireEvents connects the clicks, and Form_Load then brings the finished window
 * into its starting state. Nothing here copies control values into a separate model: a conversion
 * pass reads its folders and the colour choice from the controls when it starts. A picker's height
 * is its only record of being open, so folding, Escape handling and the strip's state depend on
 * the same two heights.
 */
#include "form1.h"

#include "conversion/pass/run_conversion.h"
#include "conversion/unattended/hourly_schedule.h"
#include "settings/settings_store.h"
#include "widgets/accessibility.h"
#include "widgets/click_label.h"
#include "widgets/colour_button.h"
#include "widgets/colours.h"
#include "widgets/design_layout.h"
#include "widgets/dir_list.h"
#include "widgets/drive_list.h"
#include "widgets/file_list.h"
#include "widgets/fonts.h"
#include "widgets/status_line.h"
#include "widgets/twips.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

namespace {

using DesignLayout::fillBackground;
using DesignLayout::place;

QFrame *panel(QWidget *parent, const char *name, int left, int top, int width, int height, quint32 bgr)
{
    auto *frame = place(new QFrame(parent), name, left, top, width, height);
    frame->setFrameShape(QFrame::NoFrame);
    fillBackground(frame, bgr);
    Accessibility::setFrameRole(frame, QAccessible::Grouping);
    return frame;
}

QLabel *label(QWidget *parent, const char *name, const QString &text, int left, int top, int width,
              int height)
{
    auto *result = place(new QLabel(text, parent), name, left, top, width, height);
    Fonts::condenseToFit(result);
    return result;
}

ClickLabel *closeCross(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *cross = place(new ClickLabel(QStringLiteral("X"), parent), name, left, top, width, height);
    cross->setAlignment(Qt::AlignCenter);
    cross->setCursor(Qt::PointingHandCursor);
    return cross;
}

ClickLabel *picture(QWidget *parent, const char *name, const QString &resource, int left, int top, int width,
                    int height)
{
    auto *image = place(new ClickLabel({}, parent), name, left, top, width, height);
    // The pixmap is rendered at the label's current size, so the label must be placed first;
    // before that it would still have Qt's default size.
    image->setPixmap(QIcon(resource).pixmap(image->size()));
    image->setCursor(Qt::PointingHandCursor);
    return image;
}

QLineEdit *textBox(QWidget *parent, const char *name, const QString &text, int left, int top, int width,
                   int height)
{
    auto *box = place(new QLineEdit(text, parent), name, left, top, width, height);
    box->setTextMargins(1, 0, 1, 0);
    return box;
}

ColourButton *colourButton(QWidget *parent, const char *name, const QString &caption, quint32 bgr, int left,
                           int top, int width, int height)
{
    return place(new ColourButton(caption, bgr, parent), name, left, top, width, height);
}

} // namespace

// The order matters. The control pointers have no value until buildLayout has run, and the later
// steps use them. describeControls must come before setupKeyboard, because the pictures' roles
// decide whether they can join the Tab chain. Form_Load comes last, once controls and connections
// are in place.
Form1::Form1(Form1Services services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("BLATTIX"));
    setWindowIcon(QIcon(QStringLiteral(":/blattix.svg")));
    // Set before the controls exist: children inherit this font, and labels are fitted to their
    // width while the layout is being built.
    setFont(Fonts::sans());
    // Sizes are in twips, 1440 to the inch. At 96 dpi 15 twips make a pixel, so 10320 by 6030
    // corresponds to 688 by 402 pixels.
    resize(Twips::toPixels(10320), Twips::toPixels(6030));
    buildLayout();
    wireEvents();
    describeControls();
    setupKeyboard();
    Form_Load();
}

// The controls and the timer have the window or one of its frames as parent, so Qt deletes them.
// The destroyed signal sent on the way also removes an info window that is still open.
Form1::~Form1() = default;

void Form1::buildLayout()
{
    // Created bottom to top: the input and output frames, then the panels that overlap them.
    buildInputFrame();
    buildOutputFrame();
    buildMainControls();
    buildSetupPanel();
    buildNewFolderPanel();
    // Frame1 covers 5670 to 10200 across and Frame4 5145 to 8940, and they overlap in height too.
    // Raising Frame4 last puts it on top, the order panelsTopFirst relies on for Escape.
    Frame1->raise();
    Frame4->raise();
}

// Positions inside the frame also decide what survives folding: txtInDir at 270 and Image2 at 525
// start above the collapsed height of 700, while the controls from Drive2 at 840 downwards do not.
// A control moved across that limit changes its behaviour.
void Form1::buildInputFrame()
{
    Frame2 = place(new QGroupBox(QStringLiteral(" Input (PDF) Verzeichnis"), this), "Frame2", 105, 135, 4425,
                   4335);
    cmdokInput =
        colourButton(Frame2, "cmdokInput", QStringLiteral("ok"), Colours::Green, 3465, 3735, 750, 375);
    File2 = place(new FileList(Frame2), "File2", 105, 3570, 3270, 675);
    File2->setPattern(kPdfPattern);
    Drive2 = place(new DriveList(Frame2), "Drive2", 105, 840, 4215, 315);
    Dir2 = place(new DirList(Frame2), "Dir2", 105, 1260, 4215, 2115);
    Image2 = picture(Frame2, "Image2", QStringLiteral(":/expander.svg"), 1260, 525, 1605, 135);
    txtInDir = textBox(Frame2, "txtInDir", {}, 105, 270, 4215, 285);
}

void Form1::buildOutputFrame()
{
    Frame3 = place(new QGroupBox(QStringLiteral("Output (TIF) Verzeichnis"), this), "Frame3", 4830, 135, 4425,
                   4335);
    // The button starts at 3330 but Dir3 reaches down to 1260 + 2115 = 3375. As the button is
    // created first, Qt would stack the list over it.
    cmd_DirNeuTIF =
        colourButton(Frame3, "cmd_DirNeuTIF", QStringLiteral("neu"), Colours::Teal, 3465, 3330, 750, 285);
    Dir3 = place(new DirList(Frame3), "Dir3", 105, 1260, 4215, 2115);
    Drive3 = place(new DriveList(Frame3), "Drive3", 105, 840, 4215, 315);
    File3 = place(new FileList(Frame3), "File3", 105, 3570, 3270, 675);
    File3->setPattern(QStringLiteral("*.tif"));
    cmdokOutput =
        colourButton(Frame3, "cmdokOutput", QStringLiteral("ok"), Colours::Green, 3465, 3735, 750, 375);
    Image3 = picture(Frame3, "Image3", QStringLiteral(":/expander.svg"), 1575, 525, 1605, 135);
    txtOutDir = textBox(Frame3, "txtOutDir", {}, 105, 270, 4215, 285);
    cmd_DirNeuTIF->raise(); // it overlaps the folder list's lower edge: keep the button whole
}

void Form1::buildMainControls()
{
    cmd_setup =
        colourButton(this, "cmd_setup", QStringLiteral("Setup"), Colours::Orange, 9345, 720, 855, 330);
    cmdInfo = colourButton(this, "cmdInfo", QStringLiteral("INFO"), Colours::Yellow, 9345, 225, 855, 465);
    cmdInfo->setFont(Fonts::sans(8.25, true));
    Command1 = colourButton(this, "Command1", QStringLiteral("Konvertierung jetzt starten"), Colours::Yellow,
                            1050, 4620, 7470, 615);
    Command1->setFont(Fonts::sans(9.75, true));
    Image1 = picture(this, "Image1", QStringLiteral(":/exit.svg"), 9345, 4995, 900, 870);
    Image1->setToolTip(QStringLiteral("Beenden"));

    lblStatus = place(new StatusLine(QStringLiteral("Status"), this), "lblStatus", 105, 5535, 9255, 285);
    Fonts::condenseToFit(lblStatus);
    lblStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lblStatus->setLineWidth(1);
    lblStatus->setIndent(2);

    Label1 = label(this, "Label1", QStringLiteral("BLATTIX-Team, Stand 22.12.2026"), 7350, 5250, 2010, 240);
    // A widget's palette can't be edited in place, so a copy is changed and set back; the other
    // labels keep their colour.
    QPalette grey = Label1->palette();
    grey.setColor(QPalette::WindowText, Colours::toColor(Colours::Grey));
    Label1->setPalette(grey);
}

void Form1::buildSetupPanel()
{
    Frame1 = panel(this, "Frame1", 5670, 1035, 4530, 3300, Colours::Orange);
    // Hidden explicitly, because showing the window would otherwise show this child with it. A
    // pass reads txtGhostscript and Check1 whether or not the panel is open.
    Frame1->setVisible(false);
    cmd_jedeStunde = colourButton(Frame1, "cmd_jedeStunde", HourlySchedule::offCaption, Colours::Green, 105,
                                  2610, 2430, 555);
    // Only set up here, not started. Command1_Click asks whether it is active to decide if it must
    // restart it after a pass by hand.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    Check1 = place(new QCheckBox(QStringLiteral("farbig"), Frame1), "Check1", 3570, 720, 855, 285);
    fillBackground(Check1, Colours::Orange);
    Check1->setBackgroundRole(QPalette::Window); // a button fills with its Button role otherwise
    Drive1 = place(new DriveList(Frame1), "Drive1", 105, 720, 3375, 315);
    Dir1 = place(new DirList(Frame1), "Dir1", 105, 1080, 3375, 1440);
    cmd_GSok = colourButton(Frame1, "cmd_GSok", QStringLiteral("ok"), Colours::Green, 3570, 2160, 750, 375);
    // The default folder is only a starting value; a pass can replace the text through its
    // ghostscriptFolderUsed callback.
    txtGhostscript = textBox(Frame1, "txtGhostscript", defaultGhostscriptFolder(), 105, 315, 3375, 330);
    Label3 =
        label(Frame1, "Label3", QStringLiteral("Installationsverzeichnis Ghostscript:"), 105, 0, 2850, 225);
    Label2 = closeCross(Frame1, "Label2", 4200, 135, 225, 285);
}

void Form1::buildNewFolderPanel()
{
    // The parent is the window and not Frame3, so folding the output picker neither clips nor
    // hides this panel.
    Frame4 = panel(this, "Frame4", 5145, 2205, 3795, 1005, Colours::Teal);
    Frame4->setVisible(false);
    cmd_mkdir = place(new QPushButton(QStringLiteral("ok"), Frame4), "cmd_mkdir", 2730, 540, 855, 330);
    txtDirTIF = textBox(Frame4, "txtDirTIF", QStringLiteral("neuerOrdner"), 105, 540, 2535, 330);
    Label4 = label(Frame4, "Label4", QStringLiteral("Neues Verzeichnis anlegen"), 105, 90, 2535, 195);
    cmdOut = closeCross(Frame4, "cmdOut", 3360, 45, 330, 240);
    fillBackground(cmdOut, Colours::Teal);
}

void Form1::wireEvents()
{
    connect(cmd_setup, &QPushButton::clicked, this, &Form1::cmd_setup_Click);
    connect(cmdInfo, &QPushButton::clicked, this, &Form1::cmdInfo_Click);
    connect(Label2, &ClickLabel::clicked, this, &Form1::Label2_Click);
    // setupKeyboard connects a second slot to this signal. Qt calls slots in the order of
    // connection, so the panel is already visible when that one moves the focus to txtDirTIF.
    connect(cmd_DirNeuTIF, &QPushButton::clicked, this, &Form1::cmd_DirNeuTIF_Click);
    connect(cmdOut, &ClickLabel::clicked, this, &Form1::cmdOut_Click);
    connect(Image1, &ClickLabel::clicked, this, &Form1::Image1_Click);
    connect(Image2, &ClickLabel::clicked, this, &Form1::Image2_Click);
    connect(Image3, &ClickLabel::clicked, this, &Form1::Image3_Click);
    connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(cmd_jedeStunde, &QPushButton::clicked, this, &Form1::cmd_jedeStunde_Click);
    connect(Timer1, &QTimer::timeout, this, &Form1::Timer1_Timer);
    wirePickers();
}

// The frames are built at full height and folded here, which also hides the controls below the
// fold and marks both strips as closed.
void Form1::Form_Load()
{
    setFrameHeight(Frame2, kCollapsedFrame);
    setFrameHeight(Frame3, kCollapsedFrame);
    LoadFolderSettings();
    AlignPickers();
    CheckGhostscript();
}

// Runs as part of closeEvent; the destructor does not call it, so destroying the window without
// closing it stores nothing.
void Form1::Form_Unload()
{
    SaveFolderSettings();
}

// Qt by default only hides a closed window, so the timer would keep ticking in the living object
// if it were not stopped here.
void Form1::closeEvent(QCloseEvent *event)
{
    // The schedule ends with the window; conversions already queued go on.
    Timer1->stop();
    Form_Unload();
    event->accept();
}

void Form1::cmd_setup_Click()
{
    Frame1->setVisible(true);
}

// Escape comes through here too, by way of closePanel. Hiding is enough: the panel's values stay
// in its controls, so closing neither confirms nor discards them.
void Form1::Label2_Click()
{
    Frame1->setVisible(false);
}

void Form1::cmd_DirNeuTIF_Click()
{
    Frame4->setVisible(true);
}

void Form1::cmdOut_Click()
{
    Frame4->setVisible(false);
}

// Also the target of Ctrl+Q. Going through close() triggers closeEvent, so the folder settings are
// saved on this path.
void Form1::Image1_Click()
{
    close();
}

void Form1::Image2_Click()
{
    toggleExpander(Frame2);
}

void Form1::Image3_Click()
{
    toggleExpander(Frame3);
}

// Controls the collapsed frame cuts off are hidden too, so that the keyboard cannot reach them. The
// frame's strip tells a screen reader whether the picker is open.
void Form1::setFrameHeight(QWidget *frame, int height)
{
    Twips::setHeight(frame, height);
    // Direct children only: the inner parts of a list, such as its scroll bars, manage their own
    // visibility and must not be forced to show.
    const QList<QWidget *> children = frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *child : children) {
        // Only the top edge counts. At 700 a control starting at 525 stays and one at 840 goes; at
        // 4335 even the ok button at 3735 is shown again.
        child->setVisible(Twips::geometry(child).top() < height);
    }
    for (ClickLabel *strip : frame->findChildren<ClickLabel *>(Qt::FindDirectChildrenOnly)) {
        strip->setExpanded(height == kExpandedFrame);
    }
}

void Form1::toggleExpander(QWidget *frame)
{
    // The height itself is the state, and any value other than 700 folds the frame. The comparison
    // needs the exact design height: 700 twips are 46.67 pixels at 15 each, and a height worked
    // back from 47 whole pixels would be 705 and never match.
    setFrameHeight(frame, Twips::height(frame) == kCollapsedFrame ? kExpandedFrame : kCollapsedFrame);
}
