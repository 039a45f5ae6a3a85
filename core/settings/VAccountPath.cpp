#include "core/settings/VAccountPath.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/FileUtils.h"
#include "core/fs/FileUtilsLinux.h"
#include "core/fs/FolderIcon.h"
#include "core/model/FileDatabase.h"
#include "core/settings/Conf.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

const QString IconFileName = QStringLiteral("userfolder.ico");
const QString LinksShortcut = QStringLiteral("/Links/Corvane.lnk");

bool exists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Hidden entries count: a folder holding only ".directory" is not empty.
bool isEmptyFolder(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir())
        return false;
    return QDir(path)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
        .isEmpty();
}

bool sameItem(const QFileInfo &source, const QFileInfo &copy)
{
    if (source.isSymLink())
        return copy.isSymLink() && copy.symLinkTarget() == source.symLinkTarget();
    if (!copy.exists() || copy.isSymLink())
        return false;
    if (source.isDir())
        return copy.isDir();
    return copy.isFile() && copy.size() == source.size();
}

// Every item of from is at the same place in to, of the same kind, files
// of the same size, links with the same target.
bool holdsWholeTree(const QString &from, const QString &to)
{
    if (!sameItem(QFileInfo(from), QFileInfo(to)))
        return false;
    const QDir base(from);
    QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString copy = VPath::join(to, base.relativeFilePath(it.filePath()));
        if (!sameItem(it.fileInfo(), QFileInfo(copy)))
            return false;
    }
    return true;
}

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir(QDir::fromNativeSeparators(path)).absolutePath());
}

// The path with every link of its existing part resolved; the part that
// does not exist yet is kept as written.
QString resolved(const QString &path)
{
    QString existing = cleanAbsolute(path);
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        rest = VPath::fileName(existing) + (rest.isEmpty() ? QString() : "/" + rest);
        const QString parent = VPath::dirName(existing);
        if (parent == existing)
            break;
        existing = parent.isEmpty() ? QStringLiteral("/") : parent;
    }
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    const QString head = canonical.isEmpty() ? existing : canonical;
    return rest.isEmpty() ? head : VPath::join(head, rest);
}

bool isInside(const QString &path, const QString &folder)
{
    return path.startsWith(folder + "/");
}

