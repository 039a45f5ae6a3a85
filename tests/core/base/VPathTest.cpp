/*
 * Checks VPath and a few Constants values. VPath's locations hang from the user's data folder and
 * the application directory. createDirs makes the data, Conf, Cache and Dumps folders with mode
 * 0700 and returns those it could not make. DataHome swaps XDG_DATA_HOME for one test, which lets
 * the data location be pointed under a regular file. The static helpers join, dirName, fileName
 * and mkpath are checked against tables of edge cases.
 */
#include "core/base/VPath.h"

#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

namespace {

// Returns only the permission bits. A failed stat returns 0, so a missing folder cannot pass a
// 0700 check.
mode_t modeOf(const QString &path)
{
    struct stat info
    {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 0777;
}

// Points XDG_DATA_HOME elsewhere for one test and puts it back afterwards.
class DataHome
{
public:
    // The old value is saved before it is replaced, and the destructor writes it back.
    explicit DataHome(const QString &path)
        : saved_(qgetenv("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(path));
    }
    ~DataHome() { qputenv("XDG_DATA_HOME", saved_); }
    DataHome(const DataHome &) = delete;
    DataHome &operator=(const DataHome &) = delete;

private:
    QByteArray saved_;
};

TEST(VPath, LocationsUnderTheUsersDataFolder)
{
    const VPath paths;
    const QString home = QDir::homePath();
    const QString data = home + QStringLiteral("/.local/share/veltrane/Corvane");
    EXPECT_EQ(paths.dataLocation(), data);
    EXPECT_EQ(paths.confDir(), data + QStringLiteral("/Conf"));
    EXPECT_EQ(paths.cacheDir(), data + QStringLiteral("/Cache"));
    EXPECT_EQ(paths.dumpsDir(), data + QStringLiteral("/Dumps"));
    EXPECT_EQ(paths.confFilePath(), data + QStringLiteral("/Conf/Conf.ini"));
    const QString appDir = QCoreApplication::applicationDirPath();
    EXPECT_EQ(paths.appDirPath(), appDir);
    EXPECT_EQ(paths.preconfFilePath(), appDir + QStringLiteral("/preconf.ini"));
    EXPECT_EQ(paths.caBundlePath(), appDir + QStringLiteral("/curl-ca-bundle.crt"));
    EXPECT_FALSE(paths.documentsLocation().isEmpty());
}

TEST(VPath, CreateDirsMakesPrivateFolders)
{
    const VPath paths;
    EXPECT_TRUE(paths.createDirs().isEmpty());
    for (const QString &dir :
         {paths.dataLocation(), paths.confDir(), paths.cacheDir(), paths.dumpsDir()}) {
        EXPECT_TRUE(QFileInfo(dir).isDir()) << dir.toStdString();
        // 0700 means only the owner may read, write or enter the folder.
        EXPECT_EQ(modeOf(dir), 0700u) << dir.toStdString();
    }
    // A second run finds them there.
    EXPECT_TRUE(paths.createDirs().isEmpty());
}

TEST(VPath, CreateDirsReportsWhatItCouldNotMake)
{
    // A regular file in the way: ENOTDIR, which holds even as root.
    const QString blocker =
        TestEnvironment::makeDir(QStringLiteral("blocked")) + QStringLiteral("/file");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The data location now lies under a regular file, so every folder fails. They are listed in
    // the order data, Conf, Cache, Dumps.
    DataHome home(blocker);
    const VPath paths;
    const QStringList failed = paths.createDirs();
    EXPECT_EQ(failed, QStringList({paths.dataLocation(), paths.confDir(), paths.cacheDir(),
                                   paths.dumpsDir()}));
    EXPECT_FALSE(VPath::mkpath(blocker + QStringLiteral("/x")));
    // An empty path is refused rather than taken as the current folder.
    EXPECT_FALSE(VPath::mkpath(QString()));
}

TEST(VPath, MkpathCreatesMissingParents)
{
    const QString base = TestEnvironment::makeDir(QStringLiteral("mk"));
    const QString deep = base + QStringLiteral("/a/b/c");
    EXPECT_TRUE(VPath::mkpath(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    // Folders created along the way get 0700 as well, not only the last one.
    EXPECT_EQ(modeOf(base + QStringLiteral("/a")), 0700u);
    // A trailing slash on a folder that already exists still counts as success.
    EXPECT_TRUE(VPath::mkpath(deep + QStringLiteral("/")));
}

TEST(VPath, JoinDirNameFileName)
{
    // join adds one slash unless a already ends with one, and it strips nothing from b. So "/a"
    // and "/b" give "/a//b", and an empty a gives "/b". A backslash is an ordinary character, not
    // a separator.
    const struct
    {
        const char *a;
        const char *b;
        const char *joined;
    } joins[] = {
        {"/a/", "b", "/a/b"},  {"/a", "b", "/a/b"},   {"/a", "", "/a/"},
        {"/a", "/b", "/a//b"}, {"a\\", "b", "a\\/b"}, {"", "b", "/b"},
    };
    for (const auto &c : joins)
        EXPECT_EQ(VPath::join(QString::fromUtf8(c.a), QString::fromUtf8(c.b)),
                  QString::fromUtf8(c.joined))
            << c.a;

    // dirName is the text before the last slash and fileName the text after it. With no slash,
    // both return the whole path, as "c.txt" shows. A slash at the start leaves an empty dirName.
    const struct
    {
        const char *path;
        const char *dir;
        const char *name;
    } splits[] = {
        {"/a/b/c.txt", "/a/b", "c.txt"},
        {"c.txt", "c.txt", "c.txt"},
        {"/x", "", "x"},
        {"x/", "x", ""},
        {"a\\b/c", "a\\b", "c"},
        {"a/b\\c", "a", "b\\c"},
        {"", "", ""},
    };
    for (const auto &c : splits) {
        EXPECT_EQ(VPath::dirName(QString::fromUtf8(c.path)), QString::fromUtf8(c.dir)) << c.path;
        EXPECT_EQ(VPath::fileName(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
    }
}

TEST(Constants, ProgramNames)
{
    // \A and \z anchor the whole string, so the version must be exactly three dot-separated
    // numbers with nothing around them.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A\\d+\\.\\d+\\.\\d+\\z"))
                    .match(Constants::Version)
                    .hasMatch())
        << Constants::Version.toStdString();
    EXPECT_EQ(Constants::UserAgent, QStringLiteral("CorvaneClient/") + Constants::Version);
    EXPECT_EQ(Constants::RootFolderName, QStringLiteral("Corvane"));
    EXPECT_EQ(Constants::LegacyRootFolderName, QStringLiteral("my Corvane"));
    EXPECT_EQ(Constants::ParkingFolderName, QStringLiteral("Drive"));
    EXPECT_EQ(Constants::LogFileName, QStringLiteral("corvane.txt"));
}

} // namespace
