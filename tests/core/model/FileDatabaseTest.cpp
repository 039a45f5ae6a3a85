/*
 * Tests FileDatabase, which writes an AccountContent to an XML file and reads it back. The tests
 * cover the exact document text and its 0600 mode, a byte-identical round trip, and defaults for
 * missing numbers. They also cover failures that log a reason, and what those failures leave in
 * the content. Further cases check replacement through a ".new" file, including when a writing
 * child process is killed, and the rules for per-host, per-account file names. The fixture gives
 * each test its own folder, log and target path. newLog returns only the log text added since its
 * previous call, so each check sees its own messages.
 */
#include "core/model/FileDatabase.h"
#include "core/base/Logger.h"
#include "core/model/AccountContent.h"
#include "core/model/ContentFileSerializer.h"
#include "core/model/File.h"
#include "core/model/Folder.h"
#include "core/model/Room.h"
#include "tests/core/ChildProcess.h"
#include "tests/support/TestEnvironment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns only the permission bits. If stat fails, the zero-initialised struct gives 0, so a
// missing file reads as mode 0.
unsigned modeOf(const QString &path)
{
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

// ASSERT_TRUE inside a void helper returns from this helper only, not from the calling test.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The file id comes from the document id's length. Every two-character id such as "d1" gets 2 *
// 1000 + 7 = 2007, which is why each file in the expected XML shows file_id="2007". The checksum
// is the SHA-1 of the name.
FilePtr makeFile(const QString &documentId, const QString &name, qint64 size = 10)
{
    const FilePtr file = File::create();
    file->setDocumentId(documentId);
    file->setId(documentId.size() * 1000 + 7);
    file->setFilename(name);
    file->setChecksum(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1));
    file->setSize(size);
    file->setDate("2024-03-01T10:20:30Z");
    file->setRevision(3);
    return file;
}

FolderPtr makeFolder(const QString &id, const QString &name)
{
    const FolderPtr folder = Folder::create();
    folder->setId(id);
    folder->setName(name);
    return folder;
}

RoomPtr makeRoom(const QString &id, const QString &name, qint64 revision, const QString &service)
{
    const RoomPtr room = Room::create();
    room->setId(id);
    room->setName(name);
    room->setRevision(revision);
    room->setService(service);
    return room;
}

// Two rooms with files before folders in the model, names that need
// escaping, an empty checksum and an unknown size.
void fillSample(AccountContent &content)
{
    const RoomPtr photos = makeRoom("r1", QString::fromUtf8("Phötos & \"friends\""), 42, "flickr");
    content.addRoom(photos);
    photos->rootFolder()->addFile(makeFile("d1", "top <1>.jpg"));
    const FolderPtr a = makeFolder("f1", "A");
    photos->rootFolder()->addFolder(a);
    a->addFile(makeFile("d2", QString::fromUtf8("été.txt"), -1));
    const FolderPtr b = makeFolder("f2", "B'quote");
    a->addFolder(b);
    const FilePtr noSum = makeFile("d3", "nosum.bin", 0);
    // An empty checksum must be written as checksum="" and read back as empty, not dropped.
    noSum->setChecksum(QByteArray());
    b->addFile(noSum);
    // A room with no folders or files, written as a self-closing room element.
    content.addRoom(makeRoom("r2", "Empty", 0, ""));
}

class FileDatabaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A static counter gives each test a folder of its own, so files and logs from one test
        // never reach the next.
        dir_ = TestEnvironment::makeDir(QStringLiteral("db-%1").arg(++counter_));
        logPath_ = dir_ + "/log.txt";
        logger_ = std::make_unique<Logger>(logPath_);
        path_ = dir_ + "/host_7.xml";
    }

    // Each FileDatabase made here shares the fixture's logger, so its messages land in log.txt
    // where newLog reads them.
    FileDatabase database(const QString &path) const
    {
        FileDatabase db(logger_.get());
        db.setPath(path);
        return db;
    }

    // What was logged since the last call.
    QString newLog()
    {
        const QByteArray all = readBytes(logPath_);
        // Skips the bytes already handed out, then records the new total, so each call yields only
        // what was appended since.
        const QString added = QString::fromUtf8(all.mid(logSeen_));
        logSeen_ = all.size();
        return added;
    }

    // Byte count of the log already returned by newLog.
    qsizetype logSeen_ = 0;

    QString dir_;
    QString logPath_;
    QString path_;
    std::unique_ptr<Logger> logger_;
    static inline int counter_ = 0;
};

} // namespace

