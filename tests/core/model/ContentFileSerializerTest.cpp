/*
 * Checks that ContentFileSerializer::serialize gives exactly the bytes that a QXmlStreamWriter
 * produces for the same AccountContent, using auto-formatting and a four-space indent. The names
 * used are awkward on purpose, and the data includes an empty room and an empty account. It also
 * checks that a lone surrogate half in a name becomes '?' and the rest of the value is kept. The
 * local writeFolder and referenceBytes build the reference bytes. They walk the rooms in order,
 * and in each folder they write the sub-folders before the files.
 */
#include "core/model/ContentFileSerializer.h"
#include "core/model/AccountContent.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"

#include <QXmlStreamWriter>

#include <gtest/gtest.h>

namespace {

// The general streaming writer, as the reference for the bytes.
void writeFolder(QXmlStreamWriter &w, const Folder &folder)
{
    // At every level, sub-folders are written before files, recursing into each one. The reference
    // order is therefore folders first, whatever order they were added to the model in.
    for (const FolderPtr &sub : folder.subFolders()) {
        w.writeStartElement("folder");
        w.writeAttribute("id", sub->id());
        w.writeAttribute("name", sub->name());
        writeFolder(w, *sub);
        w.writeEndElement();
    }
    for (const FilePtr &file : folder.files()) {
        // Files are empty elements. The checksum is written as lowercase hex of the raw bytes, so
        // the three bytes 00 ff 10 set below come out as "00ff10".
        w.writeEmptyElement("file");
        w.writeAttribute("document_id", file->documentId());
        w.writeAttribute("file_id", QString::number(file->id()));
        w.writeAttribute("name", file->filename());
        w.writeAttribute("checksum", QString::fromLatin1(file->checksum().toHex()));
        w.writeAttribute("size", QString::number(file->size()));
        w.writeAttribute("date", file->date());
        w.writeAttribute("revision", QString::number(file->revision()));
    }
}

QByteArray referenceBytes(const AccountContent &content)
{
    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    // Auto-formatting with a four-space indent sets the newlines and indentation that the
    // serializer has to match byte for byte.
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(4);
    w.writeStartDocument();
    w.writeStartElement("account");
    for (const RoomPtr &room : content.rooms()) {
        w.writeStartElement("room");
        w.writeAttribute("id", room->id());
        w.writeAttribute("name", room->name());
        w.writeAttribute("revision", QString::number(room->revision()));
        w.writeAttribute("service", room->service());
        writeFolder(w, *room->rootFolder());
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return bytes;
}

// Every character from space (0x20) up to 0x7E. All printable ASCII, including the XML-special
// characters, reaches each attribute.
QString printableAscii()
{
    QString text;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        text += QChar(c);
    return text;
}

} // namespace

TEST(ContentFileSerializer, MakesTheStreamingWritersBytes)
{
    // The names cover tabs and line breaks, multi-byte UTF-8 with a combining mark, a character
    // outside the BMP, XML-special characters, a null QString, padding spaces, and C0 control
    // characters plus DEL.
    const QString names[] = {
        printableAscii(),
        QStringLiteral("tab\there\nnew line\r\nend"),
        QString::fromUtf8("Ünïcödé 日本語 e\xCC\x81 \xF0\x9F\x98\x80 mixed <&> \"q\" 'a'"),
        QString(),
        QStringLiteral("  spaces  "),
        QString::fromLatin1("controls\001\013\014\037\177 left out"),
    };
    AccountContent content;
    int n = 0;
    for (const QString &name : names) {
        const RoomPtr room = Room::create();
        room->setId(name);
        room->setName(name);
        room->setService(name);
        // n grows by four per room: the folder id, the empty folder's id, the document id suffix
        // and the top file's id. So revisions run -5, -1, 3, 7, …, and no folder id or document id
        // repeats between rooms.
        room->setRevision(-5 + n);
        content.addRoom(room);
        const FolderPtr folder = Folder::create();
        folder->setId(QString::number(++n));
        folder->setName(name);
        room->rootFolder()->addFolder(folder);
        const FolderPtr empty = Folder::create();
        empty->setId(QString::number(++n));
        folder->addFolder(empty);
        const FilePtr file = File::create();
        file->setDocumentId(name + QString::number(++n));
        file->setFilename(name);
        file->setDate(name);
        // 1 << 40 does not fit in 32 bits, so the file_id attribute shows whether the 64-bit id is
        // carried through whole.
        file->setId(qint64(1) << 40);
        // The explicit length of 3 keeps the embedded zero byte, where a plain C string would
        // stop.
        file->setChecksum(QByteArray("\x00\xff\x10", 3));
        folder->addFile(file);
        const FilePtr top = File::create();
        top->setDocumentId(QString::number(++n));
        room->rootFolder()->addFile(top);
    }
    // A room with nothing set checks the output for default attribute values and a root folder
    // with no children.
    content.addRoom(Room::create()); // an empty room
    EXPECT_EQ(ContentFileSerializer::serialize(content), referenceBytes(content));

    // An account with no rooms must match too. Here the writer closes the account element as a
    // self-closing tag.
    AccountContent empty;
    EXPECT_EQ(ContentFileSerializer::serialize(empty), referenceBytes(empty));
}

// Where the streaming writer would drop a whole value, half a surrogate
// pair becomes '?' and the rest of the name stays.
TEST(ContentFileSerializer, HalfASurrogatePairBecomesAQuestionMark)
{
    AccountContent content;
    const RoomPtr room = Room::create();
    // 0xD800 is a high surrogate not followed by a low one, and 0xDC00 is a low surrogate with
    // nothing before it. Each half therefore stands alone.
    room->setName(QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b") + QChar(0xDC00));
    content.addRoom(room);
    EXPECT_TRUE(ContentFileSerializer::serialize(content).contains(" name=\"a?b?\""));
}
