/*
 * Implements the shared file operations of FileUtils, and create hands out the Linux subclass that
 * adds trash, rename, move and copy. Temporary copies and slices go under copyFolder through the
 * "upload.XXXXXX" template, and openTempFile falls back to the system temporary folder with a name
 * of its own. createTempCopy and getChecksum open the source through openForReading and compare
 * its LockedFile identity before and after reading, refusing the result when it changed. Failures
 * are written to the logger, and a missing logger silences them.
 */
#include "core/fs/FileUtils.h"

#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/FileUtilsLinux.h"
#include "core/fs/LockedFile.h"
#include "core/fs/UploadCopyFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large blocks: the checksum of a big file is bound by these reads.
constexpr qint64 BlockSize = 1024 * 1024;

// QTemporaryFile replaces the XXXXXX with random characters when the file is opened.
QString tempTemplate()
{
    return VPath::join(FileUtils::copyFolder(), QStringLiteral("upload.XXXXXX"));
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A SHA-1 digest through OpenSSL's EVP interface; once a step fails, ok_ stays false and result
// gives an empty array instead of a partial digest.
class Sha1
{
public:
    Sha1()
        : context_(EVP_MD_CTX_new())
    {
        ok_ = context_ && EVP_DigestInit_ex(context_, EVP_sha1(), nullptr) == 1;
    }
    ~Sha1() { EVP_MD_CTX_free(context_); }
    Sha1(const Sha1 &) = delete;
    Sha1 &operator=(const Sha1 &) = delete;

    void add(const char *data, qint64 size)
    {
        ok_ = ok_ && EVP_DigestUpdate(context_, data, size_t(size)) == 1;
    }
    QByteArray result()
    {
        // EVP_MAX_MD_SIZE holds any digest; the array is then cut to the length OpenSSL reports,
        // 20 bytes for SHA-1.
        QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
        unsigned int length = 0;
        if (!ok_ || EVP_DigestFinal_ex(context_, reinterpret_cast<unsigned char *>(digest.data()),
                                       &length) != 1)
            return {};
        digest.resize(length);
        return digest;
    }

private:
    EVP_MD_CTX *context_;
    bool ok_ = false;
};

} // namespace

FileUtils::FileUtils(Logger *logger)
    : logger_(logger)
{}

std::shared_ptr<FileUtils> FileUtils::create(Logger *logger)
{
    return std::make_shared<FileUtilsLinux>(logger);
}

void FileUtils::log(const QString &message) const
{
    // Every message goes out at level 1.
    if (logger_)
        logger_->log(message, 1);
}

bool FileUtils::deleteTree(const QString &path)
{
    static const QString where = QStringLiteral("FileUtils::deleteTree");
    const QByteArray native = QFile::encodeName(path);
    struct stat info
    {};
    // lstat, so a link at the path is examined as itself and later unlinked, not entered.
    if (::lstat(native.constData(), &info) != 0)
        return false;

    if (S_ISDIR(info.st_mode)) {
        // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
        const int dirFd =
            ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (DIR *listing = dirFd >= 0 ? ::fdopendir(dirFd) : nullptr) {
            // All names are read before anything is deleted, since POSIX leaves unspecified what
            // readdir reports for entries removed after the listing began.
            QStringList names;
            while (const dirent *entry = ::readdir(listing)) {
                if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
                    names.append(QFile::decodeName(entry->d_name));
            }
            ::closedir(listing);
            // A child's failure is not returned here: it leaves the folder non-empty, so the rmdir
            // below fails and the whole call answers false.
            for (const QString &name : names)
                deleteTree(VPath::join(path, name));
        } else if (dirFd >= 0) {
            ::close(dirFd);
        }
        // Also reached when the folder could not be opened or listed; rmdir then succeeds only for
        // an empty folder.
        if (::rmdir(native.constData()) != 0) {
            log(QStringLiteral("%1 error: failed: %2").arg(where, systemError(errno)));
            return false;
        }
        return true;
    }
    // Files, and links of any kind: the link itself goes, never its target.
    if (::unlink(native.constData()) != 0) {
        log(QStringLiteral("%1 error: failed: %2").arg(where, systemError(errno)));
        return false;
    }
    return true;
}

