// Links, FIFOs, sockets and device nodes in the synced root: whether the
// monitor reports them or a rescan finds them, nothing is followed, nothing
// goes up, and the log names each once.
#include "core/model/LocalFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/sync/LocalRoute.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct EntryRow
{
    const char *name;
    // What the log calls the entry.
    const char *kind;
    // Makes the entry at path; outside is a folder beyond the synced root.
    // False when this machine cannot make it.
    std::function<bool(const QString &path, const QString &outside)> make;
};

void PrintTo(const EntryRow &row, std::ostream *out)
{
    *out << row.name;
}

bool link(const QString &target, const QString &path)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) ==
           0;
}

bool makeSocket(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    if (size_t(native.size()) >= sizeof(address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::copy(native.begin(), native.end(), address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound =
        fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

class SpecialEntryTest : public RoutedHarness,
                         public ::testing::WithParamInterface<std::tuple<EntryRow, LocalRoute>>
{};

TEST_P(SpecialEntryTest, IsNeitherFollowedNorUploadedAndLoggedOnce)
{
    const auto &[row, route] = GetParam();
    remote().write(QStringLiteral("Files/a.txt"), "inside");
    remote().mkdir(QStringLiteral("Files/Dir"));
    remote().write(QStringLiteral("Files/Dir/in.txt"), "in the folder");
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());
    const auto before = serverTree();

    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    QFile secret(outside.filePath(QStringLiteral("secret.txt")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("outside the synced root");
    secret.close();
    const QString path = local().absolute(QStringLiteral("Files/entry"));
    if (!row.make(path, outside.path()))
        GTEST_SKIP() << "this machine cannot make a " << row.kind;

    clearRequests();
    bringNewItem(route, path);
    tick();

    EXPECT_EQ(changeRequests(), std::vector<std::string>());
    EXPECT_EQ(serverTree(), before);
    EXPECT_FALSE(engine().findExactLocalFile(path));
    const QStringList lines = logText().split(QLatin1Char('\n')).filter(path);
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.first().contains(QStringLiteral("not syncing %1 %2").arg(row.kind, path)))
        << lines.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SpecialEntryTest,
    ::testing::Combine(::testing::Values(EntryRow{"LinkToFileInside", "symbolic link",
                                                  [](const QString &path, const QString &) {
                                                      return link(QStringLiteral("a.txt"), path);
                                                  }},
                                         EntryRow{"LinkToFolderInside", "symbolic link",
                                                  [](const QString &path, const QString &) {
                                                      return link(QStringLiteral("Dir"), path);
                                                  }},
                                         EntryRow{"LinkToFileOutside", "symbolic link",
                                                  [](const QString &path, const QString &outside) {
                                                      return link(outside +
                                                                      QStringLiteral("/secret.txt"),
                                                                  path);
                                                  }},
                                         EntryRow{"LinkToFolderOutside", "symbolic link",
                                                  [](const QString &path, const QString &outside) {
                                                      return link(outside, path);
                                                  }},
                                         EntryRow{"DanglingLink", "symbolic link",
                                                  [](const QString &path, const QString &) {
                                                      return link(QStringLiteral("nowhere"), path);
                                                  }},
                                         EntryRow{"LinkToItself", "symbolic link",
                                                  [](const QString &path, const QString &) {
                                                      return link(QStringLiteral("entry"), path);
                                                  }},
                                         EntryRow{"LinkToItsOwnFolder", "symbolic link",
                                                  [](const QString &path, const QString &) {
                                                      return link(QStringLiteral("."), path);
                                                  }},
                                         EntryRow{"Fifo", "FIFO",
                                                  [](const QString &path, const QString &) {
                                                      return ::mkfifo(QFile::encodeName(path)
                                                                          .constData(),
                                                                      0600) == 0;
                                                  }},
                                         EntryRow{"Socket", "socket",
                                                  [](const QString &path, const QString &) {
                                                      return makeSocket(path);
                                                  }},
                                         EntryRow{
                                             "DeviceNode", "device node",
                                             [](const QString &path, const QString &) {
                                                 return ::mknod(QFile::encodeName(path).constData(),
                                                                S_IFCHR | 0600, makedev(1, 3)) == 0;
                                             }}),
                       ::testing::Values(LocalRoute::Intake, LocalRoute::Rescan)),
    [](const ::testing::TestParamInfo<std::tuple<EntryRow, LocalRoute>> &row) {
        return std::string(std::get<0>(row.param).name) + routeSuffix(std::get<1>(row.param));
    });

// A synced file that the user replaces by a link: the link is named once as
// not synced, however many passes follow, and stays as it is; the server's
// document stays too, and nothing comes down over the link.
class ReplacedByLinkTest : public RoutedHarness, public ::testing::WithParamInterface<LocalRoute>
{};

TEST_P(ReplacedByLinkTest, IsNamedOnceAndLeftAlone)
{
    remote().write(QStringLiteral("Files/a.txt"), "inside");
    remote().write(QStringLiteral("Files/b.txt"), "beside");
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());
    const auto before = serverTree();
    const QString path = local().absolute(QStringLiteral("Files/a.txt"));
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(link(QStringLiteral("b.txt"), path));

    clearRequests();
    if (GetParam() == LocalRoute::Intake)
        reportLocalChanges({{LocalChange::Removed, path}, {LocalChange::Added, path}});
    else
        bringNewItem(GetParam(), path);
    tick();
    for (int pass = 0; pass < 3; ++pass) {
        timers().syncIn.storeRelease(1);
        tick();
    }

    EXPECT_EQ(changeRequests(), std::vector<std::string>());
    EXPECT_EQ(serverTree(), before);
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), local().absolute(QStringLiteral("Files/b.txt")));
    const QStringList lines = logText().split(QLatin1Char('\n')).filter(path);
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.first().contains(QStringLiteral("not syncing symbolic link %1").arg(path)))
        << lines.first().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Routes, ReplacedByLinkTest,
                         ::testing::Values(LocalRoute::Intake, LocalRoute::Rescan),
                         [](const ::testing::TestParamInfo<LocalRoute> &route) {
                             return routeSuffix(route.param);
                         });

