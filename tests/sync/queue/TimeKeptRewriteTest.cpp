// A synced file rewritten in place with new bytes of its size and its old
// modification time put back, as tools that keep times do ("cp -p",
// "rsync -t", "tar -x", "touch -r"), long after the sync recorded its
// stamp: size, time and inode are what the record holds; only the change
// time, which no user's tool can set, moved. The edit is sent, or kept
// beside a newer revision from another device; it is never overwritten.
// The change time alone also moves with permissions and attributes: those
// send nothing, and once the bytes were compared the new change time is the
// recorded one, so that they are not read again at every pass.
#include "core/fs/AlternateStream.h"
#include "core/monitor/LocalChange.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestFiles.h"
#include "tests/sync/queue/QueuePassTest.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace {

const QString Path = QStringLiteral("Files/report.txt");
const QByteArray Bytes = "quarterly figures, draft";
const QByteArray Edit = "QUARTERLY FIGURES, FINAL";
const QByteArray Elsewhere = "quarterly figures, a longer revision from another device";

class TimeKeptRewriteTest : public QueuePassTest
{
public:
    enum class Origin
    {
        Downloaded,
        Uploaded
    };

    // The file on both sides, the pass after its transfer done safely after
    // its last write: the record holds the file's stamp.
    void synced(Origin origin)
    {
        if (origin == Origin::Downloaded) {
            remote().write(Path, Bytes);
            firstPass();
        } else {
            firstPass();
            local().write(Path, Bytes);
            nextPass();
        }
        ASSERT_TRUE(localEqualsServer());
        local().waitUntilSettled(Path);
        ASSERT_FALSE(HasFatalFailure());
        nextPass();
        ASSERT_FALSE(recorded(QStringLiteral("local_inode")).isEmpty())
            << "the record holds no stamp\n"
            << readFile(contentFilePath()).toStdString();
        ASSERT_TRUE(localEqualsServer());
    }

    // An attribute of the file's record in the content file; empty when it
    // has none.
    QString recorded(const QString &attribute) const
    {
        const QString content = QString::fromUtf8(readFile(contentFilePath()));
        const QRegularExpression element(QStringLiteral("<file [^>]*name=\"report.txt\"[^>]*>"));
        const QString file = element.match(content).captured();
        const QRegularExpression value(QStringLiteral(" %1=\"([^\"]*)\"").arg(attribute));
        return value.match(file).captured(1);
    }

    bool amongServerRevisions(const QByteArray &bytes) const
    {
        return serverRevisionSums().count(sha1(bytes).toHex().toStdString()) != 0;
    }

    // The monitor reports the write to the running engine: a pass is asked
    // for at once.
    void reportedWhileRunning(bool anotherRevision)
    {
        local().rewriteKeepingItsTime(Path, Edit);
        if (anotherRevision)
            remote().write(Path, Elsewhere);
        reportLocalChanges({LocalChange(LocalChange::Modified, local().absolute(Path))});
        clearRequests();
        tick();
        EXPECT_GT(requestCount("rooms.list"), 0) << "no pass was asked for";
    }

    void whileStopped(bool anotherRevision)
    {
        restartEngine();
        local().rewriteKeepingItsTime(Path, Edit);
        if (anotherRevision)
            remote().write(Path, Elsewhere);
        startEngine();
        tick();
    }

    // Another device's revision is on its way down when the user's edit
    // lands, after the pass saw the file: the download must not replace it.
    // The monitor reports the write to the running engine.
    enum class Save
    {
        KeepingItsTime,
        InTheSameSecond
    };

    void duringTheDownloadReportedWhileRunning(Save save)
    {
        remote().write(Path, Elsewhere);
        injectFault("document_revisions.download", webservice::Fault::after([this, save] {
                        if (save == Save::KeepingItsTime)
                            local().rewriteKeepingItsTime(Path, Edit);
                        else
                            editInTheSameSecond();
                    }));
        nextPass();
        EXPECT_EQ(readFile(local().absolute(Path)), Edit) << "the download replaced the edit";
        reportLocalChanges({LocalChange(LocalChange::Modified, local().absolute(Path))});
        tick();
    }

