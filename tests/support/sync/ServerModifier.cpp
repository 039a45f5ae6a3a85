/*
 * Applies the same file verbs to the test web service, addressing items by slash paths. The first
 * part of a path names one of the user's rooms, the middle parts name folders, and the last part
 * may name a document. find() turns a path into room, folder and document ids under the model's
 * lock. The verbs then act through the control interface or, for new content, store bytes in the
 * content service and add a revision. bytes_ keeps the last bytes written per document, so appends
 * build on them without a fetch.
 */
#include "tests/support/sync/ServerModifier.h"

#include "core/base/VPath.h"
#include "tools/webcontent/ContentService.h"
#include "tools/webservice/control/WebServiceControl.h"
#include "tools/webservice/model/RoomChanges.h"
#include "tools/webservice/server/WebServiceServer.h"

#include <QCryptographicHash>
#include <QUuid>
#include <gtest/gtest.h>

using namespace webservice;

namespace {
std::string text(const QString &value)
{
    return value.toStdString();
}
} // namespace

ServerModifier::ServerModifier(WebServiceServer &server, WebServiceControl &control,
                               ContentService &content, int userId)
    : server_(server)
    , control_(control)
    , content_(content)
    , userId_(userId)
{}

ServerModifier::Place ServerModifier::find(const QString &path) const
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    Place place;
    // An empty path, like a missing room, gives a place with an empty room id, which callers read
    // as nothing there.
    if (parts.isEmpty())
        return place;
    ServiceModel &model = server_.model();
    const auto guard = model.lock();
    webservice::Room *room = nullptr;
    // Rooms are matched by name, and the last match wins when names repeat; folders below are
    // matched the same way.
    for (webservice::Room *candidate : model.roomsOf(userId_)) {
        if (candidate->name == text(parts.first()))
            room = candidate;
    }
    if (!room)
        return place;
    std::string parentId = room->id;
    ParentType parentType = ParentType::Room;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const std::string name = text(parts[i]);
        const Folder *folder = nullptr;
        for (const Folder *child : room->tree.childFolders(parentId, parentType)) {
            if (child->name == name)
                folder = child;
        }
        if (folder) {
            parentId = folder->id;
            parentType = ParentType::Folder;
            continue;
        }
        // A part that is not a folder must be the last one, where it may name a document;
        // otherwise the path leads nowhere.
        if (i + 1 != parts.size())
            return place;
        // For "Room/a/b.txt" this gives the room id, the id of folder a and the document's id; a
        // missing document gives an empty place.
        for (const Document *document : room->tree.childDocuments(parentId, parentType)) {
            if (document->name() == name) {
                place.roomId = room->id;
                place.folderId = parentType == ParentType::Folder ? parentId : std::string();
                place.documentId = document->id;
            }
        }
        return place;
    }
    // Every part was a folder, so the place is that folder, or the room itself with an empty
    // folder id for a one-part path.
    place.roomId = room->id;
    place.folderId = parentType == ParentType::Folder ? parentId : std::string();
    return place;
}

ServerModifier::Place ServerModifier::existing(const QString &path) const
{
    const Place place = find(path);
    // This is a non-fatal check: the test goes on, and the verb works with the empty place.
    EXPECT_FALSE(place.roomId.empty()) << "nothing on the server at " << text(path);
    return place;
}

