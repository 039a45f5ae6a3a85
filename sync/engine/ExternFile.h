#pragma once

#include <QHash>
#include <QString>

// A file the user asked to upload through the context menu: its absolute
// path, the name of the selected item (the folder's name when a folder was
// chosen, empty for a single file) and the target room's name.
struct ExternFile
{
    QString path;
    QString name;
    QString roomName;

    bool operator==(const ExternFile &other) const = default;
};

inline size_t qHash(const ExternFile &file, size_t seed = 0)
{
    return qHash(file.path, seed) ^ qHash(file.name, seed) ^ qHash(file.roomName, seed);
}
