#include "core/model/FileDatabase.h"

#include "core/base/FileDescriptorIo.h"
#include "core/base/HeapReserve.h"
#include "core/base/Logger.h"
#include "core/base/VPath.h"
#include "core/fs/FileReplacement.h"
#include "core/model/AccountContent.h"
#include "core/model/ContentFileReader.h"
#include "core/model/ContentFileSerializer.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"

#include <QBuffer>
#include <QFile>
#include <QScopeGuard>
#include <QXmlStreamReader>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

const QString ReadAccount = QStringLiteral("FileDatabase::readAccount");
const QString ReadContent = QStringLiteral("FileDatabase::readContent");

// Whole on disk before it takes the old file's place: written, synced,
// renamed over the path (which never goes missing), and the rename synced.
bool replaceDurably(const QString &path, const QByteArray &bytes)
{
    const QByteArray newPath = QFile::encodeName(path + QStringLiteral(".new"));
    const int fd = ::open(newPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         writeAllToDescriptor(fd, bytes.constData(), bytes.size()) &&
                         ::fsync(fd) == 0;
    // A part written on a full disk is not left to hold its space.
    if (::close(fd) != 0 || !written ||
        ::rename(newPath.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(newPath.constData());
        errno = error;
        return false;
    }
    return FileReplacement::syncFolder(VPath::dirName(path));
}

qint64 toInt64(QStringView text)
{
    return text.toLongLong(); // not a number: 0
}

bool isSafeNamePart(const QString &part)
{
    return !part.isEmpty() && !part.contains(QLatin1Char('/')) &&
           !part.contains(QLatin1Char('\\')) && !part.contains(QLatin1String("..")) &&
           !part.contains(QChar::Null);
}

} // namespace

FileDatabase::FileDatabase(Logger *logger)
    : logger_(logger)
{}

void FileDatabase::setPath(const QString &path)
{
    path_ = path;
}

void FileDatabase::logError(const QString &function, const QString &text) const
{
    if (logger_)
        logger_->log(QStringLiteral("%1 error: %2").arg(function, text));
}

bool FileDatabase::write(const AccountContent &content)
{
    if (path_.isEmpty())
        return false;
    if (replaceDurably(path_, ContentFileSerializer::serialize(content)))
        return true;
    logError(QStringLiteral("FileDatabase::write"),
             QStringLiteral("cannot write %1: %2")
                 .arg(path_, QString::fromLocal8Bit(std::strerror(errno))));
    return false;
}

bool FileDatabase::exists() const
{
    return !path_.isEmpty() && QFile::exists(path_);
}

bool FileDatabase::readAccount(AccountContent &content)
{
    // An account's first sign-in on this computer: nothing is known yet.
    if (!path_.isEmpty() && !exists()) {
        if (logger_)
            logger_->log(
                QStringLiteral("%1 info: no content file yet at %2").arg(ReadAccount, path_));
        return false;
    }
    QFile file(path_);
    if (path_.isEmpty() || !file.open(QIODevice::ReadOnly)) {
        logError(ReadAccount, QStringLiteral("could not open %1").arg(path_));
        return false;
    }
    // Mapped, the file's pages come straight from the page cache: reading
    // it into fresh memory first costs more than the whole parse. The file
    // is only ever replaced by a rename, never changed in place, so the
    // mapping stays whole. Its pages are entered all at once: at the start
    // of a fresh process a fault every few pages of the parse costs more
    // than the one call. A file that cannot be mapped (empty, or on a file
    // system without mappings) is read.
    QByteArray bytes;
    const qint64 size = file.size();
    void *const mapped = size > 0 ? ::mmap(nullptr, size_t(size), PROT_READ,
                                           MAP_PRIVATE | MAP_POPULATE, file.handle(), 0)
                                  : MAP_FAILED;
    const auto unmap = qScopeGuard([&] {
        if (mapped != MAP_FAILED)
            ::munmap(mapped, size_t(size));
    });
    if (mapped != MAP_FAILED)
        bytes = QByteArray::fromRawData(static_cast<const char *>(mapped), size);
    else
        bytes = file.readAll();
    // The model and its indexes take up to about twice the file's bytes, in
    // small blocks.
    const HeapReserve reserve(size_t(bytes.size()) * 2);
    ContentFileReader direct(bytes);
    if (direct.read()) {
        content.addReadRooms(direct.rooms(), direct.takeFolderIndex(), direct.takeFileIndex());
        return true;
    }
    // Whatever the direct reader does not take, the general reader judges,
    // with its own error texts.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&buffer);
    return readAccountFrom(reader, content);
}

bool FileDatabase::readAccountFrom(QXmlStreamReader &reader, AccountContent &content)
{
    if (!reader.readNextStartElement()) {
        logError(ReadAccount, reader.errorString());
        return false;
    }
    if (reader.name() != QLatin1String("account")) {
        logError(ReadAccount, QStringLiteral("no account element: %1").arg(reader.name()));
        return false;
    }
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("room")) {
            logError(ReadAccount, QStringLiteral("no room element: %1").arg(reader.name()));
            content.clear();
            return false;
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        const RoomPtr room = Room::create();
        room->setId(attributes.value(QLatin1String("id")).toString());
        room->setName(attributes.value(QLatin1String("name")).toString());
        room->setRevision(toInt64(attributes.value(QLatin1String("revision"))));
        room->setService(attributes.value(QLatin1String("service")).toString());
        content.addRoom(room);
        if (!readContent(reader, room->rootFolder())) {
            content.clear();
            return false;
        }
    }
    if (reader.hasError()) {
        logError(ReadAccount, QStringLiteral("error"));
        content.clear();
        return false;
    }
    return true;
}

