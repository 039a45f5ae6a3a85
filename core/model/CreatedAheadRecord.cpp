/*
 * Keeps the record beside the content file as JSON lines, one compact object per entry, each
 * ending in a newline. toJson and fromJson map an entry's fields to keys and back, writing ids,
 * sizes and inodes as decimal text and the checksum as hex. parse splits the bytes on newlines and
 * keeps only lines that decode to an object whose entry passes isWellFormed. append adds one line
 * at the end and syncs its data, and also syncs the folder when the file is new; rewrite replaces
 * the whole file, or removes it when no entries are left.
 */
#include "core/model/CreatedAheadRecord.h"

#include "core/base/FileDescriptorIo.h"
#include "core/base/VPath.h"
#include "core/fs/FileReplacement.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString RecordSuffix = QStringLiteral(".ahead");

const QString PathKey = QStringLiteral("path");
const QString DocumentIdKey = QStringLiteral("documentId");
const QString IdKey = QStringLiteral("id");
const QString RevisionKey = QStringLiteral("revision");
const QString SizeKey = QStringLiteral("size");
const QString ChecksumKey = QStringLiteral("checksum");
const QString DateKey = QStringLiteral("date");
const QString ParentIdKey = QStringLiteral("parentId");
const QString ParentTypeKey = QStringLiteral("parentType");
const QString TokenKey = QStringLiteral("token");
const QString InodeKey = QStringLiteral("inode");
const QString FolderKey = QStringLiteral("folder");
const QString RequestKey = QStringLiteral("request");
const QString ItemIdKey = QStringLiteral("itemId");
const QString RefusedKey = QStringLiteral("refused");
const QString RenameRequest = QStringLiteral("rename");
const QString MoveRequest = QStringLiteral("move");
const QString ReviseRequest = QStringLiteral("revise");
const QString LandRequest = QStringLiteral("land");
const QString CopyRequest = QStringLiteral("copy");

using Request = CreatedAheadEntry::Request;

// The rules an entry must keep to be read back: a path below the root; a copy names its parent;
// any request but Create is an intent with an itemId and a token; a Create names its parent; a
// folder's Create is an intent with a token; a file's Create has a document id or a token, so one
// with neither is dropped.
bool isWellFormed(const CreatedAheadEntry &entry)
{
    if (!VPath::isBelowRoot(entry.path))
        return false;
    if (entry.request == Request::Copy && entry.parentId.isEmpty())
        return false;
    if (entry.request != Request::Create)
        return entry.documentId.isEmpty() && !entry.itemId.isEmpty() && !entry.token.isEmpty();
    // fromJson clears parentId for a request string it does not know, so this check is what drops
    // those lines.
    if (entry.parentId.isEmpty())
        return false;
    if (entry.folder)
        return entry.documentId.isEmpty() && !entry.token.isEmpty();
    return !entry.documentId.isEmpty() || !entry.token.isEmpty();
}

QJsonObject toJson(const CreatedAheadEntry &entry)
{
    // The optional fields below are written only when set, and fromJson's defaults (empty token,
    // inode 0, false flags) restore them when their keys are missing.
    QJsonObject object{{PathKey, entry.path},
                       {DocumentIdKey, entry.documentId},
                       // As text: a double holds no more than 53 bits.
                       {IdKey, QString::number(entry.id)},
                       {RevisionKey, entry.revision},
                       {SizeKey, QString::number(entry.size)},
                       {ChecksumKey, QString::fromLatin1(entry.checksum.toHex())},
                       {DateKey, entry.date},
                       {ParentIdKey, entry.parentId},
                       {ParentTypeKey, entry.parentType}};
    if (!entry.token.isEmpty())
        object.insert(TokenKey, entry.token);
    if (entry.inode != 0)
        object.insert(InodeKey, QString::number(entry.inode));
    if (entry.folder)
        object.insert(FolderKey, true);
    if (entry.refused)
        object.insert(RefusedKey, true);
    // Create is the default and writes no request key, so a line without one reads back as Create.
    if (entry.request != Request::Create) {
        object.insert(RequestKey, entry.request == Request::Rename   ? RenameRequest
                                  : entry.request == Request::Move   ? MoveRequest
                                  : entry.request == Request::Revise ? ReviseRequest
                                  : entry.request == Request::Land   ? LandRequest
                                                                     : CopyRequest);
        object.insert(ItemIdKey, entry.itemId);
    }
    return object;
}

