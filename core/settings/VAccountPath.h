#pragma once

#include "core/settings/AccountTreeMover.h"

#include <QMutex>
#include <QString>

#include <memory>

class Conf;
class FileUtils;
class Logger;
class VPath;

// The on-disk layout of one signed-in account: where its synced root folder
// lies and its content file; when the whole tree goes into the parked place
// under the data folder (sign-out), back (sign-in) or into another base
// folder, and the settings that record where it lies. AccountTreeMover
// carries out the moves.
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
    // The file layer the tree's moves go through.
    void setFileUtils(std::shared_ptr<FileUtils> fileUtils);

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
    // root is then recorded as this account's, in the settings and on the
    // root folder itself.
    bool doUnpark();
    // The root holds files of a user: anything but our own hidden entries.
    bool rootHoldsFiles() const;
    // Renames the root to "<root> - yyyy-MM-dd-hhmmss" beside it; the new
    // path, or empty when it could not go.
    QString setRootAside();
    // Moves the root into the parked place; true also when there is no root.
    // A root that was copied but cannot be removed stays where it is and
    // stays this account's: the park fails.
    bool doPark();

    // The owner that the root folder itself names (reached through the root
    // when that is a link): its user id when it names this host, -1 when it
    // names another host or cannot be read as a mark, 0 when it names none.
    static qint64 ownerMarkedOn(const QString &root, const QString &host);
    // The host that the root folder's mark names with a user id; empty when
    // the mark names none.
    static QString hostMarkedOn(const QString &root);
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
    // The root was last synced for another user id: the settings say so,
    // or without their record the root folder does.
    bool heldByAnotherUser(const QString &root) const;
    void recordOwner(const QString &root);
    void setRoot(const QString &root);
    QString parkedPathFor(const QString &account) const;
    QString linksShortcutPath() const;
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
    AccountTreeMover mover_;
};
