#pragma once

#include <QString>
#include <QStringList>

// What `blattix` was asked to do when it was given arguments. Without any, it opens its window.

struct ConvertOptions
{
    bool colour = false;
    bool newOnly = false; // the hourly pass's rules
    // Also the subfolders of the input folder; not given: as the settings file says (Unterordner).
    bool recursive = false;
    // Empty: the folder stored by the window. Given ones are used as given and not stored.
    QString inputFolder;
    QString outputFolder;
    QString ghostscriptFolder;
    // Where PDFs go after their conversion; empty: the folders in the settings file, if any.
    QString doneFolder;
    QString failedFolder;
    // As typed; empty: the value in the settings file, or the default.
    QString resolution;
    QString compression;
    // Black and white in the fax form; not given: as the settings file says (Faxseiten), unless a
    // resolution is given.
    bool faxPages = false;
    // --watch: how often the folder is looked at besides its events.
    int pollSeconds = 30;
    // --profile: the folders and options of the group [Profil NAME] in place of [Optionen].
    QString profile;
};

enum class CommandLineAction
{
    Help,
    Version,
    Convert,
    Watch,        // --watch: the first pass, then every PDF that settles, until a signal ends it
    ListProfiles, // --profiles
    BadUsage,
};

struct CommandLineChoice
{
    CommandLineAction action = CommandLineAction::BadUsage;
    QString text; // the help, the version line, or what is wrong
    ConvertOptions convert;
};

// arguments as QCoreApplication::arguments() gives them, the program first. Needs a QCoreApplication
// with its name and version set.
CommandLineChoice parseCommandLine(const QStringList &arguments);
