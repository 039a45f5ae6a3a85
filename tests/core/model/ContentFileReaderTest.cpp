// The content-file reader against the general XML reader it replaced: for
// every file here, writer output and hand-made or damaged variations alike,
// both must accept or refuse it alike, log the same lines and build the
// same model with the same index answers.
#include "core/model/ContentFileReader.h"
#include "core/base/HeapReserve.h"
#include "core/base/Logger.h"
#include "core/model/AccountContent.h"
#include "core/model/ContentFileSerializer.h"
#include "core/model/File.h"
#include "core/model/FileDatabase.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "tests/support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <iterator>
#include <limits>

namespace {

// The reader as it was before the direct reader, kept as the reference.
class ReferenceReader
{
public:
    explicit ReferenceReader(Logger *logger)
        : logger_(logger)
    {}

    // Opens the path, requires the first element to be account, then reads each child as a room
    // and descends into its content. Failures before the account element return without touching
    // content, so a room added earlier stays. Any later failure clears the whole content,
    // including rooms that were there before the call.
    bool readAccount(const QString &path, AccountContent &content)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            // Messages use FileDatabase's function names so they can match the direct reader's log
            // line for line.
            log("FileDatabase::readAccount", "could not open " + path);
            return false;
        }
        QXmlStreamReader reader(&file);
        // An empty or non-XML file fails here and logs the stream's own error text.
        if (!reader.readNextStartElement()) {
            log("FileDatabase::readAccount", reader.errorString());
            return false;
        }
        // A different root element is refused before anything is added, so content keeps what it
        // held.
        if (reader.name() != QLatin1String("account")) {
            log("FileDatabase::readAccount", "no account element: " + reader.name().toString());
            return false;
        }
        // readNextStartElement returns false both at the account's end tag and on a stream error,
        // so the hasError check after the loop tells the two apart.
        while (reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("room")) {
                log("FileDatabase::readAccount", "no room element: " + reader.name().toString());
                content.clear();
                return false;
            }
            const QXmlStreamAttributes attributes = reader.attributes();
            const RoomPtr room = Room::create();
            room->setId(attributes.value(QLatin1String("id")).toString());
            room->setName(attributes.value(QLatin1String("name")).toString());
            // A missing or non-numeric revision reads as 0 through toLongLong, the same for ids
            // and sizes below.
            room->setRevision(attributes.value(QLatin1String("revision")).toLongLong());
            room->setService(attributes.value(QLatin1String("service")).toString());
            // The room is added before its content is read, so on failure the clear is what
            // removes it again.
            content.addRoom(room);
            if (!readContent(reader, room->rootFolder())) {
                content.clear();
                return false;
            }
        }
        if (reader.hasError()) {
            // Only the fixed word error is logged here, not the stream's message, and the direct
            // reader is compared against exactly that.
            log("FileDatabase::readAccount", "error");
            content.clear();
            return false;
        }
        return true;
    }