TEST_F(FileDatabaseTest, WritesTheDocumentFormat)
{
    AccountContent content;
    fillSample(content);
    // The checksums are computed the same way makeFile does, as hex SHA-1 of the name, and are put
    // into the expected text through %1 and %2.
    const QString d1Sum = QString::fromLatin1(
        QCryptographicHash::hash("top <1>.jpg", QCryptographicHash::Sha1).toHex());
    const QString d2Sum = QString::fromLatin1(
        QCryptographicHash::hash(QString::fromUtf8("été.txt").toUtf8(), QCryptographicHash::Sha1)
            .toHex());
    // In the expected text, folders come before files at each level, even though fillSample adds
    // the top file first. The apostrophe in B'quote stays as it is, while &, <, > and double
    // quotes are escaped.
    const QString expected =
        QString::fromUtf8(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<account>\n"
            "    <room id=\"r1\" name=\"Phötos &amp; &quot;friends&quot;\" revision=\"42\" "
            "service=\"flickr\">\n"
            "        <folder id=\"f1\" name=\"A\">\n"
            "            <folder id=\"f2\" name=\"B'quote\">\n"
            "                <file document_id=\"d3\" file_id=\"2007\" name=\"nosum.bin\" "
            "checksum=\"\" size=\"0\" date=\"2024-03-01T10:20:30Z\" revision=\"3\"/>\n"
            "            </folder>\n"
            "            <file document_id=\"d2\" file_id=\"2007\" name=\"été.txt\" "
            "checksum=\"%2\" size=\"-1\" date=\"2024-03-01T10:20:30Z\" revision=\"3\"/>\n"
            "        </folder>\n"
            "        <file document_id=\"d1\" file_id=\"2007\" name=\"top &lt;1&gt;.jpg\" "
            "checksum=\"%1\" size=\"10\" date=\"2024-03-01T10:20:30Z\" revision=\"3\"/>\n"
            "    </room>\n"
            "    <room id=\"r2\" name=\"Empty\" revision=\"0\" service=\"\"/>\n"
            "</account>\n")
            .arg(d1Sum, d2Sum);
    FileDatabase db = database(path_);
    ASSERT_TRUE(db.write(content));
    EXPECT_EQ(QString::fromUtf8(readBytes(path_)), expected);
    // Only the owner may read or write the written file.
    EXPECT_EQ(modeOf(path_), 0600u);
    // No temporary ".new" file may remain after a successful write.
    EXPECT_FALSE(QFile::exists(path_ + ".new"));
}

TEST_F(FileDatabaseTest, RoundTripsByteForByte)
{
    AccountContent content;
    fillSample(content);
    FileDatabase first = database(path_);
    ASSERT_TRUE(first.write(content));

    AccountContent loaded;
    ASSERT_TRUE(first.readAccount(loaded));
    // The content read back is written to a second path and the bytes are compared. A match shows
    // that reading keeps everything the writer emits.
    FileDatabase second = database(dir_ + "/again.xml");
    ASSERT_TRUE(second.write(loaded));
    EXPECT_EQ(readBytes(dir_ + "/again.xml"), readBytes(path_));

    // The nesting gives back what the file does not store.
    ASSERT_EQ(loaded.rooms().size(), 2);
    const RoomPtr room = loaded.rooms().first();
    EXPECT_EQ(room->name(), QString::fromUtf8("Phötos & \"friends\""));
    EXPECT_EQ(room->revision(), 42);
    const FilePtr top = loaded.findFile("d1");
    ASSERT_TRUE(top);
    // parentId and parentType are not stored as attributes. They come from where the element sits:
    // the room id for files at the top, and the enclosing folder id further down.
    EXPECT_EQ(top->parentId(), "r1");
    EXPECT_EQ(top->parentType(), ParentType::Room);
    EXPECT_EQ(top->checksum(), QCryptographicHash::hash("top <1>.jpg", QCryptographicHash::Sha1));
    const FilePtr deep = loaded.findFile("d3");
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->parentId(), "f2");
    EXPECT_EQ(deep->parentType(), ParentType::Folder);
    EXPECT_TRUE(deep->checksum().isEmpty());
    // A size of -1 survives the round trip rather than turning into 0.
    EXPECT_EQ(loaded.findFile("d2")->size(), -1);
    EXPECT_EQ(loaded.findFolder("f2")->path(), QString::fromUtf8("Phötos & \"friends\"/A/B'quote"));
    EXPECT_TRUE(loaded.rooms().last()->rootFolder()->files().isEmpty());
}

