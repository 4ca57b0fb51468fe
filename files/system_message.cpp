#include "files/system_message.h"

#include <cstring>

QString systemMessage(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}
