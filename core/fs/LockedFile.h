#pragma once

#include <QIODevice>
#include <QString>

#include <optional>

// A device over a file descriptor opened together with an advisory lock, so
// that a file can be read while other handles of this program cannot write
// it, or held while no other handle may touch it.
//
// Lock levels: 0 takes no lock; 1 takes a shared lock when opened for reading
// only and an exclusive one when opened for writing (readers share, writers
// are kept out); 2 (and any other value) takes an exclusive lock. Locks are
// taken without waiting: a conflicting lock makes the open fail. They are
// advisory: programs that do not lock the file see none of them, which is why
// the callers re-check size and modification time.
//
// Every failure sets the error string to the system error number in decimal
// (for instance "2" for a missing file, "11" for a lock held elsewhere).
class LockedFile : public QIODevice
{
    Q_OBJECT

public:
    explicit LockedFile(const QString &path, QObject *parent = nullptr);
    ~LockedFile() override;
    LockedFile(const LockedFile &) = delete;
    LockedFile &operator=(const LockedFile &) = delete;

    // Read only: the file must exist. Writing: the file is created when
    // missing; it is emptied when the mode has Truncate, or when it is opened
    // write-only without Append (a shorter write never leaves a stale tail).
    // The file is emptied only once the lock is held.
    bool open(OpenMode mode, int lockLevel);
    // Takes over a descriptor that the caller opened with the mode's access
    // (a file it has just created through a folder it holds, say) and locks
    // it as open() would; nothing is emptied. On failure the descriptor is
    // closed too.
    bool adopt(int fd, OpenMode mode, int lockLevel);
    // An open without a lock, as a plain file would be opened.
    bool open(OpenMode mode) override;
    // Opens for reading only what is a regular file at the path itself: a
    // symbolic link is not followed, and a folder, FIFO, socket or device
    // is refused without blocking. The check is made on the open
    // descriptor, so what is read is the file that was checked, whatever
    // takes its path afterwards.
    bool openRegularFile(int lockLevel);

    // What tells one state of the open file from another.
    struct Identity
    {
        qint64 modifiedNs = 0;
        qint64 size = 0;
        quint64 inode = 0;

        bool operator==(const Identity &) const = default;
    };
    // Asked of the open descriptor; nullopt when the file is not open.
    std::optional<Identity> identity() const;

    bool isSequential() const override;
    void close() override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    // Writes go straight to the descriptor: nothing to flush.
    bool flush() { return true; }
    // Makes the bytes written so far durable (fdatasync); false when the file
    // is not open or the disk refused.
    bool syncData();

    QString path() const { return path_; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    bool fail(int error);
    bool lock(OpenMode mode, int lockLevel);

    int fd_ = -1;
    const QString path_;
};
