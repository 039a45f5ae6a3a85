/*
 * Turns elements of a parsed XML answer into Room, Folder and File objects by reading each field
 * as the text of a named child, then checks that the fields a valid object needs are set. A failed
 * check logs the element as XML and returns ServerError without touching the out parameter; a
 * failed create() returns InternalError. parseFolders recurses through nested <content>/<folder>
 * elements and attaches each folder to its parent as it goes.
 */
#include "net/AnswerParser.h"

#include "core/File.h"
#include "core/Folder.h"
#include "core/LogRedaction.h"
#include "core/Logger.h"
#include "core/Room.h"
#include "core/VXMLDocument.h"
#include "net/ApiValues.h"

#include <QUrl>
#include <tinyxml.h>

namespace {

// The empty default second name is skipped by childText, so passing one name reads exactly one
// level down.
QString childText(const TiXmlElement *element, const char *name1, const char *name2 = "")
{
    return VXMLDocument::childText(element, QString::fromLatin1(name1), QString::fromLatin1(name2),
                                   QString());
}

// The type attribute of the parent child, when both exist.
bool readParentType(const TiXmlElement *element, int &parentType)
{
    // Each lookup accepts null, so a missing element, <parent> child or type attribute all give
    // false and leave parentType as the caller passed it.
    const TiXmlElement *parent = element ? element->FirstChildElement("parent") : nullptr;
    const char *type = parent ? parent->Attribute("type") : nullptr;
    if (!type)
        return false;
    parentType = parentTypeFromString(QString::fromUtf8(type));
    return true;
}

// readonly wins; remotely_overquota counts only for a writable item.
bool isWritable(const TiXmlElement *element)
{
    // Both children default to false when missing or unreadable, so an element with neither counts
    // as writable.
    const bool readOnly = parseBool(childText(element, "readonly"), false);
    if (readOnly)
        return false;
    return !parseBool(childText(element, "remotely_overquota"), false);
}

int folderFlags(const TiXmlElement *element, bool supportsSubfoldersDefault)
{
    // The caller picks the default for a missing supports_subfolders: false for a room's root
    // folder, true for folders.
    int flags = 0;
    if (parseBool(childText(element, "supports_subfolders"), supportsSubfoldersDefault))
        flags |= FolderFlags::SupportsSubfolders;
    if (isWritable(element))
        flags |= FolderFlags::Writable;
    return flags;
}

QString elementText(const TiXmlElement *element)
{
    // The XML from nodeToString also goes through LogRedaction::redact before it reaches a log
    // line.
    return LogRedaction::redact(VXMLDocument::nodeToString(element));
}

} // namespace

AnswerParser::AnswerParser(Logger *logger)
    : logger_(logger)
{}

void AnswerParser::logError(const QString &line) const
{
    // With no logger the line is dropped.
    if (logger_)
        logger_->log(line, 1);
}

VStatus AnswerParser::parseOneRoom(const TiXmlElement *element, QSharedPointer<Room> &room) const
{
    const QString caller = QStringLiteral("VNetworkConnection::parseOneRoom");
    // A wrong or null element is only logged; reading goes on and the field checks below decide
    // the result.
    if (!element || element->ValueStr() != "room")
        logError(QStringLiteral("%1 error: not a <room>").arg(caller));
    QSharedPointer<Room> parsed = Room::create();
    if (!parsed)
        return VStatus(VStatus::InternalError, QString());

    parsed->setId(childText(element, "id"));
    parsed->setName(childText(element, "name"));
    parsed->setDescription(childText(element, "description"));
    parsed->setService(childText(element, "service"));
    parsed->setExternalServiceSynchronizing(
        parseBool(childText(element, "external_service_synchronizing"), false));
    // A room's flags are stored on its root folder.
    parsed->rootFolder()->setFlags(folderFlags(element, false));
    parsed->setRevision(stringToInt64(childText(element, "revision"), -1));

    if (parsed->id().isEmpty() || parsed->name().isEmpty() || parsed->service().isEmpty()) {
        logError(QStringLiteral("%1 error: invalid room parsed %2, %3")
                     .arg(caller, Room::toString(parsed), elementText(element)));
        return VStatus(VStatus::ServerError, QString());
    }
    room = parsed;
    return VStatus();
}