CreatedAheadEntry fromJson(const QJsonObject &object)
{
    CreatedAheadEntry entry;
    entry.path = object.value(PathKey).toString();
    entry.documentId = object.value(DocumentIdKey).toString();
    // toLongLong gives 0 for missing or non-numeric text, so a bad id reads as 0 and does not
    // reject the line.
    entry.id = object.value(IdKey).toString().toLongLong();
    entry.revision = object.value(RevisionKey).toInt();
    bool sized = false;
    // A missing or unparsable size becomes -1, the unknown size, not 0: "" fails and gives -1,
    // while "1024" gives 1024.
    entry.size = object.value(SizeKey).toString().toLongLong(&sized);
    if (!sized)
        entry.size = -1;
    entry.checksum = QByteArray::fromHex(object.value(ChecksumKey).toString().toLatin1());
    entry.date = object.value(DateKey).toString();
    entry.parentId = object.value(ParentIdKey).toString();
    entry.parentType = object.value(ParentTypeKey).toInt();
    entry.token = object.value(TokenKey).toString();
    entry.inode = object.value(InodeKey).toString().toULongLong();
    entry.folder = object.value(FolderKey).toBool();
    entry.refused = object.value(RefusedKey).toBool();
    const QString request = object.value(RequestKey).toString();
    if (request == RenameRequest)
        entry.request = Request::Rename;
    else if (request == MoveRequest)
        entry.request = Request::Move;
    else if (request == ReviseRequest)
        entry.request = Request::Revise;
    else if (request == LandRequest)
        entry.request = Request::Land;
    else if (request == CopyRequest)
        entry.request = Request::Copy;
    // An unknown non-empty request leaves request at Create; clearing parentId makes isWellFormed
    // reject it, so the line is never taken for a create.
    if (entry.request != Request::Create)
        entry.itemId = object.value(ItemIdKey).toString();
    else if (!request.isEmpty())
        entry.parentId.clear(); // a request this program does not know
    return entry;
}

} // namespace

namespace CreatedAheadRecord {

// An empty content file path gives an empty record path, which append, read and remove treat as no
// record.
QString pathBeside(const QString &contentFile)
{
    return contentFile.isEmpty() ? QString() : contentFile + RecordSuffix;
}

QByteArray serialize(const CreatedAheadEntry &entry)
{
    // Compact JSON holds no newline, so the trailing one makes each entry exactly one line.
    return QJsonDocument(toJson(entry)).toJson(QJsonDocument::Compact) + '\n';
}

QList<CreatedAheadEntry> parse(const QByteArray &bytes)
{
    QList<CreatedAheadEntry> entries;
    // A line cut short by a kill, and the empty pieces left by leading or trailing newlines, do
    // not decode as an object and are skipped.
    for (const QByteArray &line : bytes.split('\n')) {
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (!document.isObject())
            continue;
        const CreatedAheadEntry entry = fromJson(document.object());
        if (isWellFormed(entry))
            entries.append(entry);
    }
    return entries;
}

QByteArray appended(const CreatedAheadEntry &entry)
{
    // The leading newline ends any partial line at the record's end. On a whole record it only
    // adds an empty line, which parse skips.
    return '\n' + serialize(entry);
}

bool append(const QString &path, const CreatedAheadEntry &entry)
{
    if (path.isEmpty())
        return true;
    const QByteArray name = QFile::encodeName(path);
    // Checked before open, because O_CREAT may make the file, and only a new file's name needs its
    // folder synced.
    const bool existed = ::access(name.constData(), F_OK) == 0;
    // O_APPEND puts every write at the current end, so concurrent appends do not write over each
    // other. Mode 0600 applies only when the file is created.
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray line = appended(entry);
    // fdatasync flushes the line to disk before append can report success.
    const bool written =
        writeAllToDescriptor(fd, line.constData(), line.size()) && ::fdatasync(fd) == 0;
    // close runs even when the write failed, so the descriptor is always released; either failure
    // gives false.
    if (::close(fd) != 0 || !written)
        return false;
    // A new file's directory entry is synced through its folder, so that the record itself
    // survives a crash.
    return existed || FileReplacement::syncFolder(VPath::dirName(path));
}

QList<CreatedAheadEntry> read(const QString &path)
{
    QFile file(path);
    // A missing or unreadable record reads as no entries, the same as an empty path.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.readAll());
}

bool rewrite(const QString &path, const QList<CreatedAheadEntry> &entries)
{
    if (entries.isEmpty())
        return remove(path);
    QByteArray bytes;
    // Each serialized entry already ends in a newline, so the result holds one line per entry and
    // no empty lines.
    for (const CreatedAheadEntry &entry : entries)
        bytes += serialize(entry);
    return FileReplacement::replace(path, bytes, 0600);
}

bool remove(const QString &path)
{
    // True when there was no record to begin with; false only when an existing file could not be
    // removed.
    return path.isEmpty() || !QFile::exists(path) || QFile::remove(path);
}

} // namespace CreatedAheadRecord