void ServerModifier::newRevision(const Place &place, const QByteArray &bytes)
{
    // The bytes are stored under a fresh key before the model is locked. The revision then points
    // to that key and carries a hex SHA-1 checksum and the document's current name.
    const QString key =
        QStringLiteral("harness/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(content_.s3().putObject(key, bytes));
    ServiceModel &model = server_.model();
    const auto guard = model.lock();
    webservice::Room *room = model.room(place.roomId);
    ASSERT_NE(room, nullptr);
    const Document *document = room->tree.document(place.documentId);
    ASSERT_NE(document, nullptr);
    DocumentRevision revision;
    revision.filename = document->name();
    revision.size = bytes.size();
    revision.checksum =
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex().toStdString();
    revision.contentKey = text(key);
    ASSERT_TRUE(RoomChanges(model).addRevision(*room, place.documentId, revision).ok());
    bytes_[place.documentId] = bytes;
}

void ServerModifier::write(const QString &path, const QByteArray &bytes)
{
    const Place place = find(path);
    if (!place.documentId.empty()) {
        newRevision(place, bytes);
        return;
    }
    // No document is there yet, so a new one is seeded in the parent folder or room, which must
    // exist.
    const Place parent = existing(VPath::dirName(path));
    const std::optional<std::string> id =
        content_.seedDocument(parent.roomId, parent.folderId, text(VPath::fileName(path)), bytes);
    ASSERT_TRUE(id.has_value()) << text(path);
    bytes_[*id] = bytes;
}

QByteArray ServerModifier::currentBytes(const Place &place) const
{
    // Bytes this modifier wrote are answered from memory. Otherwise, the current revision's key is
    // read under the lock, and the object is fetched after the lock is released; the result is
    // empty when any step finds nothing.
    if (bytes_.contains(place.documentId))
        return bytes_.value(place.documentId);
    std::string key;
    {
        ServiceModel &model = server_.model();
        const auto guard = model.lock();
        const webservice::Room *room = model.room(place.roomId);
        const Document *document = room ? room->tree.document(place.documentId) : nullptr;
        if (document)
            key = document->current().contentKey;
    }
    if (key.empty())
        return QByteArray();
    return content_.s3().object(QString::fromStdString(key)).value_or(QByteArray());
}

void ServerModifier::append(const QString &path, const QByteArray &bytes)
{
    const Place place = existing(path);
    newRevision(place, currentBytes(place) + bytes);
}

void ServerModifier::touch(const QString &path)
{
    const Place place = existing(path);
    newRevision(place, currentBytes(place));
}

void ServerModifier::mkdir(const QString &path)
{
    // A path with no slash names a room, made as a files room that allows subfolders.
    if (!path.contains(QLatin1Char('/'))) {
        const std::string roomId = control_.addRoom(userId_, text(path), "files");
        RoomFlags flags;
        flags.supportsSubfolders = true;
        control_.setRoomFlags(roomId, flags);
        return;
    }
    const Place parent = existing(VPath::dirName(path));
    control_.addFolder(parent.roomId, text(VPath::fileName(path)), parent.folderId);
}

void ServerModifier::rename(const QString &path, const QString &newName)
{
    const Place place = existing(path);
    // The ids the place holds pick the kind: a document id means a document, otherwise a folder id
    // means a folder, otherwise the room.
    if (!place.documentId.empty())
        control_.renameDocument(place.roomId, place.documentId, text(newName));
    else if (!place.folderId.empty())
        control_.renameFolder(place.roomId, place.folderId, text(newName));
    else
        control_.renameRoom(place.roomId, text(newName));
}

void ServerModifier::move(const QString &path, const QString &destinationFolder)
{
    const Place place = existing(path);
    const Place destination = existing(destinationFolder);
    if (!place.documentId.empty())
        control_.moveDocument(place.roomId, place.documentId, destination.roomId,
                              destination.folderId);
    else
        control_.moveFolder(place.roomId, place.folderId, destination.roomId, destination.folderId);
}

void ServerModifier::remove(const QString &path)
{
    const Place place = existing(path);
    if (!place.documentId.empty())
        control_.deleteDocument(place.roomId, place.documentId);
    else if (!place.folderId.empty())
        control_.deleteFolder(place.roomId, place.folderId);
    else
        control_.removeRoom(place.roomId);
}

void ServerModifier::copy(const QString &path, const QString &newPath, bool)
{
    const Place place = existing(path);
    // withIds is ignored. Only a document can be copied, and only into an existing folder or room.
    ASSERT_FALSE(place.documentId.empty()) << "the server copies documents only";
    const Place destination = existing(VPath::dirName(newPath));
    const std::string copied = control_.copyDocument(place.roomId, place.documentId,
                                                     destination.roomId, destination.folderId);
    bytes_[copied] = currentBytes(place);
    // The copy keeps the source's name, so a different target name costs one rename afterwards;
    // its bytes are recorded from the source first.
    if (VPath::fileName(newPath) != VPath::fileName(path))
        control_.renameDocument(destination.roomId, copied, text(VPath::fileName(newPath)));
}
