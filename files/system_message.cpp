/*
 * Puts error numbers into words and tells a lack of descriptors from other errors.
 */
#include "files/system_message.h"

#include <cerrno>
#include <cstring>

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isLackOfDescriptors(int error)
{
    return error == EMFILE || error == ENFILE;
}
