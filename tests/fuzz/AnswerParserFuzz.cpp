/*
 * Fuzz target that loads the input as a VXMLDocument and hands the root, then its first child
 * elements, to every AnswerParser reader. Inputs that fail to load are skipped, since refusing
 * them is the wrapper's job. A fault is a parser reporting success without filling its output: no
 * room, no folder, or a file with no name. The first fault found ends the run.
 */
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "core/xml/VXMLDocument.h"
#include "net/api/AnswerParser.h"
#include "tests/fuzz/FuzzTargets.h"

#include <tinyxml.h>

namespace FuzzTargets {
namespace {

// Caps how many child elements get parsed, so an input with many siblings still ends quickly.
constexpr int ElementsParsed = 64;

// Runs the room, folder listing, single folder and document readers in turn on one element,
// returning the first fault or an empty string.
std::string parseAll(const AnswerParser &parser, const TiXmlElement *element)
{
    QSharedPointer<Room> room;
    if (parser.parseOneRoom(element, room).isOk() && !room)
        return "a room parsed without a room";
    const FolderPtr parent = Folder::create();
    parser.parseFolders(element, parent);
    QSharedPointer<Folder> folder;
    if (parser.parseOneFolder(element, folder).isOk() && !folder)
        return "a folder parsed without a folder";
    QSharedPointer<File> file;
    if (parser.parseDocumentWithRevision(element, QStringLiteral("r1"), file).isOk() &&
        (!file || file->filename().isEmpty()))
        return "a document parsed without a file name";
    return {};
}

} // namespace

// Every parser on the root and on its first children, as the listings and
// the folder and document calls hand them over.
std::string answerParser(const std::uint8_t *data, std::size_t size)
{
    VXMLDocument document;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (!document.load(bytes))
        return {};
    const AnswerParser parser(nullptr);
    const TiXmlElement *root = document.root();
    std::string fault = parseAll(parser, root);
    int budget = ElementsParsed;
    // The loop stops at the first fault, when children run out, or after 64 children.
    for (const TiXmlElement *child = root->FirstChildElement();
         child && fault.empty() && budget > 0; child = child->NextSiblingElement(), --budget)
        fault = parseAll(parser, child);
    return fault;
}

} // namespace FuzzTargets