bool FileDatabase::readContent(QXmlStreamReader &reader, const FolderPtr &folder)
{
    // The folders whose elements are open, innermost last: nesting costs
    // heap, not stack, and is bounded.
    std::vector<FolderPtr> open{folder};
    while (!open.empty()) {
        if (!reader.readNextStartElement()) {
            if (reader.hasError()) {
                logError(ReadContent, reader.errorString());
                return false;
            }
            open.pop_back();
            continue;
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        if (reader.name() == QLatin1String("folder")) {
            if (int(open.size()) > ContentFileReader::MaxFolderDepth) {
                logError(ReadContent, QStringLiteral("folders nested deeper than %1 levels")
                                          .arg(ContentFileReader::MaxFolderDepth));
                return false;
            }
            const FolderPtr sub = Folder::create();
            sub->setId(attributes.value(QLatin1String("id")).toString());
            sub->setName(attributes.value(QLatin1String("name")).toString());
            open.back()->addFolder(sub);
            open.push_back(sub);
        } else if (reader.name() == QLatin1String("file")) {
            if (!readFile(reader, attributes, open.back()))
                return false;
        } else {
            logError(ReadContent, QStringLiteral("unrecognized element: %1").arg(reader.name()));
            return false;
        }
    }
    return true;
}

bool FileDatabase::readFile(QXmlStreamReader &reader, const QXmlStreamAttributes &attributes,
                            const FolderPtr &folder)
{
    const FilePtr file = File::create();
    file->setDocumentId(attributes.value(QLatin1String("document_id")).toString());
    file->setId(toInt64(attributes.value(QLatin1String("file_id"))));
    file->setFilename(attributes.value(QLatin1String("name")).toString());
    file->setChecksum(QByteArray::fromHex(attributes.value(QLatin1String("checksum")).toLatin1()));
    file->setSize(toInt64(attributes.value(QLatin1String("size"))));
    file->setDate(attributes.value(QLatin1String("date")).toString());
    file->setRevision(attributes.value(QLatin1String("revision")).toInt());
    if (attributes.hasAttribute(QLatin1String("local_mtime_ns")) &&
        attributes.hasAttribute(QLatin1String("local_inode"))) {
        file->setLocalStamp({file->size(),
                             attributes.value(QLatin1String("local_mtime_ns")).toLongLong(),
                             attributes.value(QLatin1String("local_inode")).toULongLong(),
                             attributes.value(QLatin1String("local_ctime_ns")).toLongLong()});
    }
    folder->addFile(file);
    if (reader.readNextStartElement()) {
        logError(ReadContent, QStringLiteral("no subelement allowed in file"));
        return false;
    }
    if (reader.hasError()) {
        logError(ReadContent, reader.errorString());
        return false;
    }
    return true;
}

QString FileDatabase::fileName(const QString &host, const QString &account)
{
    if (!isSafeNamePart(host) || !isSafeNamePart(account))
        return QString();
    return QStringLiteral("%1_%2.xml").arg(host, account);
}

QString FileDatabase::pathFor(const QString &confDir, const QString &host, qint64 userId,
                              const QString &email)
{
    const QString byEmail = email.isEmpty() ? QString() : fileName(host, email);
    if (!byEmail.isEmpty() && QFile::exists(VPath::join(confDir, byEmail)))
        return VPath::join(confDir, byEmail);
    const QString byId = fileName(host, QString::number(userId));
    return byId.isEmpty() ? QString() : VPath::join(confDir, byId);
}
