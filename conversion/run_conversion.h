#pragma once

#include "platform/message_box.h"

#include <QString>

class ConversionQueue;
class QCheckBox;
class QLabel;
class QLineEdit;
class QWidget;
class WriteWatch;

// The main window's controls a conversion pass reads and writes.
struct ConversionControls
{
    QCheckBox *Check1 = nullptr;
    QLineEdit *txtGhostscript = nullptr;
    QLineEdit *txtInDir = nullptr;
    QLineEdit *txtOutDir = nullptr;
    QLabel *lblStatus = nullptr;
};

// The input files of a pass, as the input file list shows them.
inline const QString kPdfPattern = QStringLiteral("*.pdf;*.PDF");

// What a pass works with besides the controls.
struct ConversionEnvironment
{
    ConversionQueue *queue = nullptr;
    MessageBoxFunction messageBox;
    QWidget *dialogParent = nullptr;
    WriteWatch *writeWatch = nullptr; // needed by scheduled passes
};

// One conversion pass over the PDFs in the input folder: checks Ghostscript and the folders, then
// queues one conversion per file and returns at once; the outcome reaches the status line when the
// last one has ended. byHand is false for the hourly pass, which leaves the Ghostscript folder as it
// is, converts only PDFs without a newer TIFF and leaves files still being written for the next hour.
void RunConversion(bool byHand, const ConversionControls &controls, const ConversionEnvironment &environment);
