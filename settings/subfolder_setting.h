#pragma once

#include <QString>

// The optional key "Unterordner" in [Optionen]: 1 takes the PDFs in the input folder's subfolders too,
// 0 or no key the input folder alone.
struct SubfolderSetting
{
    bool on = false;
    QString problem; // a value that is neither, said with the file's name; then it is off
};

SubfolderSetting storedSubfolderSetting();
