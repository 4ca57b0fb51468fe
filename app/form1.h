#pragma once

#include "conversion/process_launcher.h"
#include "conversion/run_conversion.h"
#include "conversion/write_watch.h"
#include "info/form2.h"
#include "platform/message_box.h"

#include <chrono>
#include <memory>
#include <QPointer>
#include <QTimer>
#include <QWidget>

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
    QFrame *Frame4;
    QPushButton *cmd_mkdir;
    QLineEdit *txtDirTIF;
    QLabel *Label4;
    ClickLabel *cmdOut;

    // Setup panel
    QFrame *Frame1;
    ColourButton *cmd_jedeStunde;
    QTimer *Timer1;
    QCheckBox *Check1;
    DriveList *Drive1;
    DirList *Dir1;
    ColourButton *cmd_GSok;
    QLineEdit *txtGhostscript;
    QLabel *Label3;
    ClickLabel *Label2;

    ColourButton *cmd_setup;
    ColourButton *cmdInfo;
    ColourButton *Command1;

    // Output picker
    QGroupBox *Frame3;
    ColourButton *cmd_DirNeuTIF;
    DirList *Dir3;
    DriveList *Drive3;
    QLineEdit *txtOutDir;
    FileList *File3;
    ColourButton *cmdokOutput;
    ClickLabel *Image3;

    // Input picker
    QGroupBox *Frame2;
    ColourButton *cmdokInput;
    FileList *File2;
    QLineEdit *txtInDir;
    DriveList *Drive2;
    DirList *Dir2;
    ClickLabel *Image2;

    ClickLabel *Image1;
    QLabel *lblStatus;
    QLabel *Label1;

    // Conversion pass: form1_conversion.cpp. byHand is false for the hourly pass.
    void RunConversion(bool byHand);

    // Hourly schedule: timer ticks since it was switched on or last ran.
    double Sekunden = 0;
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

    void cmd_setup_Click();
    void Label2_Click();
    void cmd_DirNeuTIF_Click();
    void cmdOut_Click();
    void Image1_Click();
    void Image2_Click();
    void Image3_Click();
    void Dir2_Change();
    void Dir3_Change();

    // Folder pickers and the settings store: form1_pickers.cpp
    void Drive1_Change();
    void Drive2_Change();
    void Drive3_Change();
    void Dir1_Change();
    void cmd_GSok_Click();
    void cmdokInput_Click();
    void cmdokOutput_Click();
    void cmd_mkdir_Click();
    void wirePickers();
    void LoadFolderSettings();
    void AlignPickers();
    void CheckGhostscript();
    void changeDrive(DriveList *drives, DirList *folders);
    void showGhostscriptReadiness();
    void saveGhostscriptFolder();
    void saveInputFolder();
    void saveOutputFolder();

    // Conversion pass: form1_conversion.cpp
    void Command1_Click();
    PassSink statusLineSink();

    // Hourly schedule: form1_schedule.cpp
    void cmd_jedeStunde_Click();
    void Timer1_Timer();

    // Info window: form1_info.cpp
    void cmdInfo_Click();

    // Keyboard: form1_keyboard.cpp
    void setupKeyboard();
    void closeTopPanel();

    // A folder frame's height: only caption, text box and expander, or the whole picker.
    static constexpr int kCollapsedFrame = 700;
    static constexpr int kExpandedFrame = 4335;

    static void toggleExpander(QWidget *frame);
    static void setFrameHeight(QWidget *frame, int height);

    Form1Services m_services;
    QPointer<Form2> m_info;
    ConversionQueue *m_conversionQueue = nullptr;
};
