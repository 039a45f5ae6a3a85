// A folder or a room's folder the engine makes on disk for the server's, the
// program killed as the folder takes its place, and the user's change in that
// moment: the next start knows the folder for the server's, wherever the user
// took it, with what the user put in it.
#include "core/base/SyncRules.h"
#include "core/fs/AlternateStream.h"
#include "core/fs/StagedDownloadFile.h"
#include "core/model/CreatedAheadRecord.h"
#include "core/model/MovedAsideRecord.h"
#include "sync/queue/SyncQueue.h"
#include "tests/support/FaultyFileUtils.h"
#include "tests/support/TestFiles.h"
#include "tests/sync/queue/QueuePassTest.h"

#include <QDirIterator>
#include <QRegularExpression>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// The disk that runs an action at the call that puts a folder at its
// place, just before or just after that call. Frozen once the action ran,
// it is the disk as a killed program leaves it: no later call changes it.
class PlacingCut : public FaultyFileUtils
{
public:
    enum class When
    {
        Before,
        After
    };

    PlacingCut(QString place, When when, std::function<void()> cut)
        : FaultyFileUtils(FileUtils::create(nullptr))
        , place_(std::move(place))
        , when_(when)
        , cut_(std::move(cut))
    {}

    bool makeFolder(const QString &path) override
    {
        return placing(path, [&] { return FaultyFileUtils::makeFolder(path); });
    }
    bool rename(const QString &from, const QString &to) override
    {
        return placing(to, [&] { return FaultyFileUtils::rename(from, to); });
    }
    bool move(const QString &from, const QString &to) override
    {
        return !refused() && FaultyFileUtils::move(from, to);
    }
    bool trash(const QString &path) override { return !refused() && FaultyFileUtils::trash(path); }
    bool deleteTree(const QString &path) override
    {
        return !refused() && FaultyFileUtils::deleteTree(path);
    }

    bool cutDone() const { return cutDone_; }

private:
    template <typename Call> bool placing(const QString &to, Call call)
    {
        const bool places = !cutDone_ && to == place_;
        if (places && when_ == When::Before) {
            cutDone_ = true;
            cut_();
        }
        if (refused())
            return false;
        const bool done = call();
        if (places && done && when_ == When::After) {
            cutDone_ = true;
            cut_();
        }
        return done;
    }

    bool refused() const
    {
        if (!cutDone_)
            return false;
        errno = EIO;
        return true;
    }

    QString place_;
    When when_;
    std::function<void()> cut_;
    bool cutDone_ = false;
};

struct Cut
{
    const char *name;
    PlacingCut::When when;
    // What the user does to the folder at the cut; nothing when empty.
    std::function<void(SyncModifier &disk)> change;
    // Paths both sides hold at the end, besides the room.
    std::vector<std::string> tree;
};

void PrintTo(const Cut &row, std::ostream *out)
{
    *out << row.name;
}

class MadeThenKilledTest : public QueuePassTest, public ::testing::WithParamInterface<Cut>
{
protected:
    // The next pass, killed at the call that puts the folder at place (a
    // path below the root), then a start on the disk and the program's own
    // files as the kill left them, and its first pass.
    void killPlacingThenStart(const QString &place)
    {
        const Cut &row = GetParam();
        const std::vector<QString> programFiles = {
            contentFilePath(), CreatedAheadRecord::pathBeside(contentFilePath()),
            MovedAsideRecord::pathBeside(contentFilePath())};
        std::vector<Saved> atKill;
        // The ids the folder bears at the kill: what the step would write
        // after it never reaches the disk.
        const QString placePath = local().absolute(place);
        const QStringList idStreams = {StreamName::RoomId, StreamName::FolderId};
        QStringList idsAtKill;
        const auto disk = std::make_shared<PlacingCut>(placePath, row.when, [&] {
            if (row.change)
                row.change(local());
            for (const QString &path : programFiles)
                atKill.push_back(save(path));
            for (const QString &stream : idStreams)
                idsAtKill.append(readAlternateStream(placePath, stream));
            engine().abortSync();
        });
        engine().setFileUtils(disk);
        engine().syncQueue().setFileUtils(disk);
        nextPass();
        ASSERT_TRUE(disk->cutDone()) << logText().toStdString();

        restartEngine();
        for (const Saved &saved : atKill)
            restore(saved);
        for (qsizetype i = 0; i < idsAtKill.size(); ++i) {
            if (idsAtKill[i].isEmpty())
                removeAlternateStream(placePath, idStreams[i]);
            else
                writeAlternateStream(placePath, idStreams[i], idsAtKill[i]);
        }
        clearRequests();
        startEngine();
        tick();
    }

    // Both sides hold the row's tree, and nothing went to the
    // trash, to a conflict copy or stayed under a staging name.
    void expectTheRowsTree()
    {
        EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(trashSums().empty()) << logText().toStdString();
        std::vector<std::string> paths;
        for (const auto &[path, sum] : serverTree())
            paths.push_back(path);
        EXPECT_EQ(paths, GetParam().tree);
        EXPECT_FALSE(logText().contains(QStringLiteral(" conflict: "))) << logText().toStdString();
        expectASecondPassChangesNothing();
    }

