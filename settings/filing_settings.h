#pragma once

#include <QString>

// The optional keys "Erledigt" and "Fehler" in [Optionen]: where PDFs go after their conversion. Absent
// or empty: they stay in the input folder. A relative folder is taken from the current folder.
QString storedDoneFolder();
QString storedFailedFolder();
