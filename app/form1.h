#pragma once

#include "conversion/ghostscript/process_launcher.h"
#include "conversion/pass/run_conversion.h"
#include "conversion/pdf/pdf_readiness.h"
#include "conversion/unattended/pass_log.h"
#include "info/form2.h"
#include "notify/desktop_notice.h"
#include "pickers/folder_pickers.h"
#include "widgets/message_box.h"

#include <chrono>
#include <memory>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

class ClickLabel;
class ColourButton;
class ConversionQueue;
class DirList;
class DriveList;
class FileList;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// What the main window needs from outside, so tests can stand in for it.
struct Form1Services
{
    MessageBoxFunction messageBox = systemMessageBox();
    Form2Services info;

    // Conversion pass
    std::shared_ptr<ProcessLauncher> processLauncher = systemProcessLauncher();
    Clock clock = &QDateTime::currentDateTimeUtc;
    int maxConversions = 0; // Ghostscript processes at once; 0: one per hardware thread
    std::chrono::milliseconds conversionTimeout = std::chrono::minutes(10);
    // Where an hourly pass that failed on some files is announced.
    std::shared_ptr<DesktopNotifier> notifier = sessionBusNotifier();
};

// The main window. It owns every control the rest of the program reads and writes; the controls are
// public and keep their design names, as object names too.
class Form1 : public QWidget
{
    Q_OBJECT
public:
    explicit Form1(Form1Services services = {}, QWidget *parent = nullptr);
    ~Form1() override;

    // New-folder panel
    QFrame *Frame4;         // the new-folder panel over the output picker
    QPushButton *cmd_mkdir; // creates the folder named in txtDirTIF
    QLineEdit *txtDirTIF;   // the new folder's name
    QLabel *Label4;         // the panel's caption
    ClickLabel *cmdOut;     // the panel's "X": closes it

    // Setup panel
    QFrame *Frame1;               // the setup panel
    ColourButton *cmd_jedeStunde; // switches the hourly schedule on and off
    QTimer *Timer1;               // the schedule's one-second tick
    QCheckBox *Check1;            // colour TIFFs instead of black and white
    DriveList *Drive1;            // Ghostscript picker: volume
    DirList *Dir1;                // Ghostscript picker: folders
    ColourButton *cmd_GSok;       // takes Dir1's folder; green when it holds Ghostscript, red when not
    QLineEdit *txtGhostscript;    // the Ghostscript folder a pass uses
    QLabel *Label3;               // caption of txtGhostscript
    ClickLabel *Label2;           // the panel's "X": closes it

    ColourButton *cmd_setup; // opens the setup panel
    ColourButton *cmdInfo;   // opens the info window
    ColourButton *Command1;  // starts a pass by hand

    // Output picker
    QGroupBox *Frame3;
    ColourButton *cmd_DirNeuTIF; // opens the new-folder panel
    DirList *Dir3;
    DriveList *Drive3;
    QLineEdit *txtOutDir; // the output folder a pass uses
    FileList *File3;      // the TIFFs in Dir3's folder
    ColourButton *cmdokOutput;
    ClickLabel *Image3; // the strip that folds the picker open and shut

    // Input picker
    QGroupBox *Frame2;
    ColourButton *cmdokInput;
    FileList *File2;     // the PDFs in Dir2's folder
    QLineEdit *txtInDir; // the input folder a pass uses
    DriveList *Drive2;
    DirList *Dir2;
    ClickLabel *Image2; // the strip that folds the picker open and shut

    ClickLabel *Image1; // the exit cross: closes the window
    QLabel *lblStatus;  // the status line; its tooltip holds a pass's reasons
    QLabel *Label1;     // the footer

    // Conversion pass: form1_conversion.cpp. By hand or hourly.
    void RunConversion(PassMode mode);

    // Hourly schedule: timer ticks since it was switched on or last ran.
    int Sekunden = 0;
    bool scheduleOn() const { return m_scheduleOn; }
    // Whether txtGhostscript's folder held Ghostscript when last looked at.
    bool ghostscriptFound() const { return m_ghostscriptFound; }
    // The conversions of all passes; they go on after the window has closed.
    ConversionQueue *conversionQueue();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildLayout();
    void buildNewFolderPanel();
    void buildSetupPanel();
    void buildOutputFrame();
    void buildInputFrame();
    void buildMainControls();
    void wireEvents();

    void Form_Load();
    void Form_Unload();

    // The handlers carry the names of the controls they belong to.
    void cmd_setup_Click();     // opens the setup panel
    void Label2_Click();        // closes the setup panel
    void cmd_DirNeuTIF_Click(); // opens the new-folder panel
    void cmdOut_Click();        // closes the new-folder panel
    void Image1_Click();        // closes the window
    void Image2_Click();        // folds the input picker open or shut
    void Image3_Click();        // folds the output picker open or shut

    // Folder pickers and the settings store: form1_pickers.cpp
    void wirePickers();
    void LoadFolderSettings();
    void SaveFolderSettings();
    QString missingStoredFolderText(const FolderPicker &picker, const QString &stored) const;
    void AlignPickers();
    void CheckGhostscript();
    void showGhostscriptReadiness();
    void changeDrive(const FolderPicker &picker);
    void takeFolder(const FolderPicker &picker);
    void saveFolders(const FolderPicker &picker);
    void cmd_mkdir_Click();

    // Conversion pass: form1_conversion.cpp
    void Command1_Click();
    PassSink statusLineSink(const ConversionRequest &request, const QStringList &problems);
    static PassOrigin passOrigin(const ConversionRequest &request);
    bool countdownTakesTheLine(const ConversionRequest &request) const;
    static QString passHeadline(const ConversionRequest &request);
    static QString passSummary(const PassReport &report);

    // Hourly schedule: form1_schedule.cpp
    void cmd_jedeStunde_Click();
    void Timer1_Timer();
    void paintScheduleSwitch();

    // Info window: form1_info.cpp
    void cmdInfo_Click();

    // Keyboard: form1_keyboard.cpp
    void setupKeyboard();
    void closeTopPanel();
    QList<QWidget *> panelsTopFirst() const;
    static bool isOpen(const QWidget *panel);
    void closePanel(QWidget *panel);

    // Screen reader: form1_accessibility.cpp
    void describeControls();

    // A folder frame's height: only caption, text box and expander, or the whole picker.
    static constexpr int kCollapsedFrame = 700;
    static constexpr int kExpandedFrame = 4335;

    static void toggleExpander(QWidget *frame);
    static void setFrameHeight(QWidget *frame, int height);

    Form1Services m_services;
    bool m_scheduleOn = false;
    bool m_ghostscriptFound = false;
    std::vector<FolderPicker> m_pickers; // Ghostscript, input, output
    // Box key -> the text the box got instead of its stored folder, which was missing at start. Closing
    // leaves that key as stored while the box still shows this text, until its ok is pressed.
    QHash<QString, QString> m_storedFolderKept;
    QPointer<Form2> m_info;
    ConversionQueue *m_conversionQueue = nullptr;
};