private:
    // Reads one folder's children recursively. Folder elements become subfolders read in turn,
    // file elements become files, and anything else refuses. A false from any depth is passed
    // straight up to readAccount.
    bool readContent(QXmlStreamReader &reader, const FolderPtr &folder)
    {
        while (reader.readNextStartElement()) {
            const QXmlStreamAttributes attributes = reader.attributes();
            if (reader.name() == QLatin1String("folder")) {
                const FolderPtr sub = Folder::create();
                sub->setId(attributes.value(QLatin1String("id")).toString());
                sub->setName(attributes.value(QLatin1String("name")).toString());
                folder->addFolder(sub);
                // The recursion follows the nesting with no depth limit of its own.
                if (!readContent(reader, sub))
                    return false;
            } else if (reader.name() == QLatin1String("file")) {
                const FilePtr file = File::create();
                file->setDocumentId(attributes.value(QLatin1String("document_id")).toString());
                file->setId(attributes.value(QLatin1String("file_id")).toLongLong());
                file->setFilename(attributes.value(QLatin1String("name")).toString());
                file->setChecksum(
                    QByteArray::fromHex(attributes.value(QLatin1String("checksum")).toLatin1()));
                file->setSize(attributes.value(QLatin1String("size")).toLongLong());
                file->setDate(attributes.value(QLatin1String("date")).toString());
                // toInt gives 0 when the value overflows int, as with the 2147483648 case below.
                file->setRevision(attributes.value(QLatin1String("revision")).toInt());
                folder->addFile(file);
                // A file must be empty. A child element refuses the read, while text inside is
                // passed over and the call returns false at the file's end tag.
                if (reader.readNextStartElement()) {
                    log("FileDatabase::readContent", "no subelement allowed in file");
                    return false;
                }
            } else {
                log("FileDatabase::readContent",
                    "unrecognized element: " + reader.name().toString());
                return false;
            }
        }
        // Reached when the loop stopped on an error rather than at the folder's end tag.
        if (reader.hasError()) {
            log("FileDatabase::readContent", reader.errorString());
            return false;
        }
        return true;
    }

    void log(const QString &function, const QString &text)
    {
        // Every line is the function name, then " error: ", then the text, as in the depth refusal
        // checked below.
        logger_->log(function + " error: " + text);
    }

    Logger *logger_;
};

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // ASSERT_TRUE returns from this helper only, so the caller carries on after a failed open,
    // with the failure recorded.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The log's messages without their time stamps.
QStringList messages(const QString &path)
{
    QStringList lines;
    for (const QByteArray &line : readBytes(path).split('\n')) {
        // The text after the first ": " is kept as the message, so a message containing ": "
        // itself stays whole. Lines without one, such as the empty piece after the last newline,
        // are dropped.
        const qsizetype colon = line.indexOf(": ");
        if (colon >= 0)
            lines.append(QString::fromUtf8(line.mid(colon + 2)));
    }
    return lines;
}

// Writes subfolders depth-first before a folder's own files, indenting two spaces per level. Each
// line holds every attribute plus the parent id and type the model filled in, so two trees dump
// alike only if order, values and parent links all match.
void dumpFolder(const Folder &folder, int depth, QString &out)
{
    const QString indent(depth * 2, QLatin1Char(' '));
    for (const FolderPtr &sub : folder.subFolders()) {
        out += indent + QStringLiteral("folder [%1] [%2] parent [%3] %4\n")
                            .arg(sub->id(), sub->name(), sub->parentId())
                            .arg(sub->parentType());
        dumpFolder(*sub, depth + 1, out);
    }
    for (const FilePtr &file : folder.files()) {
        out += indent + QStringLiteral("file [%1] %2 [%3] [%4] %5 [%6] %7 parent [%8] %9\n")
                            .arg(file->documentId())
                            .arg(file->id())
                            .arg(file->filename(), QString::fromLatin1(file->checksum().toHex()))
                            .arg(file->size())
                            .arg(file->date())
                            .arg(file->revision())
                            .arg(file->parentId())
                            .arg(file->parentType());
    }
}

// Gathers ids in the same order as dumpFolder, duplicates kept, so dump can ask the content where
// each one leads.
void collectIds(const Folder &folder, QStringList &folderIds, QStringList &documentIds)
{
    for (const FolderPtr &sub : folder.subFolders()) {
        folderIds.append(sub->id());
        collectIds(*sub, folderIds, documentIds);
    }
    for (const FilePtr &file : folder.files())
        documentIds.append(file->documentId());
}

// Everything a reader gives: the tree, and where each id leads.
QString dump(AccountContent &content)
{
    QString out;
    QStringList folderIds;
    QStringList documentIds;
    for (const RoomPtr &room : content.rooms()) {
        out += QStringLiteral("room [%1] [%2] %3 [%4]\n")
                   .arg(room->id(), room->name())
                   .arg(room->revision())
                   .arg(room->service());
        dumpFolder(*room->rootFolder(), 1, out);
        collectIds(*room->rootFolder(), folderIds, documentIds);
    }
    // Each id is looked up across the whole content. With duplicate ids, both readers' indexes
    // must resolve to the same item, which the printed path shows.
    for (const QString &id : folderIds) {
        const FolderPtr found = content.findFolder(id);
        out += QStringLiteral("folder %1 -> %2\n").arg(id, found ? found->path() : "none");
    }
    for (const QString &id : documentIds) {
        const FilePtr found = content.findFile(id);
        out += QStringLiteral("document %1 -> %2\n").arg(id, found ? found->path() : "none");
    }
    return out;
}

class ContentFileReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // counter_ is shared by every test in the process, so each test gets its own directory.
        dir_ = TestEnvironment::makeDir(QStringLiteral("reader-%1").arg(++counter_));
        path_ = dir_ + "/host_1.xml";
    }

    // Reads bytes with both readers, each into a content that holds one
    // room already, and compares all they give. True when both accepted.
    bool readsAlike(const QByteArray &bytes)
    {
        writeBytes(path_, bytes);
        // Each call gets its own pair of logs so lines from earlier reads never mix in.
        const QString name = QStringLiteral("%1").arg(++reads_);
        const QString newLog = dir_ + "/new-" + name + ".log";
        const QString oldLog = dir_ + "/old-" + name + ".log";
        AccountContent fresh;
        AccountContent reference;
        bool readNew = false;
        bool readOld = false;
        {
            // Each reader has its own Logger, which ends with its block before the logs are
            // compared.
            Logger logger(newLog);
            FileDatabase db(&logger);
            db.setPath(path_);
            // A room goes in first on both sides, so the dump shows whether a refused read clears
            // it and where a good read's rooms land.
            fresh.addRoom(Room::create());
            readNew = db.readAccount(fresh);
        }
        {
            Logger logger(oldLog);
            ReferenceReader old(&logger);
            reference.addRoom(Room::create());
            readOld = old.readAccount(path_, reference);
        }
        // Only the first 300 bytes go into failure messages, keeping large inputs readable.
        const std::string shown = bytes.left(300).toStdString();
        EXPECT_EQ(readNew, readOld) << shown;
        EXPECT_EQ(messages(newLog), messages(oldLog)) << shown;
        EXPECT_EQ(dump(fresh), dump(reference)) << shown;
        // Two readers that both refuse still return false, so callers that only need agreement
        // ignore the result.
        return readNew && readOld;
    }

    QString dir_;
    QString path_;
    int reads_ = 0;
    static inline int counter_ = 0;
};

QString randomName(QRandomGenerator &random)
{
    // The pieces hold XML-special characters, control and line-breaking characters, non-ASCII and
    // beyond-BMP text, and entity-like text.
    static const QStringList pieces = {
        "a",     "B",     " ",      "&",  "<",    ">",      "\"",     "'",      "é",
        "Ω",     "日本",  "\t",     "\n", "\r",   "\r\n",   ".",      "😀",      "]]>",
        "&amp;", "IMG_1", "Report", "x",  "\x01", "\u00a0", "\u2028", "\ufeff", "\u0085",
    };
    QString name;
    // bounded(6) gives 0 to 5 pieces, so empty names occur too.
    const int count = random.bounded(6);
    for (int i = 0; i < count; ++i)
        name += pieces.at(random.bounded(pieces.size()));
    return name;
}

