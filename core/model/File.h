#pragma once

#include "core/fs/DiskStamp.h"
#include "core/model/ModelTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QUrl>

#include <array>
#include <memory>

// One server document in the revision last seen. Its folder owns it.
class File
{
public:
    static FilePtr create();
    // A new record of the document as it is listed: its ids, revision, size,
    // checksum and name, with no date and no folder.
    static FilePtr recordOf(const File &document);
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    FilePtr self() const { return self_.toStrongRef(); }

    // The id of the document's current revision.
    qint64 id() const { return id_; }
    void setId(qint64 id) { id_ = id; }
    // The server document id: the key of the content's file index.
    const QString &documentId() const { return documentId_; }
    void setDocumentId(const QString &documentId) { documentId_ = documentId; }
    const QString &filename() const { return filename_; }
    // Keeps the folder's name index true.
    void setFilename(const QString &filename);
    QString nameKey() const;
    const QString &indexedName() const { return filename_; }
    int revision() const { return revision_; }
    void setRevision(int revision) { revision_ = revision; }
    // SHA-1 of the content, 20 raw bytes. Setting it unsets the local stamp.
    QByteArray checksum() const;
    void setChecksum(QByteArrayView checksum);
    const QUrl &url() const;
    void setUrl(const QUrl &url);
    // The local copy's modification time (LocalFile::lastModifiedUtc) when
    // the file was last downloaded or uploaded.
    QString date() const;
    void setDate(const QString &date);
    // The same for a date in Latin-1, without a string of its own when the
    // date has the usual form.
    void setDate(QLatin1String date);
    // -1 until a size is set. Another size unsets the local stamp.
    qint64 size() const { return size_; }
    void setSize(qint64 size)
    {
        if (size != size_)
            stampInode_ = 0;
        size_ = size;
    }
    // The stamp of the local copy when its bytes were last found to be this
    // record's, taken safely after its last write (LocalFile::settledStamp);
    // unset when only the bytes can tell. A stamp of another size is not
    // kept.
    DiskStamp localStamp() const;
    void setLocalStamp(const DiskStamp &stamp);
    const QString &parentId() const { return parentId_; }
    void setParentId(const QString &parentId) { parentId_ = parentId; }
    int parentType() const { return parentType_; }
    void setParentType(int parentType) { parentType_ = qint8(parentType); }
    int flags() const { return flags_; }
    void setFlags(int flags) { flags_ = qint8(flags); }

    LocalFilePtr localFile() const { return localFile_.toStrongRef(); }
    FolderPtr folder() const { return folder_.toStrongRef(); }
    RoomPtr room() const;
    // The folder's path, "/" and the file name; for files in a room tree.
    QString path() const;
    bool isDescendantOf(const FolderPtr &folder) const;

    // The mark a file downloaded from this revision of the document carries
    // (StreamName::LandedRevision).
    QString landingMark() const;

    static QString toString(const FilePtr &file, bool brief = false);

private:
    friend class LocalFile;
    friend class Folder;
    friend class QSharedPointer<File>;
    File() = default;

    // What a file read from the content file does not have: a checksum that
    // is not a SHA-1 digest, a date not in the form the program writes, a
    // download address.
    struct Unusual
    {
        QByteArray checksum;
        QString date;
        QUrl url;
    };
    Unusual &unusual();

    static constexpr qint64 NoDate = -1;
    static constexpr quint8 DigestSize = 20;

    // A model may hold a hundred thousand files: the usual date and digest
    // are kept in place, not as strings of their own.
    qint64 id_ = 0;
    qint64 size_ = -1;
    // The digits of a "yyyy-MM-ddTHH:mm:ssZ" date, or NoDate.
    qint64 dateDigits_ = NoDate;
    // The local stamp but its size, which is size_; unset while the inode
    // is 0.
    qint64 stampModifiedNs_ = 0;
    quint64 stampInode_ = 0;
    qint64 stampChangedNs_ = 0;
    QString documentId_;
    QString filename_;
    QString parentId_;
    std::unique_ptr<Unusual> unusual_;
    int revision_ = 0;
    // Parent types and flags are small enumerations.
    qint8 parentType_ = ParentType::None;
    qint8 flags_ = FileFlags::All;
    // 0 or DigestSize bytes in digest_; else the checksum is unusual.
    bool hasDigest_ = false;
    std::array<char, DigestSize> digest_{};
    QWeakPointer<LocalFile> localFile_;
    QWeakPointer<Folder> folder_;
    QWeakPointer<File> self_;
};
