#include "core/settings/VAccountPath.h"

#include "core/base/VPath.h"
#include "core/model/FileDatabase.h"
#include "core/settings/Conf.h"

#include <QDir>

VAccountPath::VAccountPath(VPath *paths, Conf *conf, const QString &root, qint64 userId,
                           const QString &email)
    : paths_(paths)
    , conf_(conf)
    , root_(root)
    , userId_(userId)
    , email_(email)
{}

QString VAccountPath::rootPath() const
{
    return QDir::fromNativeSeparators(root_);
}

QString VAccountPath::databaseFilePath() const
{
    return FileDatabase::pathFor(paths_->confDir(), conf_->masterDomain(), userId_, email_);
}