    // The entries under the root that are the sync's own staging names or
    // conflict copies: none may be left.
    QStringList leftovers() const
    {
        QStringList left;
        QDirIterator entries(rootPath(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            const QString path = entries.next();
            if (StagedDownloadFile::isStagingName(entries.fileName()) ||
                path.contains(SyncRules::conflictCopyPattern()))
                left.append(path);
        }
        return left;
    }
};

class FolderMadeThenKilledTest : public MadeThenKilledTest
{};

// The user removed the synced folder a, which comes back from the server.
TEST_P(FolderMadeThenKilledTest, IsTheServersFolderAtTheNextStart)
{
    remote().mkdir(QStringLiteral("Files/a"));
    remote().write(QStringLiteral("Files/a/x.txt"), "from the server");
    firstPass();
    ASSERT_TRUE(localEqualsServer());
    local().remove(QStringLiteral("Files/a"));

    killPlacingThenStart(QStringLiteral("Files/a"));
    EXPECT_EQ(requestCount("folders.create"), 0) << "the server's folder was made again";
    expectTheRowsTree();
}
const Cut Cuts[] = {
    {"KilledJustBeforeItTakesItsPlace",
     PlacingCut::When::Before,
     {},
     {"Files/", "Files/a/", "Files/a/x.txt"}},
    {"KilledOnceInPlace", PlacingCut::When::After, {}, {"Files/", "Files/a/", "Files/a/x.txt"}},
    {"RenamedThenKilled",
     PlacingCut::When::After,
     [](SyncModifier &disk) { disk.rename(QStringLiteral("Files/a"), QStringLiteral("b")); },
     {"Files/", "Files/b/", "Files/b/x.txt"}},
    {"GivenANewFileThenKilled",
     PlacingCut::When::After,
     [](SyncModifier &disk) { disk.write(QStringLiteral("Files/a/new.txt"), "the user's"); },
     {"Files/", "Files/a/", "Files/a/new.txt", "Files/a/x.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, FolderMadeThenKilledTest, ::testing::ValuesIn(Cuts),
                         [](const auto &row) { return std::string(row.param.name); });

class RoomMadeThenKilledTest : public MadeThenKilledTest
{};

// The room Team, new on the server, gets its folder.
TEST_P(RoomMadeThenKilledTest, IsTheServersRoomAtTheNextStart)
{
    firstPass();
    remote().mkdir(QStringLiteral("Team"));
    remote().write(QStringLiteral("Team/x.txt"), "from the server");

    killPlacingThenStart(QStringLiteral("Team"));
    expectTheRowsTree();
}

const Cut RoomCuts[] = {
    {"KilledJustBeforeItTakesItsPlace",
     PlacingCut::When::Before,
     {},
     {"Files/", "Team/", "Team/x.txt"}},
    {"KilledOnceInPlace", PlacingCut::When::After, {}, {"Files/", "Team/", "Team/x.txt"}},
    {"GivenANewFileThenKilled",
     PlacingCut::When::After,
     [](SyncModifier &disk) { disk.write(QStringLiteral("Team/new.txt"), "the user's"); },
     {"Files/", "Team/", "Team/new.txt", "Team/x.txt"}},
};

INSTANTIATE_TEST_SUITE_P(Rows, RoomMadeThenKilledTest, ::testing::ValuesIn(RoomCuts),
                         [](const auto &row) { return std::string(row.param.name); });

class RoomNotPlacedTest : public MadeThenKilledTest
{};

// The user makes a folder of the room's name, with a file in it, just before
// the room's folder is to take its place: the room's folder does not replace
// it and the room is not known for the user's folder (what the next pass does
// with a folder new on both sides is the room rules' matter).
TEST_F(RoomNotPlacedTest, LeavesTheUsersFolderAndTheRoomUnknown)
{
    firstPass();
    remote().mkdir(QStringLiteral("Team"));
    remote().write(QStringLiteral("Team/x.txt"), "from the server");
    const auto disk = std::make_shared<FaultyFileUtils>(
        FileUtils::create(nullptr),
        QList<FaultyFileUtils::Fault>{
            {FaultyFileUtils::Op::Rename, QStringLiteral("*/Team"), 0, [this](const QString &) {
                 local().write(QStringLiteral("Team/new.txt"), "the user's");
             }}});
    engine().syncQueue().setFileUtils(disk);
    nextPass();

    EXPECT_FALSE(engine().knownContent().findRoomByName(QStringLiteral("Team")));
    EXPECT_EQ(errorTextFor(QStringLiteral("Team")), QStringLiteral("File/folder is locked: %1"));
    EXPECT_EQ(readFile(local().absolute(QStringLiteral("Team/new.txt"))), "the user's");
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(QLatin1Char('\n')).toStdString();
}

} // namespace