// A content with odd names, duplicate ids, files before folders, empty
// checksums and negative sizes, through the program's own writer.
QByteArray randomDocument(QRandomGenerator &random)
{
    AccountContent content;
    int nextId = 0;
    // Three times in four this gives the next fresh number. Otherwise it gives any number from 0
    // to nextId without advancing: with nextId 3 that is one of 0 to 3, so it may repeat an
    // earlier id or the one the next fresh id will take.
    const auto id = [&] {
        // Now and then an id already used.
        return QString::number(random.bounded(4) == 0 ? random.bounded(nextId + 1) : nextId++);
    };
    const int rooms = random.bounded(4);
    for (int r = 0; r < rooms; ++r) {
        const RoomPtr room = Room::create();
        room->setId(id());
        room->setName(randomName(random));
        // The shift of 0 to 63 bits spreads revisions over all magnitudes. The cast comes after
        // the shift, so only a shift of 0 can give a negative value.
        room->setRevision(qint64(random.generate64() >> random.bounded(64)));
        room->setService(randomName(random));
        content.addRoom(room);
        // Holds every folder made in this room, starting with its root. Each item goes under a
        // random one of them, so trees of any shape come out, with files and folders interleaved.
        QList<FolderPtr> folders{room->rootFolder()};
        const int items = random.bounded(12);
        for (int i = 0; i < items; ++i) {
            const FolderPtr parent = folders.at(random.bounded(folders.size()));
            if (random.bounded(3) == 0) {
                const FolderPtr folder = Folder::create();
                folder->setId(id());
                folder->setName(randomName(random));
                parent->addFolder(folder);
                folders.append(folder);
            } else {
                const FilePtr file = File::create();
                file->setDocumentId(id());
                // Here the value is cast before the shift, so negative file ids stay negative at
                // any shift.
                file->setId(qint64(random.generate64()) >> random.bounded(64));
                file->setFilename(randomName(random));
                if (random.bounded(3))
                    file->setChecksum(
                        QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Sha1));
                // Sizes run from -1 to 1998.
                file->setSize(qint64(random.bounded(2000)) - 1);
                // A stamp, which the reference reader (an older program's)
                // passes over.
                if (random.bounded(3) == 0)
                    file->setLocalStamp({file->size(), qint64(random.generate64()),
                                         random.generate64() | 1,
                                         qint64(random.generate64()) >> random.bounded(64)});
                file->setDate(random.bounded(2) ? QStringLiteral("2024-03-01T10:20:30Z")
                                                : randomName(random));
                // Any 32-bit pattern, so negative revisions occur as well.
                file->setRevision(int(random.generate()));
                parent->addFile(file);
            }
        }
    }
    // Written by the program's own writer, so the direct reader must accept every document made
    // here.
    return ContentFileSerializer::serialize(content);
}

// The base for the damage test. It holds an escaped ampersand, a nested folder, a file with empty
// checksum and date and size -1, and an empty second room.
const QByteArray Sample = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<account>\n"
                          "    <room id=\"r1\" name=\"R &amp; D\" revision=\"42\" service=\"s\">\n"
                          "        <folder id=\"f1\" name=\"A\">\n"
                          "            <file document_id=\"d1\" file_id=\"7\" name=\"x.txt\" "
                          "checksum=\"a9993e364706816aba3e25717850c26c9cd0d89d\" size=\"3\" "
                          "date=\"2024-03-01T10:20:30Z\" revision=\"2\"/>\n"
                          "        </folder>\n"
                          "        <file document_id=\"d2\" file_id=\"8\" name=\"y\" checksum=\"\" "
                          "size=\"-1\" date=\"\" revision=\"1\"/>\n"
                          "    </room>\n"
                          "    <room id=\"r2\" name=\"E\" revision=\"0\" service=\"\"/>\n"
                          "</account>\n";

} // namespace

TEST_F(ContentFileReaderTest, TheDirectReaderTakesWhatTheWriterWrites)
{
    // A fixed seed makes the 150 documents the same on every run, so a failure can be reproduced
    // from its trace index.
    QRandomGenerator random(1234);
    for (int i = 0; i < 150; ++i) {
        SCOPED_TRACE(i);
        const QByteArray bytes = randomDocument(random);
        // The direct reader is asked on its own here, so the writer's output cannot pass only
        // through the general reader's fallback.
        EXPECT_TRUE(ContentFileReader(bytes).read()) << bytes.toStdString();
        EXPECT_TRUE(readsAlike(bytes));
    }
}

