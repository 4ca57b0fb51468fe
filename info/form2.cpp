/*
 * Lays out an info window at fixed positions given in twips, slides it open beside the main window
 * and reacts to pointer, keys and link. The constructor creates the controls first; wiring,
 * accessibility texts and keyboard handling then rely on them. Form_Load() starts the visible
 * part: it works out the position, shows the window at zero width and lets a timer widen it until
 * slideDone() holds, when slideFinished() is emitted. Pointer moves swap two figures that share
 * one spot. Closing, by whichever control, also destroys the window, so an instance has to be
 * created with new.
 */
#include "form2.h"

#include "files/path_probes.h"
#include "info/placement.h"
#include "widgets/accessibility.h"
#include "widgets/click_label.h"
#include "widgets/colours.h"
#include "widgets/design_layout.h"
#include "widgets/fonts.h"
#include "widgets/keyboard.h"
#include "widgets/twips.h"

#include <QDesktopServices>
#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QUrl>

namespace {

// Twips, like the positions in buildLayout(); they become pixels only where the window is resized.
constexpr int kClientWidth = 5640;
constexpr int kClientHeight = 4635;
// The slide widens the window by this many twips per timer tick. Rounded up, 5640 / 200 gives 29
// steps: after 28 the requested width is 5600, still short, and the 29th asks for 5800.
constexpr int kSlideStep = 200;
// Steps that reach the designed width even when the window never reports it.
constexpr int kSlideSteps = (kClientWidth + kSlideStep - 1) / kSlideStep;

// A narrow string with umlauts, which buildLayout() therefore decodes explicitly as UTF-8.
const char *const kNotice =
    "Nutzungsbedingungen\n"
    "\n"
    "BLATTIX darf kostenlos benutzt und weitergegeben werden, privat wie beruflich.\n"
    "\n"
    "Das Programm wird so bereitgestellt, wie es ist, ohne jede Gewährleistung. Für Schäden, "
    "die aus seiner Benutzung entstehen, etwa an Dateien, wird keine Haftung übernommen. Prüfen "
    "Sie die erzeugten TIF-Dateien, bevor Sie die PDF-Dateien löschen.\n"
    "\n"
    "Ghostscript gehört nicht zu BLATTIX. Es ist ein eigenständiges Programm, das Sie selbst "
    "installieren, und steht unter seiner eigenen Lizenz; bitte beachten Sie deren Bedingungen.";

using DesignLayout::fillBackground;
using DesignLayout::place;

// Plain text is set explicitly because a QLabel otherwise guesses, and might read a text with
// angle brackets as markup.
QLabel *label(QWidget *parent, const char *name, const QString &text, int left, int top, int width,
              int height)
{
    auto *result = place(new QLabel(text, parent), name, left, top, width, height);
    result->setTextFormat(Qt::PlainText);
    result->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return result;
}

// Placing comes before the pixmap, which is rendered at the size the control has by then.
ClickLabel *figure(QWidget *parent, const char *name, const QString &resource, int left, int top, int width,
                   int height)
{
    auto *image = place(new ClickLabel({}, parent), name, left, top, width, height);
    image->setPixmap(QIcon(resource).pixmap(image->size()));
    return image;
}

QString ghostscriptHint()
{
    return QStringLiteral("Benötigt wird Ghostscript. Es muß das bin Verzeichnis angegeben welches im "
                          "\"Programm\" Verzeichnis  liegt. Dort muß die Datei %1 liegen.")
        .arg(ghostscriptProgramName());
}

} // namespace

// The returned function keeps no state, so it can be copied along with Form2Services.
UrlOpener desktopUrlOpener()
{
    return [](const QUrl &url) {
        return QDesktopServices::openUrl(url);
    };
}

// A window without a screen yields an empty rectangle instead of a null access.
ScreenAreaFunction availableScreenArea()
{
    return [](const QWidget *window) {
        const QScreen *screen = window->screen();
        return screen ? screen->availableGeometry() : QRect();
    };
}

QUrl downloadPageUrl(const QString &homepage)
{
    QString address = homepage;
    while (address.endsWith(QLatin1Char('/'))) {
        address.chop(1);
    }
    return QUrl(address + QStringLiteral("/downloads/SCREENSHOTS.html"));
}

Form2::Form2(Form2Services services)
    : QWidget(nullptr)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("Form2"));
    // close() thereby ends the object's life; a pointer kept elsewhere dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("INFO"));
    setWindowIcon(QIcon(QStringLiteral(":/blattix.svg")));
    setFont(Fonts::sans());
    fillBackground(this, Colours::White);
    // Without tracking, Qt reports moves only while a mouse button is held, and the figure would
    // not react to a roaming pointer.
    setMouseTracking(true);
    resize(Twips::toPixels(kClientWidth), Twips::toPixels(kClientHeight));
    // Has to come before the three calls below: they dereference the control pointers that are
    // assigned here.
    buildLayout();
    wireEvents();
    describeControls();
    setupKeyboard();

    // One millisecond between steps; the timer itself is started by startSlide().
    m_slideTimer.setInterval(1);
    connect(&m_slideTimer, &QTimer::timeout, this, &Form2::slideStep);
}

