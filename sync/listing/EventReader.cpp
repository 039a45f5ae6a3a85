/*
 * Turns one journal element into a typed server event, chosen by the element's name: creation,
 * selection or deselection, deletion, document_head_changed, move and rename. For an object the
 * element marks as deleted, a placeholder carrying only its id, with NoSuchRoomId as parent,
 * stands in for the parsed body. Each reader returns a null event with status set to an error when
 * the element cannot be used. A deleted document_revision gives a null event with status
 * untouched, which the caller skips.
 */
#include "sync/listing/EventReader.h"

#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "net/api/ApiValues.h"
#include "net/api/VNetworkConnection.h"
#include "sync/listing/AccountLister.h"

#include <tinyxml.h>

namespace {
const QString Tag = QStringLiteral("AccountLister::partialGetUpdatesPage");

VStatus serverError()
{
    return VStatus(VStatus::ServerError, QString());
}

QString child(const TiXmlElement *element, const char *name)
{
    return VXMLDocument::childText(element, QString::fromLatin1(name));
}

QString elementText(const TiXmlElement *element)
{
    return VXMLDocument::nodeToString(element);
}

// A placeholder knows only its id; its parent is NoSuchRoomId, typed as a room.
FolderPtr placeholderFolder(const QString &id)
{
    FolderPtr folder = Folder::create();
    folder->setId(id);
    folder->setParentId(AccountLister::NoSuchRoomId);
    folder->setParentType(ParentType::Room);
    return folder;
}

FilePtr placeholderFile(const QString &documentId)
{
    FilePtr file = File::create();
    file->setDocumentId(documentId);
    file->setParentId(AccountLister::NoSuchRoomId);
    file->setParentType(ParentType::Room);
    return file;
}
} // namespace

EventReader::EventReader(const AnswerParser &parser, const QString &roomId,
                         const VNetworkConnection &connection)
    : parser_(parser)
    , roomId_(roomId)
    , connection_(connection)
{}

void EventReader::log(const QString &line) const
{
    connection_.log(line);
}

ServerEventPtr EventReader::read(const TiXmlElement *element, VStatus &status)
{
    const std::string &name = element->ValueStr();
    const char *deletedAttribute = element->Attribute("object_deleted");
    // Only the exact value true marks the object as deleted; a missing or other value does not.
    const bool deleted = deletedAttribute && std::string(deletedAttribute) == "true";
    if (name == "creation")
        return creation(element, deleted, status);
    // Both names share one reader; the flag tells which one it was.
    if (name == "selection" || name == "deselection")
        return selection(element, name == "selection", status);
    if (name == "deletion")
        return deletion(element, status);
    if (name == "document_head_changed")
        return headChanged(element, deleted, status);
    if (name == "move")
        return move(element, status);
    if (name == "rename")
        return rename(element, status);
    // Any other name is a server error, which fails the whole page in EventFetcher.
    log(QStringLiteral("%1 error: unrecognized eventtype=%2 in %3")
            .arg(Tag, QString::fromStdString(name), elementText(element)));
    status = serverError();
    return {};
}

ServerEventPtr EventReader::creation(const TiXmlElement *element, bool deleted, VStatus &status)
{
    const QString type = child(element, "type");
    auto event = QSharedPointer<ServerNewContent>::create();
    event->objectDeleted = deleted;
    if (type == QLatin1String("folder")) {
        event->type = ServerEventType::NewFolder;
        // A created folder that is already deleted has no body to parse; a placeholder built from
        // its id stands in.
        if (deleted) {
            event->folder = placeholderFolder(child(element, "id"));
        } else {
            // Otherwise the <folder> child is parsed; a parse failure returns no event, with the
            // parser's status.
            status = parser_.parseOneFolder(element->FirstChildElement("folder"), event->folder);
            if (!status.isOk())
                return {};
        }
    } else if (type == QLatin1String("document")) {
        event->type = ServerEventType::NewDocument;
        if (deleted) {
            event->file = placeholderFile(child(element, "id"));
        } else {
            status = parser_.parseDocumentWithRevision(element->FirstChildElement("document"),
                                                       roomId_, event->file);
            if (!status.isOk())
                return {};
        }
    } else {
        log(QStringLiteral("%1 error: object not recognized: %2 in %3")
                .arg(Tag, type, elementText(element)));
        status = serverError();
        return {};
    }
    return event;
}

