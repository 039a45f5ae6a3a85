// The fault layer the sync tests plant disk failures with: a row fails only
// the operation and the paths it names, and everything else reaches the disk.
#include "tests/support/FaultyFileUtils.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestFiles.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

namespace {

using Op = FaultyFileUtils::Op;

// Each test gets a scratch folder holding in/sub, in/a.txt and out.txt, and a FaultyFileUtils over
// a real FileUtils. Fault rows are added by the test itself.
class FaultyFileUtilsTest : public ::testing::Test
{
protected:
    FaultyFileUtilsTest()
    {
        QDir().mkpath(at("in/sub"));
        writeFile(at("in/a.txt"), "a");
        writeFile(at("out.txt"), "o");
    }
    QString at(const QString &relative) const { return dir + '/' + relative; }

    const QString dir = TestEnvironment::makeDir("faults");
    // dir is declared before files and so is set up first, and the constructor body can already
    // build paths with at().
    FaultyFileUtils files{FileUtils::create(nullptr)};
};

TEST_F(FaultyFileUtilsTest, ARowFailsOnlyItsOperationOnItsPaths)
{
    struct Row
    {
        const char *name;
        FaultyFileUtils::Fault fault;
        // The call, and whether it succeeded.
        std::function<bool(FaultyFileUtils &, const QString &dir)> call;
        bool succeeds;
    };
    // The rename touches two paths, in/a.txt as source and in/b.txt as target, so a pattern that
    // names either one can fail it.
    const auto renameIn = [](FaultyFileUtils &f, const QString &d) {
        return f.rename(d + "/in/a.txt", d + "/in/b.txt");
    };
    const auto makeSub = [](FaultyFileUtils &f, const QString &d) {
        return f.makeFolder(d + "/in/new");
    };
    const Row rows[] = {
        {"its operation on its path", {Op::Rename, "*/in/a.txt", EACCES}, renameIn, false},
        {"the target of a two-path call", {Op::Rename, "*/b.txt", EACCES}, renameIn, false},
        {"'*' crosses folders", {Op::MakeFolder, "*", ENOSPC}, makeSub, false},
        {"another path", {Op::MakeFolder, "*/out/*", ENOSPC}, makeSub, true},
        {"another operation", {Op::Move, "*", EIO}, renameIn, true},
        {"'?' is one character", {Op::MakeFolder, "*/in/ne?", EIO}, makeSub, false},
        {"an action alone", {Op::MakeFolder, "*", 0}, makeSub, true},
    };
    int number = 0;
    for (const Row &row : rows) {
        // Each row gets a fresh folder because a rename that succeeds moves a.txt away and a
        // makeFolder that succeeds leaves in/new behind; a shared folder would hand those
        // leftovers to the next row.
        const QString scratch = TestEnvironment::makeDir(QStringLiteral("faults-%1").arg(++number));
        QDir().mkpath(scratch + "/in");
        writeFile(scratch + "/in/a.txt", "a");
        // clear drops the previous row's fault, so only this row's fault is in force.
        files.clear();
        files.add(row.fault);
        // errno is reset so that a failed call has to set the row's error itself to pass.
        errno = 0;
        EXPECT_EQ(row.call(files, scratch), row.succeeds) << row.name;
        if (!row.succeeds) {
            EXPECT_EQ(errno, row.fault.error) << row.name;
        }
    }
}

TEST_F(FaultyFileUtilsTest, AFailedCallLeavesTheDiskAsItWas)
{
    files.add({Op::Rename, "*", EACCES});
    files.add({Op::Trash, "*", EIO});
    files.add({Op::MakeFolder, "*", ENOSPC});
    EXPECT_FALSE(files.rename(at("in/a.txt"), at("in/b.txt")));
    EXPECT_FALSE(files.trash(at("out.txt")));
    EXPECT_FALSE(files.makeFolder(at("new")));
    // Every planted call returned false, and the files and the missing folder show nothing reached
    // the disk.
    EXPECT_EQ(readFile(at("in/a.txt")), "a");
    EXPECT_EQ(readFile(at("out.txt")), "o");
    EXPECT_FALSE(QFileInfo::exists(at("new")));

    // Once the rows are cleared, the same rename reaches the disk and moves the content.
    files.clear();
    EXPECT_TRUE(files.rename(at("in/a.txt"), at("in/b.txt")));
    EXPECT_EQ(readFile(at("in/b.txt")), "a");
}

TEST_F(FaultyFileUtilsTest, AFailedListingIsGoneOrClosedByItsError)
{
    // The error decides the answer. EACCES gives no list at all, while ENOENT gives an empty list,
    // as for a folder that is gone.
    files.add({Op::ListEntries, "*/in", EACCES});
    files.add({Op::ListEntries, "*/in/sub", ENOENT});
    EXPECT_FALSE(files.listEntries(at("in")));
    const std::optional<QStringList> gone = files.listEntries(at("in/sub"));
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->isEmpty());
    // Neither pattern matches the fixture folder itself, so its real listing comes back. It is
    // sorted because the listing order is not fixed.
    std::optional<QStringList> top = files.listEntries(dir);
    ASSERT_TRUE(top);
    top->sort();
    EXPECT_EQ(*top, (QStringList{"in", "out.txt"}));
}

TEST_F(FaultyFileUtilsTest, AnActionRunsJustBeforeTheAnswer)
{
    QStringList seen;
    // With error 0 the row only runs its action. The action gets the call's path and may change
    // the disk, and the call still answers true.
    files.add({Op::HasFreeSpace, "*", 0, [&](const QString &path) {
                   seen.append(path);
                   writeFile(at("out.txt"), "changed");
               }});
    files.add({Op::Stat, "*/in/*", ENOENT});
    EXPECT_TRUE(files.hasFreeSpace(at("out.txt"), 1));
    EXPECT_EQ(seen, QStringList{at("out.txt")});
    EXPECT_EQ(readFile(at("out.txt")), "changed");
    EXPECT_FALSE(files.stat(at("in/a.txt")).exists);
    EXPECT_TRUE(files.stat(at("out.txt")).isFile);
}

// The action after a call sees the disk the call left, and the caller still
// gets the call's own answer and error.
TEST_F(FaultyFileUtilsTest, AnActionAfterTheCallSeesWhatItChanged)
{
    QStringList seen;
    // This action runs after the call. Its check holds both after the successful rename, where
    // b.txt exists, and after the failed one, where the source never existed. Clearing errno
    // inside it must not reach the caller.
    files.add({Op::Rename, "*", 0, {}, [&](const QString &path) {
                   seen.append(path);
                   EXPECT_TRUE(QFileInfo::exists(at("in/b.txt")) || !QFileInfo::exists(path));
                   errno = 0;
               }});
    EXPECT_TRUE(files.rename(at("in/a.txt"), at("in/b.txt")));
    EXPECT_TRUE(QFileInfo::exists(at("in/b.txt")));
    EXPECT_FALSE(files.rename(at("in/gone.txt"), at("in/c.txt")));
    EXPECT_EQ(errno, ENOENT);
    // The action ran after both the successful and the failed rename, each time with the source
    // path.
    EXPECT_EQ(seen, (QStringList{at("in/a.txt"), at("in/gone.txt")}));
}

} // namespace
