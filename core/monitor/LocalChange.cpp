/*
 * Builds a monitor change from raw strings, holding both paths as QDir, and compares changes field
 * by field.
 */
#include "core/monitor/LocalChange.h"

LocalChange::LocalChange(int changeType, const QString &changePath, const QString &changeNewPath)
    : type(changeType)
    , path(changePath)
    , newPath(changeNewPath)
{}

bool operator==(const LocalChange &a, const LocalChange &b)
{
    return a.type == b.type && a.path == b.path && a.newPath == b.newPath;
}