// Whether each case is accepted is not asserted here; only agreement with the reference reader is
// checked.
TEST_F(ContentFileReaderTest, HandMadeVariationsReadAlike)
{
    // Left open so each case adds its own attributes and ending.
    const QByteArray file = "<file document_id=\"d\" name=\"n\"";
    // The cases cover the prolog and encodings, spacing and attribute syntax, and content the
    // reference reader skips or rejects. They also cover character references and raw bytes at
    // Unicode's edges, numbers at range limits, malformed checksums, file bodies, bad nesting,
    // truncation and duplicate ids.
    const QByteArray cases[] = {
        "<account/>",
        "<?xml version=\"1.0\"?><account></account>",
        "<?xml version='1.0' encoding='UTF-8'?><account/>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><account><room name=\"\xe9\"/></account>",
        "\xEF\xBB\xBF<account><room id=\"r\"/></account>",
        "  <account/>",
        "<account ><room id = 'r' name='a\"b' ></room ></account >",
        "<account><room id=\"r\" id=\"s\"/></account>",
        "<account><room id=\"r\"name=\"n\"/></account>",
        "<account><room id=\"r\" other=\"x\"/></account>",
        "<account a=\"b\"><room/></account>",
        "<account><!-- c --><room/></account>",
        "<account><room><![CDATA[x]]></room></account>",
        "<account>text<room/></account>",
        "<account><room>\xc3\xa9</room></account>",
        "<account><room/></account>trailing",
        "<account><room/></account><account/>",
        "<account><room/></account>  \n",
        "<account><room/></account><!-- after -->",
        "<!DOCTYPE account><account/>",
        "<x:account xmlns:x=\"u\"><x:room id=\"r\"/></x:account>",
        "<account xmlns=\"u\"><room id=\"r\"/></account>",
        "<account><room id=\"&#x41;&#66;&#9;&#10;&#13;&#0;\"/></account>",
        "<account><room id=\"&#x41;&#66;&#9;&#10;&#13;\"/></account>",
        "<account><room id=\"&#xD800;\"/></account>",
        "<account><room id=\"&#xFFFE;\"/></account>",
        "<account><room id=\"&#x10FFFF;&#x110000;\"/></account>",
        "<account><room id=\"&foo;\"/></account>",
        "<account><room id=\"&amp\"/></account>",
        "<account><room id=\"a\tb\nc\r\nd\"/></account>",
        "<account><room id=\"a<b\"/></account>",
        "<account><room id=\"a>b\"/></account>",
        "<account><room id=\"\xff\"/></account>",
        "<account><room id=\"\xc0\xaf\"/></account>",
        "<account><room id=\"\xed\xa0\x80\"/></account>",
        "<account><room id=\"\xef\xbf\xbe\"/></account>",
        "<account><room id=\"\xc2\x85\xc2\xa0\"/></account>",
        "<account><room id=\"\xf0\x9f\x98\x80\"/></account>",
        QByteArray("<account><room id=\"a\0b\"/></account>", 34),
        "<account><room id=\"\x7f\"/></account>",
        "<account><room revision=\"+5\"/></account>",
        "<account><room revision=\" 5 \"/></account>",
        "<account><room revision=\"99999999999999999999\"/></account>",
        "<account><room revision=\"-9223372036854775808\"/></account>",
        "<account><room revision=\"1e3\"/></account>",
        "<account><room revision=\"-\"/></account>",
        "<account><room revision=\"&#49;2\"/></account>",
        "<account><room>" + file + " revision=\"2147483648\"/></room></account>",
        "<account><room>" + file + " revision=\"-2147483648\"/></room></account>",
        "<account><room>" + file + " size=\"0x10\" file_id=\"007\"/></room></account>",
        "<account><room>" + file + " checksum=\"ABCDEF\"/></room></account>",
        "<account><room>" + file + " checksum=\"abc\"/></room></account>",
        "<account><room>" + file + " checksum=\"zz12\"/></room></account>",
        "<account><room>" + file + " checksum=\"a b c d\"/></room></account>",
        "<account><room>" + file + " checksum=\"&#x61;b\"/></room></account>",
        "<account><room>" + file + "></file></room></account>",
        "<account><room>" + file + "> \n </file ></room></account>",
        "<account><room>" + file + ">x</file></room></account>",
        "<account><room>" + file + "><file/></file></room></account>",
        "<account><room>" + file + "></folder></room></account>",
        "<account><room><folder id=\"f\"><folder id=\"g\"/></folder></room></account>",
        "<account><room><folder id=\"f\"></room></folder></account>",
        "<account><room><folder id=\"f\"/><doc/></room></account>",
        "<account><room/><folder/></account>",
        "<rooms><room/></rooms>",
        "<account><room id=\"r\"><folder id=\"f\" name=\"F\"><file document_id=\"x\"/>",
        "<account><room id=\"r\"/>",
        "",
        "not xml",
        "<account><room id=\"r\"/><room id=\"r\"><folder id=\"f\"/><folder id=\"f\"/>"
        "<file document_id=\"d\" name=\"1\"/><folder id=\"g\"><file document_id=\"d\" "
        "name=\"2\"/></folder></room></account>",
    };
    for (const QByteArray &bytes : cases) {
        SCOPED_TRACE(bytes.toStdString());
        readsAlike(bytes);
    }
}

