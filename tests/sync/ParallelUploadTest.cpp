// New local files are sent a few at once, while what the server lists, the
// known content and the content file see happens one file after the other,
// in queue order, as with one transfer at a time.
#include "core/fs/AlternateStream.h"
#include "core/fs/FileUtils.h"
#include "core/model/CreatedAheadRecord.h"
#include "core/settings/Conf.h"
#include "tests/support/HangLimit.h"
#include "tests/support/sync/SyncHarness.h"
#include "tools/webservice/server/ServiceRequest.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <QCryptographicHash>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <sys/stat.h>

namespace {

using webservice::Fault;

constexpr const char *PolicyRoute = "uploads.new";

class ParallelUploadTest : public SyncHarness
{
protected:
    void firstPass()
    {
        startEngine();
        tick();
        ASSERT_TRUE(localEqualsServer());
    }

    // Writes count files named prefix00, prefix01 ... in folder, in that
    // order, each with bytes of its own and some larger than one buffer.
    QList<LocalChange> writeFiles(const QString &folder, const QString &prefix, int count)
    {
        QList<LocalChange> changes;
        for (int i = 0; i < count; ++i) {
            const QString path =
                QStringLiteral("%1/%2%3.txt").arg(folder, prefix).arg(i, 2, 10, QChar('0'));
            local().write(path, QByteArray("made here ") + QByteArray::number(i) +
                                    QByteArray(i % 4 == 0 ? 300 * 1024 : i, 'x'));
            changes.append({LocalChange::Added, local().absolute(path)});
        }
        return changes;
    }

    void nextPass()
    {
        timers().syncIn.storeRelease(1);
        tick();
    }

    // The names of the documents whose upload the service was told to
    // complete, in the order it was told.
    std::vector<std::string> completedNames()
    {
        std::vector<std::string> names;
        for (const webservice::RecordedRequest &request : control().requests()) {
            if (request.route != "uploads.create" && request.route != "folder_uploads.create")
                continue;
            const std::string *name = request.request.field("files[][filename]");
            names.push_back(name ? *name : std::string());
        }
        return names;
    }

