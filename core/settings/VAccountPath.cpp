/*
 * Keeps one account's synced root path and moves its tree between a base folder and the parking
 * folder under the data folder. The base and the recorded owner come from Conf, per host, and the
 * other folders come from VPath. root_ and userId_ are read and written under mutex_, so the path
 * accessors may run on any thread. doUnpark, doPark, setUserPath and doMigrations have
 * AccountTreeMover carry out the moves, then update Conf, the owner mark kept as a stream on the
 * root folder, the folder icon and the shortcut under ~/Links. doUnpark runs doMigrations first,
 * so legacy places and names are moved forward before any check.
 */
#include "core/settings/VAccountPath.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/fs/FileUtilsLinux.h"
#include "core/fs/FolderIcon.h"
#include "core/model/FileDatabase.h"
#include "core/settings/AccountTreeMover.h"
#include "core/settings/Conf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

const QString IconFileName = QStringLiteral("userfolder.ico");
const QString LinksShortcut = QStringLiteral("/Links/Corvane.lnk");

// Anything at path, a dangling link included.
const auto exists = &AccountTreeMover::exists;

QString ownerMark(qint64 userId, const QString &host)
{
    // Worked case: user 42 on host h gives "42@h".
    return QStringLiteral("%1@%2").arg(userId).arg(host);
}

// The user id and host of an owner mark; an id of 0 when it is none.
std::pair<qint64, QString> parsedMark(const QString &mark)
{
    // parsedMark("42@h") gives {42, "h"}. "x@h", "0@h" and "42" (no '@', even though left(-1)
    // parses as 42) all give {0, ""}.
    const qsizetype at = mark.indexOf(QLatin1Char('@'));
    bool isNumber = false;
    const qint64 id = mark.left(at).toLongLong(&isNumber);
    if (at < 0 || !isNumber || id <= 0)
        return {0, QString()};
    return {id, mark.mid(at + 1)};
}

// Files of a user in the folder: anything but our own hidden entries.
bool holdsFiles(const QString &folder)
{
    // Hidden and system entries count as the user's files; only ".directory" is passed over, so a
    // folder holding just that counts as empty.
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                       QDir::System | QDir::NoDotAndDotDot);
    return std::any_of(entries.begin(), entries.end(),
                       [](const QString &name) { return name != QLatin1String(".directory"); });
}
} // namespace

VAccountPath::VAccountPath(const QString &email, const QString &apiHost, qint64 userId,
                           VPath *paths, Logger *logger, Conf *conf)
    : paths_(paths)
    , logger_(logger)
    , conf_(conf)
    , apiHost_(apiHost)
    , hostFromConf_(false)
    , email_(email)
    , userId_(userId)
    , mover_(FileUtils::create(logger), logger)
{
    // resolveRoot reads conf_ and paths_, so this constructor needs both to be non-null.
    root_ = resolveRoot();
}

// apiHost_ stays empty here, and conf_ may be null, in which case apiHost() is empty.
VAccountPath::VAccountPath(VPath *paths, Conf *conf, const QString &root, qint64 userId,
                           const QString &email)
    : paths_(paths)
    , logger_(nullptr)
    , conf_(conf)
    , hostFromConf_(true)
    , email_(email)
    , userId_(userId)
    , root_(root)
    , mover_(FileUtils::create(nullptr), nullptr)
{}

VAccountPath::~VAccountPath() = default;

QString VAccountPath::apiHost() const
{
    if (hostFromConf_)
        return conf_ ? conf_->masterDomain() : QString();
    return apiHost_;
}

QString VAccountPath::resolveRoot() const
{
    // Worked case: the recorded base is the home folder, documents is ~/Documents, and a root
    // under either name exists in ~/Documents. The base then becomes ~/Documents and Conf records
    // that base for the host.
    QString base = QDir::fromNativeSeparators(conf_->syncDirFor(apiHost()));
    if (base.isEmpty()) {
        base = defaultBasePath();
    } else {
        const QString documents = paths_->documentsLocation();
        const bool atHome = base == QDir::homePath() || base == VPath::dirName(documents);
        if (atHome && (exists(VPath::join(documents, Constants::LegacyRootFolderName)) ||
                       exists(VPath::join(documents, Constants::RootFolderName)))) {
            base = documents;
            conf_->setSyncDirFor(apiHost(), base);
        }
    }
    return VPath::join(base, Constants::RootFolderName);
}

