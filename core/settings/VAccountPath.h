#pragma once

#include <QString>

class Conf;
class VPath;

// The paths of one signed-in account: its synced root folder and its content
// file. Everything is computed on each call, so a settings change is seen at
// once; nothing is created on disk.
class VAccountPath
{
public:
    // root: the account's synced root folder, in any separator form.
    VAccountPath(VPath *paths, Conf *conf, const QString &root, qint64 userId,
                 const QString &email);
    virtual ~VAccountPath() = default;
    VAccountPath(const VAccountPath &) = delete;
    VAccountPath &operator=(const VAccountPath &) = delete;

    // Both the account's root folder with '/' separators.
    QString rootPath() const;
    QString localPath() const { return rootPath(); }
    // "<host>_<e-mail>.xml" in the Conf folder when a file of that older name
    // exists, else "<host>_<user id>.xml"; empty when no safe name can be made.
    QString databaseFilePath() const;

    VPath *paths() const { return paths_; }
    qint64 userId() const { return userId_; }
    const QString &email() const { return email_; }

private:
    VPath *paths_;
    Conf *conf_;
    QString root_;
    qint64 userId_;
    QString email_;
};