// A new file taken in, then replaced by a link to a file outside the synced
// root before its upload (here while the pass lists the server): what goes up
// is never the link's target, with one transfer at a time or with files sent
// ahead of their turn.
class LinkSwapTest : public SyncHarness, public ::testing::WithParamInterface<int>
{};

TEST_P(LinkSwapTest, AFileSwappedForALinkBeforeItsUploadSendsNothingOfTheTarget)
{
    conf().setParallelTransfers(GetParam());
    remote().write(QStringLiteral("Files/a.txt"), "inside");
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());

    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    // As long as the file it takes the place of, so that no size tells them
    // apart.
    const QByteArray secret = "outside the synced root";
    const QString target = outside.filePath(QStringLiteral("secret.txt"));
    writeFile(target, secret);
    const QString path = local().absolute(QStringLiteral("Files/doc.txt"));
    local().write(QStringLiteral("Files/doc.txt"), QByteArray(secret.size(), 'u'));
    injectFault("rooms.list", webservice::Fault::after([&] {
                    QFile::remove(path);
                    EXPECT_TRUE(link(target, path));
                }));
    reportLocalChanges({{LocalChange::Added, path}});
    tick();
    ASSERT_TRUE(QFileInfo(path).isSymLink());

    const std::string secretSum = sha1(secret).toHex().toStdString();
    EXPECT_EQ(serverRevisionSums().count(secretSum), 0u) << logText().toStdString();
    timers().syncIn.storeRelease(1);
    tick();
    EXPECT_EQ(serverRevisionSums().count(secretSum), 0u) << logText().toStdString();
    EXPECT_EQ(serverTree().count("Files/doc.txt"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Widths, LinkSwapTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int> &width) {
                             return "Width" + std::to_string(width.param);
                         });

// A folder of the synced root swapped for a link to a folder outside it
// while the pass lists the server, before a new file of the folder comes
// down: nothing is written through the link, with one transfer at a time or
// with files fetched ahead of their turn.
class FolderLinkSwapTest : public SyncHarness, public ::testing::WithParamInterface<int>
{};

TEST_P(FolderLinkSwapTest, ADownloadIntoAFolderSwappedForALinkWritesNothingOutside)
{
    conf().setParallelTransfers(GetParam());
    remote().mkdir(QStringLiteral("Files/Dir"));
    remote().write(QStringLiteral("Files/Dir/old.txt"), "synced before");
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());

    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString elsewhere = outside.filePath(QStringLiteral("Dir"));
    const QString folder = local().absolute(QStringLiteral("Files/Dir"));
    for (int i = 0; i < 3; ++i)
        remote().write(QStringLiteral("Files/Dir/new%1.txt").arg(i), "from the server");
    injectFault("rooms.list", webservice::Fault::after([&] {
                    EXPECT_TRUE(QDir().rename(folder, elsewhere));
                    EXPECT_TRUE(link(elsewhere, folder));
                }));
    timers().syncIn.storeRelease(1);
    tick();
    ASSERT_TRUE(QFileInfo(folder).isSymLink());

    const QStringList there =
        QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(there.join(QLatin1Char(' ')).toStdString(), "old.txt");
}

// The same swap after the downloads have made their staging files in the
// folder, while the first one's bytes are on their way: the files fetched
// into the folder that went outside are dropped there, and come down once
// the folder is back in its place.
TEST_P(FolderLinkSwapTest, AFolderSwappedForALinkDuringADownloadGetsNothingOutside)
{
    conf().setParallelTransfers(GetParam());
    remote().mkdir(QStringLiteral("Files/Dir"));
    remote().write(QStringLiteral("Files/Dir/old.txt"), "synced before");
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());

    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString elsewhere = outside.filePath(QStringLiteral("Dir"));
    const QString folder = local().absolute(QStringLiteral("Files/Dir"));
    for (int i = 0; i < 3; ++i)
        remote().write(QStringLiteral("Files/Dir/new%1.txt").arg(i), "from the server");
    injectFault("document_revisions.download", webservice::Fault::after([&] {
                    EXPECT_TRUE(QDir().rename(folder, elsewhere));
                    EXPECT_TRUE(link(elsewhere, folder));
                }));
    timers().syncIn.storeRelease(1);
    tick();
    ASSERT_TRUE(QFileInfo(folder).isSymLink());

    const QStringList there =
        QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(there.join(QLatin1Char(' ')).toStdString(), "old.txt") << logText().toStdString();

    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(elsewhere, folder));
    timers().syncIn.storeRelease(1);
    tick();
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(knownEqualsServer());
}

INSTANTIATE_TEST_SUITE_P(Widths, FolderLinkSwapTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int> &width) {
                             return "Width" + std::to_string(width.param);
                         });

} // namespace