    static std::vector<std::string> sorted(std::vector<std::string> names)
    {
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::vector<std::string> namesOf(const QList<LocalChange> &changes)
    {
        std::vector<std::string> names;
        for (const LocalChange &change : changes)
            names.push_back(QFileInfo(change.path.path()).fileName().toStdString());
        return names;
    }

    // The copies taken for uploads, besides the folder's lock.
    static QStringList uploadCopies()
    {
        QStringList found;
        QDirIterator it(FileUtils::copyFolder(), QDir::Files | QDir::Hidden | QDir::System);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).fileName().startsWith(QStringLiteral("upload.")))
                found << path;
        }
        return found;
    }

    QByteArray readLocal(const QString &path)
    {
        QFile file(local().absolute(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

// Every case runs with one transfer at a time and with several: the outcome
// must be the same.
class ParallelUploadWidthTest : public ParallelUploadTest, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        ParallelUploadTest::SetUp();
        conf().setParallelTransfers(GetParam());
    }
};

TEST_P(ParallelUploadWidthTest, ManyNewFilesLandOneAfterTheOtherInQueueOrder)
{
    remote().mkdir(QStringLiteral("Files/up"));
    firstPass();
    const QList<LocalChange> changes =
        writeFiles(QStringLiteral("Files/up"), QStringLiteral("u"), 20);
    reportLocalChanges(changes);
    clearRequests();
    nextPass();

    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(knownEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_FALSE(engine().errorsReported());
    // One transfer completes in queue order; more complete as their bytes
    // are out, and are recorded in queue order.
    if (GetParam() == 1)
        EXPECT_EQ(completedNames(), namesOf(changes));
    else
        EXPECT_EQ(sorted(completedNames()), sorted(namesOf(changes)));
    EXPECT_EQ(serverDocumentCount(), 20);
    EXPECT_EQ(requestCount("folder_uploads.new"), 20) << "no file is sent twice";
    EXPECT_EQ(uploadCopies(), QStringList());
}

// The same new files, sent one at a time into one folder and a few at once
// into another, leave the same trail: the same completions, and the same
// calls to the application and tray in the same order.
TEST_F(ParallelUploadTest, OverlappedUploadsLeaveWhatOneAtATimeLeaves)
{
    remote().mkdir(QStringLiteral("Files/one"));
    remote().mkdir(QStringLiteral("Files/four"));
    firstPass();
    const auto trail = [this](const QString &folder, int width) {
        conf().setParallelTransfers(width);
        const QList<LocalChange> changes = writeFiles(folder, QStringLiteral("u"), 12);
        reportLocalChanges(changes);
        application().clear();
        clearRequests();
        nextPass();
        // Progress comes in other steps, and the quota grows with each run.
        std::vector<std::string> calls;
        for (const QString &call : application().calls()) {
            if (!call.startsWith(QStringLiteral("progress ")) &&
                !call.startsWith(QStringLiteral("tray setQuotaInfo ")))
                calls.push_back(call.toStdString());
        }
        return std::make_pair(completedNames(), calls);
    };
    const auto one = trail(QStringLiteral("Files/one"), 1);
    const auto four = trail(QStringLiteral("Files/four"), 4);

    EXPECT_EQ(sorted(four.first), sorted(one.first));
    EXPECT_EQ(four.second, one.second);
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(knownEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
}

// A file renamed away on the server before a new file takes its name, and
// new files in a folder the same pass creates: each upload waits for what
// comes before it, as one at a time.
TEST_P(ParallelUploadWidthTest, AnUploadWaitsForWhatTouchesItsPlace)
{
    remote().write(QStringLiteral("Files/a.txt"), "old");
    firstPass();
    const std::string oldId = remote().find(QStringLiteral("Files/a.txt")).documentId;
    ASSERT_NE(oldId, "");

    local().rename(QStringLiteral("Files/a.txt"), QStringLiteral("b.txt"));
    local().write(QStringLiteral("Files/a.txt"), "new");
    local().mkdir(QStringLiteral("Files/fresh"));
    QList<LocalChange> changes{
        {LocalChange::Renamed, local().absolute(QStringLiteral("Files/a.txt")),
         local().absolute(QStringLiteral("Files/b.txt"))},
        {LocalChange::Added, local().absolute(QStringLiteral("Files/a.txt"))},
        {LocalChange::Added, local().absolute(QStringLiteral("Files/fresh"))}};
    changes.append(writeFiles(QStringLiteral("Files/fresh"), QStringLiteral("f"), 6));
    reportLocalChanges(changes);
    nextPass();

    EXPECT_EQ(remote().find(QStringLiteral("Files/b.txt")).documentId, oldId);
    EXPECT_NE(remote().find(QStringLiteral("Files/a.txt")).documentId, oldId);
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(knownEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_FALSE(engine().errorsReported());
}

INSTANTIATE_TEST_SUITE_P(Widths, ParallelUploadWidthTest, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int> &width) {
                             return "Width" + std::to_string(width.param);
                         });

// With the default setting, several uploads are on the wire at once, and
// no more than the setting allows.
TEST_F(ParallelUploadTest, SeveralUploadsRunAtOnce)
{
    ASSERT_EQ(conf().parallelTransfers(), 4);
    firstPass();
    reportLocalChanges(writeFiles(QStringLiteral("Files"), QStringLiteral("n"), 10));
    injectFault(PolicyRoute, Fault::hang().always());
    std::future<HangWatch> watch = releaseWhenHanging(4);
    nextPass();

    const HangWatch seen = watch.get();
    EXPECT_TRUE(seen.reached);
    EXPECT_FALSE(seen.more);
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
}

// With one transfer, the next new file is sent only once the running one's
// bytes are out (while it is completed): never two at once.
TEST_F(ParallelUploadTest, WithOneTransferNeverTwoUploadsAreOnTheWire)
{
    conf().setParallelTransfers(1);
    firstPass();
    reportLocalChanges(writeFiles(QStringLiteral("Files"), QStringLiteral("n"), 6));
    injectFault(PolicyRoute, Fault::hang().always().skipping(1));
    std::future<HangWatch> watch = releaseWhenHanging(1);
    nextPass();

    const HangWatch seen = watch.get();
    EXPECT_TRUE(seen.reached);
    EXPECT_FALSE(seen.more);
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
}

// A file that changes after its bytes were sent ahead goes up with what it
// holds at its turn, even when the change keeps its size and time.
TEST_F(ParallelUploadTest, AFileChangedAfterItsEarlySendGoesUpWithItsNewContent)
{
    struct Row
    {
        const char *name;
        bool keepTime;
    };
    const Row rows[] = {{"new bytes", false}, {"same size and time, other bytes", true}};
    for (int round = 0; round < int(std::size(rows)); ++round)
        remote().mkdir(QStringLiteral("Files/r%1").arg(round));
    firstPass();
    int round = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const QString folder = QStringLiteral("Files/r%1").arg(round++);
        const QList<LocalChange> changes = writeFiles(folder, QStringLiteral("c"), 4);
        const QString changed = folder + QStringLiteral("/c02.txt");
        const QByteArray before = readLocal(changed);
        const QDateTime time = QFileInfo(local().absolute(changed)).lastModified();
        reportLocalChanges(changes);
        // Each early send copies its file before it asks for a policy: with
        // every policy held, every copy is made.
        injectFault("folder_uploads.new", Fault::hang().always());
        std::atomic<bool> held{false};
        std::thread changer([&] {
            held = control().waitForHanging(4, HangLimitMs);
            QByteArray other = before;
            other[0] = 'M';
            local().write(changed, other);
            if (row.keepTime) {
                QFile file(local().absolute(changed));
                if (file.open(QIODevice::ReadWrite))
                    file.setFileTime(time, QFileDevice::FileModificationTime);
            }
            control().clearFaults();
            control().releaseHangs();
        });
        nextPass();
        changer.join();

        ASSERT_TRUE(held.load());
        EXPECT_NE(readLocal(changed), before);
        EXPECT_TRUE(localEqualsServer());
        EXPECT_TRUE(savedEqualsKnown());
        EXPECT_TRUE(logText().contains(QStringLiteral("changed after it was sent ahead")));
    }
    EXPECT_EQ(uploadCopies(), QStringList());
}

// A stop while several sends are on the wire ends them all, before any is
// let go: the pass returns, nothing was created on the server, no copy
// stays, and the next run sends every file.
TEST_F(ParallelUploadTest, AStopEndsEverySendAheadAndLeavesNothingVisible)
{
    firstPass();
    const int documents = serverDocumentCount();
    const auto known = knownTree();
    reportLocalChanges(writeFiles(QStringLiteral("Files"), QStringLiteral("s"), 8));
    injectFault(PolicyRoute, Fault::hang().always());
    std::atomic<bool> hung{false};
    std::thread stopper([&] {
        hung = control().waitForHanging(4, HangLimitMs);
        engine().abortSync();
    });
    clearRequests();
    nextPass();
    stopper.join();
    control().clearFaults();
    control().releaseHangs();
    ASSERT_TRUE(hung.load());

    EXPECT_EQ(serverDocumentCount(), documents);
    EXPECT_EQ(requestCount("uploads.create"), 0);
    EXPECT_EQ(knownTree(), known);
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_EQ(uploadCopies(), QStringList());

    restartEngine();
    startEngine();
    tick();
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_EQ(serverDocumentCount(), documents + 8);
}

// Several new files' completions are on the wire at once, each sent as soon
// as its bytes are out, and no more than the setting allows; with one
// transfer, never two.
TEST_F(ParallelUploadTest, CompletionsRunAtTheWidthOfTheTransfers)
{
    firstPass();
    for (const int width : {4, 1}) {
        SCOPED_TRACE(width);
        conf().setParallelTransfers(width);
        reportLocalChanges(
            writeFiles(QStringLiteral("Files"), QStringLiteral("w%1-").arg(width), 8));
        injectFault("uploads.create", Fault::hang().always());
        std::future<HangWatch> watch = releaseWhenHanging(width);
        nextPass();

        const HangWatch seen = watch.get();
        EXPECT_TRUE(seen.reached);
        EXPECT_FALSE(seen.more);
        EXPECT_TRUE(localEqualsServer());
        EXPECT_TRUE(knownEqualsServer());
        EXPECT_TRUE(savedEqualsKnown());
    }
}

// The questions after the queue whether the server still forwards what was
// uploaded go a few at once too, as wide as the transfers.
TEST_F(ParallelUploadTest, ForwardingChecksRunAtTheWidthOfTheTransfers)
{
    firstPass();
    for (const int width : {4, 1}) {
        SCOPED_TRACE(width);
        conf().setParallelTransfers(width);
        reportLocalChanges(
            writeFiles(QStringLiteral("Files"), QStringLiteral("f%1-").arg(width), 8));
        injectFault("documents.show", Fault::hang().always());
        std::future<HangWatch> watch = releaseWhenHanging(width);
        clearRequests();
        nextPass();

        const HangWatch seen = watch.get();
        EXPECT_TRUE(seen.reached);
        EXPECT_FALSE(seen.more);
        EXPECT_GE(requestCount("documents.show"), 8);
        EXPECT_TRUE(localEqualsServer());
    }
}

// Documents created ahead of their turn while the first file of the queue
// still waits for its upload policy: three new files in folder b complete
// on the workers while a/first.txt, before them in the queue, is held.
class CreatedAheadTest : public ParallelUploadTest
{
protected:
    static constexpr int Ahead = 3;

    void SetUp() override
    {
        ParallelUploadTest::SetUp();
        remote().mkdir(QStringLiteral("Files/a"));
        remote().mkdir(QStringLiteral("Files/b"));
        firstPass();
        documentsBefore_ = serverDocumentCount();
        local().write(QStringLiteral("Files/a/first.txt"), "first, held");
        changes_.append(
            {LocalChange::Added, local().absolute(QStringLiteral("Files/a/first.txt"))});
        for (const char *name : {"gone.txt", "edited.txt", "kept.txt"}) {
            const QString path = QStringLiteral("Files/b/") + QLatin1String(name);
            local().write(path, QByteArray("sent ahead: ") + name);
            changes_.append({LocalChange::Added, local().absolute(path)});
        }
        reportLocalChanges(changes_);
        const std::string heldFolder = remote().find(QStringLiteral("Files/a")).folderId;
        ASSERT_NE(heldFolder, "");
        injectFault("folder_uploads.new",
                    Fault::hang().onPath("/folders/" + heldFolder + "/uploads/new"));
        // Once the documents of b are made, whichever completion made the last.
        injectFault("folder_uploads.create",
                    Fault::after([this](const webservice::ServiceRequest &request) {
                        const std::string *name = request.field("files[][filename]");
                        if (duringCompletion_)
                            duringCompletion_(name ? *name : std::string());
                        if (serverDocumentCount() >= documentsBefore_ + Ahead &&
                            !signalled_.exchange(true))
                            completedAhead_.set_value();
                    }).always());
    }

    // Runs a pass; once the files of b are completed, does what is asked
    // while a/first.txt is still held, then lets it go unless told not to.
    void passWhileHeld(const std::function<void()> &whileHeld, bool release = true)
    {
        std::atomic<bool> completed{false};
        std::thread helper([&] {
            completed = completedAhead_.get_future().wait_for(
                            std::chrono::milliseconds(HangLimitMs)) == std::future_status::ready &&
                        control().waitForHanging(1, HangLimitMs) && waitForAnswersAhead();
            whileHeld();
            if (release) {
                control().clearFaults();
                control().releaseHangs();
            }
        });
        clearRequests();
        nextPass();
        helper.join();
        control().clearFaults();
        control().releaseHangs();
        ASSERT_TRUE(completed.load());
    }

    // The next start sends kept.txt's rename to its document: the server
    // has one document under the new name, and no old name comes back.
    void expectRenameOfKeptAfterRestart()
    {
        restartEngine();
        startEngine();
        tick();
        EXPECT_TRUE(localEqualsServer()) << "the old name back";
        EXPECT_EQ(serverDocumentCount(), documentsBefore_ + Ahead + 1) << "no second document";
        const auto server = serverTree();
        EXPECT_TRUE(server.count("Files/b/renamed.txt"));
        EXPECT_FALSE(server.count("Files/b/kept.txt"));
    }

    // The server makes the last document before its answer reaches the
    // worker, and a stop in between cuts that answer off: the document is
    // then one the client never learnt of. Each worker gives its file the
    // document's id once it holds the answer, so the files of b carrying
    // three ids say that every completion has come back.
    bool waitForAnswersAhead()
    {
        const QDeadlineTimer deadline(HangLimitMs);
        while (!deadline.hasExpired()) {
            int answered = 0;
            QDirIterator files(local().absolute(QStringLiteral("Files/b")), QDir::Files);
            while (files.hasNext()) {
                if (!readAlternateStream(files.next(), StreamName::DocumentId).isEmpty())
                    ++answered;
            }
            if (answered >= Ahead)
                return true;
            QThread::msleep(10);
        }
        return false;
    }

    std::string localSum(const QString &path)
    {
        return QCryptographicHash::hash(readLocal(path), QCryptographicHash::Sha1)
            .toHex()
            .toStdString();
    }

    // A stop cuts off the answer to kept.txt's completion once the server
    // has made its document.
    void cutOffTheAnswerForKept()
    {
        // Only on kept.txt's own completion: the completions run at once on
        // the server's threads, and another one can find kept.txt's document
        // made while kept.txt's answer is already on its way.
        duringCompletion_ = [this](const std::string &name) {
            if (name != "kept.txt" || cut_.exchange(true))
                return;
            engine().abortSync();
            // The answer waits until the stopped run has given up on it.
            passEnded_.wait_for(std::chrono::milliseconds(HangLimitMs));
        };
        clearRequests();
        nextPass();
        endPass_.set_value();
        control().clearFaults();
        control().releaseHangs();
        ASSERT_TRUE(cut_.load());
        EXPECT_TRUE(readAlternateStream(local().absolute(QStringLiteral("Files/b/kept.txt")),
                                        StreamName::DocumentId)
                        .isEmpty())
            << "the answer reached the file";
    }

    int documentsBefore_ = 0;
    // Run on the server's thread after each completion made its document,
    // before the answer; given the name of the completion's file.
    std::function<void(const std::string &)> duringCompletion_;
    QList<LocalChange> changes_;
    std::promise<void> completedAhead_;
    std::atomic<bool> signalled_{false};
    // For cutOffTheAnswerForKept(), on the server's thread.
    std::atomic<bool> cut_{false};
    std::promise<void> endPass_;
    std::shared_future<void> passEnded_ = endPass_.get_future().share();
};

// A stop after the completions sent ahead and before their turn: the run's
// end records each document the workers created, as the turn would have,
// and the record beside the content file goes; the next run has only
// a/first.txt to send and makes no second document.
TEST_F(CreatedAheadTest, AStopBeforeTheirTurnRecordsWhatTheWorkersCreated)
{
    auto recorded = knownTree();
    passWhileHeld([this] { engine().abortSync(); }, false);

    EXPECT_EQ(serverDocumentCount(), documentsBefore_ + Ahead);
    for (const char *name : {"gone.txt", "edited.txt", "kept.txt"}) {
        const QString path = QStringLiteral("Files/b/") + QLatin1String(name);
        recorded[path.toStdString()] = localSum(path);
    }
    EXPECT_EQ(knownTree(), recorded) << "the documents created ahead, and only those";
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_FALSE(QFile::exists(CreatedAheadRecord::pathBeside(contentFilePath())));
    EXPECT_EQ(uploadCopies(), QStringList());

    restartEngine();
    startEngine();
    clearRequests();
    tick();
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(knownEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_EQ(serverDocumentCount(), documentsBefore_ + Ahead + 1);
    EXPECT_EQ(serverRevisionCount(), serverDocumentCount());
    EXPECT_EQ(requestCount("folder_uploads.new"), 1) << "only a/first.txt is sent";
}

// A file renamed while the server answers its completion: its id still
// reaches it under its new name, so that after a stop the next start takes
// the rename as its document's, not as a new file beside a deleted one.
TEST_F(CreatedAheadTest, AFileRenamedBeforeItsCompletionIsAnsweredKeepsItsDocument)
{
    std::atomic<bool> renamed{false};
    duringCompletion_ = [this, &renamed](const std::string &name) {
        if (name == "kept.txt" && !renamed.exchange(true))
            local().rename(QStringLiteral("Files/b/kept.txt"), QStringLiteral("renamed.txt"));
    };
    passWhileHeld([this] { engine().abortSync(); }, false);
    ASSERT_TRUE(renamed.load());

    expectRenameOfKeptAfterRestart();
}

// A stop cuts off the answer of a completion the service has already acted
// on, and the user renames that file before the next start: the document
// made without an answer is found as the file's, so the rename goes up as
// its rename, with no second document and no old name coming back.
TEST_F(CreatedAheadTest, ADocumentWhoseAnswerAStopCutOffIsFoundAsTheFilesAtTheNextStart)
{
    cutOffTheAnswerForKept();
    ASSERT_FALSE(HasFatalFailure());

    local().rename(QStringLiteral("Files/b/kept.txt"), QStringLiteral("renamed.txt"));
    expectRenameOfKeptAfterRestart();
    EXPECT_FALSE(QFile::exists(CreatedAheadRecord::pathBeside(contentFilePath())));
}

// The same stop; while the engine is down the user removes kept.txt and
// writes another file, to which the file system hands kept.txt's freed
// inode. The new file holds other bytes: it is not the file sent, and goes
// up as a document of its own. The removal of kept.txt is not sent; it comes
// down again, under its name, with the bytes sent.
TEST_F(CreatedAheadTest, ANewFileThatTookTheInodeOfTheFileSentIsNotItsDocument)
{
    cutOffTheAnswerForKept();
    ASSERT_FALSE(HasFatalFailure());
    const std::string sent = localSum(QStringLiteral("Files/b/kept.txt"));
    const QString other = QStringLiteral("Files/b/other 1.txt");
    local().remove(QStringLiteral("Files/b/kept.txt"));
    local().write(other, "written after the stop, another file");
    // What the file system did: the intent's inode is now the new file's.
    const QString record = CreatedAheadRecord::pathBeside(contentFilePath());
    QList<CreatedAheadEntry> entries = CreatedAheadRecord::read(record);
    int retargeted = 0;
    for (CreatedAheadEntry &entry : entries) {
        if (entry.isIntent() && entry.path == QStringLiteral("Files/b/kept.txt")) {
            struct stat info
            {};
            ASSERT_EQ(::stat(QFile::encodeName(local().absolute(other)).constData(), &info), 0);
            entry.inode = info.st_ino;
            ++retargeted;
        }
    }
    ASSERT_EQ(retargeted, 1);
    ASSERT_TRUE(CreatedAheadRecord::rewrite(record, entries));

    restartEngine();
    startEngine();
    tick();
    EXPECT_FALSE(logText().contains(QStringLiteral("its file is ") + local().absolute(other)));
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(knownEqualsServer());
    const auto server = serverTree();
    ASSERT_TRUE(server.count("Files/b/kept.txt")) << "the removal went up as a rename";
    EXPECT_EQ(server.at("Files/b/kept.txt"), sent);
    ASSERT_TRUE(server.count("Files/b/other 1.txt"));
    EXPECT_EQ(server.at("Files/b/other 1.txt"), localSum(other));
    EXPECT_EQ(serverDocumentCount(), documentsBefore_ + Ahead + 2);
}

// The same stop; while the engine is down another device writes a new
// revision of the document made for kept.txt. That document holds other
// bytes than those sent, so it is not taken for the file's: the other
// device's bytes stay the document's, and the user's are kept beside them.
TEST_F(CreatedAheadTest, ADocumentMadeWithoutAnAnswerAndRewrittenElsewhereIsNotTakenForTheFile)
{
    cutOffTheAnswerForKept();
    ASSERT_FALSE(HasFatalFailure());
    const std::string mine = localSum(QStringLiteral("Files/b/kept.txt"));
    const QByteArray theirs = "written by another device after the completion";
    remote().write(QStringLiteral("Files/b/kept.txt"), theirs);

    restartEngine();
    startEngine();
    tick();
    EXPECT_TRUE(knownEqualsServer());
    const std::string sum =
        QCryptographicHash::hash(theirs, QCryptographicHash::Sha1).toHex().toStdString();
    const auto server = serverTree();
    ASSERT_TRUE(server.count("Files/b/kept.txt"));
    EXPECT_EQ(server.at("Files/b/kept.txt"), sum) << "the other device's edit was written over";
    EXPECT_EQ(localSum(QStringLiteral("Files/b/kept.txt")), sum);
    // The user's bytes stay on this computer, as a conflict copy beside it.
    const auto disk = localTree();
    EXPECT_EQ(std::count_if(disk.cbegin(), disk.cend(),
                            [&](const auto &entry) { return entry.second == mine; }),
              1)
        << "the user's bytes are not kept";
}

// The same stop; while the engine is down another device moves the
// document made for kept.txt into another folder. The next start lists the
// account whole, which has the document there only; the room's journal shows
// it made at kept.txt's place, so it is the file's, and the file follows it
// there, with no second document.
TEST_F(CreatedAheadTest, ADocumentMadeWithoutAnAnswerAndMovedByAnotherDeviceIsTheFiles)
{
    cutOffTheAnswerForKept();
    ASSERT_FALSE(HasFatalFailure());
    const std::string sent = localSum(QStringLiteral("Files/b/kept.txt"));
    remote().move(QStringLiteral("Files/b/kept.txt"), QStringLiteral("Files/a"));

    restartEngine();
    startEngine();
    tick();
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(knownEqualsServer());
    EXPECT_EQ(serverDocumentCount(), documentsBefore_ + Ahead + 1) << "a second document";
    const auto server = serverTree();
    ASSERT_TRUE(server.count("Files/a/kept.txt"));
    EXPECT_EQ(server.at("Files/a/kept.txt"), sent);
    EXPECT_FALSE(server.count("Files/b/kept.txt"));
}

// The same stop; while the engine is down another device removes the
// document made for kept.txt and makes one with the same bytes in another
// folder. The journal shows that one made elsewhere: it is the other
// device's own, and kept.txt goes up as a document of its own beside it.
TEST_F(CreatedAheadTest, ADocumentWithTheBytesSentMadeElsewhereIsNotTheFiles)
{
    cutOffTheAnswerForKept();
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray bytes = readLocal(QStringLiteral("Files/b/kept.txt"));
    const std::string sent = localSum(QStringLiteral("Files/b/kept.txt"));
    remote().remove(QStringLiteral("Files/b/kept.txt"));
    remote().write(QStringLiteral("Files/a/theirs.txt"), bytes);

    restartEngine();
    startEngine();
    tick();
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(knownEqualsServer());
    const auto server = serverTree();
    ASSERT_TRUE(server.count("Files/a/theirs.txt"));
    EXPECT_EQ(server.at("Files/a/theirs.txt"), sent);
    ASSERT_TRUE(server.count("Files/b/kept.txt")) << "the file was taken for the other's";
    EXPECT_EQ(server.at("Files/b/kept.txt"), sent);
}

// A record beside the content file that the disk refuses (a folder stands
// in its place): no completion goes without its intent on the disk, so the
// service makes no document a kill could leave unknown; the uploads fail
// where the user sees it, and go up once the record can be written.
TEST_F(CreatedAheadTest, ARefusedRecordSendsNoCompletionAndTheFilesGoUpOnceItCanBeWritten)
{
    const QString record = CreatedAheadRecord::pathBeside(contentFilePath());
    ASSERT_TRUE(QDir().mkpath(record + QStringLiteral("/in the way")));
    control().clearFaults();
    control().releaseHangs();
    nextPass();

    EXPECT_TRUE(logText().contains(QStringLiteral("could not record the upload")));
    EXPECT_EQ(serverDocumentCount(), documentsBefore_);
    EXPECT_TRUE(engine().errorsReported());

    ASSERT_TRUE(QDir(record).removeRecursively());
    nextPass();
    EXPECT_EQ(serverDocumentCount(), documentsBefore_ + Ahead + 1);
    const auto known = knownTree();
    for (const char *name : {"b/gone.txt", "b/edited.txt", "b/kept.txt", "a/first.txt"})
        EXPECT_TRUE(known.count(std::string("Files/") + name)) << name;
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_FALSE(QFile::exists(record));
}

// What the user does between a stop before the turn of the files created
// ahead and the next start: an edit of one of them (in its folder, or after
// a rename of that folder) and a rename of another.
struct ChangeSinceStop
{
    const char *name;
    void (*change)(SyncModifier &local);
    const char *edited;                      // where the edited file is then
    std::vector<std::string> onServer;       // paths the server then has
    std::vector<std::string> goneFromServer; // and those it no longer has
};

void PrintTo(const ChangeSinceStop &row, std::ostream *out)
{
    *out << row.name;
}

void editAndRename(SyncModifier &local)
{
    local.write(QStringLiteral("Files/b/edited.txt"), "edited after the stop");
    local.rename(QStringLiteral("Files/b/kept.txt"), QStringLiteral("renamed.txt"));
}

void renameFolderAndEdit(SyncModifier &local)
{
    local.rename(QStringLiteral("Files/b"), QStringLiteral("b2"));
    local.write(QStringLiteral("Files/b2/edited.txt"), "edited after the stop");
}

class CreatedAheadChangeTest : public CreatedAheadTest,
                               public ::testing::WithParamInterface<ChangeSinceStop>
{};

// The edit goes up as a new revision of the file's document, a rename as
// the document's rename. No conflict copy, no second document, and no old
// name comes back.
TEST_P(CreatedAheadChangeTest, AfterAStopBeforeTheirTurnFollowsTheirDocuments)
{
    passWhileHeld([this] { engine().abortSync(); }, false);
    GetParam().change(local());

    restartEngine();
    startEngine();
    tick();
    EXPECT_TRUE(localEqualsServer()) << "a conflict copy, or an old name back";
    EXPECT_TRUE(knownEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_EQ(serverDocumentCount(), documentsBefore_ + Ahead + 1) << "no second document";
    EXPECT_EQ(serverRevisionCount(), serverDocumentCount() + 1) << "the edit's revision";
    const auto server = serverTree();
    const QString edited = QLatin1String(GetParam().edited);
    EXPECT_EQ(server.count(edited.toStdString()) ? server.at(edited.toStdString()) : "",
              localSum(edited));
    for (const std::string &path : GetParam().onServer)
        EXPECT_TRUE(server.count(path)) << path;
    for (const std::string &path : GetParam().goneFromServer)
        EXPECT_FALSE(server.count(path)) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CreatedAheadChangeTest,
    ::testing::Values(ChangeSinceStop{"EditAndRename",
                                      &editAndRename,
                                      "Files/b/edited.txt",
                                      {"Files/b/renamed.txt"},
                                      {"Files/b/kept.txt"}},
                      ChangeSinceStop{"FolderRenamedAndEditIn",
                                      &renameFolderAndEdit,
                                      "Files/b2/edited.txt",
                                      {"Files/b2/kept.txt", "Files/b2/gone.txt"},
                                      {"Files/b/", "Files/b/kept.txt"}}),
    [](const ::testing::TestParamInfo<ChangeSinceStop> &row) { return row.param.name; });

// At its turn, a file removed since its completion was sent is a synced
// file the user removed, and one edited since is a synced file the user
// edited: the document is recorded all the same, and the edit goes up as
// its new revision. Nothing stays on the server that the engine does not
// know of.
TEST_F(CreatedAheadTest, AFileRemovedOrEditedSinceItsCompletionIsASyncedFileRemovedOrEdited)
{
    const QString gone = QStringLiteral("Files/b/gone.txt");
    const QString edited = QStringLiteral("Files/b/edited.txt");
    passWhileHeld([&] {
        local().remove(gone);
        local().write(edited, "edited after its completion was sent, longer than before");
    });

    EXPECT_EQ(serverDocumentCount(), documentsBefore_ + Ahead + 1) << "no second document";
    EXPECT_TRUE(knownEqualsServer()) << "every document the server made is recorded";
    EXPECT_TRUE(savedEqualsKnown());
    const auto server = serverTree();
    EXPECT_EQ(server.at("Files/b/edited.txt"), localSum(edited));
    EXPECT_EQ(server.at("Files/b/kept.txt"), localSum(QStringLiteral("Files/b/kept.txt")));
    EXPECT_TRUE(server.count("Files/b/gone.txt"));
    EXPECT_TRUE(logText().contains(QStringLiteral("was removed after it was sent ahead")));
    EXPECT_EQ(uploadCopies(), QStringList());

    // The removal reaches the engine as any removal of a synced file does.
    reportLocalChanges({{LocalChange::Removed, local().absolute(gone)}});
    nextPass();
    EXPECT_TRUE(localEqualsServer());
    EXPECT_TRUE(knownEqualsServer());
    EXPECT_TRUE(savedEqualsKnown());
    EXPECT_EQ(serverDocumentCount(), documentsBefore_ + Ahead + 1);
    EXPECT_FALSE(engine().errorsReported());
}

} // namespace
