/*
 * Holds one server document's record in little memory: the usual 20-byte SHA-1 checksum and a
 * "yyyy-MM-ddTHH:mm:ssZ" date are kept in place, the date as its 14 digits in one integer. Any
 * other checksum, any other date, or a URL goes into an Unusual block that is made only when
 * needed. setChecksum, setSize and setLocalStamp unset the local stamp when it no longer fits the
 * size and checksum. setFilename passes the old name key to the holding folder so its name index
 * stays true, and path, room and isDescendantOf follow the folder chain.
 */
#include "core/model/File.h"

#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/NameKey.h"

namespace {

constexpr qsizetype DateLength = 20;

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The 14 digits of a date in the form "yyyy-MM-ddTHH:mm:ssZ", or -1.
template <typename Text> qint64 dateDigits(const Text &date)
{
    // A '0' in Form marks a digit position; every other character must match exactly. No ranges
    // are checked: "1234-56-78T90:12:34Z" gives 12345678901234.
    static constexpr char Form[] = "0000-00-00T00:00:00Z";
    if (date.size() != DateLength)
        return -1;
    qint64 digits = 0;
    for (qsizetype i = 0; i < DateLength; ++i) {
        const QChar c = date[i];
        if (Form[i] != '0') {
            if (c != QLatin1Char(Form[i]))
                return -1;
        } else if (isDigit(c)) {
            // At most 14 digits, so the value fits in qint64 and is never negative, which keeps it
            // apart from -1.
            digits = digits * 10 + (c.unicode() - u'0');
        } else {
            return -1;
        }
    }
    return digits;
}

QString dateFromDigits(qint64 digits)
{
    static constexpr char Form[] = "0000-00-00T00:00:00Z";
    QString date(DateLength, Qt::Uninitialized);
    QChar *out = date.data();
    // Fills from the right, taking the lowest digit each time, so the digits come back in the
    // order dateDigits read them, and leading zeros return.
    for (qsizetype i = DateLength - 1; i >= 0; --i) {
        if (Form[i] != '0') {
            out[i] = QLatin1Char(Form[i]);
        } else {
            out[i] = QLatin1Char(char('0' + digits % 10));
            digits /= 10;
        }
    }
    return date;
}

} // namespace

FilePtr File::create()
{
    // The object and its reference counts in one block.
    FilePtr file = QSharedPointer<File>::create();
    // self_ is weak, so self() gives a strong pointer only while an owner holds the file, and
    // there is no cycle.
    file->self_ = file;
    return file;
}

FilePtr File::recordOf(const File &document)
{
    // No parent, URL, local stamp or flags are copied; flags stays at its default.
    const FilePtr record = create();
    record->setDocumentId(document.documentId());
    record->setId(document.id());
    record->setSize(document.size());
    record->setChecksum(document.checksum());
    record->setRevision(document.revision());
    record->setFilename(document.filename());
    return record;
}

QString File::nameKey() const
{
    return ::nameKey(filename_);
}

void File::setFilename(const QString &filename)
{
    const FolderPtr holder = folder();
    // Taken before filename_ changes, because the folder's index is keyed by the old name; a file
    // without a folder has no index to keep.
    const QString oldKey = holder ? ::nameKey(filename_) : QString();
    filename_ = filename;
    if (holder)
        holder->fileRenamed(this, oldKey);
}

File::Unusual &File::unusual()
{
    if (!unusual_)
        unusual_ = std::make_unique<Unusual>();
    return *unusual_;
}

QByteArray File::checksum() const
{
    if (hasDigest_)
        return QByteArray(digest_.data(), DigestSize);
    return unusual_ ? unusual_->checksum : QByteArray();
}

void File::setChecksum(QByteArrayView checksum)
{
    // Any call unsets the stamp, even one that sets the same checksum again.
    stampInode_ = 0;
    hasDigest_ = checksum.size() == DigestSize;
    if (hasDigest_)
        std::copy(checksum.cbegin(), checksum.cend(), digest_.begin());
    // An empty checksum is neither kind: hasDigest_ is false and any unusual checksum is cleared,
    // so checksum() returns empty.
    if (!hasDigest_ && !checksum.isEmpty())
        unusual().checksum = checksum.toByteArray();
    else if (unusual_)
        unusual_->checksum.clear();
}

DiskStamp File::localStamp() const
{
    if (stampInode_ == 0)
        return {};
    return {size_, stampModifiedNs_, stampInode_, stampChangedNs_};
}

void File::setLocalStamp(const DiskStamp &stamp)
{
    // The stamp's size is not stored, because localStamp reports size_ in its place, so one of
    // another size is dropped whole. The size must therefore be set before the stamp.
    const bool kept = stamp.isSet() && stamp.size == size_;
    stampModifiedNs_ = kept ? stamp.modifiedNs : 0;
    stampInode_ = kept ? stamp.inode : 0;
    stampChangedNs_ = kept ? stamp.changedNs : 0;
}

const QUrl &File::url() const
{
    static const QUrl none;
    // The static empty URL lets a reference be returned without making an Unusual block.
    return unusual_ ? unusual_->url : none;
}

void File::setUrl(const QUrl &url)
{
    // An empty URL makes no block; it only clears one that already exists.
    if (!url.isEmpty() || unusual_)
        unusual().url = url;
}

QString File::date() const
{
    // A usual date is rebuilt as a new string on each call.
    if (dateDigits_ != NoDate)
        return dateFromDigits(dateDigits_);
    return unusual_ ? unusual_->date : QString();
}

void File::setDate(const QString &date)
{
    dateDigits_ = dateDigits(date);
    // A date not in the usual form is kept as given; an empty one leaves none.
    if (dateDigits_ == NoDate && !date.isEmpty())
        unusual().date = date;
    else if (unusual_)
        unusual_->date.clear();
}

void File::setDate(QLatin1String date)
{
    dateDigits_ = dateDigits(date);
    if (dateDigits_ == NoDate && !date.isEmpty())
        unusual().date = date;
    else if (unusual_)
        unusual_->date.clear();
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
    // A file without a folder is a descendant of nothing; otherwise its own folder counts as an
    // ancestor.
    if (!holder || !folder)
        return false;
    return holder == folder || holder->isDescendantOf(folder);
}

QString File::landingMark() const
{
    // Document id "abc" at revision id 42 gives "abc/42".
    return documentId_ + QLatin1Char('/') + QString::number(id_);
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
                 QString::fromLatin1(file->checksum().toHex()));
    if (!brief) {
        // The local file is described in brief form only.
        if (const LocalFilePtr item = file->localFile())
            text += QStringLiteral(", localfile=") + LocalFile::toString(item, true);
    }
    return text + QLatin1Char('>');
}