TEST_F(FileDatabaseTest, EmptyAccountAndMissingNumbers)
{
    AccountContent empty;
    FileDatabase db = database(path_);
    ASSERT_TRUE(db.write(empty));
    EXPECT_EQ(readBytes(path_), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<account/>\n");
    AccountContent loaded;
    EXPECT_TRUE(db.readAccount(loaded));
    EXPECT_TRUE(loaded.rooms().isEmpty());

    // A revision that is not a number, and a file with no size or file_id attribute, still load.
    // Each of these numbers falls back to 0.
    writeBytes(path_, "<account><room id=\"r\" name=\"R\" revision=\"x\"><file document_id=\"d\" "
                      "name=\"n\"/></room></account>");
    ASSERT_TRUE(db.readAccount(loaded));
    EXPECT_EQ(loaded.rooms().first()->revision(), 0);
    EXPECT_EQ(loaded.findFile("d")->size(), 0);
    EXPECT_EQ(loaded.findFile("d")->id(), 0);
}

TEST_F(FileDatabaseTest, BadFilesFailAndSayWhy)
{
    // Each case gives a malformed file, text the log must contain, and whether the content should
    // be found emptied afterwards.
    const struct
    {
        const char *name;
        QByteArray bytes;
        QString logLine;
        bool contentTouched; // the read had begun filling the content
    } cases[] = {
        {"not XML", "this is not xml", "FileDatabase::readAccount error: ", false},
        {"other root", "<rooms><room/></rooms>",
         "FileDatabase::readAccount error: no account element: rooms", false},
        {"non-room in account", "<account><room id=\"a\"/><folder/></account>",
         "FileDatabase::readAccount error: no room element: folder", true},
        {"unknown element in room",
         "<account><room id=\"a\"><file document_id=\"x\"/><doc/></room></account>",
         "FileDatabase::readContent error: unrecognized element: doc", true},
        {"element inside a file",
         "<account><room id=\"a\"><file document_id=\"x\"><file/></file></room></account>",
         "FileDatabase::readContent error: no subelement allowed in file", true},
        {"cut inside a folder",
         "<account><room id=\"a\"><folder id=\"f\" name=\"F\"><file document_id=\"x\"/>",
         "FileDatabase::readContent error: ", true},
    };
    // Each case starts from a content that holds room "kept". If the failure comes before filling
    // begins, that room must still be the only one. Once filling has begun, the content must end
    // up empty rather than half-filled. No case may leave file x findable.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path_, c.bytes);
        // Reading the log here discards what earlier cases wrote, so the check sees only this
        // case's lines.
        newLog();
        AccountContent content;
        const RoomPtr kept = makeRoom("kept", "Kept", 1, "");
        content.addRoom(kept);
        FileDatabase db = database(path_);
        EXPECT_FALSE(db.readAccount(content));
        const QString logged = newLog();
        EXPECT_TRUE(logged.contains(c.logLine)) << logged.toStdString();
        if (c.contentTouched)
            EXPECT_TRUE(content.rooms().isEmpty());
        else
            EXPECT_EQ(content.rooms(), QList<RoomPtr>{kept});
        EXPECT_FALSE(content.findFile("x"));
    }

    AccountContent content;
    FileDatabase missing = database(dir_ + "/missing.xml");
    newLog();
    // A missing file still makes readAccount return false, but it is logged as info, not as an
    // error.
    EXPECT_FALSE(missing.readAccount(content));
    const QString logged = newLog();
    EXPECT_TRUE(logged.contains("FileDatabase::readAccount info: no content file yet at " + dir_ +
                                "/missing.xml"))
        << logged.toStdString();
    EXPECT_FALSE(logged.contains("error")) << "a first sign-in is no fault";
}

TEST_F(FileDatabaseTest, AFailedWriteLeavesTheOldFileAsItWas)
{
    AccountContent content;
    fillSample(content);
    FileDatabase db = database(path_);
    ASSERT_TRUE(db.write(content));
    const QByteArray before = readBytes(path_);

    // A folder in the place of the ".new" file: the write cannot start.
    ASSERT_TRUE(QDir().mkpath(path_ + ".new"));
    content.addRoom(makeRoom("r3", "More", 1, ""));
    EXPECT_FALSE(db.write(content));
    EXPECT_EQ(readBytes(path_), before);
    ASSERT_TRUE(QDir(path_ + ".new").removeRecursively());

    // A ".new" file left readable by others does not make the new file so.
    writeBytes(path_ + ".new", "stale");
    // The stale file is made 0644. The target must still come out 0600, so a write that kept the
    // stale file's mode would fail the check below.
    ASSERT_TRUE(QFile::setPermissions(path_ + ".new", QFile::ReadOwner | QFile::WriteOwner |
                                                          QFile::ReadGroup | QFile::ReadOther));
    ASSERT_TRUE(db.write(content));
    EXPECT_EQ(modeOf(path_), 0600u);
    EXPECT_NE(readBytes(path_), before);

    // A path whose parent folders do not exist must make write return false.
    FileDatabase nowhere = database(dir_ + "/no/such/folder/f.xml");
    EXPECT_FALSE(nowhere.write(content));
}

