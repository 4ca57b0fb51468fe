#pragma once

#include <QString>

// The system's message for an error number.
QString systemMessage(int error);

// Whether error says that this process or the system holds as many open files as it may (EMFILE,
// ENFILE): nothing about the file that was to be opened.
bool isLackOfDescriptors(int error);