void VAccountPath::setFileUtils(std::shared_ptr<FileUtils> fileUtils)
{
    mover_.setFileUtils(std::move(fileUtils));
}

bool VAccountPath::rootHoldsFiles() const
{
    const QString root = rootPath();
    return QFileInfo(root).isDir() && holdsFiles(root);
}

QString VAccountPath::setRootAside()
{
    return mover_.setAside(rootPath());
}

qint64 VAccountPath::ownerMarkedOn(const QString &root, const QString &host)
{
    // No mark gives 0. A mark that does not parse, or that names another host, gives -1. Otherwise
    // the result is the marked user id.
    const QString mark = readFolderStream(root, StreamName::Owner);
    if (mark.isEmpty())
        return 0;
    const auto [id, markedHost] = parsedMark(mark);
    if (id <= 0 || markedHost != host)
        return -1;
    return id;
}

QString VAccountPath::hostMarkedOn(const QString &root)
{
    const auto [id, host] = parsedMark(readFolderStream(root, StreamName::Owner));
    return id > 0 ? host : QString();
}

void VAccountPath::setUserId(qint64 userId)
{
    // Only 0 is skipped; a negative id is stored.
    if (userId == 0)
        return;
    const QMutexLocker lock(&mutex_);
    userId_ = userId;
}

qint64 VAccountPath::userId() const
{
    const QMutexLocker lock(&mutex_);
    return userId_;
}

QString VAccountPath::rootPath() const
{
    const QMutexLocker lock(&mutex_);
    return QDir::fromNativeSeparators(root_);
}

void VAccountPath::setRoot(const QString &root)
{
    const QMutexLocker lock(&mutex_);
    root_ = root;
}

QString VAccountPath::databaseFilePath() const
{
    return FileDatabase::pathFor(paths_->confDir(), apiHost(), userId(), email_);
}

QString VAccountPath::legacyDatabaseFilePath() const
{
    const QString name = FileDatabase::fileName(apiHost(), email_);
    // An empty name from FileDatabase::fileName means no safe name. The result is then empty
    // rather than the bare conf folder.
    return name.isEmpty() ? QString() : VPath::join(paths_->confDir(), name);
}

QString VAccountPath::userIdDatabaseFilePath() const
{
    const QString name = FileDatabase::fileName(apiHost(), QString::number(userId()));
    return name.isEmpty() ? QString() : VPath::join(paths_->confDir(), name);
}

// The host and the account name become folder names: one that could lead
// out of the parking folder gives no place at all.
QString VAccountPath::parkedPathFor(const QString &account) const
{
    // fileName is used here only to test that the host and the account can name folders.
    if (FileDatabase::fileName(apiHost(), account).isEmpty())
        return QString();
    const QString parking =
        VPath::join(QDir(paths_->dataLocation()).absolutePath(), Constants::ParkingFolderName);
    // The layout is <data>/<parking>/<account>/<host>, for example <data>/<parking>/42/h.
    return VPath::join(VPath::join(parking, account), apiHost());
}

QString VAccountPath::parkedPath() const
{
    return parkedPathFor(QString::number(userId()));
}

QString VAccountPath::legacyParkedPath() const
{
    return parkedPathFor(email_);
}

QString VAccountPath::defaultBasePath() const
{
    const QString chosen = conf_->syncDir();
    return chosen.isEmpty() ? paths_->documentsLocation() : chosen;
}

void VAccountPath::log(const QString &message) const
{
    if (logger_)
        logger_->log(message, 1);
}

bool VAccountPath::renameAside(const QString &path)
{
    return AccountTreeMover::renameAside(path);
}

