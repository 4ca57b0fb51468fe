#pragma once

// `blattix` with arguments: --help, --version, --convert and its options, on a QCoreApplication (no
// window, no display). Returns the exit status.
int runCommandLine(int argc, char *argv[]);
