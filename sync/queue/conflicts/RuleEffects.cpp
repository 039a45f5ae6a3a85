/*
 * Builds a SHA-1 digest of the rule state. Four sections are hashed in order: the serialized known
 * content, a marker with the listed content when there is one, the local tree as one "path=link"
 * line per item, and a marker with the set-aside items under their full paths. The markers keep a
 * missing section from running into the next one.
 */
#include "sync/queue/conflicts/RuleEffects.h"

#include "core/model/ContentFileSerializer.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/LocalFile.h"
#include "core/model/Room.h"

#include <QCryptographicHash>

namespace {

QString linkOf(const LocalFile &item)
{
    // A file link is checked before a room link, and a room link before a folder link; an item
    // linked to nothing adds an empty link.
    if (const FilePtr file = item.file())
        return QStringLiteral("file ") + file->documentId();
    if (const RoomPtr room = item.room())
        return QStringLiteral("room ") + room->id();
    if (const FolderPtr folder = item.folder())
        return QStringLiteral("folder ") + folder->id();
    return QString();
}

void addItem(QCryptographicHash &hash, const LocalFile &item, const QString &path)
{
    hash.addData(path.toUtf8());
    hash.addData(QByteArrayView("="));
    hash.addData(linkOf(item).toUtf8());
    hash.addData(QByteArrayView("\n"));
}

void addTree(QCryptographicHash &hash, const LocalFilePtr &root)
{
    // The walk uses an explicit stack that starts at the root with an empty path. For example,
    // child "b" of child "a" hashes as "/a/b". Children are visited in reverse of their stored
    // order, but the same tree always gives the same digest.
    QList<std::pair<LocalFilePtr, QString>> pending{{root, QString()}};
    while (!pending.isEmpty()) {
        const auto [item, path] = pending.takeLast();
        addItem(hash, *item, path);
        for (const LocalFilePtr &child : item->children())
            pending.append({child, path + QLatin1Char('/') + child->name()});
    }
}

} // namespace

namespace RuleEffects {
QByteArray signature(const AccountContent &known, const AccountContent *listed,
                     const LocalFilePtr &localRoot, const QList<LocalFilePtr> &setAside)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(ContentFileSerializer::serialize(known));
    hash.addData(QByteArrayView("listed\n"));
    // With no listing, only the marker is hashed, so the digest still differs from one with an
    // empty listing only as far as the serializer's output does.
    if (listed)
        hash.addData(ContentFileSerializer::serialize(*listed));
    if (localRoot)
        addTree(hash, localRoot);
    hash.addData(QByteArrayView("set aside\n"));
    for (const LocalFilePtr &item : setAside) {
        // Set-aside items use full paths, not paths relative to the root, and null entries are
        // skipped.
        if (item)
            addItem(hash, *item, item->fullPath());
    }
    return hash.result();
}
} // namespace RuleEffects
