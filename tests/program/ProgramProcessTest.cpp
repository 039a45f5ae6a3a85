#include "core/base/VPath.h"
#include "core/settings/Conf.h"
#include "tests/support/HangLimit.h"
#include "tests/support/TestEnvironment.h"
#include "tests/tools/ContentPeers.h"
#include "tools/devserver/DemoContent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {
// The program itself, started as the user starts it, sharing this test's
// home and data folders.
class ProgramProcessTest : public ::testing::Test
{
protected:
    ~ProgramProcessTest() override
    {
        for (QProcess *process : {&first, &second}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(HangLimitMs);
            }
        }
    }

    static QString logText()
    {
        QFile file(VPath::join(VPath().dataLocation(), Constants::LogFileName));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    static void start(QProcess &process,
                      QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel,
                      QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
    {
        process.setProgram(QStringLiteral(CORVANE_PROGRAM));
        // The desktop's own libraries keep a few allocations for good, as
        // they do in the tests themselves.
        environment.insert(QStringLiteral("LSAN_OPTIONS"),
                           QStringLiteral("suppressions=" CORVANE_LSAN_SUPPRESSIONS));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(channels);
        process.start();
        ASSERT_TRUE(process.waitForStarted(HangLimitMs));
    }

    // The program trusts the bundle beside it, as the HTTP client does.
    static bool placeCaBundle()
    {
        QFile source(VPath().caBundlePath());
        QSaveFile target(QFileInfo(QStringLiteral(CORVANE_PROGRAM)).absolutePath() +
                         QLatin1Char('/') + Constants::CaBundleFileName);
        return source.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly) &&
               target.write(source.readAll()) >= 0 && target.commit();
    }

    QProcess first;
    QProcess second;
};
} // namespace

TEST_F(ProgramProcessTest, SecondInstanceExitsWithOneAndTermEndsTheFirstInOrder)
{
    start(first);
    ASSERT_TRUE(QTest::qWaitFor([] { return logText().contains("Starting Cova!"); }, HangLimitMs));

    start(second, QProcess::SeparateChannels);
    ASSERT_TRUE(second.waitForFinished(HangLimitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    const QByteArray said = second.readAllStandardError();
    EXPECT_TRUE(said.contains("Corvane is already running.\n")) << said.constData();
    EXPECT_EQ(logText().count(QStringLiteral("Starting Cova!")), 1) << "the second logs nothing";
    EXPECT_EQ(first.state(), QProcess::Running);

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(HangLimitMs));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(QDir(VPath().dumpsDir()).isEmpty());
}

// A start from a desktop session and one without its runtime folder (a cron
// job, ssh without a login session) find the same lock.
TEST_F(ProgramProcessTest, AStartWithoutTheRuntimeFolderFindsTheRunningInstance)
{
    start(first);
    ASSERT_TRUE(QTest::qWaitFor([] { return logText().contains("Starting Cova!"); }, HangLimitMs));

    QProcessEnvironment withoutRuntime = QProcessEnvironment::systemEnvironment();
    withoutRuntime.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    start(second, QProcess::SeparateChannels, withoutRuntime);
    ASSERT_TRUE(second.waitForFinished(HangLimitMs)) << "the second runs beside the first";
    EXPECT_EQ(second.exitCode(), 1);
    const QByteArray said = second.readAllStandardError();
    EXPECT_TRUE(said.contains("Corvane is already running.\n")) << said.constData();
    EXPECT_EQ(first.state(), QProcess::Running);
}

// Whatever stands at the lock's name in place of the lock file, the program
// does not run without its lock.
TEST_F(ProgramProcessTest, ALinkAtTheLocksNameStopsTheStartWithAMessage)
{
    const QString elsewhere = TestEnvironment::makeDir("elsewhere") + "/lock-target";
    ASSERT_TRUE(VPath::mkpath(VPath().dataLocation()));
    const QString lockPath = VPath::join(
        VPath().dataLocation(), QStringLiteral("unique-%1-unique-corvane").arg(::getuid()));
    ASSERT_TRUE(QFile::link(elsewhere, lockPath));

    start(first, QProcess::SeparateChannels);
    ASSERT_TRUE(first.waitForFinished(HangLimitMs)) << "the program runs without a lock";
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 1);
    const QByteArray said = first.readAllStandardError();
    EXPECT_TRUE(said.contains("Corvane cannot start without its single-instance lock: " +
                              QFile::encodeName(lockPath)))
        << said.constData();
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    EXPECT_FALSE(logText().contains("Starting Cova!"));
}