QString asideName(const QString &path)
{
    return path + " - " + QDateTime::currentDateTime().toString("yyyy-MM-dd-hhmmss");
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
    , fileUtils_(FileUtils::create(logger))
{
    root_ = resolveRoot();
}

VAccountPath::VAccountPath(VPath *paths, Conf *conf, const QString &root, qint64 userId,
                           const QString &email)
    : paths_(paths)
    , logger_(nullptr)
    , conf_(conf)
    , hostFromConf_(true)
    , email_(email)
    , userId_(userId)
    , root_(root)
    , fileUtils_(FileUtils::create(nullptr))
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

void VAccountPath::setUserId(qint64 userId)
{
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
    if (FileDatabase::fileName(apiHost(), account).isEmpty())
        return QString();
    const QString parking =
        VPath::join(QDir(paths_->dataLocation()).absolutePath(), Constants::ParkingFolderName);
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
    if (!exists(path))
        return true;
    static Logger debugOnly;
    return FileUtils::create(&debugOnly)->move(path, asideName(path));
}

void VAccountPath::doMigrations()
{
    migrateParkedPlace();
    migrateDatabaseFile();
    migrateOldRootName();
}

void VAccountPath::migrateParkedPlace()
{
    const QString legacy = legacyParkedPath();
    const QString parked = parkedPath();
    if (userId() <= 0 || legacy.isEmpty() || parked.isEmpty() || !exists(legacy))
        return;
    log(QStringLiteral("%1 info: legacy-email folder exists, renaming %2 to %3")
            .arg("VAccountPath::doMigrations", legacy, parked));
    // The user-id folder above the parked place may not exist yet.
    VPath::mkpath(VPath::dirName(parked));
    if (!fileUtils_->rename(legacy, parked))
        fileUtils_->move(legacy, parked);
}

void VAccountPath::migrateDatabaseFile()
{
    const QString legacy = legacyDatabaseFilePath();
    if (userId() > 0 && !legacy.isEmpty() && QFile::exists(legacy))
        QFile::rename(legacy, userIdDatabaseFilePath());
}

void VAccountPath::migrateOldRootName()
{
    const QString root = rootPath();
    const QString oldRoot = VPath::join(VPath::dirName(root), Constants::LegacyRootFolderName);
    if (!exists(oldRoot))
        return;
    if (fileUtils_->rename(oldRoot, root) || fileUtils_->move(oldRoot, root))
        return;
    log(QStringLiteral("%1 error: could not migrate olf folder name to %2")
            .arg("VAccountPath::doMigrations", root));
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
    bool rootExists = exists(root);
    bool parkedExists = exists(parked);
    if (rootExists && heldByAnotherUser()) {
        log(QStringLiteral("%1 error: %2 holds the files of user %3, not of user %4")
                .arg(where, root)
                .arg(conf_->syncOwnerFor(apiHost()))
                .arg(userId()));
        return false;
    }
    if (rootExists && !QFileInfo(root).isDir()) {
        log(QStringLiteral("%1 error: %2 is not a folder").arg(where, root));
        return false;
    }
    if (!parkedExists && exists(legacyParkedPath())) {
        log(QStringLiteral("%1 error: could not rename legacy-email drive folder").arg(where));
        return false;
    }
    if (rootExists && parkedExists && !settleBothPresent(rootExists, parkedExists))
        return false;

    bool restored = false;
    if (rootExists) {
        // The root stays as it is.
    } else if (parkedExists) {
        if (!restoreParked(root, parked))
            return false;
        restored = true;
    } else {
        if (!VPath::mkpath(root)) {
            log(QStringLiteral("%1 error: can't create %2").arg(where, root));
            return false;
        }
        conf_->setSyncDirFor(apiHost(), VPath::dirName(root));
        restored = true;
    }
    setRootFolderIcon();
    if (restored)
        createLinksShortcut();
    setUserPath(defaultBasePath());
    if (userId() > 0)
        conf_->setSyncOwnerFor(apiHost(), userId());
    return true;
}

bool VAccountPath::heldByAnotherUser() const
{
    const qint64 owner = conf_->syncOwnerFor(apiHost());
    return owner > 0 && userId() > 0 && owner != userId();
}

bool VAccountPath::settleBothPresent(bool &rootExists, bool &parkedExists)
{
    static const QString where = QStringLiteral("VAccountPath::doUnpark");
    const QString root = rootPath();
    const QString parked = parkedPath();
    log(QStringLiteral("%1 error: \"%2\" and \"%3\" both exist").arg(where, root, parked));
    if (isEmptyFolder(root)) {
        QDir().rmdir(root);
        rootExists = false;
        return true;
    }
    if (isEmptyFolder(parked)) {
        QDir().rmdir(parked);
        parkedExists = false;
        return true;
    }
    log(QStringLiteral("%1 error: \"%2\" and \"%3\" are both not empty").arg(where, root, parked));
    if (!renameAside(root))
        return false;
    rootExists = false;
    return true;
}

bool VAccountPath::restoreParked(const QString &root, const QString &parked)
{
    static const QString where = QStringLiteral("VAccountPath::doUnpark");
    if (fileUtils_->rename(parked, root))
        return true;
    log(QStringLiteral("%1 error: can't rename %2 to %3, trying copy+del")
            .arg(where, parked, root));
    if (!copyChecked(parked, root)) {
        log(QStringLiteral("%1 error: can't copy %2 to %3").arg(where, parked, root));
        return false;
    }
    log(QStringLiteral("%1 info: ok, could copy %2 to %3").arg(where, parked, root));
    if (fileUtils_->trash(parked) || renameAside(parked)) {
        conf_->setSyncDirFor(apiHost(), VPath::dirName(root));
        return true;
    }
    log(QStringLiteral("%1 error: couldn't remove %2").arg(where, parked));
    // The parked tree is still whole: the fresh copy goes, so the next
    // attempt starts from one place again.
    if (!fileUtils_->trash(root))
        log(QStringLiteral("%1 error: serious problem, can't unpark nor cancel unpark attemp")
                .arg(where));
    return false;
}

bool VAccountPath::doPark()
{
    const QString root = rootPath();
    if (!exists(root))
        return true;
    removeLinksShortcut();
    const QString target = userId() > 0 ? parkedPath() : legacyParkedPath();
    if (target.isEmpty())
        return false;
    VPath::mkpath(VPath::dirName(target));
    if (isEmptyFolder(target))
        QDir().rmdir(target);
    if (fileUtils_->rename(root, target)) {
        conf_->removeSyncDirFor(apiHost());
        conf_->removeSyncOwnerFor(apiHost());
        return true;
    }
    if (!copyChecked(root, target))
        return false;
    conf_->removeSyncDirFor(apiHost());
    conf_->removeSyncOwnerFor(apiHost());
    if (!fileUtils_->trash(root))
        renameAside(root);
    return true;
}

bool VAccountPath::setUserPath(const QString &base)
{
    static const QString where = QStringLiteral("VAccountPath::setUserPath");
    const QString newRoot =
        VPath::join(QDir::fromNativeSeparators(base), Constants::RootFolderName);
    const QString root = rootPath();
    // The same folder reached through a link counts as the same place.
    if (cleanAbsolute(newRoot) == cleanAbsolute(root) || resolved(newRoot) == resolved(root))
        return true;
    if (isInside(cleanAbsolute(newRoot), cleanAbsolute(root)) ||
        isInside(resolved(newRoot), resolved(root))) {
        log(QStringLiteral("%1 error: %2 lies inside %3, a folder cannot move into itself")
                .arg(where, newRoot, root));
        return false;
    }
    if (exists(root)) {
        if (!moveRootTo(root, newRoot))
            return false;
        conf_->setSyncDirFor(apiHost(), QDir::fromNativeSeparators(base));
    }
    removeLinksShortcut();
    setRoot(newRoot);
    createLinksShortcut();
    return true;
}

// A "Corvane" already in the new base is set aside first, never merged; when
// the move then fails it gets its name back.
bool VAccountPath::moveRootTo(const QString &root, const QString &newRoot)
{
    static const QString where = QStringLiteral("VAccountPath::setUserPath");
    log(QStringLiteral("%1 info: setting path, freeing name %2, %3").arg(where, newRoot, root));
    QString aside;
    if (exists(newRoot)) {
        aside = asideName(newRoot);
        if (!fileUtils_->rename(newRoot, aside)) {
            log(QStringLiteral("%1 error: can't set %2 aside, abort").arg(where, newRoot));
            return false;
        }
    }
    if (fileUtils_->rename(root, newRoot))
        return true;
    log(QStringLiteral("%1 error: can't rename, try copy+del %2 to %3").arg(where, root, newRoot));
    if (copyChecked(root, newRoot)) {
        log(QStringLiteral("%1 info: copy %2 to %3 successful, trying delete")
                .arg(where, root, newRoot));
        fileUtils_->trash(root);
        return true;
    }
    log(QStringLiteral("%1 error: can't copy %2 to %3, abort").arg(where, root, newRoot));
    if (!aside.isEmpty())
        fileUtils_->rename(aside, newRoot);
    return false;
}

bool VAccountPath::copyChecked(const QString &from, const QString &to)
{
    if (!fileUtils_->copy(from, to))
        return false;
    if (holdsWholeTree(from, to))
        return true;
    log(QStringLiteral("VAccountPath error: the copy of %1 at %2 is incomplete, removed")
            .arg(from, to));
    fileUtils_->deleteTree(to);
    return false;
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

// Only our own link goes; a file the user put there stays.
void VAccountPath::removeLinksShortcut()
{
    const QString shortcut = linksShortcutPath();
    if (QFileInfo(shortcut).isSymLink())
        QFile::remove(shortcut);
}

void VAccountPath::setRootFolderIcon()
{
    setFolderIcon(rootPath(), VPath::join(paths_->appDirPath(), IconFileName));
}
