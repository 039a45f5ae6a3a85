/*
 * Tests the item-level operations of FileUtilsLinux on a real disk. They cover trashing into the
 * home trash or into the trash at the top of another file system, and rename, move and copy that
 * never replace an existing item. They also cover a recursive delete that leaves link targets
 * alone, free-space checks, shortcuts as symbolic links, folder icons in a .directory file,
 * listing, stat, folder creation and canonical paths. Helpers read extended attributes and link
 * text without following links, find a second file system under /dev/shm, and make a file
 * immutable to force a delete failure. Each test works in its own folder and checks the log its
 * Logger writes.
 */
#include "core/base/Logger.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtilsLinux.h"
#include "core/fs/FolderIcon.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <optional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// lstat, so a link counts as existing on its own, even a dangling one.
bool exists(const QString &path)
{
    struct stat info
    {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// lgetxattr reads the attribute of the path itself, never of a link target. Any error, including a
// value longer than the 256-byte buffer, yields an empty array. On success the buffer is cut to
// the length read.
QByteArray attribute(const QString &path, const char *name)
{
    QByteArray value(256, '\0');
    const ssize_t got =
        ::lgetxattr(QFile::encodeName(path).constData(), name, value.data(), value.size());
    return got < 0 ? QByteArray() : value.left(got);
}

void setAttribute(const QString &path, const char *name, const QByteArray &value)
{
    ASSERT_EQ(
        ::setxattr(QFile::encodeName(path).constData(), name, value.constData(), value.size(), 0),
        0);
}

// readlink adds no terminating zero, so the buffer is cut to the returned length; an error gives
// an empty array.
QByteArray linkText(const QString &path)
{
    QByteArray target(4096, '\0');
    const ssize_t got =
        ::readlink(QFile::encodeName(path).constData(), target.data(), target.size());
    return got < 0 ? QByteArray() : target.left(got);
}

// Returns 0 when stat fails, so two unreadable paths look like the same device.
dev_t deviceOf(const QString &path)
{
    struct stat info
    {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_dev : 0;
}

// A scratch folder on another file system than the test's own (tmpfs under
// /dev/shm), removed again at the end; empty when there is none.
class OtherFileSystem
{
public:
    OtherFileSystem()
    {
        // mkdtemp replaces the X's in place, which is why the name is a writable QByteArray. When
        // /dev/shm is on the test root's device, or mkdtemp fails, path_ stays empty and the tests
        // using it skip.
        QByteArray name = "/dev/shm/corvane-test-XXXXXX";
        if (deviceOf("/dev/shm") == deviceOf(TestEnvironment::root()) || !::mkdtemp(name.data()))
            return;
        path_ = QFile::decodeName(name);
    }
    ~OtherFileSystem()
    {
        // Removes the scratch folder recursively, including whatever a test left in it.
        if (!path_.isEmpty())
            QDir(path_).removeRecursively();
    }
    OtherFileSystem(const OtherFileSystem &) = delete;
    OtherFileSystem &operator=(const OtherFileSystem &) = delete;
    const QString &path() const { return path_; }

private:
    QString path_;
};

// Makes a file immutable (even root cannot remove it) for the life of the object.
class ImmutableFile
{
public:
    explicit ImmutableFile(const QString &path)
        : path_(path)
    {
        // Setting the immutable flag needs the CAP_LINUX_IMMUTABLE capability and a file system
        // that supports the flag. Without them ok_ stays false and the test using it skips.
        ok_ = setImmutable(true);
    }
    ~ImmutableFile()
    {
        // Clears the flag only if it was set here, so the test folder can be removed afterwards.
        if (ok_)
            setImmutable(false);
    }
    ImmutableFile(const ImmutableFile &) = delete;
    ImmutableFile &operator=(const ImmutableFile &) = delete;
    bool ok() const { return ok_; }

private:
    bool setImmutable(bool on)
    {
        const int fd = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        // Reads the current flags first and changes only the immutable bit; a failed read skips
        // the write.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return done;
    }

    QString path_;
    bool ok_ = false;
};

class FileUtilsTest : public ::testing::Test
{
protected:
    // Members rely on declaration order: logPath needs dir, the logger needs logPath, and files
    // keeps a pointer to the logger.
    const QString dir = TestEnvironment::makeDir("files");
    const QString logPath = dir + "/log.txt";
    Logger logger{logPath};
    FileUtilsLinux files{&logger};

    QString at(const QString &relative) const { return dir + '/' + relative; }
    QStringList logLines() const
    {
        QStringList lines = QString::fromUtf8(readFile(logPath)).split('\n', Qt::SkipEmptyParts);
        return lines;
    }
};

// Returns the text after the first line that starts with key followed by '=', or an empty string
// when no line does. Matching is case-sensitive and nothing is trimmed.
QString trashInfoValue(const QString &infoFile, const QString &key)
{
    for (const QString &line : QString::fromUtf8(readFile(infoFile)).split('\n')) {
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    }
    return {};
}

} // namespace

TEST_F(FileUtilsTest, TrashMovesItemsIntoTheHomeTrashWithRestorableInfo)
{
    const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // The data folder must not exist yet, so the trash folders have to be created by trash itself.
    ASSERT_FALSE(QFileInfo::exists(dataHome))
        << "the home trash must be made when its folder is missing";
    const QString trash = dataHome + "/Trash";

    // The name mixes a space, a non-ASCII letter, a literal %25 and a #. The stored Path must be
    // percent-encoded so that decoding it once gives back exactly the original, with %25 intact
    // rather than a bare %.
    const QString name = QStringLiteral("a file ä %25 #1.txt");
    writeFile(at(name), "content");
    QDir().mkpath(at("folder/sub"));
    writeFile(at("folder/sub/inner.txt"), "inner");

    ASSERT_TRUE(files.trash(at(name)));
    // A folder goes into the trash whole, inner tree included.
    ASSERT_TRUE(files.trash(at("folder")));

    EXPECT_FALSE(exists(at(name)));
    EXPECT_FALSE(exists(at("folder")));
    EXPECT_EQ(readFile(trash + "/files/" + name), "content");
    EXPECT_EQ(readFile(trash + "/files/folder/sub/inner.txt"), "inner");

    const QString info = trash + "/info/" + name + ".trashinfo";
    EXPECT_TRUE(readFile(info).startsWith("[Trash Info]\n"));
    const QString encoded = trashInfoValue(info, "Path");
    EXPECT_FALSE(encoded.contains(' ')) << encoded.toStdString();
    EXPECT_FALSE(encoded.contains('#')) << encoded.toStdString();
    EXPECT_EQ(QUrl::fromPercentEncoding(encoded.toLatin1()), at(name));
    EXPECT_TRUE(QDateTime::fromString(trashInfoValue(info, "DeletionDate"), Qt::ISODate).isValid());
    EXPECT_EQ(QUrl::fromPercentEncoding(
                  trashInfoValue(trash + "/info/folder.trashinfo", "Path").toLatin1()),
              at("folder"));
}

TEST_F(FileUtilsTest, TrashKeepsItemsOfTheSameNameApart)
{
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + "/Trash";
    QStringList originals;
    // Three files of the same name from three folders, each holding its folder's name as content.
    for (const char *folder : {"one", "two", "three"}) {
        QDir().mkpath(at(folder));
        originals << at(QStringLiteral("%1/report.pdf").arg(folder));
        writeFile(originals.last(), folder);
        ASSERT_TRUE(files.trash(originals.last()));
    }
    const QStringList infos = QDir(trash + "/info").entryList(QDir::Files);
    ASSERT_EQ(infos.size(), 3);
    QStringList restoredFrom;
    for (const QString &info : infos) {
        // The trashed item's name is its info file's name without the .trashinfo ending, whatever
        // name trash chose to keep the three apart.
        const QString trashed =
            trash + "/files/" + info.chopped(QStringLiteral(".trashinfo").size());
        const QString original =
            QUrl::fromPercentEncoding(trashInfoValue(trash + "/info/" + info, "Path").toLatin1());
        // Pairs each trashed item with its recorded origin: its content must be the name of the
        // folder it came from.
        EXPECT_EQ(readFile(trashed), QFileInfo(original).dir().dirName().toUtf8());
        restoredFrom << original;
    }
    restoredFrom.sort();
    originals.sort();
    EXPECT_EQ(restoredFrom, originals);
}

TEST_F(FileUtilsTest, TrashFailsAndKeepsTheItemWhenNoTrashCanTakeIt)
{
    writeFile(at("blocker"), "a file where the data folder should be");
    // The data folder path now runs through a regular file, so no home trash can be made there.
    qputenv("XDG_DATA_HOME", QFile::encodeName(at("blocker/share")));
    writeFile(at("precious.txt"), "keep me");

    EXPECT_FALSE(files.trash(at("precious.txt")));
    EXPECT_EQ(readFile(at("precious.txt")), "keep me");
    // A missing item fails too; each failure is logged.
    EXPECT_FALSE(files.trash(at("missing.txt")));
    EXPECT_EQ(logLines().filter("FileUtilsLinux::trash error: ").size(), 2);
}

TEST_F(FileUtilsTest, TrashOnAnotherFileSystemUsesThatFileSystemsTrash)
{
    const OtherFileSystem other;
    if (other.path().isEmpty())
        GTEST_SKIP() << "no second file system";
    const QString item = other.path() + "/elsewhere.txt";
    writeFile(item, "far");
    ASSERT_TRUE(files.trash(item));

    // The trash at the top of /dev/shm, named with the user id.
    const QString topTrash = QStringLiteral("/dev/shm/.Trash-%1").arg(::getuid());
    const QString info = topTrash + "/info/elsewhere.txt.trashinfo";
    const QString path = QUrl::fromPercentEncoding(trashInfoValue(info, "Path").toLatin1());
    const QString trashed = topTrash + "/files/elsewhere.txt";
    EXPECT_FALSE(exists(item));
    EXPECT_EQ(readFile(trashed), "far");
    // For /dev/shm/<folder>/elsewhere.txt the Path holds <folder>/elsewhere.txt, relative to the
    // top of the file system rather than absolute.
    EXPECT_EQ(path, item.mid(QStringLiteral("/dev/shm/").size()))
        << "relative to the top of its file system";
    // Nothing went into the home trash.
    EXPECT_FALSE(exists(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files/elsewhere.txt"));
    // Only this test's own entries are removed, so items that others put in that shared trash are
    // untouched.
    QFile::remove(trashed);
    QFile::remove(info);
    for (const QString &folder : {topTrash + "/files", topTrash + "/info", topTrash})
        QDir().rmdir(folder); // only when no one else's items are in it
}

TEST_F(FileUtilsTest, RenameNeverReplacesAnExistingItem)
{
    struct Case
    {
        const char *name;
        QString from;
        QString to;
        bool succeeds;
    };
    QDir().mkpath(at("d1"));
    QDir().mkpath(at("d2"));
    QDir().mkpath(at("empty"));
    writeFile(at("a.txt"), "a");
    writeFile(at("b.txt"), "b");
    // Order matters. The failing cases run first while all sources exist. Then a.txt becomes
    // c.txt, c.txt moves into d1, and d1 becomes d3, so d3/c.txt ends up holding a.
    const Case cases[] = {
        {"file onto file", at("a.txt"), at("b.txt"), false},
        {"folder onto empty folder", at("d1"), at("empty"), false},
        {"file onto folder", at("a.txt"), at("d2"), false},
        {"folder onto file", at("d1"), at("b.txt"), false},
        {"missing source", at("nothing"), at("c.txt"), false},
        {"file to a new name", at("a.txt"), at("c.txt"), true},
        {"file into another folder", at("c.txt"), at("d1/c.txt"), true},
        {"folder to a new name", at("d1"), at("d3"), true},
    };
    for (const Case &testCase : cases) {
        // Target content is captured before each call, so a refused rename can be shown to leave
        // the target as it was.
        const QByteArray before = readFile(testCase.to);
        EXPECT_EQ(files.rename(testCase.from, testCase.to), testCase.succeeds) << testCase.name;
        if (!testCase.succeeds) {
            EXPECT_EQ(readFile(testCase.to), before) << testCase.name;
        }
    }
    EXPECT_EQ(readFile(at("b.txt")), "b");
    EXPECT_TRUE(QFileInfo(at("empty")).isDir());
    EXPECT_EQ(readFile(at("d3/c.txt")), "a");
}

TEST_F(FileUtilsTest, MoveOnOneFileSystemRefusesAnExistingTarget)
{
    writeFile(at("a.txt"), "a");
    writeFile(at("b.txt"), "b");
    // Within one file system the existing b.txt is refused, both files keep their content, and one
    // error is logged.
    EXPECT_FALSE(files.move(at("a.txt"), at("b.txt")));
    EXPECT_EQ(readFile(at("a.txt")), "a");
    EXPECT_EQ(readFile(at("b.txt")), "b");
    EXPECT_EQ(logLines().filter("FileUtilsLinux::move error: ").size(), 1);

    ASSERT_TRUE(files.move(at("a.txt"), at("c.txt")));
    EXPECT_EQ(readFile(at("c.txt")), "a");
    EXPECT_FALSE(exists(at("a.txt")));
}

namespace {

// A small tree with everything a copy has to carry over.
void makeRichTree(const QString &root)
{
    QDir().mkpath(root + "/sub/deeper");
    writeFile(root + "/doc.txt", "document");
    writeFile(root + "/sub/deeper/data.bin", QByteArray(300000, 'z'));
    writeFile(root + "/sub/.hidden", "hidden");
    // The link text is relative and stays unresolved, so a copy must recreate the link rather than
    // copy doc.txt.
    ASSERT_TRUE(QFile::link("../doc.txt", root + "/sub/link-to-doc"));
    ::chmod(QFile::encodeName(root + "/sub/.hidden").constData(), 0640);
    // Ids on the root folder, a subfolder and a file, so each kind of item must carry its
    // attributes.
    ASSERT_TRUE(writeAlternateStream(root, StreamName::RoomId, "room-1"));
    ASSERT_TRUE(writeAlternateStream(root + "/sub", StreamName::FolderId, "folder-2"));
    ASSERT_TRUE(writeAlternateStream(root + "/doc.txt", StreamName::DocumentId, "doc-3"));
    // The modification time is set last, after the id writes, to a fixed moment that is checked to
    // the second.
    const QDateTime stamp = QDateTime::fromSecsSinceEpoch(1500000000);
    QFile doc(root + "/doc.txt");
    ASSERT_TRUE(doc.open(QIODevice::ReadWrite));
    ASSERT_TRUE(doc.setFileTime(stamp, QFileDevice::FileModificationTime));
}

void expectRichTree(const QString &root)
{
    EXPECT_EQ(readFile(root + "/doc.txt"), "document");
    EXPECT_EQ(readFile(root + "/sub/deeper/data.bin"), QByteArray(300000, 'z'));
    EXPECT_EQ(readFile(root + "/sub/.hidden"), "hidden");
    EXPECT_EQ(linkText(root + "/sub/link-to-doc"), "../doc.txt");
    // Masking with 0x0777 keeps Qt's user, group and other bits and drops the owner bits, so mode
    // 0640 compares as ReadUser, WriteUser and ReadGroup.
    EXPECT_EQ(QFileInfo(root + "/sub/.hidden").permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadGroup);
    EXPECT_EQ(readAlternateStream(root, StreamName::RoomId), "room-1");
    EXPECT_EQ(readAlternateStream(root + "/sub", StreamName::FolderId), "folder-2");
    EXPECT_EQ(readAlternateStream(root + "/doc.txt", StreamName::DocumentId), "doc-3");
    EXPECT_EQ(QFileInfo(root + "/doc.txt").lastModified().toSecsSinceEpoch(), 1500000000);
}

} // namespace

TEST_F(FileUtilsTest, MoveAcrossFileSystemsKeepsContentAndIds)
{
    const OtherFileSystem other;
    if (other.path().isEmpty())
        GTEST_SKIP() << "no second file system";
    makeRichTree(at("tree"));
    writeFile(at("single.txt"), "one");
    // An attribute outside the program's own ids is carried across as well.
    setAttribute(at("single.txt"), "user.xdg.tags", "red"); // not ours: it travels too

    // The tree crosses file systems, so it cannot simply be renamed. Everything expectRichTree
    // checks must arrive, and the source must be gone.
    ASSERT_TRUE(files.move(at("tree"), other.path() + "/tree"));
    expectRichTree(other.path() + "/tree");
    EXPECT_FALSE(exists(at("tree")));

    ASSERT_TRUE(files.move(at("single.txt"), other.path() + "/single.txt"));
    EXPECT_EQ(attribute(other.path() + "/single.txt", "user.xdg.tags"), "red");
    EXPECT_FALSE(exists(at("single.txt")));

    // And back, onto a name that is taken: nothing moves.
    writeFile(at("single.txt"), "newer");
    // Moving back onto the taken name fails with both sides unchanged, and no entry with copying
    // in its name stays in the test folder.
    EXPECT_FALSE(files.move(other.path() + "/single.txt", at("single.txt")));
    EXPECT_EQ(readFile(at("single.txt")), "newer");
    EXPECT_EQ(readFile(other.path() + "/single.txt"), "one");
    EXPECT_EQ(QDir(dir)
                  .entryList(QDir::Hidden | QDir::AllEntries | QDir::NoDotAndDotDot)
                  .filter("copying"),
              QStringList())
        << "no half-made copy is left behind";
}

TEST_F(FileUtilsTest, CopyDuplicatesATreeAndRefusesAnExistingTarget)
{
    makeRichTree(at("tree"));
    // The copy is checked alongside the source, which must be unchanged.
    ASSERT_TRUE(files.copy(at("tree"), at("copy")));
    expectRichTree(at("copy"));
    expectRichTree(at("tree"));

    writeFile(at("taken.txt"), "mine");
    // Copying onto an existing file and copying from a missing source both fail, with one log line
    // each.
    EXPECT_FALSE(files.copy(at("tree/doc.txt"), at("taken.txt")));
    EXPECT_EQ(readFile(at("taken.txt")), "mine");
    EXPECT_FALSE(files.copy(at("nothing"), at("new.txt")));
    EXPECT_FALSE(exists(at("new.txt")));
    EXPECT_EQ(logLines().filter("FileUtilsLinux::copy error: ").size(), 2);
}

TEST_F(FileUtilsTest, DeleteTreeRemovesEverythingButNeverFollowsALink)
{
    const QString outside = TestEnvironment::makeDir("outside");
    writeFile(outside + "/keep.txt", "keep");
    QDir().mkpath(at("tree/sub"));
    writeFile(at("tree/.hidden"), "h");
    // f.txt is made read-only. Removing it depends on its folder's permissions, not its own, so it
    // still goes.
    writeFile(at("tree/sub/f.txt"), "f");
    ::chmod(QFile::encodeName(at("tree/sub/f.txt")).constData(), 0400);
    // Links point outside the tree, from inside a subfolder, from the tree's top and from the test
    // folder. Deleting must remove only the links themselves, and keep.txt must survive.
    ASSERT_TRUE(QFile::link(outside, at("tree/sub/link-to-folder")));
    ASSERT_TRUE(QFile::link(outside + "/keep.txt", at("tree/link-to-file")));
    ASSERT_TRUE(QFile::link(outside, at("top-link")));

    EXPECT_TRUE(files.deleteTree(at("tree")));
    EXPECT_FALSE(exists(at("tree")));
    // A path that is itself a link to a folder: only the link goes.
    EXPECT_TRUE(files.deleteTree(at("top-link")));
    EXPECT_FALSE(exists(at("top-link")));
    EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");

    // A path that never existed returns false, yet logs nothing.
    EXPECT_FALSE(files.deleteTree(at("never-there")));
    EXPECT_TRUE(logLines().filter("deleteTree").isEmpty());
}

TEST_F(FileUtilsTest, DeleteTreeReportsAnEntryThatCannotGo)
{
    QDir().mkpath(at("tree"));
    writeFile(at("tree/stuck.txt"), "stuck");
    writeFile(at("tree/other.txt"), "other");
    // stuck.txt cannot be removed while immutable; the guard clears the flag when the test ends.
    const ImmutableFile stuck(at("tree/stuck.txt"));
    if (!stuck.ok())
        GTEST_SKIP() << "cannot make a file immutable here";

    // The delete keeps going past the failure. other.txt is gone, while stuck.txt and the folder
    // still holding it remain.
    EXPECT_FALSE(files.deleteTree(at("tree")));
    EXPECT_TRUE(exists(at("tree/stuck.txt")));
    EXPECT_FALSE(exists(at("tree/other.txt")));
    EXPECT_EQ(logLines().filter("FileUtils::deleteTree error: failed: ").size(), 2)
        << logLines().join('\n').toStdString();
}

TEST_F(FileUtilsTest, HasFreeSpaceAsksTheVolumeOfTheFolder)
{
    struct Case
    {
        const char *name;
        QString path;
        quint64 bytes;
        bool expected;
    };
    // 2^62 bytes, far beyond any real volume.
    const quint64 huge = quint64(1) << 62;
    // With 0 bytes needed the answer is yes. /tmp, having no folder part above the name, is asked
    // about itself. A folder that cannot be queried, such as a missing one, is answered with true.
    const Case cases[] = {
        {"nothing needed", at("file.bin"), 0, true},
        {"more than any disk", at("file.bin"), huge, false},
        {"a folder without folder part means itself", QStringLiteral("/tmp"), huge, false},
        {"the folder cannot be asked", at("missing/deeper/file.bin"), huge, true},
    };
    for (const Case &testCase : cases)
        EXPECT_EQ(files.hasFreeSpace(testCase.path, testCase.bytes), testCase.expected)
            << testCase.name;
}

TEST_F(FileUtilsTest, ShortcutIsASymbolicLinkThatNeverReplacesRealItems)
{
    QDir().mkpath(at("target-a"));
    QDir().mkpath(at("target-b"));
    ASSERT_TRUE(files.createShortcut(at("target-a"), at("shortcut"), QString()));
    EXPECT_EQ(QFileInfo(at("shortcut")).symLinkTarget(), at("target-a"));
    // The second call replaces the existing shortcut link; only the new target is checked.
    ASSERT_TRUE(files.createShortcut(at("target-b"), at("shortcut"), at("icon.png")));
    EXPECT_EQ(QFileInfo(at("shortcut")).symLinkTarget(), at("target-b"));

    writeFile(at("real"), "real");
    // A regular file of that name is never replaced, and no entry with link in its name may remain
    // in the folder.
    EXPECT_FALSE(files.createShortcut(at("target-a"), at("real"), QString()));
    EXPECT_EQ(readFile(at("real")), "real");
    EXPECT_EQ(QDir(dir)
                  .entryList(QDir::Hidden | QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot)
                  .filter("link"),
              QStringList())
        << "no scratch link is left";
}

TEST_F(FileUtilsTest, FolderIconGoesIntoAHiddenDirectoryFile)
{
    QDir().mkpath(at("room"));
    // The folder's mode before the call, which must be the same afterwards.
    const auto modeBefore = QFileInfo(at("room")).permissions();
    setFolderIcon(at("room"), "/icons/first.png");
    EXPECT_EQ(readFile(at("room/.directory")), "[Desktop Entry]\nIcon=/icons/first.png\n");
    EXPECT_EQ(QFileInfo(at("room")).permissions(), modeBefore) << "the folder must stay writable";
    EXPECT_FALSE(exists(at("room/desktop.ini")));

    // An existing Desktop Entry section has its Icon line replaced in place, and the other
    // sections and keys keep their order.
    writeFile(at("room/.directory"),
              "[Dolphin]\nViewMode=1\n\n[Desktop Entry]\nIcon=old\nName=x\n");
    setFolderIcon(at("room"), "/icons/second.png");
    EXPECT_EQ(readFile(at("room/.directory")),
              "[Dolphin]\nViewMode=1\n\n[Desktop Entry]\nIcon=/icons/second.png\nName=x\n");

    // Without that section, a new one is put first, followed by a blank line and the existing
    // content.
    writeFile(at("room/.directory"), "[Dolphin]\nViewMode=1\n");
    setFolderIcon(at("room"), "/icons/third.png");
    EXPECT_EQ(readFile(at("room/.directory")),
              "[Desktop Entry]\nIcon=/icons/third.png\n\n[Dolphin]\nViewMode=1\n");
}

TEST_F(FileUtilsTest, ListEntriesNamesEverythingAndTellsAMissingFolderFromAClosedOne)
{
    QDir().mkpath(at("folder/sub"));
    writeFile(at("folder/plain.txt"), "p");
    writeFile(at("folder/.hidden"), "h");
    ASSERT_TRUE(QFile::link(at("nowhere"), at("folder/dangling")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("folder/pipe")).constData(), 0600), 0);
    writeFile(at("file.txt"), "f");

    // The listing comes unordered, so it is sorted before comparing. Hidden names, a dangling
    // link, a FIFO and a subfolder are all named.
    std::optional<QStringList> listed = files.listEntries(at("folder"));
    ASSERT_TRUE(listed);
    listed->sort();
    EXPECT_EQ(*listed, (QStringList{".hidden", "dangling", "pipe", "plain.txt", "sub"}));
    const struct
    {
        const char *name;
        QString folder;
    } nothingThere[] = {{"a missing folder", at("missing")}, {"a file", at("file.txt")}};
    // A missing folder and a regular file both give an empty list, not a failure.
    for (const auto &row : nothingThere) {
        const std::optional<QStringList> none = files.listEntries(row.folder);
        ASSERT_TRUE(none) << row.name;
        EXPECT_TRUE(none->isEmpty()) << row.name;
    }
    // Root ignores permission bits, so the closed-folder case runs only for other users. Mode 0
    // makes the listing return no value, and 0700 is restored so the folder can be cleaned up.
    if (::geteuid() != 0) {
        QDir().mkpath(at("closed"));
        ::chmod(QFile::encodeName(at("closed")).constData(), 0);
        EXPECT_FALSE(files.listEntries(at("closed")));
        ::chmod(QFile::encodeName(at("closed")).constData(), 0700);
    }
    // None of these cases logs.
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(FileUtilsTest, StatFollowsLinksButSaysThatItIsOne)
{
    writeFile(at("file.txt"), "12345");
    QDir().mkpath(at("folder"));
    ASSERT_TRUE(QFile::link(at("file.txt"), at("link-to-file")));
    ASSERT_TRUE(QFile::link(at("folder"), at("link-to-folder")));
    ASSERT_TRUE(QFile::link(at("nowhere"), at("dangling")));
    const struct
    {
        const char *name;
        bool exists, isFile, isFolder, isLink;
        qint64 size;
    } rows[] = {
        {"file.txt", true, true, false, false, 5},
        {"folder", true, false, true, false, -1},
        {"link-to-file", true, true, false, true, 5},
        {"link-to-folder", true, false, true, true, -1},
        {"dangling", false, false, false, true, -1},
        {"missing", false, false, false, false, 0},
    };
    // A size of -1 means the row's size is not checked. Links are followed for the kind and the
    // size but still flagged as links, and a dangling link is a link that does not exist.
    for (const auto &row : rows) {
        const FileStat found = files.stat(at(QString::fromLatin1(row.name)));
        EXPECT_EQ(found.exists, row.exists) << row.name;
        EXPECT_EQ(found.isFile, row.isFile) << row.name;
        EXPECT_EQ(found.isFolder, row.isFolder) << row.name;
        EXPECT_EQ(found.isLink, row.isLink) << row.name;
        if (row.size >= 0) {
            EXPECT_EQ(found.size, row.size) << row.name;
        }
    }
    EXPECT_EQ(files.stat(at("file.txt")).modified, QFileInfo(at("file.txt")).lastModified());
    // A missing item has an invalid modification time.
    EXPECT_FALSE(files.stat(at("missing")).modified.isValid());
}

TEST_F(FileUtilsTest, MakeFolderMakesOneFolderAndNeverTakesAName)
{
    writeFile(at("taken.txt"), "t");
    QDir().mkpath(at("there"));
    const struct
    {
        const char *name;
        bool made;
    } rows[] = {{"new", true}, {"taken.txt", false}, {"there", false}, {"missing/new", false}};
    // Only one level is made: missing/new fails because its parent is missing, and an existing
    // name, file or folder, is refused.
    for (const auto &row : rows)
        EXPECT_EQ(files.makeFolder(at(QString::fromLatin1(row.name))), row.made) << row.name;
    EXPECT_TRUE(files.stat(at("new")).isFolder);
    EXPECT_EQ(readFile(at("taken.txt")), "t");
    EXPECT_FALSE(exists(at("missing")));
}

TEST_F(FileUtilsTest, CanonicalPathResolvesLinksAndDots)
{
    QDir().mkpath(at("real/inner"));
    ASSERT_TRUE(QFile::link(at("real"), at("alias")));
    const QString real = QFileInfo(at("real")).canonicalFilePath();
    // Both the link and the .. are resolved, so alias/inner/.. gives the real folder's canonical
    // path.
    EXPECT_EQ(files.canonicalPath(at("alias/inner/..")), real);
    EXPECT_EQ(files.canonicalPath(at("alias/inner")), real + "/inner");
    // A missing path gives an empty string.
    EXPECT_TRUE(files.canonicalPath(at("missing")).isEmpty());
}
