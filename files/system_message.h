#pragma once

#include <QString>

// The system's message for an error number.
QString systemMessage(int error);