std::optional<QStringList> FileUtils::listEntries(const QString &folder)
{
    DIR *listing = ::opendir(QFile::encodeName(folder).constData());
    if (!listing) {
        // ENOTDIR also covers a file, or a path through a file, standing where the folder should
        // be: both count as no folder.
        if (errno == ENOENT || errno == ENOTDIR)
            return QStringList();
        return std::nullopt;
    }
    QStringList names;
    while (const dirent *entry = ::readdir(listing)) {
        if (qstrcmp(entry->d_name, ".") != 0 && qstrcmp(entry->d_name, "..") != 0)
            names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(listing);
    return names;
}

FileStat FileUtils::stat(const QString &path)
{
    const QFileInfo info(path);
    return {info.exists(),    info.isFile(), info.isDir(),
            info.isSymLink(), info.size(),   info.lastModified()};
}

bool FileUtils::makeFolder(const QString &path)
{
    return QDir().mkdir(path);
}

QString FileUtils::canonicalPath(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

QString FileUtils::copyFolder()
{
    const QString folder = UploadCopyFolder::path();
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

std::unique_ptr<QTemporaryFile> FileUtils::openTempFile(const QString &caller)
{
    auto temp = std::make_unique<QTemporaryFile>(tempTemplate());
    if (temp->open())
        return temp;
    log(QStringLiteral("%1 warning: couldn't open temp file, %2 %3")
            .arg(caller, temp->fileName(), temp->errorString()));
    // Second try, in the system temporary folder, under a name such as
    // "cova-18f2a-3c9e01ab.XXXXXX": the current milliseconds and a random 32-bit number in
    // hexadecimal, so two runs in the same millisecond still differ.
    const QString name = QStringLiteral("cova-%1-%2.XXXXXX")
                             .arg(QString::number(QDateTime::currentMSecsSinceEpoch(), 16),
                                  QString::number(QRandomGenerator::global()->generate(), 16));
    temp = std::make_unique<QTemporaryFile>(VPath::join(QDir::tempPath(), name));
    if (temp->open())
        return temp;
    log(QStringLiteral("%1 error: couldn't open temp file, %2 %3")
            .arg(caller, temp->fileName(), temp->errorString()));
    return nullptr;
}

std::unique_ptr<LockedFile> FileUtils::openForReading(const QString &path, const QString &caller,
                                                      const QString &lockFailureKind)
{
    auto locked = std::make_unique<LockedFile>(path);
    // First opened with openRegularFile(1), which the log below calls locking; when that fails the
    // same path is opened again with openRegularFile(0), and null comes back only when both fail.
    if (locked->openRegularFile(1))
        return locked;
    log(QStringLiteral(
            "%1 %2: could not open file with locking %3, falling back to non-locked, error=%4")
            .arg(caller, lockFailureKind, path, locked->errorString()));
    auto plain = std::make_unique<LockedFile>(path);
    if (plain->openRegularFile(0))
        return plain;
    log(QStringLiteral("%1 error: could not open file without locking %2, error=%3")
            .arg(caller, path, plain->errorString()));
    return nullptr;
}

std::unique_ptr<QTemporaryFile> FileUtils::createTempCopy(const QString &sourcePath)
{
    static const QString where = QStringLiteral("FileUtils::createTempCopy");
    std::unique_ptr<QTemporaryFile> temp = openTempFile(where);
    if (!temp)
        return nullptr;
    // The file is read through the descriptor it was checked on: a link or
    // special file put at its path is never what is copied.
    const std::unique_ptr<LockedFile> source =
        openForReading(sourcePath, where, QStringLiteral("warning"));
    if (!source)
        return nullptr;

    // The identities taken before and after the copy must both be present and equal, so a change
    // that the identity shows makes the copy fail instead of returning mixed bytes.
    const std::optional<LockedFile::Identity> before = source->identity();
    if (!copy(*source, *temp))
        return nullptr;
    const std::optional<LockedFile::Identity> after = source->identity();
    if (!before || after != before) {
        log(QStringLiteral("%1 error: file was modified").arg(where));
        return nullptr;
    }
    if (!temp->flush()) {
        log(QStringLiteral("%1 error: can't flush: %2").arg(where, temp->errorString()));
        return nullptr;
    }
    if (!temp->seek(0)) {
        log(QStringLiteral("%1 error: can't seek: %2").arg(where, temp->errorString()));
        return nullptr;
    }
    // Three sizes must agree: the QTemporaryFile's, the one stat reports for its file name after
    // the flush, and the source's from the identity after the copy; for a 5000-byte source each
    // must be 5000.
    const qint64 onDisk = QFileInfo(temp->fileName()).size();
    const qint64 sourceSize = after->size;
    if (temp->size() != onDisk || onDisk != sourceSize) {
        log(QStringLiteral("%1 error: unexpected size: %2, %3, %4")
                .arg(where)
                .arg(onDisk)
                .arg(temp->size())
                .arg(sourceSize));
        return nullptr;
    }
    return temp;
}

QByteArray FileUtils::getChecksum(const QString &path)
{
    static const QString where = QStringLiteral("FileUtils::getChecksum");
    const std::unique_ptr<LockedFile> file = openForReading(path, where, QStringLiteral("error"));
    if (!file)
        return {};

    const std::optional<LockedFile::Identity> before = file->identity();
    Sha1 hash;
    QByteArray block(BlockSize, Qt::Uninitialized);
    // Reads in 1 MiB blocks until read returns 0; a 3.5 MiB file takes three full reads, one of
    // half a block and a fifth that returns 0.
    for (;;) {
        const qint64 got = file->read(block.data(), block.size());
        if (got < 0) {
            log(QStringLiteral("%1 error: can't read: %2").arg(where, file->errorString()));
            return {};
        }
        if (got == 0)
            break;
        hash.add(block.constData(), got);
    }
    // Checked after the whole file is read, so a digest is returned only when the identity still
    // matches the one taken before the first read.
    if (!before || file->identity() != before) {
        log(QStringLiteral("%1 error: file was modified").arg(where));
        return {};
    }
    return hash.result();
}

std::unique_ptr<QTemporaryFile> FileUtils::createSlice(QIODevice &device, qint64 start, qint64 end)
{
    static const QString where = QStringLiteral("FileUtils::createSlice");
    auto temp = std::make_unique<QTemporaryFile>(tempTemplate());
    if (!temp->open()) {
        log(QStringLiteral("%1 error: can't open: %2").arg(where, temp->errorString()));
        return nullptr;
    }
    if (!device.seek(start)) {
        log(QStringLiteral("%1 error: can't seek: %2").arg(where, device.errorString()));
        return nullptr;
    }
    QByteArray block(BlockSize, Qt::Uninitialized);
    // For start 100 and end 2,097,252 the loop reads 1,048,576 bytes twice; with end at or before
    // start it never runs and the slice is empty.
    for (qint64 remaining = end - start; remaining > 0;) {
        const qint64 got = device.read(block.data(), std::min<qint64>(remaining, block.size()));
        // A read of 0 bytes, a device that ends before end, fails the slice too, so a short slice
        // is never returned.
        if (got <= 0) {
            log(QStringLiteral("%1 error: can't read: %2").arg(where, device.errorString()));
            return nullptr;
        }
        // A write that takes fewer bytes than asked counts as a failure; the rest of the block is
        // not retried.
        if (temp->write(block.constData(), got) < got) {
            log(QStringLiteral("%1 error: can't write: %2").arg(where, temp->errorString()));
            return nullptr;
        }
        remaining -= got;
    }
    if (!temp->flush()) {
        log(QStringLiteral("%1 error: can't flush: %2").arg(where, temp->errorString()));
        return nullptr;
    }
    if (!temp->seek(0)) {
        log(QStringLiteral("%1 error: can't reseek: %2").arg(where, temp->errorString()));
        return nullptr;
    }
    return temp;
}

bool FileUtils::copy(QIODevice &source, QIODevice &destination)
{
    static const QString where = QStringLiteral("FileUtils::copy");
    QByteArray block(BlockSize, Qt::Uninitialized);
    // Read until the source says there is no more: a source that is not
    // readable at all fails here instead of passing for an empty one.
    for (;;) {
        const qint64 got = source.read(block.data(), block.size());
        if (got < 0) {
            log(QStringLiteral("%1 error: can't read: %2").arg(where, source.errorString()));
            return false;
        }
        if (got == 0)
            break;
        if (destination.write(block.constData(), got) < got) {
            log(QStringLiteral("%1 error: can't write: %2").arg(where, destination.errorString()));
            return false;
        }
    }
    return true;
}
