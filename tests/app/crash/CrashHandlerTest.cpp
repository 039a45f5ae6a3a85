/*
 * Tests crash handling on Linux end to end with a separate child program that crashes in a chosen
 * way. The cases check that the crash still kills the child with the expected signal and that
 * exactly one record appears, with a time-stamped name and the expected sections. Further cases
 * check that a missing folder gets nothing written, that the handler restores the previous signal
 * handling, and that CrashSender later finds the record and uploads it gzip-compressed to the test
 * double. runCrashingChild spawns the child with stderr sent to a file and reports how it ended.
 */
#include "app/crash/CrashHandlerLinux.h"
#include "app/crash/CrashSender.h"
#include "core/base/VPath.h"
#include "tests/app/AppPeers.h"
#include "tools/webcontent/Gzip.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, passed to posix_spawn so the child runs with the test's environment.
extern char **environ;

namespace {
struct ChildEnd
{
    int termSignal = 0; // 0: the child exited
    // Stays -1 when the child was killed by a signal or could not be spawned.
    int exitCode = -1;
    QByteArray errorOutput;
};

// Runs the crashing program with the folder and the way to crash, and
// waits for its end.
ChildEnd runCrashingChild(const QString &folder, const char *how)
{
    // One stderr file per crash mode, so the cases don't overwrite each other's output.
    const QString errorPath = TestEnvironment::makeDir(QStringLiteral("child")) +
                              QStringLiteral("/stderr-") + QString::fromLatin1(how);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray errorFile = QFile::encodeName(errorPath);
    // posix_spawn opens this in the child in place of stderr, truncated and readable by the owner
    // only.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const QByteArray program = CORVANE_CRASH_CHILD_PROGRAM;
    const QByteArray folderArgument = QFile::encodeName(folder);
    // The child gets the record folder and the crash mode as its two arguments.
    char *argv[] = {const_cast<char *>(program.constData()),
                    const_cast<char *>(folderArgument.constData()), const_cast<char *>(how),
                    nullptr};
    pid_t pid = -1;
    ChildEnd end;
    // On spawn failure the result has termSignal 0 and exitCode -1, which fails the callers'
    // signal checks.
    if (posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return end;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // Retried on EINTR so that a signal delivered to the test process does not abandon the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status))
        end.termSignal = WTERMSIG(status);
    else if (WIFEXITED(status))
        end.exitCode = WEXITSTATUS(status);
    QFile errors(errorPath);
    if (errors.open(QIODevice::ReadOnly))
        end.errorOutput = errors.readAll();
    return end;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The local time that a record name carries ("<program> d M yyyy h m s.dmp").
QDateTime timeOfRecordName(const QString &name, const QString &program)
{
    // Capture 2 is the day, 3 the month and 4 the year, then hour, minute and second. Every field
    // except the year may be one or two digits, without padding.
    static const QRegularExpression pattern(QStringLiteral(
        "^(.+) (\\d{1,2}) (\\d{1,2}) (\\d{4}) (\\d{1,2}) (\\d{1,2}) (\\d{1,2})\\.dmp$"));
    const QRegularExpressionMatch match = pattern.match(name);
    // A name from a different program gives an invalid QDateTime, which the caller's isValid check
    // rejects.
    if (!match.hasMatch() || match.captured(1) != program)
        return QDateTime();
    return QDateTime(
        QDate(match.captured(4).toInt(), match.captured(3).toInt(), match.captured(2).toInt()),
        QTime(match.captured(5).toInt(), match.captured(6).toInt(), match.captured(7).toInt()));
}

// The child's file name, which must be the prefix of every record name.
const QString ChildName = QFileInfo(QStringLiteral(CORVANE_CRASH_CHILD_PROGRAM)).fileName();
} // namespace

TEST(CrashHandlerTest, ACrashLeavesOneRecordAndStillKillsTheProcess)
{
    struct Case
    {
        const char *how;
        int signal;
        QByteArray signalLine;
        bool fullDump;
    };
    const Case cases[] = {
        {"segv", SIGSEGV, "signal: 11 SIGSEGV\n", false},
        {"abort", SIGABRT, "signal: 6 SIGABRT\n", false},
        {"full", SIGSEGV, "signal: 11 SIGSEGV\n", true},
    };
    for (const Case &c : cases) {
        const QString folder = TestEnvironment::makeDir(QStringLiteral("dumps-") + c.how);
        // A second of slack on each side, since the record name carries whole seconds only.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const ChildEnd end = runCrashingChild(folder, c.how);
        const QDateTime after = QDateTime::currentDateTime().addSecs(1);

        EXPECT_EQ(end.termSignal, c.signal)
            << c.how << " exit " << end.exitCode << " " << end.errorOutput.toStdString();
        const QStringList records = QDir(folder).entryList(QDir::Files);
        ASSERT_EQ(records.size(), 1) << c.how;
        const QDateTime stamped = timeOfRecordName(records.first(), ChildName);
        ASSERT_TRUE(stamped.isValid()) << records.first().toStdString();
        // before loses its milliseconds, so a record stamped in the same second still passes.
        EXPECT_GE(stamped, before.addMSecs(-before.time().msec())) << c.how;
        EXPECT_LE(stamped, after) << c.how;

        const QByteArray record = readAll(folder + QLatin1Char('/') + records.first());
        EXPECT_TRUE(record.startsWith(
            "Corvane crash record\nversion: " + Constants::Version.toUtf8() + "\ntime: "))
            << c.how;
        EXPECT_TRUE(record.contains(c.signalLine)) << c.how;
        EXPECT_TRUE(record.contains("\nregisters:\nrip 0x")) << c.how;
        EXPECT_TRUE(record.contains("\nbacktrace:\n")) << c.how;
        if (c.signal == SIGSEGV) {
            // Only the SIGSEGV cases expect the faulting address line, with 0x10 as its value.
            EXPECT_TRUE(record.contains("\naddress: 0x10\n")) << c.how;
        }
        // The stack section must appear in the full mode and must be absent in the others.
        EXPECT_EQ(record.contains("\nstack from 0x"), c.fullDump) << c.how;
        // The record is readable and writable by its owner only.
        EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + records.first()).permissions() ==
                    (QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
    }
}

TEST(CrashHandlerTest, WithoutItsFolderNothingIsWrittenAndTheCrashGoesOn)
{
    const QString folder =
        TestEnvironment::makeDir(QStringLiteral("gone")) + QStringLiteral("/none");
    const ChildEnd end = runCrashingChild(folder, "segv");
    EXPECT_EQ(end.termSignal, SIGSEGV);
    // The stderr message names the path prefix the record would have had inside the missing
    // folder.
    EXPECT_TRUE(end.errorOutput.contains("unable to create dump file\n" +
                                         QFile::encodeName(folder) + '/' + ChildName.toLocal8Bit()))
        << end.errorOutput.toStdString();
    // The handler must not create the missing folder.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(CrashHandlerTest, TheDestructorPutsThePreviousHandlingBack)
{
    // sa_sigaction shares storage with sa_handler, so this reads whichever handler is installed.
    const auto handlerOf = [](int sig) {
        struct sigaction action = {};
        sigaction(sig, nullptr, &action);
        return reinterpret_cast<void *>(action.sa_sigaction);
    };
    const void *before = handlerOf(SIGBUS);
    {
        CrashHandlerLinux handler;
        // The full dump is off until enabled.
        EXPECT_FALSE(handler.fullDump());
        EXPECT_TRUE(handler.install(TestEnvironment::makeDir(QStringLiteral("own"))));
        EXPECT_NE(handlerOf(SIGBUS), before);
    }
    // Leaving the scope must restore exactly the handling that was in place before install.
    EXPECT_EQ(handlerOf(SIGBUS), before);
}

TEST(CrashHandlerTest, TheNextStartOffersTheRecordAndSendsIt)
{
    AppPeers peers;
    ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString();
    CrashSender sender(&peers.paths, peers.conf.get(), peers.logger.get());
    // The session cookie in libcurl's line format, which the upload to the double needs.
    sender.setCredential(peers.credential());
    // The fresh dumps folder holds no record yet.
    EXPECT_FALSE(sender.hasNewCrash());

    // The child writes into the same dumps folder that the sender inspects.
    ASSERT_EQ(runCrashingChild(peers.paths.dumpsDir(), "segv").termSignal, SIGSEGV);

    ASSERT_TRUE(sender.hasNewCrash());
    const QString record = sender.newestDump();
    QSignalSpy sent(&sender, &CrashSender::crashSent);
    sender.sendCrash();
    EXPECT_EQ(sent.count(), 1);
    EXPECT_FALSE(sender.hasNewCrash());
    // The sent record's path is kept in the settings as lastCrashFile.
    EXPECT_EQ(peers.conf->lastCrashFile(), record);

    // The double must have received exactly one completed crashdump log, named after the record
    // plus .gz, whose unpacked content equals the record byte for byte.
    const auto files = peers.content.content().clientLogs().files();
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(files.first().logType, QStringLiteral("crashdump"));
    EXPECT_EQ(files.first().filename, QFileInfo(record).fileName() + QStringLiteral(".gz"));
    EXPECT_TRUE(files.first().completed);
    EXPECT_EQ(Gzip::unpack(files.first().content), readAll(record));
}
