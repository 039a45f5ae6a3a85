#include "core/fs/StagedDownloadFile.h"

#include "core/base/SyncRules.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/NoReplaceRename.h"
#include "core/monitor/LocalChangeQueue.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int ReserveAttempts = 16;
const char IdAttributePrefix[] = "user.com.veltrane.corvane.";

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::vector<std::string> attributeNames(const QByteArray &path)
{
    std::vector<std::string> names;
    const ssize_t length = ::listxattr(path.constData(), nullptr, 0);
    if (length <= 0)
        return names;
    std::vector<char> buffer(static_cast<size_t>(length));
    const ssize_t got = ::listxattr(path.constData(), buffer.data(), buffer.size());
    for (ssize_t at = 0; at < got;) {
        const std::string name(buffer.data() + at);
        at += static_cast<ssize_t>(name.size()) + 1;
        if (name.rfind(IdAttributePrefix, 0) == 0)
            names.push_back(name);
    }
    return names;
}

// The server ids the sync keeps on the file must survive the replacement, or
// the next pass would no longer know which document the file is.
void carryIdAttributes(const QByteArray &from, const QByteArray &to)
{
    for (const std::string &name : attributeNames(from)) {
        const ssize_t length = ::getxattr(from.constData(), name.c_str(), nullptr, 0);
        if (length < 0)
            continue;
        std::vector<char> value(static_cast<size_t>(length) + 1);
        const ssize_t got = ::getxattr(from.constData(), name.c_str(), value.data(), value.size());
        if (got >= 0)
            ::setxattr(to.constData(), name.c_str(), value.data(), static_cast<size_t>(got), 0);
    }
}

} // namespace

StagedDownloadFile::StagedDownloadFile(const QString &targetPath, QObject *parent)
    : QIODevice(parent)
    , targetPath_(targetPath)
{}

StagedDownloadFile::~StagedDownloadFile()
{
    discard();
}

bool StagedDownloadFile::isStagingName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.corvane-[0-9a-z]+\\.part$"));
    return pattern.match(name).hasMatch();
}