    // The engine is stopped while the revision is on its way, before it is
    // put in place; the user rewrites the file while it is stopped.
    void stoppedDuringTheDownload()
    {
        remote().write(Path, Elsewhere);
        injectFault("document_revisions.download",
                    webservice::Fault::after([this] { engine().abortSync(); }));
        nextPass();
        ASSERT_EQ(readFile(local().absolute(Path)), Bytes) << "the stop came before the placing";
        restartEngine();
        local().rewriteKeepingItsTime(Path, Edit);
        startEngine();
        tick();
    }

    // An ordinary save of the same size in the file's second: its time moves
    // by a millisecond.
    void editInTheSameSecond()
    {
        const QByteArray file = QFile::encodeName(local().absolute(Path));
        struct stat before
        {};
        ASSERT_EQ(::stat(file.constData(), &before), 0);
        writeFile(local().absolute(Path), Edit);
        timespec modified = before.st_mtim;
        modified.tv_nsec = modified.tv_nsec >= 999'000'000 ? modified.tv_nsec - 1'000'000
                                                           : modified.tv_nsec + 1'000'000;
        const timespec times[2] = {{0, UTIME_OMIT}, modified};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.constData(), times, 0), 0);
    }

    // The same with a content file an older program wrote: its stamps hold
    // no change time.
    void whileStoppedAfterAnOlderProgram(bool anotherRevision)
    {
        restartEngine();
        dropRecordedChangeTimes();
        local().rewriteKeepingItsTime(Path, Edit);
        if (anotherRevision)
            remote().write(Path, Elsewhere);
        startEngine();
        tick();
    }

    // The content file as an older program left it: stamps without a change
    // time.
    void dropRecordedChangeTimes()
    {
        QString content = QString::fromUtf8(readFile(contentFilePath()));
        content.remove(QRegularExpression(QStringLiteral(" local_ctime_ns=\"[0-9-]*\"")));
        writeFile(contentFilePath(), content.toUtf8());
    }
};

struct RewriteRow
{
    const char *name;
    // Makes the edit and runs the pass that meets it.
    std::function<void(TimeKeptRewriteTest &)> run;
    // Another device's revision arrived before that pass: it wins the name
    // and the edit is kept beside it.
    bool anotherRevision;
};

class TimeKeptRewriteRowTest
    : public TimeKeptRewriteTest,
      public ::testing::WithParamInterface<std::tuple<TimeKeptRewriteTest::Origin, RewriteRow>>
{};

const RewriteRow RewriteRows[] = {
    {"ReportedWhileRunning", [](TimeKeptRewriteTest &t) { t.reportedWhileRunning(false); }, false},
    {"WhileStopped", [](TimeKeptRewriteTest &t) { t.whileStopped(false); }, false},
    {"WhileStoppedAfterAnOlderProgram",
     [](TimeKeptRewriteTest &t) { t.whileStoppedAfterAnOlderProgram(false); }, false},
    {"ReportedWhileRunningThenAnotherRevision",
     [](TimeKeptRewriteTest &t) { t.reportedWhileRunning(true); }, true},
    {"WhileStoppedThenAnotherRevision", [](TimeKeptRewriteTest &t) { t.whileStopped(true); }, true},
    {"DuringTheDownloadOfAnotherRevision",
     [](TimeKeptRewriteTest &t) {
         t.duringTheDownloadReportedWhileRunning(TimeKeptRewriteTest::Save::KeepingItsTime);
     },
     true},
    {"WhileStoppedDuringTheDownloadOfAnotherRevision",
     [](TimeKeptRewriteTest &t) { t.stoppedDuringTheDownload(); }, true},
    // What any save in the file's second meets: the restored time must fare
    // no worse.
    {"AnOrdinaryEditDuringTheDownloadOfAnotherRevision",
     [](TimeKeptRewriteTest &t) {
         t.duringTheDownloadReportedWhileRunning(TimeKeptRewriteTest::Save::InTheSameSecond);
     },
     true},
};

void PrintTo(const RewriteRow &row, std::ostream *out)
{
    *out << row.name;
}

