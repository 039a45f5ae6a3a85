/*
 * Turns elements of a parsed XML answer into Room, Folder and File objects, and reads error codes,
 * getting each field through VXMLDocument::childText, which gives the empty text for any missing
 * element, a null start included. Required fields are checked after reading; a failure logs the
 * element's XML and returns ServerError with the out parameter left as it was, while a failed
 * create() returns InternalError. Room reading is split: readRoom describes its problem as text,
 * and parseOneRoom adds the caller name and logs it.
 */
#include "net/api/AnswerParser.h"

#include "core/base/LogRedaction.h"
#include "core/base/Logger.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/ApiValues.h"

#include <QUrl>
#include <tinyxml.h>

namespace {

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
    const bool readOnly =
        parseBool(VXMLDocument::childText(element, QStringLiteral("readonly")), false);
    if (readOnly)
        return false;
    return !parseBool(VXMLDocument::childText(element, QStringLiteral("remotely_overquota")),
                      false);
}

int folderFlags(const TiXmlElement *element, bool supportsSubfoldersDefault)
{
    // The caller picks the default for a missing supports_subfolders: false for a room's root
    // folder, true for folders.
    int flags = 0;
    if (parseBool(VXMLDocument::childText(element, QStringLiteral("supports_subfolders")),
                  supportsSubfoldersDefault))
        flags |= FolderFlags::SupportsSubfolders;
    if (isWritable(element))
        flags |= FolderFlags::Writable;
    return flags;
}

QString elementText(const TiXmlElement *element)
{
    // nodeToString already applies LogRedaction and caps the length, so the text can go straight
    // into a log line.
    return VXMLDocument::nodeToString(element);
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
    // A wrong or null element is only logged; readRoom still runs, and its field checks decide the
    // result.
    if (!element || element->ValueStr() != "room")
        logError(QStringLiteral("%1 error: not a <room>").arg(caller));
    QString problem;
    const VStatus status = readRoom(element, room, problem);
    // problem is set only by a failed field check; the InternalError path returns with it empty,
    // so nothing is logged.
    if (!problem.isEmpty())
        logError(QStringLiteral("%1 error: %2").arg(caller, problem));
    return status;
}

VStatus AnswerParser::readRoom(const TiXmlElement *element, QSharedPointer<Room> &room,
                               QString &problem) const
{
    QSharedPointer<Room> parsed = Room::create();
    if (!parsed)
        return VStatus(VStatus::InternalError, QString());

    parsed->setId(VXMLDocument::childText(element, QStringLiteral("id")));
    parsed->setName(VXMLDocument::childText(element, QStringLiteral("name")));
    parsed->setDescription(VXMLDocument::childText(element, QStringLiteral("description")));
    parsed->setService(VXMLDocument::childText(element, QStringLiteral("service")));
    parsed->setExternalServiceSynchronizing(parseBool(
        VXMLDocument::childText(element, QStringLiteral("external_service_synchronizing")), false));
    // A room's flags are stored on its root folder.
    parsed->rootFolder()->setFlags(folderFlags(element, false));
    parsed->setRevision(
        stringToInt64(VXMLDocument::childText(element, QStringLiteral("revision")), -1));

    // Example: an element with <id>7</id> and <name>R</name> but no <service> fails here, and room
    // keeps its old value.
    if (parsed->id().isEmpty() || parsed->name().isEmpty() || parsed->service().isEmpty()) {
        problem = QStringLiteral("invalid room parsed %1, %2")
                      .arg(Room::toString(parsed), elementText(element));
        return VStatus(VStatus::ServerError, QString());
    }
    room = parsed;
    return VStatus();
}

VStatus AnswerParser::parseFolders(const TiXmlElement *element,
                                   const QSharedPointer<Folder> &parent) const
{
    const QString caller = QStringLiteral("VNetworkConnection::parseFolders");
    const QString id = VXMLDocument::childText(element, QStringLiteral("id"));
    const QString name = VXMLDocument::childText(element, QStringLiteral("name"));
    // A null element also ends here, since childText gives the empty text for it, so element is
    // non-null at the FirstChildElement call below.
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
    parsed->setId(VXMLDocument::childText(element, QStringLiteral("id")));
    parsed->setName(VXMLDocument::childText(element, QStringLiteral("name")));
    parsed->setParentId(
        VXMLDocument::childText(element, QStringLiteral("parent"), QStringLiteral("id")));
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

    const QString revision = QStringLiteral("current_document_revision");
    parsed->setDocumentId(VXMLDocument::childText(element, QStringLiteral("id")));
    // Revision fields come from the current_document_revision child; toLongLong and toInt give 0
    // for missing or non-numeric text, and the check below refuses 0.
    parsed->setId(VXMLDocument::childText(element, revision, QStringLiteral("id")).toLongLong());
    parsed->setFilename(VXMLDocument::childText(element, revision, QStringLiteral("filename")));
    parsed->setRevision(
        VXMLDocument::childText(element, revision, QStringLiteral("version")).toInt());
    parsed->setSize(
        stringToInt64(VXMLDocument::childText(element, revision, QStringLiteral("size")), -1));
    parsed->setChecksum(QByteArray::fromHex(
        VXMLDocument::childText(element, revision, QStringLiteral("checksum")).toUtf8()));
    parsed->setUrl(QUrl::fromEncoded(
        VXMLDocument::childText(element, revision, QStringLiteral("url")).toLatin1()));
    // A URL with scheme "null" still counts as present for the check below, but the file loses its
    // Downloadable flag.
    if (parsed->url().scheme() == QLatin1String("null"))
        parsed->setFlags(parsed->flags() & ~FileFlags::Downloadable);
    parsed->setParentId(
        VXMLDocument::childText(element, QStringLiteral("parent"), QStringLiteral("id")));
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

std::optional<QString> AnswerParser::errorCode(const TiXmlElement *errors)
{
    // A null errors element, or one without a <code> child, gives no value.
    const TiXmlElement *code = errors ? errors->FirstChildElement("code") : nullptr;
    if (!code)
        return std::nullopt;
    // With no child names childText reads the text of <code> itself:
    // <errors><code>42</code></errors> gives "42", while an empty <code/> gives an empty string
    // rather than nullopt.
    return VXMLDocument::childText(code);
}
