#pragma once

#include <QDateTime>

// What FileUtils::stat finds at a path. Links are followed for everything
// but isLink, so a link to a file counts as a file and a dangling link as
// nothing, unless isLink is asked.
struct FileStat
{
    bool exists = false;
    bool isFile = false;
    bool isFolder = false;
    bool isLink = false;
    qint64 size = 0;
    QDateTime modified;
};
