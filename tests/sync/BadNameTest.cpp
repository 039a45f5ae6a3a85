// Names that cannot be synced for what they are: each is reported once with
// its reason, whether the monitor reports it or a rescan finds it; and names
// holding control characters never split their log line.
#include "core/model/LocalFile.h"
#include "tests/support/sync/LocalRoute.h"

#include <QFile>

#include <functional>
#include <vector>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct BadNameRow
{
    const char *name;
    const char *reason;
    // Makes the item below the folder; its path as the program reads it.
    std::function<QString(const QString &folder)> make;
};

void PrintTo(const BadNameRow &row, std::ostream *out)
{
    *out << row.name;
}

QString notUtf8(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder) + "/bad\xff name.txt";
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, "x", 1) != 1)
        return QString();
    ::close(fd);
    return QFile::decodeName(path);
}

// Folders of 200 bytes, one in another, then a file whose path passes the
// limit of the system's calls. Made through descriptors: no call may name
// the whole path.
QString tooLong(const QString &folder)
{
    const QByteArray segment(200, 'd');
    QByteArray path = QFile::encodeName(folder);
    int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (dir >= 0 && path.size() + 1 + segment.size() < PATH_MAX - 1) {
        if (::mkdirat(dir, segment.constData(), 0700) != 0)
            return QString();
        const int next = ::openat(dir, segment.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(dir);
        dir = next;
        path += '/' + segment;
    }
    const QByteArray name(int(PATH_MAX - path.size() + 5), 'f');
    const int fd =
        dir < 0 ? -1 : ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (dir >= 0)
        ::close(dir);
    if (fd < 0 || ::write(fd, "x", 1) != 1)
        return QString();
    ::close(fd);
    return QFile::decodeName(path + '/' + name);
}

// Takes the chain of tooLong away again; the usual removal names whole
// paths and would fail on it.
void removeChain(const QString &folder)
{
    const QByteArray segment(200, 'd');
    std::vector<int> dirs{
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    while (dirs.back() >= 0) {
        const int next =
            ::openat(dirs.back(), segment.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (next < 0)
            break;
        dirs.push_back(next);
    }
    if (dirs.size() > 1) {
        if (DIR *deepest = ::fdopendir(::dup(dirs.back()))) {
            while (const dirent *entry = ::readdir(deepest)) {
                if (entry->d_name[0] != '.')
                    ::unlinkat(dirs.back(), entry->d_name, 0);
            }
            ::closedir(deepest);
        }
    }
    for (std::size_t i = dirs.size() - 1; i > 0; --i) {
        ::close(dirs[i]);
        ::unlinkat(dirs[i - 1], segment.constData(), AT_REMOVEDIR);
    }
    if (dirs.front() >= 0)
        ::close(dirs.front());
}

class BadNameTest : public RoutedHarness,
                    public ::testing::WithParamInterface<std::tuple<BadNameRow, LocalRoute>>
{};

TEST_P(BadNameTest, IsReportedOnceWithItsReasonAndNeverUploaded)
{
    const auto &[row, route] = GetParam();
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());

    const QString files = local().absolute(QStringLiteral("Files"));
    struct Cleanup
    {
        QString folder;
        ~Cleanup()
        {
            removeChain(folder);
            ::unlink((QFile::encodeName(folder) + "/bad\xff name.txt").constData());
        }
    } cleanup{files};
    const QString path = row.make(files);
    ASSERT_FALSE(path.isEmpty());
    clearRequests();
    bringNewItem(route, path);
    tick();

    EXPECT_EQ(requestCount("uploads.new"), 0);
    EXPECT_FALSE(engine().findExactLocalFile(path));
    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("not uploading empty file")));
    const QStringList lines = log.split(QLatin1Char('\n')).filter(path);
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.first().contains(QStringLiteral("not syncing %1: %2").arg(path, row.reason)))
        << lines.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Names, BadNameTest,
    ::testing::Combine(
        ::testing::Values(BadNameRow{"NotUtf8", "the name is not valid UTF-8", notUtf8},
                          BadNameRow{"PathTooLong", "the path is longer than 4095 bytes", tooLong}),
        ::testing::Values(LocalRoute::Intake, LocalRoute::Rescan)),
    [](const ::testing::TestParamInfo<std::tuple<BadNameRow, LocalRoute>> &row) {
        return std::string(std::get<0>(row.param).name) + routeSuffix(std::get<1>(row.param));
    });

class ControlCharacterNameTest : public SyncHarness
{};

// A link is never synced, and the line that says so names it: the line
// breaks in its name are written as escapes.
TEST_F(ControlCharacterNameTest, ALoggedNameNeverSplitsItsLine)
{
    startEngine();
    tick();
    const QString path = local().absolute(QStringLiteral("Files/first\nsecond\r third.lnk"));
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(path).constData()), 0);
    reportLocalChanges({{LocalChange::Added, path}});
    tick();

    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("first\nsecond")));
    EXPECT_FALSE(log.contains(QStringLiteral("second\r")));
    EXPECT_TRUE(log.contains(QStringLiteral("first\\nsecond\\r third.lnk"))) << log.toStdString();
}

// The web client's own lines name the file too: every writer's line goes
// out escaped, not only the sync queue's.
TEST_F(ControlCharacterNameTest, AFailingUploadNeverSplitsItsLines)
{
    startEngine();
    tick();
    injectFault("uploads.new", webservice::Fault::withStatus(500).always());
    const QString name = QStringLiteral("Files/two\nlines.txt");
    local().write(name, "two lines");
    reportLocalChanges({{LocalChange::Added, local().absolute(name)}});
    tick();

    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("two\nlines"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ask policy failed %1")
                                 .arg(local().absolute(QStringLiteral("Files/two\\nlines.txt")))))
        << log.toStdString();
}

} // namespace
