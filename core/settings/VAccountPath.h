#pragma once

#include <QMutex>
#include <QString>

#include <memory>

class Conf;
class FileUtils;
class Logger;
class VPath;

// The on-disk layout of one signed-in account: where its synced root folder
// lies, its content file, and moving the whole tree into the parked place
// under the data folder (sign-out), back (sign-in) or into another base
// folder. A move never loses a file: across file systems the tree is copied,
// the copy is checked against the original, and only then is the original
// removed.
//
// The moving operations run on one thread, one at a time; the path
// accessors may be called from any thread.
class VAccountPath
{
public:
    VAccountPath(const QString &email, const QString &apiHost, qint64 userId, VPath *paths,
                 Logger *logger, Conf *conf);
    // An account whose root stays where it is given (a test harness, a
    // tool); the host is the configured one at each call, nothing is logged.
    VAccountPath(VPath *paths, Conf *conf, const QString &root, qint64 userId,
                 const QString &email);
    virtual ~VAccountPath();
    VAccountPath(const VAccountPath &) = delete;
    VAccountPath &operator=(const VAccountPath &) = delete;

    // A user id of 0 keeps the previous one.
    void setUserId(qint64 userId);

    // Both the account's root folder with '/' separators.
    QString rootPath() const;
    QString localPath() const { return rootPath(); }

    // The older content-file name when such a file exists, else the current
    // one; empty when no safe name can be made. Creates nothing.
    QString databaseFilePath() const;
    QString legacyDatabaseFilePath() const;
    QString userIdDatabaseFilePath() const;
    // Empty when the host, e-mail or user id cannot name a folder safely.
    QString parkedPath() const;
    QString legacyParkedPath() const;
    QString defaultBasePath() const;

    // Brings the parked tree back to the root, or creates an empty root;
    // true when the root is usable. A root that holds another user's files
    // is never usable: it has to be parked under that user's id first. The
    // root is then recorded as this account's.
    bool doUnpark();
    // Moves the root into the parked place; true also when there is no root.
    bool doPark();
    // Moves the root into base/"Corvane".
    bool setUserPath(const QString &base);
    void doMigrations();

    // Moves an existing item to "<path> - yyyy-MM-dd-hhmmss"; true when
    // nothing is at path any more.
    static bool renameAside(const QString &path);

    void createLinksShortcut();
    void removeLinksShortcut();
    void setRootFolderIcon();

    VPath *paths() const { return paths_; }
    qint64 userId() const;
    QString email() const { return email_; }
    QString apiHost() const;

private:
    QString resolveRoot() const;
    // The root was last synced for another user id.
    bool heldByAnotherUser() const;
    void setRoot(const QString &root);
    QString parkedPathFor(const QString &account) const;
    QString linksShortcutPath() const;
    void migrateParkedPlace();
    void migrateDatabaseFile();
    void migrateOldRootName();
    // Clears the way when both the root and the parked place exist; false
    // when the root could not be set aside.
    bool settleBothPresent(bool &rootExists, bool &parkedExists);
    bool restoreParked(const QString &root, const QString &parked);
    bool moveRootTo(const QString &root, const QString &newRoot);
    // Copies from to to, checks that every item arrived, and removes the
    // copy again when it is incomplete.
    bool copyChecked(const QString &from, const QString &to);
    void log(const QString &message) const;

    VPath *const paths_;
    Logger *const logger_;
    Conf *const conf_;
    const QString apiHost_;
    const bool hostFromConf_;
    const QString email_;
    mutable QMutex mutex_;
    qint64 userId_;
    QString root_;
    std::shared_ptr<FileUtils> fileUtils_;
};
