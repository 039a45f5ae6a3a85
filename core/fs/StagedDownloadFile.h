#pragma once

#include "core/base/VStatus.h"
#include "core/fs/LockedFile.h"
#include "core/fs/OwnedFd.h"
#include "core/fs/ReplaceCondition.h"

#include <QCryptographicHash>
#include <QIODevice>
#include <QString>

#include <cerrno>
#include <memory>

class LocalChangeQueue;
struct stat;

// Where a download is written before it may replace the user's file: a
// hidden file beside the target (same folder, so the final rename never
// crosses file systems; a dot name, so the sync ignores it), held with an
// exclusive lock while it fills. The bytes are hashed as they arrive; only
// when size and SHA-1 are as expected does the file replace the target, so a
// cut, failed or corrupted transfer never touches the file already there.
// Whatever was not committed is removed when the object goes.
//
// The target's folder is opened once, and never through a symbolic link in
// its place; the staging file is made, looked at, renamed and removed
// through that descriptor, so a link swapped in for the folder meanwhile
// sends nothing elsewhere. A folder moved away meanwhile keeps nothing
// either: the commit renames only while the folder held is still the one at
// the target's place.
class StagedDownloadFile : public QIODevice
{
    Q_OBJECT

public:
    explicit StagedDownloadFile(const QString &targetPath, QObject *parent = nullptr);
    ~StagedDownloadFile() override;
    StagedDownloadFile(const StagedDownloadFile &) = delete;
    StagedDownloadFile &operator=(const StagedDownloadFile &) = delete;

    // Creates the staging file and opens it for writing. On failure
    // errorString() says why and nothing is left on disk.
    bool open();

    // Makes the bytes written so far durable now, on the thread that filled
    // the file, so that a commit with nothing written since has no data left
    // to sync before its rename. False when the disk refused: the bytes may
    // be lost, and the commit fails with the disk's error.
    bool makeDurable();

    // Closes the staging file, checks it against the expected size (-1: not
    // checked) and raw SHA-1 digest (empty: not checked), then renames it over
    // the target. The rename is announced to the queue first (when one is
    // given) so that the monitor's report of it is not taken for a user's
    // change. The target's id attributes travel to the new file. The target
    // is replaced only while the condition holds for it (an Absent target is
    // claimed atomically). On any failure the staging file is removed and
    // the target left as it was.
    VStatus commit(qint64 expectedSize, const QByteArray &expectedSha1, LocalChangeQueue *queue,
                   const ReplaceCondition &condition = ReplaceCondition::any());

    // Closes and removes the staging file; the target is not touched.
    void discard();

    // Whether a file name is one this class gives its staging files.
    static bool isStagingName(const QString &name);
    // Removes a staging file that no download holds any more (one left by a
    // killed run); true when it was removed.
    static bool removeAbandoned(const QString &path);

    // Whether a write or a sync failed because the disk is full.
    bool isDiskFull() const { return writeError_ == ENOSPC || syncError_ == ENOSPC; }

    QString targetPath() const { return targetPath_; }
    QString stagingPath() const { return stagingPath_; }
    qint64 bytesWritten() const { return written_; }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    // Opening goes through open() alone: it creates the staging file.
    using QIODevice::open;

    OwnedFd openTargetFolder() const;
    bool openFolder();
    bool folderStillAtTarget() const;
    // The descriptor of a new staging file, created in the folder; -1 on failure.
    int reserveStagingName();
    VStatus verify(qint64 expectedSize, const QByteArray &expectedSha1);
    VStatus makeAllDurable();
    VStatus replaceTarget(LocalChangeQueue *queue, const ReplaceCondition &condition);
    void takeOverOldFile(const struct stat &old);
    void markLanding(const ReplaceCondition &condition);
    OwnedFd targetBytes(const ReplaceCondition &condition, const struct stat *found) const;
    int renameOverTarget(const ReplaceCondition &condition);
    void removeStaging();

    const QString targetPath_;
    QString stagingPath_;
    // The target's folder, and the two names in it, as file-system bytes.
    OwnedFd folder_;
    QByteArray targetName_;
    QByteArray stagingName_;
    std::unique_ptr<LockedFile> file_;
    QCryptographicHash hash_{QCryptographicHash::Sha1};
    qint64 written_ = 0;
    // How many bytes were written when the file was last made durable; -1
    // when it never was.
    qint64 durableBytes_ = -1;
    // The error of a sync that failed; 0 while none has.
    int syncError_ = 0;
    // The error of the write that failed; 0 while none has.
    int writeError_ = 0;
};
