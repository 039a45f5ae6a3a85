/*
 * Tests how ServicePeers use a shared s3rver process, named by the record file that
 * SharedS3rver::EnvironmentVariable points at. Peers that can share it get a bucket each, and a
 * bucket's data folder goes when its peers stop. When the shared process dies, later peers fail
 * and stop reports failures. Peers with another authority or their own data folder run their own
 * process. A record naming no process is reported. SetUp starts a process for each test in a
 * temporary folder and points the variable at its record; TearDown puts the variable back and
 * stops that process.
 */
#include "tools/peers/SharedS3rver.h"
#include "tools/peers/ServicePeers.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A shared s3rver of the test's own (the run's one is left alone), named to
// the peers made while the test runs as the test runner names its own.
class SharedS3rverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Kept so that TearDown can put back whatever value the surrounding run had set.
        previous_ = qgetenv(SharedS3rver::EnvironmentVariable);
        const QString started = SharedS3rver::start(
            record(), TestCertificateAuthority::applicationAuthority(), ::getpid());
        // An empty string from start means it started; otherwise the string is the error, shown as
        // the failure message.
        ASSERT_TRUE(started.isEmpty()) << started.toStdString();
        // Set only after start succeeded, so every ServicePeers built in a test body finds this
        // test's record rather than the run's.
        qputenv(SharedS3rver::EnvironmentVariable, QFile::encodeName(record()));
    }

    void TearDown() override
    {
        // An empty previous value, whether unset or set to empty, leaves the variable unset.
        if (previous_.isEmpty())
            qunsetenv(SharedS3rver::EnvironmentVariable);
        else
            qputenv(SharedS3rver::EnvironmentVariable, previous_);
        // In the first test the process has already been stopped and checked, so this call's
        // result is not looked at.
        SharedS3rver::stop(record());
    }

    QString record() const { return folder_.filePath(QStringLiteral("shared/record.json")); }
    QString bucketFolder(ServicePeers &peers)
    {
        // Each bucket's data sits under shared/data/<bucket> beside the record, so its existence
        // shows whether a bucket is still kept.
        return folder_.filePath(QStringLiteral("shared/data/") +
                                peers.content().s3().endpoint().bucket);
    }

    QTemporaryDir folder_;
    QByteArray previous_;
};

TEST_F(SharedS3rverTest, PeersShareItInBucketsOfTheirOwnThatGoWithThem)
{
    const SharedS3rver shared(record());
    ASSERT_TRUE(shared.isAlive());
    ServicePeers first;
    ServicePeers second;
    ASSERT_TRUE(first.isRunning()) << first.error().toStdString();
    ASSERT_TRUE(second.isRunning()) << second.error().toStdString();
    // Both peers use the shared process and port but get distinct buckets and distinct fronts.
    EXPECT_EQ(first.s3().processId(), shared.processId());
    EXPECT_EQ(second.s3().port(), shared.port());
    EXPECT_NE(first.content().s3().endpoint().bucket, second.content().s3().endpoint().bucket);
    EXPECT_NE(first.s3Front().port(), second.s3Front().port());

    // The same key in the two buckets must hold separate contents, each read back through its own
    // peers.
    ASSERT_TRUE(first.content().s3().putObject(QStringLiteral("one/key"), "first's"));
    ASSERT_TRUE(second.content().s3().putObject(QStringLiteral("one/key"), "second's"));
    EXPECT_EQ(first.content().s3().object(QStringLiteral("one/key")), QByteArray("first's"));
    EXPECT_EQ(
        second.s3().readObject(second.content().s3().endpoint().bucket, QStringLiteral("one/key")),
        QByteArray("second's"));

    const QString firstBucket = bucketFolder(first);
    ASSERT_TRUE(QFileInfo::exists(firstBucket));
    first.stop();
    // Stopping the first peers removes their bucket folder only; the process and the second bucket
    // stay.
    EXPECT_FALSE(QFileInfo::exists(firstBucket));
    EXPECT_TRUE(shared.isAlive());
    EXPECT_EQ(second.content().s3().object(QStringLiteral("one/key")), QByteArray("second's"));

    second.stop();
    ASSERT_TRUE(SharedS3rver::stop(record()).isEmpty());
    EXPECT_FALSE(shared.isAlive());
    // Stopping the shared process removes the whole shared folder, record and data alike.
    EXPECT_FALSE(QFileInfo::exists(folder_.filePath(QStringLiteral("shared"))));
}

TEST_F(SharedS3rverTest, OneThatDiesFailsTheTestsUsingIt)
{
    const SharedS3rver shared(record());
    ServicePeers peers;
    ASSERT_TRUE(peers.isRunning()) << peers.error().toStdString();
    // SIGKILL gives the process no chance to clean up, as if it crashed; the wait below allows up
    // to 60 seconds.
    ASSERT_EQ(::kill(static_cast<pid_t>(shared.processId()), SIGKILL), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shared.isAlive(); }, 60000));

    // stop is expected to record a non-fatal failure whose message contains this text;
    // EXPECT_NONFATAL_FAILURE catches it so the test itself passes.
    EXPECT_NONFATAL_FAILURE(peers.stop(), "shared by the test run");
    ServicePeers later;
    EXPECT_FALSE(later.isRunning());
    EXPECT_TRUE(later.error().contains(QStringLiteral("is gone"))) << later.error().toStdString();
    EXPECT_NONFATAL_FAILURE(later.stop(), "shared by the test run");
}

TEST_F(SharedS3rverTest, PeersThatCannotShareItRunTheirOwn)
{
    const SharedS3rver shared(record());
    TestCertificateAuthority otherAuthority;
    QTemporaryDir keptData;
    struct Case
    {
        const char *what;
        ServicePeers::Options options;
    };
    // Each case changes one option that rules out sharing; every peer must then run a process
    // other than the shared one.
    for (const Case &c : {Case{"another authority", {.authority = &otherAuthority}},
                          Case{"a data folder of their own", {.s3Directory = keptData.path()}}}) {
        ServicePeers peers(c.options);
        ASSERT_TRUE(peers.isRunning()) << c.what << ": " << peers.error().toStdString();
        EXPECT_NE(peers.s3().processId(), shared.processId()) << c.what;
        // A process of their own comes with the fixed bucket name, not one made for sharing.
        EXPECT_EQ(peers.content().s3().endpoint().bucket, QStringLiteral("corvane-up")) << c.what;
    }
}

TEST_F(SharedS3rverTest, ARecordThatNamesNoneIsReported)
{
    // The variable names a record file that was never written, in a folder that does not exist.
    qputenv(SharedS3rver::EnvironmentVariable,
            QFile::encodeName(folder_.filePath(QStringLiteral("missing/record.json"))));
    ServicePeers peers;
    EXPECT_FALSE(peers.isRunning());
    EXPECT_TRUE(peers.error().contains(QStringLiteral("no shared s3rver is recorded")))
        << peers.error().toStdString();
    EXPECT_NONFATAL_FAILURE(peers.stop(), "s3rver is not running");
}

} // namespace