TEST_F(FileDatabaseTest, AKillDuringAWriteLeavesAWholeFile)
{
    // Two contents of different sizes, written in turn by a child that is
    // killed after a random number of writes, usually in the middle of one.
    AccountContent small;
    fillSample(small);
    AccountContent large;
    const RoomPtr room = makeRoom("big", "Big", 9, "");
    large.addRoom(room);
    for (int f = 0; f < 20; ++f) {
        const FolderPtr folder = makeFolder(QString::number(f), QStringLiteral("folder %1").arg(f));
        room->rootFolder()->addFolder(folder);
        for (int i = 0; i < 100; ++i)
            folder->addFile(
                makeFile(QStringLiteral("%1-%2").arg(f).arg(i), QStringLiteral("file %1").arg(i)));
    }
    // The exact bytes of each content, so whatever the child leaves on disk can be matched against
    // one of them.
    const QByteArray smallBytes = ContentFileSerializer::serialize(small);
    const QByteArray largeBytes = ContentFileSerializer::serialize(large);

    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        // Between one and four reported writes are awaited before the kill, so the kill lands at a
        // varying point in the sequence.
        const int writes = 1 + QRandomGenerator::global()->bounded(4);
        // The child loops forever, writing large when i is even and small when it is odd, and
        // reports "w" after each successful write. Only the kill stops it.
        ChildProcess writer([&](const ChildProcess::Report &report) {
            FileDatabase db(nullptr);
            db.setPath(path_);
            for (int i = 0;; ++i) {
                if (db.write(i % 2 ? small : large))
                    report("w");
            }
            return QByteArray();
        });
        // The text read back must hold exactly one "w" per awaited write.
        ASSERT_EQ(writer.read(writes), QByteArray(writes, 'w'));
        writer.kill();
        const QByteArray onDisk = readBytes(path_);
        // The file on disk must equal one of the two complete outputs, never a mix or a truncated
        // one. Its size is printed on failure.
        EXPECT_TRUE(onDisk == smallBytes || onDisk == largeBytes) << onDisk.size();
        AccountContent loaded;
        EXPECT_TRUE(database(path_).readAccount(loaded));
    }
}

// A valid pair gives host_account.xml, and dots and '@' in the account are allowed. The result is
// an empty string if either part is empty or holds a slash, a backslash or a NUL, or if the host
// is "..".
TEST(FileDatabaseName, RefusesNamesThatLeaveTheFolder)
{
    const struct
    {
        QString host;
        QString account;
        QString expected;
    } cases[] = {
        {"corvane.test", "42", "corvane.test_42.xml"},
        {"corvane.test", "a.b@mail.test", "corvane.test_a.b@mail.test.xml"},
        {"corvane.test", "../../x", ""},
        {"corvane.test", "a/b", ""},
        {"corvane.test", "a\\b", ""},
        {"..", "42", ""},
        {"evil/..", "42", ""},
        {"", "42", ""},
        {"corvane.test", "", ""},
        {"corvane.test", QStringLiteral("a") + QChar::Null + "b", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE((c.host + " " + c.account).toStdString());
        EXPECT_EQ(FileDatabase::fileName(c.host, c.account), c.expected);
    }
}

TEST(FileDatabaseName, OlderFileNamedByEmailIsUsedWhileItExists)
{
    // With no older file present, pathFor returns the name built from host and numeric id.
    const QString conf = TestEnvironment::makeDir("Conf");
    EXPECT_EQ(FileDatabase::pathFor(conf, "h.test", 7, "me@mail.test"), conf + "/h.test_7.xml");
    QFile older(conf + "/h.test_me@mail.test.xml");
    ASSERT_TRUE(older.open(QIODevice::WriteOnly));
    older.close();
    // Once a file named by host and email exists, pathFor returns that file's path instead.
    EXPECT_EQ(FileDatabase::pathFor(conf, "h.test", 7, "me@mail.test"),
              conf + "/h.test_me@mail.test.xml");
    // An email containing "../" cannot form a file name, so the id-based path is returned even
    // though a matching email was given.
    EXPECT_EQ(FileDatabase::pathFor(conf, "h.test", 7, "../me@mail.test"), conf + "/h.test_7.xml");
    // An invalid host gives an empty path whatever the id and email are.
    EXPECT_EQ(FileDatabase::pathFor(conf, "../h.test", 7, ""), QString());
    // Asking for a path never creates the file.
    EXPECT_FALSE(QFile::exists(conf + "/h.test_7.xml"));
}
