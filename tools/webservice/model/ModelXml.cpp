/*
 * Writes the model objects as XML elements through an XmlWriter, each function opening and closing
 * its own elements so they nest inside whatever the caller has open. Folders come in two shapes:
 * nested with their selected children for the tree, or flat with a parent element for journal
 * entries. Documents carry their current revision, whose URL is built from the base URL given at
 * construction. Journal entries are written from the snapshot stored in the event, unless the
 * object has since left the room.
 */
#include "tools/webservice/model/ModelXml.h"

namespace webservice {

namespace {
const char *eventElementName(EventKind kind)
{
    switch (kind) {
    case EventKind::Creation:
        return "creation";
    case EventKind::DocumentHeadChanged:
        return "document_head_changed";
    case EventKind::Deletion:
        return "deletion";
    case EventKind::Rename:
        return "rename";
    case EventKind::Move:
        return "move";
    case EventKind::Selection:
        return "selection";
    case EventKind::Deselection:
        return "deselection";
    }
    // Reached only for a value outside the enumeration.
    return "unknown";
}

bool objectGone(const Room &room, const RoomEvent &event)
{
    // Any type other than "folder" is looked up as a document.
    if (event.type == "folder")
        return room.tree.folder(event.objectId) == nullptr;
    return room.tree.document(event.objectId) == nullptr;
}
} // namespace

ModelXml::ModelXml(std::string baseUrl)
    : baseUrl_(std::move(baseUrl))
{}

void ModelXml::room(XmlWriter &xml, const Room &room) const
{
    xml.open("room")
        .leaf("id", room.id)
        .leaf("name", room.name)
        .leaf("description", room.description)
        .leaf("service", room.service)
        .flag("external_service_synchronizing", room.externalServiceSynchronizing)
        .flag("readonly", room.readonly)
        .flag("remotely_overquota", room.remotelyOverquota)
        .flag("supports_subfolders", room.supportsSubfolders)
        .leaf("revision", room.revision)
        .close();
}

void ModelXml::folderFlags(XmlWriter &xml, const Folder &folder) const
{
    xml.flag("readonly", folder.readonly)
        .flag("remotely_overquota", folder.remotelyOverquota)
        .flag("supports_subfolders", folder.supportsSubfolders);
}

void ModelXml::treeFolder(XmlWriter &xml, const RoomTree &tree, const Folder &folder) const
{
    xml.open("folder").leaf("id", folder.id).leaf("name", folder.name);
    folderFlags(xml, folder);
    xml.open("content");
    // Recurses into each selected child; a deselected folder drops out together with its whole
    // subtree.
    for (const Folder *child : tree.childFolders(folder.id, ParentType::Folder)) {
        if (child->selected)
            treeFolder(xml, tree, *child);
    }
    // Closes content, then the folder itself.
    xml.close().close();
}

void ModelXml::singleFolder(XmlWriter &xml, const Folder &folder) const
{
    xml.open("folder").leaf("id", folder.id).leaf("name", folder.name);
    xml.open("parent", {{"type", parentTypeName(folder.parentType)}})
        .leaf("id", folder.parentId)
        .close();
    folderFlags(xml, folder);
    xml.close();
}

void ModelXml::document(XmlWriter &xml, const Document &document) const
{
    xml.open("document").leaf("id", document.id);
    xml.open("parent", {{"type", parentTypeName(document.parentType)}})
        .leaf("id", document.parentId)
        .close();
    xml.open("current_document_revision");
    revisionFields(xml, document.current());
    xml.close().close();
}

void ModelXml::revisionFields(XmlWriter &xml, const DocumentRevision &revision) const
{
    xml.leaf("id", revision.id)
        .leaf("filename", revision.filename)
        .leaf("version", revision.version)
        .leaf("size", revision.size)
        .leaf("checksum", revision.checksum)
        .leaf("url", revisionUrl(revision));
}

std::string ModelXml::revisionUrl(const DocumentRevision &revision) const
{
    const std::string path = "/corvane/api/document_revisions/" + std::to_string(revision.id);
    if (!revision.downloadable)
        return "null://unavailable" + path;
    return baseUrl_ + path + "/download";
}

void ModelXml::event(XmlWriter &xml, const Room &room, const RoomEvent &event) const
{
    // Only creation and head-change entries carry an object snapshot, so only they check whether
    // the object is still in the room.
    const bool createsObject =
        event.kind == EventKind::Creation || event.kind == EventKind::DocumentHeadChanged;
    const bool gone = createsObject && objectGone(room, event);
    XmlWriter::Attributes attributes;
    if (gone)
        attributes.emplace_back("object_deleted", "true");
    xml.open(eventElementName(event.kind), attributes).leaf("revision", event.revision);
    switch (event.kind) {
    case EventKind::Creation:
    case EventKind::DocumentHeadChanged:
        // Head-change entries leave out the type element.
        if (event.kind == EventKind::Creation)
            xml.leaf("type", event.type);
        // A gone object is written by id alone, with object_deleted="true", rather than from its
        // stored snapshot; otherwise the snapshot shows the object as it was when the event was
        // made.
        if (gone)
            xml.leaf("id", event.objectId);
        else if (event.folder)
            singleFolder(xml, *event.folder);
        else if (event.document)
            document(xml, *event.document);
        break;
    case EventKind::Deletion:
    case EventKind::Selection:
    case EventKind::Deselection:
        xml.leaf("type", event.type).leaf("id", event.objectId);
        break;
    case EventKind::Rename:
        xml.leaf("type", event.type).leaf("id", event.objectId).leaf("name", event.name);
        break;
    case EventKind::Move:
        // Move names the moved folder or document as the source and its new container as the
        // destination.
        xml.leaf("source_type", event.type)
            .leaf("source_id", event.objectId)
            .leaf("destination_type", parentTypeName(event.destinationType))
            .leaf("destination_id", event.destinationId);
        break;
    }
    xml.close();
}

} // namespace webservice
