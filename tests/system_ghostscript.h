#pragma once

// Ghostscript for the tests that run it, found where the program looks for it when nothing is stored.

#include "files/path_probes.h"
#include "settings/settings_store.h"

#include <QString>
#include <QTest>

inline QString systemGhostscriptFolder()
{
    return defaultGhostscriptFolder();
}

inline QString systemGhostscript()
{
    return ghostscriptProgramIn(systemGhostscriptFolder());
}

// Skips the test, naming what is missing, when Ghostscript is not installed there.
#define SKIP_WITHOUT_GHOSTSCRIPT()                                                                           \
    do {                                                                                                     \
        if (!FileExists(systemGhostscript())) {                                                              \
            QSKIP(qPrintable(QStringLiteral("Ghostscript is not installed: no ") + systemGhostscript()));    \
        }                                                                                                    \
    } while (false)
