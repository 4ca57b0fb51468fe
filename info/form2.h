#pragma once

#include "widgets/message_box.h"

#include <functional>
#include <QRect>
#include <QTimer>
#include <QWidget>

class ClickLabel;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QUrl;

// Opens a web address in the desktop's browser. False when the desktop could not open it.
using UrlOpener = std::function<bool(const QUrl &url)>;
// The usable area (pixels) of the screen a window is on.
using ScreenAreaFunction = std::function<QRect(const QWidget *window)>;

UrlOpener desktopUrlOpener();
ScreenAreaFunction availableScreenArea();

// What the info window needs from outside, so tests can stand in for it.
struct Form2Services
{
    UrlOpener openUrl = desktopUrlOpener();
    ScreenAreaFunction screenArea = availableScreenArea();
    MessageBoxFunction messageBox = systemMessageBox(); // says that a link could not be opened
};

// The download page below a home page address ("https://host" or "https://host/path/").
QUrl downloadPageUrl(const QString &homepage);

// The info window: title, a hint on the Ghostscript folder, the terms of use, a link to the
// download page, and a figure that dodges the pointer. It is a top-level window of its own, so
// the program keeps running while it is open, also after the main window has been closed.
// It deletes itself when closed.
class Form2 : public QWidget
{
    Q_OBJECT
public:
    explicit Form2(Form2Services services = {});
    ~Form2() override;

    // Places the window beside mainWindow and slides it open from zero width.
    void Form_Load(const QWidget *mainWindow);
    bool isSliding() const { return m_slideTimer.isActive(); }

    QPushButton *Command1; // "ist ja gut": closes the window
    QLabel *Picture1;      // the picture top right
    QPlainTextEdit *Text1; // the terms of use
    QLabel *Label6;        // the hint on the Ghostscript folder
    QLabel *Label1;        // the title
    QLabel *Label2;        // the subtitle
    ClickLabel *Label5;    // the link to the download page
    QLabel *Label4;        // the mail address
    QLabel *Label3;        // the team's name
    ClickLabel *Image2;    // the yellow figure: closes the window
    ClickLabel *Image1;    // the orange figure, shown while the pointer roams the window
    QFrame *Line1;         // the rule under the figure

Q_SIGNALS:
    void slideFinished();

protected:
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void buildLayout();
    void wireEvents();
    void describeControls();
    void setupKeyboard();
    QPoint positionBeside(const QWidget *mainWindow) const;
    void startSlide();
    void slideStep();
    bool slideDone() const;

    void Form_MouseMove();
    void Image1_MouseMove();
    void Image2_Click();
    void Command1_Click();
    void Label5_Click();

    Form2Services m_services;
    QTimer m_slideTimer;
    int m_slideWidth = 0;
    int m_slideSteps = 0;
};
