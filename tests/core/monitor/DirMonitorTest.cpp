/*
 * Tests the directory monitor by making real file system changes under a scratch root and checking
 * the callbacks that come back. Recorder turns each callback into a text line relative to the root
 * and appends it under a mutex, waking a condition variable so the test thread can block until the
 * lines it expects appear or 20 seconds pass. The DirMonitor fixture creates a root and a sibling
 * "outside" folder. Each test starts a monitor through IDirMonitor::create, CDirMonitorLinux or
 * MonitorThread, then acts on the tree and waits.
 */
#include "core/monitor/CDirMonitorLinux.h"
#include "core/monitor/IDirMonitor.h"
#include "core/monitor/MonitorThread.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// Collects the monitor's callbacks as lines relative to the root
// ("added a/b", "renamed a -> b", "error 28") and lets the test wait for them.
class Recorder
{
public:
    // rel() tests for root + '/', so the root must be given without a trailing slash.
    explicit Recorder(QString root)
        : root_(std::move(root))
    {}

    // Passes this Recorder as the raw user pointer along with the five static trampolines, so the
    // Recorder must outlive any monitor given these callbacks.
    IDirMonitor::Callbacks callbacks()
    {
        return {this,
                &Recorder::added,
                &Recorder::removed,
                &Recorder::modified,
                &Recorder::renamed,
                &Recorder::error};
    }

    // Same callbacks as callbacks(), passed as separate arguments to the factory with no options,
    // so the monitor keeps its usual waits.
    std::unique_ptr<IDirMonitor> watch()
    {
        return IDirMonitor::create(root_, this, &Recorder::added, &Recorder::removed,
                                   &Recorder::modified, &Recorder::renamed, &Recorder::error);
    }

    // With short waits, for tests that pair nothing: a removal and a move
    // out are reported a fraction of the usual time after they happen.
    std::unique_ptr<IDirMonitor> watchWithShortWaits()
    {
        return std::make_unique<CDirMonitorLinux>(
            root_, callbacks(), MonitorThread::Options{.heldRemovalMs = 100, .moveOutMs = 50});
    }

    // Waits until every line is there; false after the time-out.
    bool waitFor(const QStringList &wanted, std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock lock(mutex_);
        // The predicate is rechecked after every notify and on spurious wakeups, and its value is
        // returned at the time-out. Lines are never cleared, so a line recorded before the call
        // satisfies it at once.
        return changed_.wait_for(lock, timeout, [&] {
            return std::all_of(wanted.cbegin(), wanted.cend(),
                               [&](const QString &line) { return lines_.contains(line); });
        });
    }

    // For tests where success can be one of several outcomes: the predicate sees the whole list
    // while the mutex is held.
    bool waitUntil(const std::function<bool(const QStringList &)> &done,
                   std::chrono::milliseconds timeout = 20s)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(lines_); });
    }

    // Returns a copy taken under the lock, so callers can iterate it while callbacks keep
    // arriving.
    QStringList lines() const
    {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

    // Matches whole space-separated words: "a.txt" matches "added a.txt" and either side of
    // "renamed a.txt -> b.txt", but not "added aa.txt" or "added x/a.txt".
    QStringList linesAbout(const QString &relative) const
    {
        QStringList found;
        for (const QString &line : lines()) {
            if (line.split(u' ').contains(relative))
                found.append(line);
        }
        return found;
    }

private:
    // Casts the user pointer given in callbacks() or watch() back to the Recorder.
    static Recorder &self(void *user) { return *static_cast<Recorder *>(user); }
    static void added(const QString &path, void *user)
    {
        self(user).record("added " + self(user).rel(path));
    }
    static void removed(const QString &path, void *user)
    {
        self(user).record("removed " + self(user).rel(path));
    }
    static void modified(const QString &path, void *user)
    {
        self(user).record("modified " + self(user).rel(path));
    }
    static void renamed(const QString &from, const QString &to, void *user)
    {
        self(user).record("renamed " + self(user).rel(from) + " -> " + self(user).rel(to));
    }
    static void error(int code, void *user) { self(user).record("error " + QString::number(code)); }

    // With root "/t/root", "/t/root/x/f.txt" becomes "x/f.txt", while "/t/root" itself or
    // "/t/rootx/f" gets the "OUTSIDE:" prefix that tests filter for.
    QString rel(const QString &path) const
    {
        return path.startsWith(root_ + '/') ? path.mid(root_.size() + 1) : "OUTSIDE:" + path;
    }

    // Callbacks may come from another thread. The line is appended under the lock, and the notify
    // comes after the lock is released, so woken waiters can take the mutex at once.
    void record(const QString &line)
    {
        {
            const std::lock_guard lock(mutex_);
            lines_.append(line);
        }
        changed_.notify_all();
    }

    const QString root_;
    // Mutable so the const lines() can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    QStringList lines_;
};

