#pragma once

#include <QDir>
#include <QString>

// One raw change of the synced tree as the directory monitor reported it.
struct LocalChange
{
    enum Type : int
    {
        Added = 0,
        Removed = 1,
        Modified = 2,
        Renamed = 3,
    };

    LocalChange() = default;
    LocalChange(int changeType, const QString &changePath,
                const QString &changeNewPath = QString());

    int type = Added;
    QDir path;    // the item's absolute path; the old path of a rename
    QDir newPath; // the new path of a rename; empty otherwise
};

// Same type, and both paths equal as QDir compares them (existing folders by
// canonical path).
bool operator==(const LocalChange &a, const LocalChange &b);
inline bool operator!=(const LocalChange &a, const LocalChange &b)
{
    return !(a == b);
}