ServerEventPtr EventReader::selection(const TiXmlElement *element, bool selected, VStatus &status)
{
    // Only folders can be selected or deselected; any other type is a server error.
    if (child(element, "type") != QLatin1String("folder")) {
        log(QStringLiteral("%1 error: only folder is handled: %2").arg(Tag, elementText(element)));
        status = serverError();
        return {};
    }
    auto event = QSharedPointer<ServerSelectionChange>::create();
    event->type = ServerEventType::SelectionChange;
    event->folderId = child(element, "id");
    event->selected = selected;
    return event;
}

ServerEventPtr EventReader::deletion(const TiXmlElement *element, VStatus &status)
{
    const QString type = child(element, "type");
    // Deleted document revisions are skipped: no event, and status is left as it came.
    if (type == QLatin1String("document_revision"))
        return {};
    auto event = QSharedPointer<ServerDeletedContent>::create();
    // Only folder and document deletions give an event; any other type is a server error.
    if (type == QLatin1String("folder")) {
        event->type = ServerEventType::DeletedFolder;
    } else if (type == QLatin1String("document")) {
        event->type = ServerEventType::DeletedDocument;
    } else {
        log(QStringLiteral("%1 error: unrecognized deleted objecttype=%2 in %3")
                .arg(Tag, type, elementText(element)));
        status = serverError();
        return {};
    }
    event->id = child(element, "id");
    return event;
}

ServerEventPtr EventReader::headChanged(const TiXmlElement *element, bool deleted, VStatus &status)
{
    FilePtr file;
    if (deleted) {
        file = placeholderFile(child(element, "id"));
    } else {
        status = parser_.parseDocumentWithRevision(element->FirstChildElement("document"), roomId_,
                                                   file);
        if (!status.isOk()) {
            log(QStringLiteral("%1 error: failed parsing document_head_changed in %2")
                    .arg(Tag, elementText(element)));
            return {};
        }
    }
    auto event = QSharedPointer<ServerModifiedDocument>::create(file);
    event->type = ServerEventType::ModifiedDocument;
    return event;
}

ServerEventPtr EventReader::move(const TiXmlElement *element, VStatus &status)
{
    const QString sourceType = child(element, "source_type");
    auto event = QSharedPointer<ServerMovedContent>::create();
    if (sourceType == QLatin1String("folder")) {
        event->type = ServerEventType::MovedFolder;
    } else if (sourceType == QLatin1String("document")) {
        event->type = ServerEventType::MovedDocument;
    } else {
        log(QStringLiteral("%1 error: unrecognized moved object %2 in %3")
                .arg(Tag, sourceType, elementText(element)));
        status = serverError();
        return {};
    }
    event->destinationId = child(element, "destination_id");
    event->destinationType = parentTypeFromString(child(element, "destination_type"));
    event->sourceId = child(element, "source_id");
    // A destination type of ParentType::None, or an empty destination or source id, makes the
    // event a server error.
    if (event->destinationType == ParentType::None || event->destinationId.isEmpty() ||
        event->sourceId.isEmpty()) {
        log(QStringLiteral("%1 error: problem parsing ids in %2").arg(Tag, elementText(element)));
        status = serverError();
        return {};
    }
    return event;
}

ServerEventPtr EventReader::rename(const TiXmlElement *element, VStatus &status)
{
    const QString type = child(element, "type");
    auto event = QSharedPointer<ServerRenamedContent>::create();
    // Rooms, folders and documents can be renamed; any other type fails without a log line.
    if (type == QLatin1String("room")) {
        event->type = ServerEventType::RenamedRoom;
    } else if (type == QLatin1String("folder")) {
        event->type = ServerEventType::RenamedFolder;
    } else if (type == QLatin1String("document")) {
        event->type = ServerEventType::RenamedDocument;
    } else {
        status = serverError();
        return {};
    }
    event->id = child(element, "id");
    event->name = child(element, "name");
    // Both id and name must be present; an empty one is a server error.
    if (event->id.isEmpty() || event->name.isEmpty()) {
        log(QStringLiteral("%1 error: problem parsing data in %2").arg(Tag, elementText(element)));
        status = serverError();
        return {};
    }
    return event;
}
