// The engine killed with SIGKILL at random instants, in a child process of
// its own, during a first sync and during an upload-heavy pass; and a
// restart with nothing changed. After the restart nothing is lost or
// corrupted, nothing is uploaded twice, and both sides converge (every
// invariant of the randomized test holds).
#include "core/fs/AlternateStream.h"
#include "core/model/CreatedAheadRecord.h"
#include "tests/sync/convergence/ConvergenceWorld.h"
#include "tests/sync/convergence/ScenarioStep.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <functional>
#include <random>
#include <signal.h>

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr int Kills = 3;

class CrashRestartTest : public ConvergenceWorld
{
protected:
    // Sizes from empty to past one upload request (multipart beyond 5 MiB).
    static qint64 sizeOf(int index)
    {
        static constexpr qint64 Sizes[] = {0, 1, 700, 4 * KiB, 40 * KiB, 300 * KiB, MiB, 6 * MiB};
        return Sizes[index % std::size(Sizes)];
    }

    void fill(SyncModifier &side, int count)
    {
        side.mkdir(QStringLiteral("Files/Тексты"));
        side.mkdir(QStringLiteral("Files/Тексты/深い"));
        for (int i = 0; i < count; ++i) {
            ScenarioStep step;
            step.size = sizeOf(i);
            step.contentSeed = 7000 + quint64(i);
            const QString folder = i % 3 == 0   ? QStringLiteral("Files")
                                   : i % 3 == 1 ? QStringLiteral("Files/Тексты")
                                                : QStringLiteral("Files/Тексты/深い");
            side.write(folder + QStringLiteral("/file %1 ü.bin").arg(i), step.content());
        }
    }

    int transferCount() const
    {
        int count = 0;
        for (const auto &[route, times] : requestCounts()) {
            if (route == "document_revisions.download" ||
                route.find("uploads.") != std::string::npos)
                count += times;
        }
        return count;
    }

    // Runs the engine in a child process and kills it extraMs after the
    // transfers since the last clearRequests() reached target (or after a
    // minute without: it is killed all the same).
    void runChildAndKill(int target, int extraMs)
    {
        runChildAndKillWhen([this, target] { return transferCount() >= target; }, extraMs);
    }

    void runChildAndKillWhen(const std::function<bool()> &reached, int extraMs)
    {
        QProcess child;
        child.setProgram(ConvergenceWorld::childProgram());
        child.setArguments({confFilePath(), rootPath(), QString::number(userId()),
                            QString::fromLatin1(Email), QString::fromLatin1(Password)});
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.setStandardOutputFile(QProcess::nullDevice());
        child.start();
        ASSERT_TRUE(child.waitForStarted());
        QDeadlineTimer deadline(60000);
        while (!reached() && !deadline.hasExpired() && child.state() == QProcess::Running)
            child.waitForFinished(20);
        child.waitForFinished(extraMs);
        ::kill(pid_t(child.processId()), SIGKILL);
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit)
            << "the child ended before it was killed: " << child.exitCode();
    }

    // Three new files in Files/b, whose completions go out ahead of their
    // turn while a/first.txt, before them in the queue, waits for its upload
    // policy; the engine is killed once their documents are made (and, when
    // asked, recorded, with the files' id attributes written). documents is
    // how many there were before.
    void killAfterCompletionsAhead(bool recorded, int &documents)
    {
        remote().mkdir(QStringLiteral("Files/a"));
        remote().mkdir(QStringLiteral("Files/b"));
        ASSERT_EQ(sync(), "");
        restart();
        documents = serverDocumentCount();
        local().write(QStringLiteral("Files/a/first.txt"), "first, held");
        QStringList ahead;
        for (int i = 0; i < 3; ++i) {
            ahead << QStringLiteral("Files/b/ahead %1.txt").arg(i);
            local().write(ahead.last(), QByteArray("ahead ") + char('0' + i));
        }
        const std::string heldFolder = remote().find(QStringLiteral("Files/a")).folderId;
        ASSERT_NE(heldFolder, "");
        injectFault("folder_uploads.new",
                    webservice::Fault::hang().onPath("/folders/" + heldFolder + "/uploads/new"));
        const QString record = CreatedAheadRecord::pathBeside(contentFilePath());
        const auto answered = [&] {
            const QList<CreatedAheadEntry> entries = CreatedAheadRecord::read(record);
            return std::count_if(entries.cbegin(), entries.cend(),
                                 [](const auto &entry) { return !entry.isIntent(); }) == 3;
        };
        const auto identified = [&] {
            return std::all_of(ahead.cbegin(), ahead.cend(), [&](const QString &path) {
                return !readAlternateStream(local().absolute(path), StreamName::DocumentId)
                            .isEmpty();
            });
        };
        runChildAndKillWhen(
            [&] {
                return serverDocumentCount() >= documents + 3 &&
                       (!recorded || (answered() && identified())) &&
                       control().waitForHanging(1, 0);
            },
            0);
        control().clearFaults();
        control().releaseHangs();
    }

    void killRepeatedly(quint64 seed, int transfers)
    {
        std::mt19937_64 random(seed);
        for (int round = 0; round < Kills; ++round) {
            clearRequests();
            const int target = 1 + int(random() % quint64(std::max(1, transfers / Kills)));
            runChildAndKill(target, int(random() % 300));
            if (HasFatalFailure())
                return;
        }
    }
};

