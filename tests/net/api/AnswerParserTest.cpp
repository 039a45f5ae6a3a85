#include "net/api/AnswerParser.h"

#include "core/base/Logger.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>
#include <tinyxml.h>

namespace {

class AnswerParserTest : public ::testing::Test
{
protected:
    const TiXmlElement *element(const QByteArray &xml)
    {
        document_.Clear();
        document_.Parse(xml.constData());
        EXPECT_FALSE(document_.Error()) << xml.constData();
        return document_.RootElement();
    }

    QString logText() const
    {
        QFile file(logPath_);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

    QString logPath_ = TestEnvironment::makeDir(QStringLiteral("log")) + QStringLiteral("/log.txt");
    Logger logger_{logPath_};
    AnswerParser parser_{&logger_};
    TiXmlDocument document_;
};

QByteArray roomXml(const char *children)
{
    return QByteArray("<room>") + children + "</room>";
}

TEST_F(AnswerParserTest, RoomReadsEveryField)
{
    QSharedPointer<Room> room;
    const VStatus status = parser_.parseOneRoom(
        element("<room><id>r1</id><name>Photos</name><description>My photos</description>"
                "<service>flickr</service><external_service_synchronizing>true"
                "</external_service_synchronizing><readonly>false</readonly>"
                "<supports_subfolders>true</supports_subfolders><revision>8589934592</revision>"
                "<other>ignored</other></room>"),
        room);
    ASSERT_TRUE(status.isOk());
    ASSERT_TRUE(room);
    EXPECT_EQ(room->id(), QStringLiteral("r1"));
    EXPECT_EQ(room->name(), QStringLiteral("Photos"));
    EXPECT_EQ(room->description(), QStringLiteral("My photos"));
    EXPECT_EQ(room->service(), QStringLiteral("flickr"));
    EXPECT_TRUE(room->externalServiceSynchronizing());
    EXPECT_EQ(room->revision(), 8589934592LL);
    EXPECT_EQ(room->rootFolder()->flags(), FolderFlags::SupportsSubfolders | FolderFlags::Writable);
}

TEST_F(AnswerParserTest, RoomAcceptanceAndFlags)
{
    const struct
    {
        const char *children;
        int status;
        int flags;
        bool synchronizing;
        qint64 revision;
    } cases[] = {
        // Description may be missing; id, name and service may not.
        {"<id>1</id><name>n</name><service>s</service>", 0, FolderFlags::Writable, false, -1},
        {"<id>1</id><name>n</name>", 3, 0, false, 0},
        {"<name>n</name><service>s</service>", 3, 0, false, 0},
        {"<id>1</id><service>s</service>", 3, 0, false, 0},
        {"<id>1</id><name>n</name><service></service>", 3, 0, false, 0},
        // Flags count only for the exact text "true".
        {"<id>1</id><name>n</name><service>s</service><readonly>true</readonly>", 0, 0, false, -1},
        {"<id>1</id><name>n</name><service>s</service><remotely_overquota>true</"
         "remotely_overquota>",
         0, 0, false, -1},
        {"<id>1</id><name>n</name><service>s</service><readonly>TRUE</readonly>"
         "<remotely_overquota>1</remotely_overquota>",
         0, FolderFlags::Writable, false, -1},
        {"<id>1</id><name>n</name><service>s</service><supports_subfolders>True"
         "</supports_subfolders><external_service_synchronizing>yes</"
         "external_service_synchronizing>",
         0, FolderFlags::Writable, false, -1},
        {"<id>1</id><name>n</name><service>s</service><revision>abc</revision>", 0,
         FolderFlags::Writable, false, -1},
        {"<id>1</id><name>n</name><service>s</service><revision>0</revision>", 0,
         FolderFlags::Writable, false, 0},
    };
    for (const auto &c : cases) {
        QSharedPointer<Room> room;
        const VStatus status = parser_.parseOneRoom(element(roomXml(c.children)), room);
        EXPECT_EQ(status.code(), c.status) << c.children;
        EXPECT_TRUE(status.message().isEmpty()) << c.children;
        if (c.status != 0) {
            EXPECT_FALSE(room) << c.children;
            continue;
        }
        ASSERT_TRUE(room) << c.children;
        EXPECT_EQ(room->rootFolder()->flags(), c.flags) << c.children;
        EXPECT_EQ(room->externalServiceSynchronizing(), c.synchronizing) << c.children;
        EXPECT_EQ(room->revision(), c.revision) << c.children;
    }
    EXPECT_TRUE(logText().contains(QStringLiteral("VNetworkConnection::parseOneRoom error: invalid "
                                                  "room parsed")));
}

TEST_F(AnswerParserTest, ElementNotNamedRoomIsLoggedAndStillRead)
{
    QSharedPointer<Room> room;
    const VStatus status = parser_.parseOneRoom(
        element("<rooms><id>1</id><name>n</name><service>s</service></rooms>"), room);
    EXPECT_TRUE(status.isOk());
    ASSERT_TRUE(room);
    EXPECT_EQ(room->id(), QStringLiteral("1"));
    EXPECT_TRUE(
        logText().contains(QStringLiteral("VNetworkConnection::parseOneRoom error: not a <room>")));
}

TEST_F(AnswerParserTest, FolderTreeBuildsTheWholeSubTree)
{
    QSharedPointer<Room> room = Room::create();
    room->setId(QStringLiteral("r1"));
    const VStatus status = parser_.parseFolders(
        element("<folder><id>a</id><name>A</name><content>"
                "<folder><id>b</id><name>B</name><readonly>true</readonly><content/></folder>"
                "<document><id>ignored</id></document>"
                "<folder><id>c</id><name>C</name><supports_subfolders>false</supports_subfolders>"
                "<content><folder><id>d</id><name>D</name><content/></folder></content></folder>"
                "</content></folder>"),
        room->rootFolder());
    ASSERT_TRUE(status.isOk());
    ASSERT_EQ(room->rootFolder()->subFolders().size(), 1);
    const QSharedPointer<Folder> a = room->rootFolder()->subFolders().first();
    EXPECT_EQ(a->name(), QStringLiteral("A"));
    EXPECT_EQ(a->parentId(), QStringLiteral("r1"));
    EXPECT_EQ(a->parentType(), 2);
    EXPECT_EQ(a->flags(), FolderFlags::SupportsSubfolders | FolderFlags::Writable);
    ASSERT_EQ(a->subFolders().size(), 2);
    EXPECT_EQ(a->subFolders().at(0)->id(), QStringLiteral("b"));
    EXPECT_EQ(a->subFolders().at(0)->flags(), FolderFlags::SupportsSubfolders);
    EXPECT_EQ(a->subFolders().at(0)->parentId(), QStringLiteral("a"));
    EXPECT_EQ(a->subFolders().at(0)->parentType(), 1);
    const QSharedPointer<Folder> c = a->subFolders().at(1);
    EXPECT_EQ(c->flags(), FolderFlags::Writable);
    ASSERT_EQ(c->subFolders().size(), 1);
    EXPECT_EQ(c->subFolders().first()->id(), QStringLiteral("d"));
    EXPECT_TRUE(c->subFolders().first()->subFolders().isEmpty());
}

TEST_F(AnswerParserTest, FolderTreeFailureKeepsWhatWasAttached)
{
    const struct
    {
        const char *xml;
        int attachedAtTop;
        const char *logLine;
    } cases[] = {
        // Without content the folder is attached, then refused.
        {"<folder><id>a</id><name>A</name></folder>", 1, "error: no <content> in folder"},
        {"<folder><name>A</name><content/></folder>", 0, "error: invalid folder parsed"},
        {"<folder><id>a</id><content/></folder>", 0, "error: invalid folder parsed"},
        // The second child fails: the first stays under A.
        {"<folder><id>a</id><name>A</name><content><folder><id>b</id><name>B</name><content/>"
         "</folder><folder><id>c</id><name></name><content/></folder><folder><id>d</id><name>D"
         "</name><content/></folder></content></folder>",
         1, "error: invalid folder parsed"},
    };
    for (const auto &c : cases) {
        QSharedPointer<Room> room = Room::create();
        const VStatus status = parser_.parseFolders(element(c.xml), room->rootFolder());
        EXPECT_EQ(status.code(), 3) << c.xml;
        EXPECT_EQ(room->rootFolder()->subFolders().size(), c.attachedAtTop) << c.xml;
        EXPECT_TRUE(logText().contains(QString::fromUtf8(c.logLine))) << c.xml;
    }
    QSharedPointer<Room> room = Room::create();
    parser_.parseFolders(element(cases[3].xml), room->rootFolder());
    const QSharedPointer<Folder> a = room->rootFolder()->subFolders().first();
    // b stays; c is refused before it is made, and d is never reached.
    ASSERT_EQ(a->subFolders().size(), 1);
    EXPECT_EQ(a->subFolders().at(0)->id(), QStringLiteral("b"));
}

TEST_F(AnswerParserTest, SingleFolderAcceptance)
{
    const struct
    {
        const char *xml;
        int status;
        int parentType;
    } cases[] = {
        {"<folder><id>f</id><name>F</name><parent type=\"Folder\"><id>p</id></parent></folder>", 0,
         1},
        {"<folder><id>f</id><name>F</name><parent type=\"room\"><id>r</id></parent></folder>", 0,
         2},
        {"<folder><id>f</id><name>F</name><parent type=\"ROOM\"><id>r</id></parent></folder>", 0,
         2},
        {"<folder><id>f</id><name>F</name></folder>", 3, 0},
        {"<folder><id>f</id><name>F</name><parent type=\"Document\"><id>p</id></parent></folder>",
         3, 0},
        {"<folder><id>f</id><name>F</name><parent><id>p</id></parent></folder>", 3, 0},
        {"<folder><id>f</id><name>F</name><parent type=\"Folder\"/></folder>", 3, 1},
        {"<folder><id>f</id><parent type=\"Folder\"><id>p</id></parent></folder>", 3, 1},
        // A folder without id but with a name is taken as it is.
        {"<folder><name>F</name></folder>", 0, 0},
        {"<folder><id></id><name>F</name><parent type=\"Folder\"><id>p</id></parent></folder>", 0,
         1},
        {"<folder/>", 3, 0},
    };
    for (const auto &c : cases) {
        QSharedPointer<Folder> folder;
        const VStatus status = parser_.parseOneFolder(element(c.xml), folder);
        EXPECT_EQ(status.code(), c.status) << c.xml;
        EXPECT_EQ(bool(folder), c.status == 0) << c.xml;
        if (folder) {
            EXPECT_EQ(folder->parentType(), c.parentType) << c.xml;
        }
    }
}

TEST_F(AnswerParserTest, SingleFolderFlagsDefaultToSubfoldersAllowed)
{
    QSharedPointer<Folder> folder;
    ASSERT_TRUE(parser_
                    .parseOneFolder(element("<folder><id>f</id><name>F</name><parent type="
                                            "\"Folder\"><id>p</id></parent><remotely_overquota>"
                                            "true</remotely_overquota></folder>"),
                                    folder)
                    .isOk());
    EXPECT_EQ(folder->id(), QStringLiteral("f"));
    EXPECT_EQ(folder->name(), QStringLiteral("F"));
    EXPECT_EQ(folder->parentId(), QStringLiteral("p"));
    EXPECT_EQ(folder->flags(), FolderFlags::SupportsSubfolders);
    EXPECT_FALSE(folder->parentFolder());
}

QByteArray documentXml(const char *revisionChildren,
                       const char *parent = "<parent type=\"Folder\"><id>p</id></parent>")
{
    return QByteArray("<document><id>d1</id>") + parent + "<current_document_revision>" +
           revisionChildren + "</current_document_revision></document>";
}

TEST_F(AnswerParserTest, DocumentReadsItsCurrentRevision)
{
    QSharedPointer<File> file;
    const VStatus status = parser_.parseDocumentWithRevision(
        element(
            documentXml("<id>9000000000</id><filename>a b.txt</filename><version>3</version>"
                        "<size>5000000000</size><checksum>a9993e364706816aba3e25717850c26c9cd0d89d"
                        "</checksum><url>https://files.example/d1%20x?v=3</url>")),
        QStringLiteral("r1"), file);
    ASSERT_TRUE(status.isOk());
    EXPECT_EQ(file->documentId(), QStringLiteral("d1"));
    EXPECT_EQ(file->id(), 9000000000LL);
    EXPECT_EQ(file->filename(), QStringLiteral("a b.txt"));
    EXPECT_EQ(file->revision(), 3);
    EXPECT_EQ(file->size(), 5000000000LL);
    EXPECT_EQ(file->checksum().toHex(), QByteArray("a9993e364706816aba3e25717850c26c9cd0d89d"));
    EXPECT_EQ(file->url().toEncoded(), QByteArray("https://files.example/d1%20x?v=3"));
    EXPECT_EQ(file->parentId(), QStringLiteral("p"));
    EXPECT_EQ(file->parentType(), 1);
    EXPECT_EQ(file->flags(), FileFlags::Downloadable | FileFlags::Updatable);
    EXPECT_TRUE(file->date().isEmpty());
}

TEST_F(AnswerParserTest, DocumentAcceptance)
{
    const char *room = "<parent type=\"Room\"><id>r</id></parent>";
    const struct
    {
        QByteArray xml;
        int status;
        qint64 size;
        int flags;
    } cases[] = {
        {documentXml("<id>1</id><filename>f</filename><version>1</version><url>null://x</url>"), 0,
         -1, FileFlags::Updatable},
        {documentXml("<id>1</id><filename>f</filename><version>1</version><url>u</url>", room), 0,
         -1, FileFlags::Downloadable | FileFlags::Updatable},
        {documentXml(
             "<id>1</id><filename>f</filename><version>1</version><size>x</size><url>u</url>"),
         0, -1, FileFlags::Downloadable | FileFlags::Updatable},
        {documentXml("<id>1</id><filename>f</filename><version>0</version><url>u</url>"), 3, 0, 0},
        {documentXml("<id>1</id><filename>f</filename><url>u</url>"), 3, 0, 0},
        {documentXml("<id>abc</id><filename>f</filename><version>1</version><url>u</url>"), 3, 0,
         0},
        {documentXml("<id>1</id><version>1</version><url>u</url>"), 3, 0, 0},
        {documentXml("<id>1</id><filename>f</filename><version>1</version>"), 3, 0, 0},
        {documentXml("<id>1</id><filename>f</filename><version>1</version><url>u</url>", ""), 3, 0,
         0},
        {documentXml("<id>1</id><filename>f</filename><version>1</version><url>u</url>",
                     "<parent type=\"Folder\"></parent>"),
         3, 0, 0},
        {documentXml("<id>1</id><filename>f</filename><version>1</version><url>u</url>",
                     "<parent><id>p</id></parent>"),
         3, 0, 0},
    };
    for (const auto &c : cases) {
        QSharedPointer<File> file;
        const VStatus status = parser_.parseDocumentWithRevision(element(c.xml), QString(), file);
        EXPECT_EQ(status.code(), c.status) << c.xml.constData();
        ASSERT_EQ(bool(file), c.status == 0) << c.xml.constData();
        if (file) {
            EXPECT_EQ(file->size(), c.size) << c.xml.constData();
            EXPECT_EQ(file->flags(), c.flags) << c.xml.constData();
            EXPECT_TRUE(file->checksum().isEmpty());
        }
    }
    EXPECT_TRUE(logText().contains(QStringLiteral(
        "VNetworkConnection::parseDocumentWithRevision error: invalid document parsed")));
}

} // namespace
