// A synced folder replaced on disk by a file of the same name, or a synced
// file by a folder: the old item counts as deleted and the new one as new.
// The local deletion brings the server item back, and the new item, which
// now stands in its way, is kept beside it under a conflict name.
#include "tests/support/sync/SyncHarness.h"

#include <QFile>
#include <QFileInfo>

#include <functional>

namespace {

enum class Route
{
    // Made while the engine runs; the monitor's reports reach the intake.
    Intake,
    // Made while the program is stopped; the next start rescans.
    Restart,
    // Made while the engine runs and found by its periodic rescan.
    Rescan
};

struct SwapRow
{
    const char *name;
    // The synced state on the server before the swap.
    QStringList serverFolders;
    std::map<QString, QByteArray> serverFiles;
    // The swap on disk, then what the monitor reports of it.
    std::function<void(LocalModifier &)> swap;
    QList<std::pair<LocalChange::Type, QString>> reports;
    // The tree both sides hold in the end ("path/" for folders, file = its
    // content).
    std::map<QString, QByteArray> expected;
    QStringList expectedFolders;
    QString conflictCopy;
};

void PrintTo(const SwapRow &row, std::ostream *out)
{
    *out << row.name;
}

class TypeSwapTest : public SyncHarness,
                     public ::testing::WithParamInterface<std::tuple<SwapRow, Route>>
{
protected:
    QString path(const QString &relative) { return local().absolute(relative); }

    void pass()
    {
        timers().syncIn.storeRelease(0);
        tick();
    }
};

TEST_P(TypeSwapTest, OldItemComesBackBesideTheNewOneUnderAConflictName)
{
    const auto &[row, route] = GetParam();
    for (const QString &folder : row.serverFolders)
        remote().mkdir(folder);
    for (const auto &[file, bytes] : row.serverFiles)
        remote().write(file, bytes);
    startEngine();
    tick();
    ASSERT_TRUE(localEqualsServer());

    if (route == Route::Restart)
        restartEngine();
    row.swap(local());
    if (route == Route::Intake) {
        QList<LocalChange> changes;
        for (const auto &[type, relative] : row.reports)
            changes.append({type, path(relative)});
        reportLocalChanges(changes);
    } else if (route == Route::Restart) {
        startEngine();
    } else {
        timers().rescanIn.storeRelease(0);
    }
    pass();
    // Settled: the next pass finds nothing to do.
    clearRequests();
    pass();
    EXPECT_EQ(changeRequests(), std::vector<std::string>());

    for (const auto &[file, bytes] : row.expected) {
        QFile disk(path(file));
        ASSERT_TRUE(disk.open(QIODevice::ReadOnly)) << file.toStdString();
        EXPECT_EQ(disk.readAll(), bytes) << file.toStdString();
    }
    for (const QString &folder : row.expectedFolders)
        EXPECT_TRUE(QFileInfo(path(folder)).isDir()) << folder.toStdString();
    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("Not a directory"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("already exists"))) << log.toStdString();
    // The conflict copy stays on this side only, as conflict copies do; the
    // rest is the server's.
    local().remove(row.conflictCopy);
    EXPECT_TRUE(localEqualsServer());
}

const SwapRow FolderToFile{"FolderBecomesFile",
                           {QStringLiteral("Files/Dir")},
                           {{QStringLiteral("Files/Dir/in.txt"), "in the folder"}},
                           [](LocalModifier &disk) {
                               disk.remove(QStringLiteral("Files/Dir"));
                               disk.write(QStringLiteral("Files/Dir"), "now a file");
                           },
                           {{LocalChange::Removed, QStringLiteral("Files/Dir/in.txt")},
                            {LocalChange::Removed, QStringLiteral("Files/Dir")},
                            {LocalChange::Added, QStringLiteral("Files/Dir")}},
                           {{QStringLiteral("Files/Dir/in.txt"), "in the folder"},
                            {QStringLiteral("Files/Dir.conflict 1"), "now a file"}},
                           {QStringLiteral("Files/Dir")},
                           QStringLiteral("Files/Dir.conflict 1")};

const SwapRow FileToFolder{
    "FileBecomesFolder",
    {},
    {{QStringLiteral("Files/doc.txt"), "a document"}},
    [](LocalModifier &disk) {
        disk.remove(QStringLiteral("Files/doc.txt"));
        disk.mkdir(QStringLiteral("Files/doc.txt"));
        disk.write(QStringLiteral("Files/doc.txt/inner.txt"), "inside the new folder");
    },
    {{LocalChange::Removed, QStringLiteral("Files/doc.txt")},
     {LocalChange::Added, QStringLiteral("Files/doc.txt")},
     {LocalChange::Added, QStringLiteral("Files/doc.txt/inner.txt")}},
    {{QStringLiteral("Files/doc.txt"), "a document"},
     {QStringLiteral("Files/doc.conflict 1.txt/inner.txt"), "inside the new folder"}},
    {QStringLiteral("Files/doc.conflict 1.txt")},
    QStringLiteral("Files/doc.conflict 1.txt")};

INSTANTIATE_TEST_SUITE_P(Swaps, TypeSwapTest,
                         ::testing::Combine(::testing::Values(FolderToFile, FileToFolder),
                                            ::testing::Values(Route::Intake, Route::Restart,
                                                              Route::Rescan)),
                         [](const ::testing::TestParamInfo<std::tuple<SwapRow, Route>> &row) {
                             const Route route = std::get<1>(row.param);
                             return std::string(std::get<0>(row.param).name) +
                                    (route == Route::Intake    ? "WhileRunning"
                                     : route == Route::Restart ? "WhileStopped"
                                                               : "FoundByRescan");
                         });

} // namespace
