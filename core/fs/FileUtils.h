#pragma once

#include "core/fs/FileStat.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <memory>
#include <optional>

class LockedFile;
class Logger;
class QIODevice;

// The file-system operations the sync engine, the sync queue and the upload
// calls need beyond plain file access. Failures are logged through the
// logger given at creation and reported by the result, never thrown. The
// object holds no state besides the logger, so any thread may use it.
class FileUtils
{
public:
    explicit FileUtils(Logger *logger);
    virtual ~FileUtils() = default;
    FileUtils(const FileUtils &) = delete;
    FileUtils &operator=(const FileUtils &) = delete;

    static std::shared_ptr<FileUtils> create(Logger *logger);

    // Moves a file or folder to the desktop's trash; never deletes it for good.
    virtual bool trash(const QString &path) = 0;
    // Renames a file or folder (also into another folder of the same file
    // system); an existing target is never replaced. After a failure errno
    // says why.
    virtual bool rename(const QString &from, const QString &to) = 0;
    // Moves a file or folder to the given path, across file systems too; an
    // existing target is never replaced.
    virtual bool move(const QString &from, const QString &to) = 0;
    // Copies a file or a whole folder to the given path, which must not exist.
    virtual bool copy(const QString &from, const QString &to) = 0;
    // Deletes a file, or a folder with everything in it, without the trash.
    // Symbolic links are removed, never followed. True when the item is gone.
    virtual bool deleteTree(const QString &path);
    // True when the volume of the path's folder has at least bytes free for
    // the user, and also when that cannot be found out.
    virtual bool hasFreeSpace(const QString &path, quint64 bytes) = 0;

    // The calls below log nothing: their callers say what a failure means.
    // Every name in the folder, hidden ones and those of links and special
    // files included, whether or not the name is valid UTF-8, unsorted; an
    // empty list for a folder that is not there, nullopt for one that is
    // there but cannot be listed (no permission, a failing disk).
    virtual std::optional<QStringList> listEntries(const QString &folder);
    // What is at the path (see FileStat); nothing there on any failure.
    virtual FileStat stat(const QString &path);
    // Makes one folder in an existing one; false when anything is already
    // at the path or the folder cannot be made.
    virtual bool makeFolder(const QString &path);
    // The absolute path with every link, "." and ".." resolved; empty when
    // nothing is at the path.
    virtual QString canonicalPath(const QString &path);

    // Where temporary copies and slices go: the program's own folder, where
    // a killed run's leftovers are found again (see UploadCopyFolder); the
    // system's temporary folder when it cannot be made.
    static QString copyFolder();
    // An open temporary copy of the file, taken while writers are locked out
    // and checked against changes; positioned at its start and removed from
    // disk when deleted. Only a regular file is copied, never what a
    // symbolic link at the path points to. Null on any failure.
    std::unique_ptr<QTemporaryFile> createTempCopy(const QString &sourcePath);
    // The raw 20-byte SHA-1 digest of the file's content; empty on any
    // failure, including a change of the file while it was read, and for
    // anything but a regular file (links are not followed).
    QByteArray getChecksum(const QString &path);
    // An open temporary file holding bytes [start, end) of the device,
    // positioned at its start. Null on any failure.
    std::unique_ptr<QTemporaryFile> createSlice(QIODevice &device, qint64 start, qint64 end);
    // Copies from the source's position to its end into the destination.
    virtual bool copy(QIODevice &source, QIODevice &destination);

protected:
    void log(const QString &message) const;

private:
    std::unique_ptr<QTemporaryFile> openTempFile(const QString &caller);
    std::unique_ptr<LockedFile> openForReading(const QString &path, const QString &caller,
                                               const QString &lockFailureKind);

    Logger *const logger_;
};