// Append mode means a second call on an existing file adds content instead of truncating it. A
// failed ASSERT here returns only from this helper, not from the test.
void writeFile(const QString &path, const QByteArray &content = "x")
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append)) << path.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

void makeDir(const QString &path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

void renameItem(const QString &from, const QString &to)
{
    // A single rename(2) call that moves files and folders alike; 0 means success.
    ASSERT_EQ(::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0)
        << from.toStdString();
}

class DirMonitor : public ::testing::Test
{
protected:
    // Members initialise in declaration order, so base and root are set before recorder{root} uses
    // root.
    const QString base = TestEnvironment::makeDir("monitor");
    const QString root = base + "/root";
    const QString outside = base + "/outside";
    Recorder recorder{root};

    // Only folders are made here; no monitor runs yet, so each test chooses whether its setup
    // writes happen before watching starts.
    void SetUp() override
    {
        makeDir(root);
        makeDir(outside);
    }

    QString at(const QString &relative) const { return root + '/' + relative; }

    // A marker change after the steps of a test: once it is seen, every
    // earlier event has been read and reported.
    void settle()
    {
        // The counter makes each marker name unique, so a later settle() cannot be satisfied by an
        // earlier marker's line.
        const QString marker = QStringLiteral("zz-marker-%1").arg(markers_++);
        writeFile(at(marker));
        ASSERT_TRUE(recorder.waitFor({"added " + marker}));
    }

private:
    int markers_ = 0;
};

} // namespace

TEST_F(DirMonitor, ReportsAddModifyAndRemoveOfAFile)
{
    const auto monitor = recorder.watchWithShortWaits();
    writeFile(at("a.txt"));
    // One write both creates the file and writes to it, so both an addition and a modification are
    // expected.
    ASSERT_TRUE(recorder.waitFor({"added a.txt", "modified a.txt"}));
    settle();
    writeFile(at("a.txt"), "more");
    ASSERT_TRUE(recorder.waitFor({"modified a.txt"}));
    ASSERT_TRUE(QFile::remove(at("a.txt")));
    ASSERT_TRUE(recorder.waitFor({"removed a.txt"}))
        << "a removal with nothing after it is reported on the time-out";
    // Nothing, not even a modification, is reported before the addition.
    EXPECT_EQ(recorder.lines().first(), "added a.txt");
}