TEST_F(ContentFileReaderTest, DamagedFilesReadAlike)
{
    // Cut at every byte, one byte dropped anywhere, or one byte replaced by
    // a character that matters to XML.
    for (qsizetype at = 0; at <= Sample.size(); ++at) {
        SCOPED_TRACE(at);
        readsAlike(Sample.left(at));
        if (at < Sample.size()) {
            readsAlike(Sample.left(at) + Sample.mid(at + 1));
            // The replacements are markup characters, a NUL, and a byte that never occurs in
            // UTF-8.
            for (const char c : {'<', '"', '&', '\0', '\xff'}) {
                QByteArray changed = Sample;
                changed[at] = c;
                readsAlike(changed);
            }
        }
    }
}

TEST_F(ContentFileReaderTest, FoldersNestedBeyondTheBoundAreRefused)
{
    // depth nested folders, with ids f0 up to f(depth-1), and one file at the bottom. A depth of 0
    // puts the file straight in the room.
    const auto nested = [](int depth) {
        QByteArray bytes = "<account><room id=\"r\" name=\"n\" service=\"s\">";
        for (int i = 0; i < depth; ++i)
            bytes += "<folder id=\"f" + QByteArray::number(i) + "\" name=\"x\">";
        bytes += "<file document_id=\"deep\" name=\"d\"/>";
        for (int i = 0; i < depth; ++i)
            bytes += "</folder>";
        return bytes + "</room></account>";
    };
    const QString logPath = dir_ + "/deep.log";
    Logger logger(logPath);
    FileDatabase db(&logger);
    db.setPath(path_);

    // Exactly MaxFolderDepth levels are still accepted, and the file's parent is the innermost
    // folder. Were the bound 3, the folders would be f0, f1 and f2, and the parent f2.
    writeBytes(path_, nested(ContentFileReader::MaxFolderDepth));
    AccountContent deepest;
    EXPECT_TRUE(ContentFileReader(readBytes(path_)).read());
    ASSERT_TRUE(db.readAccount(deepest));
    ASSERT_TRUE(deepest.findFile("deep"));
    EXPECT_EQ(deepest.findFile("deep")->parentId(),
              QStringLiteral("f%1").arg(ContentFileReader::MaxFolderDepth - 1));

    const QString refused = QStringLiteral("FileDatabase::readContent error: folders nested "
                                           "deeper than %1 levels")
                                .arg(ContentFileReader::MaxFolderDepth);
    // One level over the bound and a far deeper 50000 are both refused with the same logged line.
    // The room put in first is cleared too, so nothing of a partial tree remains.
    for (const int depth : {ContentFileReader::MaxFolderDepth + 1, 50000}) {
        SCOPED_TRACE(depth);
        writeBytes(path_, nested(depth));
        AccountContent content;
        content.addRoom(Room::create());
        EXPECT_FALSE(db.readAccount(content));
        EXPECT_TRUE(content.rooms().isEmpty());
        EXPECT_FALSE(content.findFile("deep"));
        // last() takes the newest line, because this log is shared by every read in the test.
        EXPECT_EQ(messages(logPath).last(), refused);
    }
}