void VAccountPath::doMigrations()
{
    const QString legacy = legacyParkedPath();
    const QString parked = parkedPath();
    // Both moves to the id-based names wait until a positive user id is known.
    if (userId() > 0 && !legacy.isEmpty() && !parked.isEmpty() && exists(legacy))
        mover_.migrateParkedPlace(legacy, parked);
    const QString legacyFile = legacyDatabaseFilePath();
    // The result is not checked. QFile::rename does not replace an existing file, so the legacy
    // file stays when the id-based one already exists.
    if (userId() > 0 && !legacyFile.isEmpty() && QFile::exists(legacyFile))
        QFile::rename(legacyFile, userIdDatabaseFilePath());
    const QString root = rootPath();
    // The old-name root is looked for beside the current root, in the same base folder.
    const QString oldRoot = VPath::join(VPath::dirName(root), Constants::LegacyRootFolderName);
    // When the old name cannot go, the root stays under it for this session.
    if (exists(oldRoot) && !mover_.migrateOldRoot(oldRoot, root))
        setRoot(oldRoot);
}

bool VAccountPath::doUnpark()
{
    static const QString where = QStringLiteral("VAccountPath::doUnpark");
    doMigrations();
    const QString root = rootPath();
    const QString parked = parkedPath();
    if (parked.isEmpty()) {
        log(QStringLiteral("%1 error: no safe parking place for this account").arg(where));
        return false;
    }
    const bool rootExists = exists(root);
    const bool parkedExists = exists(parked);
    // The owner check comes before anything is moved, so another user's tree is never unparked
    // into or moved.
    if (rootExists && heldByAnotherUser(root)) {
        const qint64 recorded = conf_->syncOwnerFor(apiHost());
        // The log names Conf's recorded owner when there is one, else the id taken from the root's
        // mark.
        log(QStringLiteral("%1 error: %2 holds the files of user %3, not of user %4")
                .arg(where, root)
                .arg(recorded > 0 ? recorded : ownerMarkedOn(root, apiHost()))
                .arg(userId()));
        return false;
    }
    if (rootExists && !QFileInfo(root).isDir()) {
        log(QStringLiteral("%1 error: %2 is not a folder").arg(where, root));
        return false;
    }
    // A legacy parked tree still present after doMigrations means its migration failed; stopping
    // here keeps that tree from being left behind by this unpark.
    if (!parkedExists && exists(legacyParkedPath())) {
        log(QStringLiteral("%1 error: could not rename legacy-email drive folder").arg(where));
        return false;
    }
    const TreeMove moved = mover_.unpark(parked, root);
    if (moved == TreeMove::Failed)
        return false;
    // The account's parking folder, and the parking itself, once nothing is
    // parked in them any more (rmdir leaves a folder that holds anything).
    const QString accountParking = VPath::dirName(parked);
    // rmdir removes only empty folders. The parking folder is tried only once the account's own
    // folder has gone.
    if (QDir().rmdir(accountParking))
        QDir().rmdir(VPath::dirName(accountParking));
    // A plain rename leaves the recorded base alone.
    if (moved == TreeMove::Copied || moved == TreeMove::Created)
        conf_->setSyncDirFor(apiHost(), VPath::dirName(root));
    setRootFolderIcon();
    // A root that was kept where it was does not get its shortcut made again.
    if (moved != TreeMove::Kept)
        createLinksShortcut();
    // The root then moves into the configured base (or documents); the result is not checked.
    // recordOwner reads rootPath() afterwards, so the mark lands wherever the root ended up.
    setUserPath(defaultBasePath());
    recordOwner(rootPath());
    return true;
}

void VAccountPath::recordOwner(const QString &root)
{
    // Without a positive user id, nothing is recorded in Conf or on the folder.
    if (userId() <= 0)
        return;
    conf_->setSyncOwnerFor(apiHost(), userId());
    if (!writeFolderStream(root, StreamName::Owner, ownerMark(userId(), apiHost())))
        log(QStringLiteral("VAccountPath::doUnpark error: %1 cannot carry its owner's mark")
                .arg(root));
}