TEST_F(DirMonitor, AttributeChangesAreModificationsButReadsAreNot)
{
    writeFile(at("a.txt"));
    // Started after the file exists, so its creation is not reported.
    const auto monitor = recorder.watch();

    QFile file(at("a.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "x");
    file.close();
    settle();
    EXPECT_TRUE(recorder.linesAbout("a.txt").isEmpty())
        << recorder.lines().join('\n').toStdString();

    // chmod changes only attributes; that alone must yield a modification.
    ASSERT_EQ(::chmod(QFile::encodeName(at("a.txt")).constData(), 0600), 0);
    ASSERT_TRUE(recorder.waitFor({"modified a.txt"}));
}

TEST_F(DirMonitor, RenamesAndMovesInsideTheTreeAreOneRename)
{
    struct Case
    {
        const char *from;
        const char *to;
    };
    // Each step starts where the previous one ended, and the last moves the folder now holding
    // h.txt.
    const Case cases[] = {
        {"x/f.txt", "x/g.txt"},   // in place
        {"x/g.txt", "y/g.txt"},   // to another folder
        {"y/g.txt", "y/z/h.txt"}, // down and renamed
        {"y/z", "x/z2"},          // a folder
    };
    makeDir(at("x"));
    makeDir(at("y/z"));
    writeFile(at("x/f.txt"));
    const auto monitor = recorder.watch();

    for (const Case &step : cases) {
        renameItem(at(step.from), at(step.to));
        const QString line = QStringLiteral("renamed %1 -> %2").arg(step.from, step.to);
        ASSERT_TRUE(recorder.waitFor({line})) << line.toStdString();
    }
    settle();
    const QStringList lines = recorder.lines();
    // The only addition allowed is settle()'s marker; no step may break into an addition and a
    // removal.
    EXPECT_EQ(lines.filter("added").size(), 1) << lines.join('\n').toStdString(); // the marker
    EXPECT_TRUE(lines.filter("removed").isEmpty()) << lines.join('\n').toStdString();
}

TEST_F(DirMonitor, WatchesFollowARenamedFolder)
{
    makeDir(at("old/inner"));
    const auto monitor = recorder.watch();
    renameItem(at("old"), at("new"));
    ASSERT_TRUE(recorder.waitFor({"renamed old -> new"}));
    // inner existed before the monitor started, and its file must be reported under the new
    // prefix.
    writeFile(at("new/inner/f.txt"));
    ASSERT_TRUE(recorder.waitFor({"added new/inner/f.txt"}));
    renameItem(at("new/inner/f.txt"), at("new/inner/g.txt"));
    ASSERT_TRUE(recorder.waitFor({"renamed new/inner/f.txt -> new/inner/g.txt"}));
}

// The folder was made and renamed before the monitor read the creation: it
// is watched under its new name all the same.
TEST_F(DirMonitor, AFolderRenamedBeforeItsCreationIsReadIsWatched)
{
    // Built with default options and not started, so the creation and rename happen before the
    // thread reads anything.
    MonitorThread thread(root, recorder.callbacks(), {});
    makeDir(at("made"));
    renameItem(at("made"), at("placed"));
    thread.start();
    ASSERT_TRUE(recorder.waitFor({"renamed made -> placed"}));
    writeFile(at("placed/f.txt"));
    EXPECT_TRUE(recorder.waitFor({"added placed/f.txt"}))
        << recorder.lines().join('\n').toStdString();
}

TEST_F(DirMonitor, RenamingTwiceInARowReportsBothSteps)
{
    writeFile(at("a"));
    const auto monitor = recorder.watch();
    // No wait between the two renames, so both must be told apart from back-to-back events and
    // kept in order.
    renameItem(at("a"), at("b"));
    renameItem(at("b"), at("c"));
    ASSERT_TRUE(recorder.waitFor({"renamed a -> b", "renamed b -> c"}));
    const QStringList lines = recorder.lines();
    EXPECT_LT(lines.indexOf("renamed a -> b"), lines.indexOf("renamed b -> c"));
}

TEST_F(DirMonitor, FilesMadeRightAfterANewFolderAreNotMissed)
{
    const auto monitor = recorder.watch();
    QStringList wanted;
    // Files are written right after mkpath with no wait: 5 trees of 20 files give 100 file lines
    // plus 10 folder lines.
    for (int d = 0; d < 5; ++d) {
        const QString dir = QStringLiteral("d%1/sub/deeper").arg(d);
        makeDir(at(dir));
        for (int f = 0; f < 20; ++f) {
            const QString file = QStringLiteral("%1/f%2").arg(dir).arg(f);
            writeFile(at(file));
            wanted << "added " + file;
        }
        wanted << QStringLiteral("added d%1").arg(d) << QStringLiteral("added d%1/sub").arg(d);
    }
    EXPECT_TRUE(recorder.waitFor(wanted));
}

TEST_F(DirMonitor, MovingOutIsARemovalAndMovingInAnAddition)
{
    makeDir(at("leaving/inner"));
    makeDir(outside + "/arriving/inner");
    writeFile(outside + "/arriving/inner/f.txt");
    writeFile(outside + "/arriving/g.txt");
    const auto monitor = recorder.watchWithShortWaits();

    renameItem(at("leaving"), outside + "/left");
    // A folder moved out is one removal of the folder, not of its contents.
    ASSERT_TRUE(recorder.waitFor({"removed leaving"}));
    writeFile(outside + "/left/inner/after.txt");

    renameItem(outside + "/arriving", at("arrived"));
    // A moved-in tree reports an addition for each entry already inside it.
    ASSERT_TRUE(recorder.waitFor({"added arrived", "added arrived/inner",
                                  "added arrived/inner/f.txt", "added arrived/g.txt"}));
    writeFile(at("arrived/inner/new.txt"));
    ASSERT_TRUE(recorder.waitFor({"added arrived/inner/new.txt"}));
    settle();
    EXPECT_TRUE(recorder.lines().filter("OUTSIDE").isEmpty())
        << recorder.lines().join('\n').toStdString();
    EXPECT_TRUE(recorder.linesAbout("leaving/inner/after.txt").isEmpty());
}

TEST_F(DirMonitor, RemovalThenAdditionOfTheSameNameIsPaired)
{
    makeDir(at("x"));
    makeDir(at("y"));
    writeFile(at("x/f.txt"));
    writeFile(at("same.txt"));
    writeFile(at("old.txt"));
    const auto monitor = recorder.watch();

    // Deleted in one folder and made again in another: what a copy and
    // delete across devices looks like.
    ASSERT_TRUE(QFile::remove(at("x/f.txt")));
    writeFile(at("y/f.txt"));
    ASSERT_TRUE(recorder.waitFor({"renamed x/f.txt -> y/f.txt"}));

    // Same path removed and recreated: expected as a removal followed by an addition, not a
    // rename.
    ASSERT_TRUE(QFile::remove(at("same.txt")));
    writeFile(at("same.txt"));
    ASSERT_TRUE(recorder.waitFor({"removed same.txt", "added same.txt"}));
    QStringList lines = recorder.lines();
    EXPECT_LT(lines.indexOf("removed same.txt"), lines.indexOf("added same.txt"));

    ASSERT_TRUE(QFile::remove(at("old.txt")));
    writeFile(at("other.txt"));
    ASSERT_TRUE(recorder.waitFor({"removed old.txt", "added other.txt"}));
    lines = recorder.lines();
    // Different names are not paired; the addition is expected before the removal, which is
    // reported only after its wait ends.
    EXPECT_LT(lines.indexOf("added other.txt"), lines.indexOf("removed old.txt"));
}

TEST_F(DirMonitor, DeletingATreeReportsEachRemoval)
{
    makeDir(at("tree/sub"));
    writeFile(at("tree/sub/f.txt"));
    writeFile(at("tree/g.txt"));
    const auto monitor = recorder.watchWithShortWaits();
    // removeRecursively deletes children before their parents; each entry must get its own
    // removal.
    ASSERT_TRUE(QDir(at("tree")).removeRecursively());
    EXPECT_TRUE(recorder.waitFor(
        {"removed tree/sub/f.txt", "removed tree/sub", "removed tree/g.txt", "removed tree"}));
}

TEST_F(DirMonitor, LinksOutOfTheTreeAreNotFollowed)
{
    makeDir(outside + "/target");
    // Made before watching starts; link2 is made afterwards and must be reported as an added
    // entry.
    ASSERT_TRUE(QFile::link(outside + "/target", at("link")));
    const auto monitor = recorder.watch();
    ASSERT_TRUE(QFile::link(outside + "/target", at("link2")));
    ASSERT_TRUE(recorder.waitFor({"added link2"}));
    // A write in the link target must not be seen through either link.
    writeFile(outside + "/target/f.txt");
    settle();
    EXPECT_TRUE(recorder.lines().filter("f.txt").isEmpty())
        << recorder.lines().join('\n').toStdString();
}

TEST_F(DirMonitor, StartFailuresAreReportedOnce)
{
    writeFile(base + "/plain-file");
    struct Case
    {
        QString root;
        int code;
    };
    // A missing root and a root that is a plain file, with the errno each start is expected to
    // report.
    const Case cases[] = {{base + "/missing", ENOENT}, {base + "/plain-file", ENOTDIR}};
    for (const Case &testCase : cases) {
        Recorder failing(testCase.root);
        // Declared after failing, so the monitor is destroyed before its Recorder.
        const auto monitor = failing.watch();
        EXPECT_TRUE(failing.waitFor({"error " + QString::number(testCase.code)}))
            << testCase.root.toStdString();
        // Exactly one line: the error, reported once.
        EXPECT_EQ(failing.lines().size(), 1);
    }
}

TEST_F(DirMonitor, RunningOutOfWatchesIsReported)
{
    makeDir(at("a"));
    makeDir(at("b"));
    {
        // The test counts one watch per folder: root, a and b make three against a limit of two.
        // The inner scope destroys this monitor before the next starts.
        const CDirMonitorLinux monitor(root, recorder.callbacks(), {.maxWatches = 2});
        ASSERT_TRUE(recorder.waitFor({"error " + QString::number(IDirMonitor::ErrorOutOfWatches)}));
    }

    Recorder later(root);
    // Root, a, b and c fill four watches, so c is added and d runs out.
    const CDirMonitorLinux monitor(root, later.callbacks(), {.maxWatches = 4});
    makeDir(at("c"));
    makeDir(at("d"));
    EXPECT_TRUE(
        later.waitFor({"added c", "error " + QString::number(IDirMonitor::ErrorOutOfWatches)}));
}

TEST_F(DirMonitor, LosingTheRootIsAnError)
{
    const auto monitor = recorder.watch();
    // Removes the watched root itself, not just its contents.
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_TRUE(recorder.waitFor({"error " + QString::number(IDirMonitor::ErrorRootGone)}));
}

TEST_F(DirMonitor, NoCallbackAfterTheMonitorIsGone)
{
    writeFile(at("a"));
    writeFile(at("b"));
    auto monitor = recorder.watch();
    ASSERT_TRUE(QFile::remove(at("a")));
    ASSERT_TRUE(QFile::remove(at("b")));
    // Only the first removal is awaited; "removed b" may or may not be in atStop.
    ASSERT_TRUE(recorder.waitFor({"removed a"}));
    // Destroys the monitor before the next changes, so any later line would change the list.
    monitor.reset();
    const QStringList atStop = recorder.lines();
    writeFile(at("c"));
    ASSERT_TRUE(QFile::remove(at("c")));
    // The thread has been joined: nothing can arrive any more.
    EXPECT_EQ(recorder.lines(), atStop);
}

TEST_F(DirMonitor, SurvivesABurst)
{
    const auto monitor = recorder.watch();
    QStringList wanted;
    // 20 folders of 100 files give 2000 additions in quick succession.
    for (int d = 0; d < 20; ++d) {
        const QString dir = QStringLiteral("burst%1").arg(d);
        makeDir(at(dir));
        for (int f = 0; f < 100; ++f) {
            const QString file = QStringLiteral("%1/f%2").arg(dir).arg(f);
            writeFile(at(file));
            wanted << "added " + file;
        }
    }
    const QString overflow = "error " + QString::number(IDirMonitor::ErrorQueueOverflow);
    // Passes on either outcome: every addition reported, or a queue overflow error within the
    // default 20 seconds.
    ASSERT_TRUE(recorder.waitUntil([&](const QStringList &lines) {
        return lines.contains(overflow) ||
               std::all_of(wanted.cbegin(), wanted.cend(),
                           [&](const QString &line) { return lines.contains(line); });
    }));
}
