#pragma once

#include <QString>

// One file part of a multipart form: the local file whose content is sent and
// the file name announced for it (empty: the last component of path).
struct FileField
{
    FileField() = default;
    FileField(const QString &filePath, const QString &announcedName)
        : path(filePath)
        , filename(announcedName)
    {}

    QString path;
    QString filename;
};