namespace {
// Settings in the data folder that VPath names now that sign the demo
// account in at the program's start.
void writeSignedInSettings(ContentPeers &peers)
{
    VPath paths;
    paths.createDirs();
    std::unique_ptr<Conf> conf = Conf::create();
    conf->setConfFile(paths.confFilePath());
    {
        QSettings file(paths.confFilePath(), QSettings::IniFormat);
        file.setValue(ConfKey::MasterDomain, QString::fromLatin1(peers.authority()));
        file.setValue(ConfKey::S3Domain, peers.sender().serviceDomain());
        file.setValue(ConfKey::CheckUpdates, false);
        // No user id yet: this setting makes stored credentials count.
        file.setValue(ConfKey::ShowLogin, true);
        file.sync();
    }
    ASSERT_TRUE(conf->setEmail(QString::fromLatin1(DemoContent::email)));
    ASSERT_TRUE(conf->setPassword(QStringLiteral("demo password")));
}

const QString DemoFile = QStringLiteral("/Documents/Corvane/Documents/Work/plan.md");
} // namespace

TEST_F(ProgramProcessTest, SignedInProgramSyncsAndStopsCleanlyOnInterrupt)
{
    ContentPeers peers;
    ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString();
    DemoContent::seedAccount(peers.control(), peers.content(), "demo password");
    DemoContent::seedCatalogue(peers.control(), peers.content(), peers.url("").toStdString());
    ASSERT_TRUE(placeCaBundle());
    VPath paths;
    writeSignedInSettings(peers);
    if (HasFatalFailure())
        return;
    start(first);
    const QString inbox = QDir::homePath() + DemoFile;
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(inbox).isFile(); }, HangLimitMs))
        << logText().toStdString();

    ::kill(pid_t(first.processId()), SIGINT);
    ASSERT_TRUE(first.waitForFinished(HangLimitMs));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(QDir(paths.dumpsDir()).isEmpty());
}

TEST_F(ProgramProcessTest, WithoutADisplayServerSaysSoAndExits)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(CORVANE_PROGRAM), QStringList());
    ASSERT_TRUE(process.waitForFinished(HangLimitMs));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(process.readAllStandardError().contains("needs a graphical desktop session"));
    EXPECT_FALSE(QFileInfo::exists(VPath().dataLocation())) << "nothing was created";
}

// The single-instance lock lies in the data folder, which XDG_DATA_HOME
// moves; the synced folder stays where it is. A second start from another
// data folder, signed in to the same account, would sync the first one's
// tree beside it: it ends as any second start does, and the first goes on.
TEST_F(ProgramProcessTest, ASecondStartFromAnotherDataFolderLeavesTheSyncedFolderToTheFirst)
{
    ContentPeers peers;
    ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString();
    DemoContent::seedAccount(peers.control(), peers.content(), "demo password");
    DemoContent::seedCatalogue(peers.control(), peers.content(), peers.url("").toStdString());
    ASSERT_TRUE(placeCaBundle());
    writeSignedInSettings(peers);
    if (HasFatalFailure())
        return;
    start(first);
    ASSERT_TRUE(QTest::qWaitFor([] { return QFileInfo(QDir::homePath() + DemoFile).isFile(); },
                                HangLimitMs))
        << logText().toStdString();

    const QString firstData = VPath().dataLocation();
    const QByteArray otherData = QFile::encodeName(TestEnvironment::makeDir("other-data"));
    {
        const ScopedEnvironmentVariable data("XDG_DATA_HOME", otherData);
        ASSERT_NE(VPath().dataLocation(), firstData);
        writeSignedInSettings(peers);
        if (HasFatalFailure())
            return;
    }
    QProcessEnvironment elsewhere = QProcessEnvironment::systemEnvironment();
    elsewhere.insert(QStringLiteral("XDG_DATA_HOME"), QFile::decodeName(otherData));
    start(second, QProcess::SeparateChannels, elsewhere);
    ASSERT_TRUE(second.waitForFinished(HangLimitMs)) << "the second syncs beside the first";
    EXPECT_EQ(second.exitCode(), 1);
    const QByteArray said = second.readAllStandardError();
    EXPECT_TRUE(said.contains("Corvane is already running.\n")) << said.constData();
    EXPECT_EQ(first.state(), QProcess::Running);
}

// A kill during a settings write leaves the new file under its scratch name
// beside the settings, with the e-mail and the sealed password: the next
// start removes it.
TEST_F(ProgramProcessTest, AStartRemovesWhatACutOffSettingsWriteLeft)
{
    VPath paths;
    ASSERT_TRUE(paths.createDirs().isEmpty());
    const QStringList left = {paths.confFilePath() + QStringLiteral(".k7Qz2A.written"),
                              paths.confFilePath() + QStringLiteral(".P0o9I8")};
    for (const QString &path : left) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[auth]\nemail=someone@example.com\n");
    }
    start(first);
    ASSERT_TRUE(QTest::qWaitFor([] { return logText().contains("Starting Cova!"); }, HangLimitMs));
    for (const QString &path : left)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
}