Form2::~Form2() = default;

void Form2::buildLayout()
{
    Command1 = place(new QPushButton(QStringLiteral("ist ja gut"), this), "Command1", 1905, 4050, 1335, 375);

    // Starts 45 twips above the client area, so the top edge of the picture is cut off; it ends at
    // 1170.
    Picture1 = place(new QLabel(this), "Picture1", 3825, -45, 1575, 1215);
    fillBackground(Picture1, Colours::White);
    Picture1->setAlignment(Qt::AlignCenter);
    Picture1->setPixmap(QIcon(QStringLiteral(":/info_picture.svg")).pixmap(Picture1->size()));

    // Read-only text can still be scrolled and selected. Lines wrap at the control's width, which
    // is why the horizontal bar can stay off.
    Text1 = place(new QPlainTextEdit(QString::fromUtf8(kNotice), this), "Text1", 105, 2730, 5055, 1215);
    Text1->setReadOnly(true);
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Text1->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    // label() leaves text left-aligned and unwrapped; three sentences need several lines, so both
    // settings are changed here.
    Label6 = label(this, "Label6", ghostscriptHint(), 105, 525, 3480, 870);
    fillBackground(Label6, Colours::Yellow);
    Label6->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label6->setWordWrap(true);

    Label1 = label(this, "Label1", QStringLiteral("BLATTIX"), 1155, 0, 2055, 495);
    Label1->setFont(Fonts::serif(15.75, true, true));

    Label2 = label(this, "Label2", QStringLiteral("Dateikonvertierung von PDF zu TIF"), 735, 315, 2715, 255);

    // label() creates a plain QLabel, which has no clicked signal. The link is built directly and
    // repeats the text format and alignment.
    Label5 = place(new ClickLabel(QStringLiteral("Updates, und mehr downloads ..."), this), "Label5", 1365,
                   2340, 2400, 255);
    Label5->setTextFormat(Qt::PlainText);
    Label5->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont link = Fonts::sans();
    link.setUnderline(true);
    Label5->setFont(link);
    QPalette blue = Label5->palette();
    blue.setColor(QPalette::WindowText, Colours::toColor(Colours::Blue));
    Label5->setPalette(blue);
    Label5->setCursor(Qt::PointingHandCursor);
    Label5->setToolTip(downloadPageUrl(QStringLiteral(BLATTIX_HOMEPAGE)).toString());

    Label4 = label(this, "Label4", QStringLiteral("info@blattix.example"), 3705, 1515, 1815, 255);
    Label3 = label(this, "Label3", QStringLiteral("BLATTIX-Team"), 3705, 1275, 1815, 255);

    // The same figure twice on one spot: yellow to start with, orange while the pointer roams.
    Image2 = figure(this, "Image2", QStringLiteral(":/figure_yellow.svg"), 2025, 1530, 525, 645);
    Image1 = figure(this, "Image1", QStringLiteral(":/figure_orange.svg"), 2025, 1530, 540, 645);
    // Hidden explicitly: a child treated this way stays hidden when show() brings up the window
    // and its other children.
    Image1->setVisible(false);

    // A one-pixel rule from 465 to 3465 at 2130. It is only drawn: the pointer over it is over the
    // background.
    Line1 = place(new QFrame(this), "Line1", 465, 2130, 3000, 15);
    Line1->setFrameShape(QFrame::NoFrame);
    Accessibility::setFrameRole(Line1, QAccessible::Separator);
    Line1->setAttribute(Qt::WA_TransparentForMouseEvents);
    fillBackground(Line1, 0x00000000); // black

    // The element type is spelled out because the list mixes QLabel and ClickLabel pointers, from
    // which none could be deduced.
    for (QLabel *text : std::initializer_list<QLabel *>{Label6, Label2, Label5, Label4, Label3}) {
        Fonts::condenseToFit(text);
    }
}

// Of the two figures, only the orange one reports moves and only the yellow one takes clicks. That
// works because moving onto the orange figure brings up the yellow one.
void Form2::wireEvents()
{
    connect(Image1, &ClickLabel::mouseMoved, this, &Form2::Image1_MouseMove);
    connect(Image2, &ClickLabel::clicked, this, &Form2::Image2_Click);
    connect(Command1, &QPushButton::clicked, this, &Form2::Command1_Click);
    connect(Label5, &ClickLabel::clicked, this, &Form2::Label5_Click);
}