// An account large enough that the read readies heap memory first and its
// names and ids fill many shared blocks: both readers build the same model,
// and it writes back the same bytes.
TEST_F(ContentFileReaderTest, ALargeAccountReadsAlikeAndWritesBackTheSame)
{
    AccountContent content;
    int number = 0;
    for (int r = 0; r < 3; ++r) {
        const RoomPtr room = Room::create();
        room->setId(QStringLiteral("room-%1").arg(r));
        room->setName(QStringLiteral("Room %1").arg(r));
        content.addRoom(room);
        for (int f = 0; f < 40; ++f) {
            const FolderPtr folder = Folder::create();
            folder->setId(QStringLiteral("folder-%1-%2").arg(r).arg(f));
            folder->setName(QStringLiteral("Folder \u00e9 %1").arg(f));
            room->rootFolder()->addFolder(folder);
            // number counts across all 3 × 40 × 100 = 12000 files, so document ids, file ids,
            // names and sizes never repeat.
            for (int i = 0; i < 100; ++i, ++number) {
                const FilePtr file = File::create();
                file->setDocumentId(QString::number(2300000 + number));
                file->setId(5000000 + number);
                file->setFilename(
                    number % 7 == 0
                        ? QStringLiteral("caf\u00e9 & %1.txt").arg(number)
                        : QStringLiteral("Quarterly report %1 (final).docx").arg(number));
                file->setChecksum(
                    QCryptographicHash::hash(QByteArray::number(number), QCryptographicHash::Sha1));
                file->setSize(number * 7919);
                // Every third file gets a stamp; of those, even-numbered files get a change time
                // and the rest 0.
                if (number % 3 == 0)
                    file->setLocalStamp({file->size(), 1709288430123456789 + number,
                                         quint64(1000000 + number),
                                         number % 2 == 0 ? 1709288431123456789 + number : 0});
                file->setDate(QStringLiteral("2024-03-01T10:20:30Z"));
                file->setRevision(1 + number % 5);
                folder->addFile(file);
            }
        }
    }
    const QByteArray bytes = ContentFileSerializer::serialize(content);
    // The test rests on this size: if double the byte count fell below HeapReserve::MinBytes, it
    // stops here instead of passing without the large-file case.
    ASSERT_GE(size_t(bytes.size()) * 2, HeapReserve::MinBytes);
    EXPECT_TRUE(readsAlike(bytes));

    FileDatabase db(nullptr);
    db.setPath(path_);
    AccountContent read;
    ASSERT_TRUE(db.readAccount(read));
    // Reading and writing back must give the very same bytes, so the read model keeps everything
    // the writer puts out.
    EXPECT_EQ(ContentFileSerializer::serialize(read), bytes);
}

namespace {

// Every file's local stamp, by document id.
QStringList stamps(AccountContent &content)
{
    // Walks folders breadth-first from each room's root, so the order depends on the tree alone
    // and equal trees give equal lists.
    QStringList out;
    QList<FolderPtr> folders;
    for (const RoomPtr &room : content.rooms())
        folders.append(room->rootFolder());
    while (!folders.isEmpty()) {
        const FolderPtr folder = folders.takeFirst();
        folders.append(folder->subFolders());
        for (const FilePtr &file : folder->files()) {
            const DiskStamp stamp = file->localStamp();
            // One line per file: document id, then size, modified time, inode and change time.
            out.append(QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(file->documentId())
                           .arg(stamp.size)
                           .arg(stamp.modifiedNs)
                           .arg(stamp.inode)
                           .arg(stamp.changedNs));
        }
    }
    return out;
}

} // namespace