TEST_P(TimeKeptRewriteRowTest, TheEditIsNeverLost)
{
    const auto &[origin, row] = GetParam();
    synced(origin);
    ASSERT_FALSE(HasFatalFailure());
    row.run(*this);
    nextPass();
    if (row.anotherRevision) {
        EXPECT_EQ(readFile(local().absolute(Path)), Elsewhere);
        EXPECT_TRUE(amongServerRevisions(Elsewhere));
        // Kept beside the newer revision, or sent as the revision before it.
        EXPECT_TRUE(onDisk(Edit) || amongServerRevisions(Edit)) << logText().toStdString();
        clearRequests();
        nextPass();
        EXPECT_EQ(transfers(), 0);
        EXPECT_TRUE(serverChanges().empty());
    } else {
        EXPECT_EQ(readFile(local().absolute(Path)), Edit);
        EXPECT_EQ(serverTree().at(Path.toStdString()), sha1(Edit).toHex().toStdString())
            << logText().toStdString();
        EXPECT_TRUE(localEqualsServer()) << logText().toStdString();
        expectASecondPassChangesNothing();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TimeKeptRewriteRowTest,
    ::testing::Combine(::testing::Values(TimeKeptRewriteTest::Origin::Downloaded,
                                         TimeKeptRewriteTest::Origin::Uploaded),
                       ::testing::ValuesIn(RewriteRows)),
    [](const auto &row) {
        return std::string(std::get<0>(row.param) == TimeKeptRewriteTest::Origin::Downloaded
                               ? "Downloaded"
                               : "Uploaded") +
               std::get<1>(row.param).name;
    });

struct AttributeRow
{
    const char *name;
    std::function<void(TimeKeptRewriteTest &, const QString &absolutePath)> change;
};

const AttributeRow AttributeRows[] = {
    {"Permissions",
     [](TimeKeptRewriteTest &, const QString &path) {
         ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ReadGroup));
     }},
    {"AnAttributeOfTheUser",
     [](TimeKeptRewriteTest &, const QString &path) {
         const QByteArray file = QFile::encodeName(path);
         ASSERT_EQ(::setxattr(file.constData(), "user.note", "seen", 4, 0), 0);
     }},
    // What the program does itself when it takes an id from a file and puts
    // it on again.
    {"ItsOwnIdWrittenAgain",
     [](TimeKeptRewriteTest &, const QString &path) {
         const QString id = readAlternateStream(path, StreamName::DocumentId);
         ASSERT_FALSE(id.isEmpty());
         ASSERT_TRUE(removeAlternateStream(path, StreamName::DocumentId));
         ASSERT_TRUE(writeAlternateStream(path, StreamName::DocumentId, id));
     }},
    // "touch -a": the access time and, with it, the change time.
    {"ItsAccessTime",
     [](TimeKeptRewriteTest &, const QString &path) {
         const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_OMIT}};
         ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
     }},
};

void PrintTo(const AttributeRow &row, std::ostream *out)
{
    *out << row.name;
}

class AttributeChangeTest : public TimeKeptRewriteTest,
                            public ::testing::WithParamInterface<AttributeRow>
{};

TEST_P(AttributeChangeTest, SendsNothingAndIsRecordedOnce)
{
    synced(Origin::Downloaded);
    ASSERT_FALSE(HasFatalFailure());
    const qint64 before = local().changeTimeNs(Path);
    GetParam().change(*this, local().absolute(Path));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(local().changeTimeNs(Path), before);

    reportLocalChanges({LocalChange(LocalChange::Modified, local().absolute(Path))});
    clearRequests();
    tick();
    EXPECT_EQ(requestCount("rooms.list"), 0) << "no pass was asked for";

    local().waitUntilSettled(Path);
    ASSERT_FALSE(HasFatalFailure());
    clearRequests();
    nextPass();
    EXPECT_EQ(transfers(), 0);
    EXPECT_TRUE(serverChanges().empty());
    EXPECT_EQ(recorded(QStringLiteral("local_ctime_ns")),
              QString::number(local().changeTimeNs(Path)))
        << "the bytes were compared: the new change time is the recorded one";

    clearRequests();
    restartOnDisk();
    tick();
    EXPECT_EQ(transfers(), 0);
    EXPECT_TRUE(serverChanges().empty());
    EXPECT_TRUE(localEqualsServer());
}