// The settings' record wins over the root's own mark; without it, a root
// marked for another user, or for another host, is not this account's.
bool VAccountPath::heldByAnotherUser(const QString &root) const
{
    const qint64 recorded = conf_->syncOwnerFor(apiHost());
    // A recorded owner counts as another user only when this account's id is known.
    if (recorded > 0)
        return userId() > 0 && recorded != userId();
    const qint64 marked = ownerMarkedOn(root, apiHost());
    // Worked case: for host h, a mark "7@h" and user id 9 give 7, which is not 9, so the root is
    // another user's. A mark for another host gives -1, which also counts.
    return marked != 0 && marked != userId();
}

bool VAccountPath::doPark()
{
    const QString root = rootPath();
    // With no root there is nothing to park; Conf's records for the host are left alone.
    if (!exists(root))
        return true;
    // The shortcut goes first, while rootPath() still names the folder the link points at, which
    // removeLinksShortcut checks.
    removeLinksShortcut();
    // Without a user id the tree goes to the e-mail-based place.
    const QString target = userId() > 0 ? parkedPath() : legacyParkedPath();
    if (target.isEmpty())
        return false;
    const TreeMove moved = mover_.park(root, target);
    if (moved == TreeMove::Failed)
        return false;
    // Until the original is gone it is the tree, and still this account's.
    if (moved == TreeMove::Copied && !mover_.discard(root)) {
        log(QStringLiteral("VAccountPath::doPark error: %1 was copied to %2 but cannot be "
                           "removed; it stays where it is")
                .arg(root, target));
        // The copy is dropped so that the tree exists only once, at the root.
        mover_.dropCopy(target);
        return false;
    }
    // The host's base and owner are forgotten only after the tree has left the root.
    conf_->removeSyncDirFor(apiHost());
    conf_->removeSyncOwnerFor(apiHost());
    return true;
}

bool VAccountPath::setUserPath(const QString &base)
{
    static const QString where = QStringLiteral("VAccountPath::setUserPath");
    const QString newRoot =
        VPath::join(QDir::fromNativeSeparators(base), Constants::RootFolderName);
    const QString root = rootPath();
    // The same folder reached through a link counts as the same place.
    if (AccountTreeMover::samePlace(newRoot, root))
        return true;
    if (AccountTreeMover::liesInside(newRoot, root)) {
        log(QStringLiteral("%1 error: %2 lies inside %3, a folder cannot move into itself")
                .arg(where, newRoot, root));
        return false;
    }
    // When no root exists on disk, only the remembered path changes; Conf keeps its base.
    if (exists(root)) {
        if (mover_.moveRoot(root, newRoot) == TreeMove::Failed)
            return false;
        conf_->setSyncDirFor(apiHost(), QDir::fromNativeSeparators(base));
    }
    // The old link is removed before setRoot, because removal checks the link against the current
    // root.
    removeLinksShortcut();
    setRoot(newRoot);
    createLinksShortcut();
    return true;
}

QString VAccountPath::linksShortcutPath() const
{
    return QDir::homePath() + LinksShortcut;
}

void VAccountPath::createLinksShortcut()
{
    FileUtilsLinux(logger_).createShortcut(rootPath(), linksShortcutPath(),
                                           VPath::join(paths_->appDirPath(), IconFileName));
}

// Only our own link goes, the one that leads to this account's root; a file
// or a link of the user's stays.
void VAccountPath::removeLinksShortcut()
{
    const QFileInfo shortcut(linksShortcutPath());
    // Both sides go through cleanPath, but a link written with another spelling of the same
    // folder, such as one through a link, does not match and stays.
    if (shortcut.isSymLink() && QDir::cleanPath(shortcut.symLinkTarget()) ==
                                    QDir::cleanPath(QDir(rootPath()).absolutePath()))
        QFile::remove(shortcut.filePath());
}

void VAccountPath::setRootFolderIcon()
{
    setFolderIcon(rootPath(), VPath::join(paths_->appDirPath(), IconFileName));
}
