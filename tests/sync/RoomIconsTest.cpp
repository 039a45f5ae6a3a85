// Room icons: fetched once through the icon cache, written to room folders.
#include "core/model/LocalFile.h"
#include "core/model/Room.h"
#include "net/icons/IconCache.h"
#include "tests/support/sync/SyncHarness.h"

#include <QDir>
#include <QFile>

namespace {

class RoomIconsTest : public SyncHarness
{
protected:
    // A known room with a local folder item, as a pass leaves it.
    RoomPtr roomWithFolder(const QString &name, const QString &service)
    {
        const RoomPtr room = Room::create();
        room->setId(name);
        room->setName(name);
        room->setService(service);
        engine().knownContent().addRoom(room);
        if (!engine().localRoot()) {
            engine().setLocalRoot(LocalFile::create());
            engine().localRoot()->setName(rootPath());
        }
        local().mkdir(name);
        const LocalFilePtr item = LocalFile::create();
        item->setName(name);
        item->setRoom(room);
        engine().localRoot()->addChild(item);
        return room;
    }

    QString folderSettings(const QString &room) const
    {
        QFile file(rootPath() + '/' + room + QStringLiteral("/.directory"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_F(RoomIconsTest, AnIconIsFetchedOnceCachedAndWrittenToTheRoomFolders)
{
    const RoomPtr files = roomWithFolder(QStringLiteral("Files"), QStringLiteral("files"));
    const RoomPtr more = roomWithFolder(QStringLiteral("More"), QStringLiteral("files"));
    engine().setRoomIcon(files, false);
    engine().setRoomIcon(more, false);
    EXPECT_EQ(requestCount("icons.show"), 1);
    EXPECT_EQ(requestCount("services.list"), 1);
    const QString cached = engine().iconCache()->iconPath(
        QUrl(QString::fromStdString(server().baseUrl() + "/icons/files.png")));
    ASSERT_FALSE(cached.isEmpty());
    EXPECT_TRUE(folderSettings(QStringLiteral("Files")).contains(QStringLiteral("Icon=") + cached));
    // Cached and not forced: the second room is left as it is.
    EXPECT_TRUE(folderSettings(QStringLiteral("More")).isEmpty());

    QFile::remove(rootPath() + QStringLiteral("/Files/.directory"));
    engine().setRoomIcon(files, false);
    EXPECT_TRUE(folderSettings(QStringLiteral("Files")).isEmpty());
    engine().setRoomIcon(files, true);
    EXPECT_TRUE(folderSettings(QStringLiteral("Files")).contains(cached));
    EXPECT_EQ(requestCount("icons.show"), 1);
    EXPECT_TRUE(QFileInfo(rootPath() + QStringLiteral("/Files")).isWritable());
}

TEST_F(RoomIconsTest, TheDailyRefreshRewritesOnlyIconsThatChanged)
{
    const RoomPtr files = roomWithFolder(QStringLiteral("Files"), QStringLiteral("files"));
    engine().setRoomIcon(files, false);
    QFile::remove(rootPath() + QStringLiteral("/Files/.directory"));

    engine().refreshServices();
    EXPECT_TRUE(folderSettings(QStringLiteral("Files")).isEmpty());
    EXPECT_EQ(requestCount("icons.show"), 2); // the check

    content().icons().setIcon(QStringLiteral("files.png"), "new look",
                              QDateTime(QDate(2026, 6, 1), QTime(0, 0), Qt::UTC));
    engine().refreshServices();
    EXPECT_EQ(requestCount("icons.show"), 4); // the check and the download
    EXPECT_FALSE(folderSettings(QStringLiteral("Files")).isEmpty());
}

TEST_F(RoomIconsTest, ARoomOfAnUnknownServiceAsksForTheListEachTimeAndGetsNoIcon)
{
    const RoomPtr odd = roomWithFolder(QStringLiteral("Odd"), QStringLiteral("nowhere"));
    engine().setRoomIcon(odd, true);
    engine().setRoomIcon(odd, true);
    EXPECT_EQ(requestCount("services.list"), 2);
    EXPECT_EQ(requestCount("icons.show"), 0);
    EXPECT_TRUE(folderSettings(QStringLiteral("Odd")).isEmpty());
    EXPECT_TRUE(logText().contains(
        QStringLiteral("VSyncFiles::setRoomIcon error: could not find service nowhere for room")));
}

TEST_F(RoomIconsTest, AFailedDownloadLeavesTheIconUncached)
{
    const QUrl missing(QString::fromStdString(server().baseUrl() + "/icons/missing.png"));
    EXPECT_TRUE(engine().iconCache()->downloadIcon(missing).isEmpty());
    EXPECT_TRUE(engine().iconCache()->iconPath(missing).isEmpty());
    EXPECT_TRUE(logText().contains(QStringLiteral("bad response for download icon")));
    engine().iconCache()->abort();
    const QUrl present(QString::fromStdString(server().baseUrl() + "/icons/files.png"));
    EXPECT_TRUE(engine().iconCache()->downloadIcon(present).isEmpty());
}

TEST(IconCacheNamesTest, NamesFromServerUrlsStayInsideTheCacheFolder)
{
    const QStringList urls = {
        "https://h/icons/a.png",
        "https://h/icons/a.png%3Fv=2",
        "https://h/icons/versions.ini",
        "https://h/icons/VERSIONS.INI",
        "https://h/icons/%2E%2E",
        "https://h/icons/..%2F..%2Fx",
        "https://h/icons/",
        "https://h/icons/a%5Cb.png",
        "https://h/icons/.hidden",
    };
    QSet<QString> names;
    for (const QString &url : urls) {
        const QString name = IconCache::iconFileName(QUrl(url));
        SCOPED_TRACE(url.toStdString() + " -> " + name.toStdString());
        EXPECT_FALSE(name.isEmpty());
        EXPECT_FALSE(name.contains('/') || name.contains(QLatin1Char('\\')) ||
                     name.startsWith('.'));
        EXPECT_NE(name.toLower(), QStringLiteral("versions.ini"));
        names.insert(name);
    }
    EXPECT_EQ(IconCache::iconFileName(QUrl("https://h/icons/a.png%3Fv=2")), "a.png");
    EXPECT_EQ(IconCache::iconFileName(QUrl("https://h/icons/a.png")), "a.png");
    EXPECT_EQ(names.size(), urls.size() - 1); // only the two a.png share a file
}

} // namespace