// What a screen reader says for each control; the texts on screen speak for themselves.
void Form2::describeControls()
{
    Label5->setRole(ClickLabel::Role::Link);
    Label5->setAccessibleName(QStringLiteral("Updates und mehr Downloads"));
    Image2->setRole(ClickLabel::Role::Button);
    Image2->setAccessibleName(QStringLiteral("Info-Fenster schließen"));
    Image1->setAccessibleName(QStringLiteral("Figur"));
    Picture1->setAccessibleName(QStringLiteral("Bild: eine PDF-Seite wird zu TIF-Blättern"));
    Text1->setAccessibleName(QStringLiteral("Nutzungsbedingungen"));
    Command1->setAccessibleDescription(QStringLiteral("Schließt das Info-Fenster"));
    Line1->setAccessibleName(QStringLiteral("Trennlinie"));
}

// Tab goes from the terms of use to the link (Enter or Space opens it) to "ist ja gut" and the yellow
// figure; Escape closes the window, as the figure does.
void Form2::setupKeyboard()
{
    Keyboard::pressOnEnter(Command1);
    Keyboard::setTabChain({Text1, Label5, Command1, Image2});
    // A shortcut owned by the window works whichever of its controls has the focus.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName(QStringLiteral("escapeShortcut"));
    connect(escape, &QShortcut::activated, this, &Form2::close);
    // The button has the focus at first although the terms come first in the tab chain, so Enter
    // closes the window right away.
    Command1->setFocus(Qt::OtherFocusReason);
}

// mainWindow must not be null, as its geometry is read at once. With a window already wide enough,
// slideFinished() is emitted before this returns, so listeners have to be connected earlier.
void Form2::Form_Load(const QWidget *mainWindow)
{
    const QPoint topLeft = positionBeside(mainWindow);
    move(topLeft);
    startSlide();
    // The window frame is known once the window is on screen: placed again, the frame is where asked.
    move(topLeft);
}

// Asks for the main window's screen, since this window has no position yet. The placement rule
// counts in twips, so both rectangles are converted and the result is turned back into pixels.
QPoint Form2::positionBeside(const QWidget *mainWindow) const
{
    const QRect frame = mainWindow->frameGeometry();
    const QRect screen = m_services.screenArea(mainWindow);
    const auto twips = [](const QRect &px) {
        return QRect(Twips::fromPixels(px.x()), Twips::fromPixels(px.y()), Twips::fromPixels(px.width()),
                     Twips::fromPixels(px.height()));
    };
    const QPoint topLeft = InfoPlacement::topLeft(twips(frame), twips(screen));
    return {Twips::toPixels(topLeft.x()), Twips::toPixels(topLeft.y())};
}

// Width and step count start again from zero, and the window is narrowed before show() so that its
// full width does not flash up.
void Form2::startSlide()
{
    m_slideWidth = 0;
    m_slideSteps = 0;
    resize(0, height());
    show();
    // A window system that imposes the full width at once leaves nothing to slide; the signal
    // still comes, so listeners need not tell the cases apart.
    if (slideDone()) {
        Q_EMIT slideFinished();
        return;
    }
    m_slideTimer.start();
}

// The requested width is counted in m_slideWidth and not read back from the window, so a width the
// window system refuses does not hold up the count.
void Form2::slideStep()
{
    m_slideWidth += kSlideStep;
    ++m_slideSteps;
    resize(Twips::toPixels(m_slideWidth), height());
    // Paints immediately; update() could merge several steps into one and make the slide jump.
    repaint();
    if (slideDone()) {
        // Stopped before the signal, so isSliding() is already false for whoever receives it.
        m_slideTimer.stop();
        Q_EMIT slideFinished();
    }
}

bool Form2::slideDone() const
{
    // The width as the window reports it; a window system may keep a minimum or a maximum width,
    // so the number of steps ends the slide as well.
    return Twips::fromPixels(width()) >= kClientWidth || m_slideSteps >= kSlideSteps;
}

void Form2::mouseMoveEvent(QMouseEvent *event)
{
    // Moves over a control reach here too when the control ignores them; only the background counts.
    if (!childAt(event->position().toPoint())) {
        Form_MouseMove();
    }
    QWidget::mouseMoveEvent(event);
}

// Over the background the orange figure stands in for the yellow one. Repeated moves change
// nothing more.
void Form2::Form_MouseMove()
{
    Image2->setVisible(false);
    Image1->setVisible(true);
}

// The pointer has reached the figure: the yellow one returns under it and can be clicked.
void Form2::Image1_MouseMove()
{
    Image2->setVisible(true);
    Image1->setVisible(false);
}

void Form2::Image2_Click()
{
    close();
}

void Form2::Command1_Click()
{
    close();
}

void Form2::Label5_Click()
{
    const QUrl page = downloadPageUrl(QStringLiteral(BLATTIX_HOMEPAGE));
    // On failure the message includes the address, so the user can still enter it in a browser by
    // hand.
    if (!m_services.openUrl(page)) {
        m_services.messageBox(this, windowTitle(),
                              QStringLiteral("Die Seite konnte nicht geöffnet werden: ") + page.toString());
    }
}
