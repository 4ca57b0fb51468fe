#pragma once

#include <QString>

// Where the program keeps what it knows between runs (the log, the failure memory):
// $XDG_STATE_HOME/Blattix, by default ~/.local/state/Blattix.
QString stateFolder();