// The stamps of the local copies come back as written, through the direct
// reader and through the general one that takes what the direct one leaves;
// a file written before stamps has none, and one written before change times
// has stamps without one.
TEST_F(ContentFileReaderTest, LocalStampsReadBackThroughBothReaders)
{
    AccountContent content;
    const RoomPtr room = Room::create();
    room->setId(QStringLiteral("r"));
    content.addRoom(room);
    // The rows hold an ordinary stamp, size 0 with modified time -1, the qint64 and quint64
    // extremes in both directions, and an inode of 0.
    const struct
    {
        qint64 size;
        qint64 modifiedNs;
        quint64 inode;
        qint64 changedNs;
    } rows[] = {{3, 1709288430123456789, 12, 1709288431987654321},
                {0, -1, 1, 0},
                {7, std::numeric_limits<qint64>::min(), std::numeric_limits<quint64>::max(),
                 std::numeric_limits<qint64>::min()},
                {7, std::numeric_limits<qint64>::max(), 1, std::numeric_limits<qint64>::max()},
                {5, 0, 0, 4}};
    for (int i = 0; i < int(std::size(rows)); ++i) {
        const FilePtr file = File::create();
        file->setDocumentId(QStringLiteral("d%1").arg(i));
        file->setChecksum(QCryptographicHash::hash("x", QCryptographicHash::Sha1));
        file->setSize(rows[i].size);
        file->setLocalStamp({rows[i].size, rows[i].modifiedNs, rows[i].inode, rows[i].changedNs});
        room->rootFolder()->addFile(file);
    }
    const QStringList written = stamps(content);
    // The last row's inode is 0, and the model reports no stamp at all: size -1 and zeros instead
    // of the 5 and 4 set. So written holds what a reader should give back, not the raw rows.
    ASSERT_EQ(written.last(), QStringLiteral("d4 -1 0 0 0")) << "an inode 0 is no stamp";
    const QByteArray bytes = ContentFileSerializer::serialize(content);

    FileDatabase db(nullptr);
    db.setPath(path_);
    const auto readBack = [&](const QByteArray &file) {
        writeBytes(path_, file);
        AccountContent read;
        EXPECT_TRUE(db.readAccount(read));
        return stamps(read);
    };
    // The writer's own bytes must be taken by the direct reader alone.
    ASSERT_TRUE(ContentFileReader(bytes).read());
    EXPECT_EQ(readBack(bytes), written);
    // A comment is for the general reader alone.
    QByteArray general = bytes;
    general.replace("<account>", "<account><!-- general -->");
    // The comment makes the direct reader refuse, so FileDatabase's read must give the same stamps
    // through the general reader.
    ASSERT_FALSE(ContentFileReader(general).read());
    EXPECT_EQ(readBack(general), written);

    // Removes every attribute starting with the given text, up to and including the closing quote
    // of its value. Each name carries its leading space and opening quote so it cannot match the
    // tail of another attribute's name.
    const auto without = [](QByteArray text, std::initializer_list<const char *> names) {
        for (const char *name : names) {
            for (qsizetype at = text.indexOf(name); at >= 0; at = text.indexOf(name))
                text.remove(at, text.indexOf('"', at + qsizetype(qstrlen(name))) + 1 - at);
        }
        return text;
    };
    const QByteArray noChangeTimes = without(bytes, {" local_ctime_ns=\""});
    ASSERT_TRUE(noChangeTimes.contains("local_inode"));
    ASSERT_FALSE(noChangeTimes.contains("local_ctime_ns"));
    ASSERT_TRUE(ContentFileReader(noChangeTimes).read());
    QStringList unknownChangeTimes;
    // The expected lines are the written ones with the last field set to 0, so "d0 3
    // 1709288430123456789 12 1709288431987654321" becomes "d0 3 1709288430123456789 12 0".
    for (const QString &line : written)
        unknownChangeTimes.append(line.left(line.lastIndexOf(QLatin1Char(' '))) +
                                  QStringLiteral(" 0"));
    EXPECT_EQ(readBack(noChangeTimes), unknownChangeTimes);
    // With the comment added, the general reader must also fill a missing change time with 0.
    EXPECT_EQ(readBack(QByteArray(noChangeTimes).replace("<account>", "<account><!-- general -->")),
              unknownChangeTimes);

    // With no local_ attribute left, the file is as written before stamps existed, so each file
    // must come back with no stamp: size -1 and zeros.
    const QByteArray older =
        without(bytes, {" local_mtime_ns=\"", " local_inode=\"", " local_ctime_ns=\""});
    ASSERT_FALSE(older.contains("local_"));
    for (const QString &line : readBack(older))
        EXPECT_TRUE(line.endsWith(QStringLiteral(" -1 0 0 0"))) << line.toStdString();
}
