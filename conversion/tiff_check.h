#pragma once

#include <QString>

// What libtiff makes of a file: how many pages it has and whether every one of them decodes.
struct TiffCheck
{
    bool readable = false; // opened, and every strip or tile of every page decoded
    int pages = 0;
    QString error; // libtiff's first complaint when not readable
};

TiffCheck checkTiff(const QString &path);
