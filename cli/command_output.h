#pragma once

#include <QTextStream>

// The command line's standard output and error: one stream each for the whole program, so that lines
// of a pass and of a watch come out in the order they were written.
QTextStream &standardOutput();
QTextStream &standardError();

// After a signal: a check may still be reading a big file for a TIFF that is gone already. It gets a
// moment; then the program ends with exitStatus without waiting for it (whatever it may still put in
// place has passed its check). Returns exitStatus when every check ended in time.
int endAfterSignal(int exitStatus);