// The engine is killed three times while it downloads a new account; the
// fourth start finishes the sync without a single upload.
TEST_F(CrashRestartTest, KilledDuringFirstSyncLosesAndUploadsNothing)
{
    fill(remote(), 24);
    const int documents = serverDocumentCount();
    killRepeatedly(1, documents);
    restart();
    const std::string failure = sync();
    EXPECT_EQ(failure, "") << logExcerpt();
    EXPECT_EQ(serverDocumentCount(), documents);
    EXPECT_EQ(serverRevisionCount(), documents) << "a document was uploaded again";
}

// The engine is killed three times while it uploads new local files; after
// the restart every file that is not empty is on the server once, with one
// revision.
TEST_F(CrashRestartTest, KilledDuringUploadsUploadsNothingTwice)
{
    ASSERT_EQ(sync(), "");
    restart();
    fill(local(), 24);
    killRepeatedly(2, 24);
    restart();
    const std::string failure = sync();
    EXPECT_EQ(failure, "") << logExcerpt();
    // Empty local files are never uploaded.
    int uploadable = 0;
    for (int i = 0; i < 24; ++i)
        uploadable += int(sizeOf(i) > 0);
    EXPECT_EQ(serverDocumentCount(), uploadable);
    EXPECT_EQ(serverRevisionCount(), uploadable) << "a document was uploaded twice";
}

// The copies taken for uploads outlive a kill only until the next start,
// and none is ever left in the system's temporary folder.
TEST_F(CrashRestartTest, KilledDuringUploadsLeavesNoCopyAfterTheNextStart)
{
    ASSERT_EQ(sync(), "");
    restart();
    for (int i = 0; i < 3; ++i) {
        ScenarioStep step;
        step.size = 6 * MiB;
        step.contentSeed = 9100 + quint64(i);
        local().write(QStringLiteral("Files/big %1.bin").arg(i), step.content());
    }
    const QTemporaryDir systemTemp;
    ASSERT_TRUE(systemTemp.isValid());
    const QByteArray previousTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(systemTemp.path()));
    clearRequests();
    runChildAndKill(2, 0);
    qputenv("TMPDIR", previousTemp);
    if (previousTemp.isEmpty())
        qunsetenv("TMPDIR");
    ASSERT_FALSE(HasFatalFailure());

    restart();
    EXPECT_EQ(sync(), "") << logExcerpt();
    const auto files = [](const QString &folder) {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.endsWith(QStringLiteral("/.lock")))
                found << path;
        }
        return found;
    };
    EXPECT_EQ(files(systemTemp.path()), QStringList());
    EXPECT_EQ(files(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                    QStringLiteral("/upload-copies")),
              QStringList());
}

// A restart with nothing changed on either side transfers nothing and asks
// for no change; the passes after it neither.
TEST_F(CrashRestartTest, RestartWithNoChangesTransfersNothing)
{
    fill(remote(), 9);
    ASSERT_EQ(sync(), "");
    local().write(QStringLiteral("Files/made here.txt"), "local bytes");
    ASSERT_EQ(sync(), "");
    restart();
    EXPECT_EQ(sync(), "");
    EXPECT_EQ(lastSyncChanges(), std::vector<std::string>());
}

// Killed after the completions of three new files went out ahead of their
// turn, while the file before them in the queue waits for its upload
// policy: the next start links each to its document without a transfer.
TEST_F(CrashRestartTest, KilledAfterCompletionsSentAheadLinksThemWithoutATransfer)
{
    int documents = 0;
    killAfterCompletionsAhead(false, documents);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(serverDocumentCount(), documents + 3);

    restart();
    EXPECT_EQ(sync(), "") << logExcerpt();
    EXPECT_EQ(serverDocumentCount(), documents + 4);
    EXPECT_EQ(serverRevisionCount(), documents + 4) << "a document was uploaded twice";
    const std::vector<std::string> &changes = lastSyncChanges();
    EXPECT_EQ(std::count_if(changes.begin(), changes.end(),
                            [](const std::string &change) {
                                return change.rfind("folder_uploads.new ", 0) == 0;
                            }),
              1)
        << "only a/first.txt is sent";
}

// Killed once three documents created ahead of their turn are recorded;
// before the next start one of their files is edited and one renamed. The
// edit goes up as a new revision of its document and the rename as the
// document's rename: no conflict copy, no second document, and the old name
// does not come back.
TEST_F(CrashRestartTest, KilledAfterCompletionsSentAheadKeepsAnEditOrARenameOnTheirDocuments)
{
    int documents = 0;
    killAfterCompletionsAhead(true, documents);
    ASSERT_FALSE(HasFatalFailure());
    const QString edited = QStringLiteral("Files/b/ahead 0.txt");
    const QByteArray edit = "edited while the engine was down";
    local().write(edited, edit);
    local().rename(QStringLiteral("Files/b/ahead 1.txt"), QStringLiteral("renamed.txt"));

    restart();
    EXPECT_EQ(sync(), "") << logExcerpt();
    EXPECT_EQ(serverDocumentCount(), documents + 4) << "no second document";
    EXPECT_EQ(serverRevisionCount(), documents + 5) << "the edit's revision";
    const Tree server = serverSide();
    const std::string sum =
        QCryptographicHash::hash(edit, QCryptographicHash::Sha1).toHex().toStdString();
    EXPECT_EQ(server.count(edited.toStdString()) ? server.at(edited.toStdString()) : "", sum);
    EXPECT_TRUE(server.count("Files/b/renamed.txt"));
    EXPECT_FALSE(server.count("Files/b/ahead 1.txt"));
    const Tree disk = localSide();
    EXPECT_FALSE(disk.count("Files/b/ahead 1.txt"));
    EXPECT_FALSE(disk.count("Files/b/ahead 0.conflict 1.txt"));
    EXPECT_FALSE(QFile::exists(CreatedAheadRecord::pathBeside(contentFilePath())));
}

} // namespace