// A download holds its staging file under an exclusive lock until it ends;
// a free lock means nobody will commit the file.
bool StagedDownloadFile::removeAbandoned(const QString &path)
{
    const QByteArray native = encoded(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info
    {};
    const bool removed = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                         ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(native.constData()) == 0;
    ::close(fd);
    return removed;
}

// O_NOFOLLOW: a link in the folder's place is refused, not entered.
OwnedFd StagedDownloadFile::openTargetFolder() const
{
    return OwnedFd(::open(encoded(QFileInfo(targetPath_).path()).constData(),
                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool StagedDownloadFile::openFolder()
{
    folder_ = openTargetFolder();
    if (!folder_.isValid()) {
        setErrorString(systemError(errno));
        return false;
    }
    targetName_ = encoded(QFileInfo(targetPath_).fileName());
    return true;
}

// The folder held since the staging file was made may have been moved away
// meanwhile, a link to it put in its place: the file then goes nowhere.
bool StagedDownloadFile::folderStillAtTarget() const
{
    const OwnedFd current = openTargetFolder();
    struct stat held
    {};
    struct stat now
    {};
    return current.isValid() && ::fstat(folder_.get(), &held) == 0 &&
           ::fstat(current.get(), &now) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

int StagedDownloadFile::reserveStagingName()
{
    const QFileInfo target(targetPath_);
    for (int attempt = 0; attempt < ReserveAttempts; ++attempt) {
        const QString name =
            SyncRules::stagingName(target.fileName(), QRandomGenerator::global()->generate64());
        // Exclusive creation: never adopt a file someone else put there. The
        // mode follows the umask, as a file created in place would.
        const QByteArray native = encoded(name);
        const int fd = ::openat(folder_.get(), native.constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            stagingName_ = native;
            stagingPath_ = target.path() + QLatin1Char('/') + name;
            return fd;
        }
        if (errno != EEXIST) {
            setErrorString(systemError(errno));
            return -1;
        }
    }
    setErrorString(systemError(EEXIST));
    return -1;
}

bool StagedDownloadFile::open()
{
    if (isOpen() || !stagingPath_.isEmpty()) {
        setErrorString(QStringLiteral("already opened"));
        return false;
    }
    if (!openFolder())
        return false;
    const int fd = reserveStagingName();
    if (fd < 0) {
        folder_.reset();
        return false;
    }
    file_ = std::make_unique<LockedFile>(stagingPath_);
    // No other process may open the file while it fills.
    if (!file_->adopt(fd, QIODevice::WriteOnly, 2)) {
        setErrorString(file_->errorString());
        removeStaging();
        return false;
    }
    hash_.reset();
    written_ = 0;
    durableBytes_ = -1;
    syncError_ = 0;
    writeError_ = 0;
    QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    return true;
}

qint64 StagedDownloadFile::readData(char *, qint64)
{
    return -1;
}

qint64 StagedDownloadFile::writeData(const char *data, qint64 size)
{
    if (!file_ || !file_->isOpen())
        return -1;
    const qint64 done = file_->write(data, size);
    if (done != size) {
        setErrorString(file_->errorString());
        writeError_ = file_->errorString().toInt();
        return -1;
    }
    hash_.addData(QByteArrayView(data, size));
    written_ += size;
    return size;
}

bool StagedDownloadFile::makeDurable()
{
    if (!file_ || !file_->isOpen())
        return false;
    if (!file_->syncData()) {
        syncError_ = file_->errorString().toInt();
        return false;
    }
    durableBytes_ = written_;
    return true;
}

// Asked of the open file: what it holds on disk must be what was written.
VStatus StagedDownloadFile::verify(qint64 expectedSize, const QByteArray &expectedSha1)
{
    const qint64 onDisk = file_->size();
    if (onDisk != written_)
        return VStatus(VStatus::LocalFileError,
                       QStringLiteral("file holds %1 of %2 bytes").arg(onDisk).arg(written_));
    if (expectedSize >= 0 && written_ != expectedSize)
        return VStatus(
            VStatus::ServerError,
            QStringLiteral("received %1 bytes, expected %2").arg(written_).arg(expectedSize));
    if (!expectedSha1.isEmpty() && hash_.result() != expectedSha1)
        return VStatus(VStatus::ServerError, QStringLiteral("checksum %1, expected %2")
                                                 .arg(QString::fromLatin1(hash_.result().toHex()),
                                                      QString::fromLatin1(expectedSha1.toHex())));
    return VStatus();
}

// Data first, then the name: a crash right after the rename must not leave
// an empty file where the user's file was. Bytes made durable by whoever
// filled the file are not synced again. The system tells of a failed
// write-back once: after a failed sync a second one may succeed with the
// bytes lost, so the file stays failed.
VStatus StagedDownloadFile::makeAllDurable()
{
    if (syncError_ == 0 && (durableBytes_ == written_ || file_->syncData()))
        return VStatus();
    if (syncError_ == 0)
        syncError_ = file_->errorString().toInt();
    return VStatus(isDiskFull() ? VStatus::NoLocalSpace : VStatus::LocalFileError,
                   systemError(syncError_));
}

// The file it replaces hands on its mode and the sync's ids: the next pass
// must still know which document the file is.
void StagedDownloadFile::takeOverOldFile(const struct stat &old)
{
    if (!S_ISREG(old.st_mode))
        return;
    ::fchmodat(folder_.get(), stagingName_.constData(), old.st_mode & 07777, 0);
    carryIdAttributes(encoded(targetPath_), encoded(stagingPath_));
}

// After the target's ids were carried over, which may hold the mark of an
// older landing.
void StagedDownloadFile::markLanding(const ReplaceCondition &condition)
{
    if (condition.landingMark.isEmpty())
        return;
    const OwnedFd staged(::openat(folder_.get(), stagingName_.constData(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (staged.isValid())
        writeAlternateStream(staged.get(), StreamName::LandedRevision, condition.landingMark);
}

// The target opened for reading, through the folder held, when the
// condition leaves it to the bytes of what was found there.
OwnedFd StagedDownloadFile::targetBytes(const ReplaceCondition &condition,
                                        const struct stat *found) const
{
    if (!condition.leavesItToTheBytes(found))
        return {};
    return OwnedFd(::openat(folder_.get(), targetName_.constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// The condition is checked as late as the file system allows: an absent
// target is claimed by the rename itself, any other is looked at once,
// right before it is replaced.
int StagedDownloadFile::renameOverTarget(const ReplaceCondition &condition)
{
    if (condition.kind == ReplaceCondition::Kind::Absent) {
        markLanding(condition);
        return renameNoReplaceAt(folder_.get(), stagingName_, targetName_);
    }
    struct stat old
    {};
    const bool present =
        ::fstatat(folder_.get(), targetName_.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    const struct stat *found = present ? &old : nullptr;
    if (!condition.holdsFor(found, targetBytes(condition, found).get()))
        return EBUSY;
    if (present)
        takeOverOldFile(old);
    markLanding(condition);
    return ::renameat(folder_.get(), stagingName_.constData(), folder_.get(),
                      targetName_.constData()) == 0
               ? 0
               : errno;
}

VStatus StagedDownloadFile::replaceTarget(LocalChangeQueue *queue,
                                          const ReplaceCondition &condition)
{
    if (!folderStillAtTarget())
        return VStatus(VStatus::LocalFileError,
                       QStringLiteral("the target's folder was moved meanwhile"));
    if (queue)
        queue->expectRename(stagingPath_, targetPath_);
    // The one place where a rename replaces an existing file on purpose: the
    // new content is complete and verified.
    if (const int error = renameOverTarget(condition); error != 0) {
        if (queue)
            queue->dropLastExpected();
        return VStatus(VStatus::LocalFileError, error == EBUSY || error == EEXIST
                                                    ? QStringLiteral("the target changed meanwhile")
                                                    : systemError(error));
    }
    stagingPath_.clear();
    stagingName_.clear();
    folder_.reset();
    return VStatus();
}

VStatus StagedDownloadFile::commit(qint64 expectedSize, const QByteArray &expectedSha1,
                                   LocalChangeQueue *queue, const ReplaceCondition &condition)
{
    if (!file_ || !file_->isOpen())
        return VStatus(VStatus::LocalFileError, QStringLiteral("not open"));
    QIODevice::close();
    VStatus status = verify(expectedSize, expectedSha1);
    if (status.isOk())
        status = makeAllDurable();
    // Closed before the rename: the monitor sees its close under the
    // staging name, which is nobody's change.
    file_->close();
    if (status.isOk())
        status = replaceTarget(queue, condition);
    if (!status.isOk())
        removeStaging();
    return status;
}

void StagedDownloadFile::discard()
{
    if (isOpen())
        QIODevice::close();
    if (file_)
        file_->close();
    removeStaging();
}

void StagedDownloadFile::removeStaging()
{
    if (!stagingName_.isEmpty() && folder_.isValid())
        ::unlinkat(folder_.get(), stagingName_.constData(), 0);
    stagingPath_.clear();
    stagingName_.clear();
    folder_.reset();
}
