#include "core/model/File.h"

#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"

FilePtr File::create()
{
    FilePtr file(new File);
    file->self_ = file;
    return file;
}

void File::setFilename(const QString &filename)
{
    filename_ = filename;
    const QString oldKey = key_;
    key_ = ::nameKey(filename);
    if (const FolderPtr holder = folder())
        holder->fileRenamed(this, oldKey);
}

RoomPtr File::room() const
{
    const FolderPtr holder = folder();
    return holder ? holder->room() : RoomPtr();
}

QString File::path() const
{
    const FolderPtr holder = folder();
    return holder ? holder->path() + QLatin1Char('/') + filename_ : filename_;
}

bool File::isDescendantOf(const FolderPtr &folder) const
{
    const FolderPtr holder = this->folder();
    if (!holder || !folder)
        return false;
    return holder == folder || holder->isDescendantOf(folder);
}

QString File::toString(const FilePtr &file, bool brief)
{
    if (!file)
        return QStringLiteral("<NULL>");
    QString text =
        QStringLiteral("<File id=%1, documentId=%2, filename=\"%3\", size=%4, parentid=%5, "
                       "parenttype=%6, revision=%7, checksum=%8")
            .arg(QString::number(file->id_), file->documentId_, file->filename_,
                 QString::number(file->size_), file->parentId_,
                 parentTypeToString(file->parentType_), QString::number(file->revision_),
                 QString::fromLatin1(file->checksum_.toHex()));
    if (!brief) {
        if (const LocalFilePtr item = file->localFile())
            text += QStringLiteral(", localfile=") + LocalFile::toString(item, true);
    }
    return text + QLatin1Char('>');
}
