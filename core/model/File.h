#pragma once

#include "core/model/ModelTypes.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// One server document in the revision last seen. Its folder owns it.
class File
{
public:
    static FilePtr create();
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
    const QString &nameKey() const { return key_; }
    const QString &indexedName() const { return filename_; }
    int revision() const { return revision_; }
    void setRevision(int revision) { revision_ = revision; }
    // SHA-1 of the content, 20 raw bytes.
    const QByteArray &checksum() const { return checksum_; }
    void setChecksum(const QByteArray &checksum) { checksum_ = checksum; }
    const QUrl &url() const { return url_; }
    void setUrl(const QUrl &url) { url_ = url; }
    // The local copy's modification time (LocalFile::lastModifiedUtc) when
    // the file was last downloaded or uploaded.
    const QString &date() const { return date_; }
    void setDate(const QString &date) { date_ = date; }
    // -1 until a size is set.
    qint64 size() const { return size_; }
    void setSize(qint64 size) { size_ = size; }
    const QString &parentId() const { return parentId_; }
    void setParentId(const QString &parentId) { parentId_ = parentId; }
    int parentType() const { return parentType_; }
    void setParentType(int parentType) { parentType_ = parentType; }
    int flags() const { return flags_; }
    void setFlags(int flags) { flags_ = flags; }

    LocalFilePtr localFile() const { return localFile_.toStrongRef(); }
    FolderPtr folder() const { return folder_.toStrongRef(); }
    RoomPtr room() const;
    // The folder's path, "/" and the file name; for files in a room tree.
    QString path() const;
    bool isDescendantOf(const FolderPtr &folder) const;

    static QString toString(const FilePtr &file, bool brief = false);

private:
    friend class LocalFile;
    friend class Folder;
    File() = default;

    qint64 id_ = 0;
    QString documentId_;
    QString filename_;
    QString key_;
    int revision_ = 0;
    QByteArray checksum_;
    QUrl url_;
    QString date_;
    qint64 size_ = -1;
    QString parentId_;
    int parentType_ = ParentType::None;
    QWeakPointer<LocalFile> localFile_;
    int flags_ = FileFlags::All;
    QWeakPointer<Folder> folder_;
    QWeakPointer<File> self_;
};
