#pragma once

#include <QString>

// The names in the settings file, group [Optionen]. They are the file's format: files written by earlier
// versions must still read, so a name never changes.
namespace SettingsKeys {
inline const QString kGroup = QStringLiteral("Optionen");

// The three folder boxes, as the user took them with their ok buttons.
inline const QString kGhostscriptFolder = QStringLiteral("txtGhostscript");
inline const QString kInputFolder = QStringLiteral("txtInDir");
inline const QString kOutputFolder = QStringLiteral("txtOutDir");

// The folder each box's folder list shows.
inline const QString kGhostscriptList = QStringLiteral("dir1");
inline const QString kInputList = QStringLiteral("dir2");
inline const QString kOutputList = QStringLiteral("dir3");

// The TIFF options, optional.
inline const QString kResolution = QStringLiteral("Aufloesung");
inline const QString kCompression = QStringLiteral("Kompression");
// Whether black-and-white TIFFs get the fax form ("1"), optional.
inline const QString kFaxPages = QStringLiteral("Faxseiten");

// Where PDFs go after their conversion, optional: the converted ones, and those that failed for a
// fault of their own. Absent: they stay in the input folder.
inline const QString kDoneFolder = QStringLiteral("Erledigt");
inline const QString kFailedFolder = QStringLiteral("Fehler");
// Whether a pass takes the PDFs in the input folder's subfolders too ("1"), optional.
inline const QString kSubfolders = QStringLiteral("Unterordner");

// A profile is a group of its own, "[Profil Fax]", with the keys above for its folders and options
// (`blattix --profile Fax`), and one key that [Optionen] does not have, since the window's colour box
// always starts off: whether its TIFFs are in colour ("1"), optional.
inline const QString kProfileGroupPrefix = QStringLiteral("Profil ");
inline const QString kColour = QStringLiteral("Farbig");
} // namespace SettingsKeys