INSTANTIATE_TEST_SUITE_P(Rows, AttributeChangeTest, ::testing::ValuesIn(AttributeRows),
                         [](const auto &row) { return std::string(row.param.name); });

// The program's own steps move the change time of a file whose next
// revision is on its way down: a rename the server asked for, or the id
// attribute put back on a file that had lost it. The bytes are still the
// ones the pass saw, so the revision lands at once: no conflict copy, no
// second download.
struct OwnChangeRow;

class OwnChangeTest : public TimeKeptRewriteTest, public ::testing::WithParamInterface<OwnChangeRow>
{
public:
    void renamedOnTheServer()
    {
        remote().rename(Path, QStringLiteral("renamed.txt"));
        remote().write(QStringLiteral("Files/renamed.txt"), Elsewhere);
        nextPass();
    }

    void idLostWhileStopped()
    {
        restartEngine();
        ASSERT_TRUE(removeAlternateStream(local().absolute(Path), StreamName::DocumentId));
        remote().write(Path, Elsewhere);
        startEngine();
        tick();
    }
};

struct OwnChangeRow
{
    const char *name;
    // Brings another device's revision to the server and runs the pass that
    // meets it.
    std::function<void(OwnChangeTest &)> run;
    const char *landsAt;
};

const OwnChangeRow OwnChangeRows[] = {
    {"RenamedOnTheServer", [](OwnChangeTest &t) { t.renamedOnTheServer(); }, "Files/renamed.txt"},
    {"IdLostWhileStopped", [](OwnChangeTest &t) { t.idLostWhileStopped(); }, "Files/report.txt"},
};

void PrintTo(const OwnChangeRow &row, std::ostream *out)
{
    *out << row.name;
}

TEST_P(OwnChangeTest, TheNextRevisionLandsAtOnce)
{
    synced(Origin::Downloaded);
    ASSERT_FALSE(HasFatalFailure());
    clearRequests();
    GetParam().run(*this);
    ASSERT_FALSE(HasFatalFailure());
    const QString landsAt = QString::fromLatin1(GetParam().landsAt);
    EXPECT_EQ(readFile(local().absolute(landsAt)), Elsewhere) << logText().toStdString();
    EXPECT_EQ(QDir(local().absolute(QStringLiteral("Files"))).entryList(QDir::Files),
              QStringList{QFileInfo(landsAt).fileName()})
        << "no conflict copy";
    EXPECT_EQ(requestCount("document_revisions.download"), 1);
    EXPECT_FALSE(logText().contains(QStringLiteral("changed on disk during the download")));
    EXPECT_TRUE(localEqualsServer());
    expectASecondPassChangesNothing();
}

INSTANTIATE_TEST_SUITE_P(Rows, OwnChangeTest, ::testing::ValuesIn(OwnChangeRows),
                         [](const auto &row) { return std::string(row.param.name); });

// A content file of an older program holds stamps without a change time:
// the first pass compares the bytes once, sends nothing, and records the
// change time.
TEST_F(TimeKeptRewriteTest, StampsOfAnOlderProgramAreComparedOnceAndSendNothing)
{
    synced(Origin::Uploaded);
    ASSERT_FALSE(HasFatalFailure());
    restartEngine();
    dropRecordedChangeTimes();
    ASSERT_TRUE(recorded(QStringLiteral("local_ctime_ns")).isEmpty());
    ASSERT_FALSE(recorded(QStringLiteral("local_inode")).isEmpty());

    clearRequests();
    startEngine();
    tick();
    EXPECT_EQ(transfers(), 0);
    EXPECT_TRUE(serverChanges().empty());
    EXPECT_TRUE(localEqualsServer());
    EXPECT_EQ(recorded(QStringLiteral("local_ctime_ns")),
              QString::number(local().changeTimeNs(Path)));
}

} // namespace
