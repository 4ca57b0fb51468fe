#pragma once

#include "conversion/ghostscript/ghostscript_command.h"
#include "conversion/ghostscript/process_launcher.h"
#include "files/opened_files.h"
#include "files/private_files.h"

#include <QByteArray>
#include <vector>

// One Ghostscript run over several PDFs, each into the TIFF of its own run folder: the output file is
// changed between them, and after each PDF's TIFF is closed the run prints a mark of its own, so that its
// output tells which PDFs ended, and what Ghostscript said of each.

// One PDF of a shared run: the folder its TIFF goes into (kGhostscriptOutputName), and the PDF as the
// run reads it.
struct SharedRunFile
{
    const PrivateFolder *folder = nullptr;
    const OpenedFile *pdf = nullptr; // may be null: then pdfPath is read by name
    QString pdfPath;
};

// A mark no PDF's content is likely to print: a fresh random one for each run.
QByteArray newSharedRunMark();

// The Ghostscript call that renders files one after the other, as BuildCommandLine renders one: the
// first into its folder as the output file, each further one after the output file was changed to its
// folder, which the run is allowed to write (and no other). mark follows each PDF's end.
GhostscriptCommand BuildSharedCommandLine(const QString &ghostscriptFolder,
                                          const std::vector<SharedRunFile> &files, bool colour,
                                          const TiffOptions &tiff, const QByteArray &mark);

// The run with its temporary files in the first folder, and every folder's and PDF's descriptor kept open.
ProcessRequest sharedGhostscriptRequest(const GhostscriptCommand &command,
                                        const std::vector<SharedRunFile> &files);

// The outcomes, as a run of each alone would have reported them, of the PDFs at the front of a shared run
// of files PDFs that ended cleanly in it: their mark was printed, Ghostscript said nothing of them that
// spoils a result, and the last one only when the run exited by itself with 0. The PDFs from the first
// that did not on are to be run again.
std::vector<ProcessOutcome> filesEndedInSharedRun(const ProcessOutcome &run, const QByteArray &mark,
                                                  size_t files);