VStatus AnswerParser::parseFolders(const TiXmlElement *element,
                                   const QSharedPointer<Folder> &parent) const
{
    const QString caller = QStringLiteral("VNetworkConnection::parseFolders");
    const QString id = childText(element, "id");
    const QString name = childText(element, "name");
    if (id.isEmpty() || name.isEmpty()) {
        logError(
            QStringLiteral("%1 error: invalid folder parsed %2").arg(caller, elementText(element)));
        return VStatus(VStatus::ServerError, QString());
    }
    QSharedPointer<Folder> folder = Folder::create();
    if (!folder)
        return VStatus(VStatus::InternalError, QString());
    folder->setId(id);
    folder->setName(name);
    folder->setFlags(folderFlags(element, true));
    // The folder is attached before <content> is checked, so a later failure leaves it, and any
    // subfolders already parsed, in parent's tree.
    parent->addFolder(folder);

    const TiXmlElement *content = element->FirstChildElement("content");
    if (!content) {
        logError(QStringLiteral("%1 error: no <content> in folder").arg(caller));
        return VStatus(VStatus::ServerError, QString());
    }
    // Only <folder> children of <content> are walked; the first failing subfolder stops the walk
    // and its status is returned.
    for (const TiXmlElement *child = content->FirstChildElement("folder"); child;
         child = child->NextSiblingElement("folder")) {
        const VStatus status = parseFolders(child, folder);
        if (!status.isOk())
            return status;
    }
    return VStatus();
}

VStatus AnswerParser::parseOneFolder(const TiXmlElement *element,
                                     QSharedPointer<Folder> &folder) const
{
    QSharedPointer<Folder> parsed = Folder::create();
    if (!parsed)
        return VStatus(VStatus::InternalError, QString());
    parsed->setId(childText(element, "id"));
    parsed->setName(childText(element, "name"));
    parsed->setParentId(childText(element, "parent", "id"));
    // Starts from the new folder's own parent type, so that value stays when the answer gives no
    // type attribute.
    int parentType = parsed->parentType();
    if (readParentType(element, parentType))
        parsed->setParentType(parentType);
    parsed->setFlags(folderFlags(element, true));

    // Two shapes pass: a folder with id, name, parent id and a parent type other than None, or one
    // with a name but no id. For example <folder><name>A</name></folder> is accepted, while one
    // with an id but no <parent> is refused.
    const bool attached = parsed->parentType() != ParentType::None && !parsed->id().isEmpty() &&
                          !parsed->name().isEmpty() && !parsed->parentId().isEmpty();
    const bool unnamedId = parsed->id().isEmpty() && !parsed->name().isEmpty();
    if (!attached && !unnamedId) {
        logError(QStringLiteral("%1 error: invalid folder parsed %2 %3")
                     .arg(QStringLiteral("VNetworkConnection::parseOneFolder"),
                          Folder::toString(parsed, false), elementText(element)));
        return VStatus(VStatus::ServerError, QString());
    }
    folder = parsed;
    return VStatus();
}

VStatus AnswerParser::parseDocumentWithRevision(const TiXmlElement *element, const QString &roomId,
                                                QSharedPointer<File> &file) const
{
    Q_UNUSED(roomId);
    QSharedPointer<File> parsed = File::create();
    if (!parsed)
        return VStatus(VStatus::InternalError, QString());

    const char *revision = "current_document_revision";
    parsed->setDocumentId(childText(element, "id"));
    // Revision fields come from the current_document_revision child; toLongLong and toInt give 0
    // for missing or non-numeric text, and the check below refuses 0.
    parsed->setId(childText(element, revision, "id").toLongLong());
    parsed->setFilename(childText(element, revision, "filename"));
    parsed->setRevision(childText(element, revision, "version").toInt());
    parsed->setSize(stringToInt64(childText(element, revision, "size"), -1));
    parsed->setChecksum(QByteArray::fromHex(childText(element, revision, "checksum").toUtf8()));
    parsed->setUrl(QUrl::fromEncoded(childText(element, revision, "url").toLatin1()));
    // A URL with scheme "null" still counts as present for the check below, but the file loses its
    // Downloadable flag.
    if (parsed->url().scheme() == QLatin1String("null"))
        parsed->setFlags(parsed->flags() & ~FileFlags::Downloadable);
    parsed->setParentId(childText(element, "parent", "id"));
    int parentType = parsed->parentType();
    if (readParentType(element, parentType))
        parsed->setParentType(parentType);

    // Size, checksum and flags are not checked; every other field read above must be set.
    const bool valid = parsed->parentType() != ParentType::None &&
                       !parsed->documentId().isEmpty() && parsed->id() != 0 &&
                       !parsed->filename().isEmpty() && parsed->revision() != 0 &&
                       !parsed->url().isEmpty() && !parsed->parentId().isEmpty();
    if (!valid) {
        logError(QStringLiteral("%1 error: invalid document parsed: %2, text=%3")
                     .arg(QStringLiteral("VNetworkConnection::parseDocumentWithRevision"),
                          LogRedaction::redact(File::toString(parsed, false)),
                          elementText(element)));
        return VStatus(VStatus::ServerError, QString());
    }
    file = parsed;
    return VStatus();
}
