/*
 * Tests the updater against AppPeers, whose content double serves the appcast feed, release notes
 * and installers over HTTPS. The fixture builds an AutoUpdater from the peers' configuration,
 * paths and logger. Each installer is a shell script that creates a marker file, so a test can see
 * whether it ran. A test first calls checkUpdates to record a release and, where needed,
 * downloadInstallUpdate to fetch, verify and run the installer. The tests cover version
 * comparison, installer names, choosing the highest release, unusable feeds, failed notes, size
 * and SHA-1 checks, keeping files inside the cache, https and certificate trust, and use through
 * queued calls on a thread of its own.
 */
#include "app/update/AutoUpdater.h"
#include "app/ObjectThread.h"
#include "tests/app/AppPeers.h"
#include "tests/support/HangLimit.h"
#include "tests/support/QueuedSpy.h"
#include "tests/support/Versions.h"
#include "tools/webcontent/Appcast.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using webservice::Fault;

namespace {
class AutoUpdaterTest : public ::testing::Test
{
protected:
    // The settings go to AppPeers; subclasses pass their own to change the configuration the
    // updater reads.
    explicit AutoUpdaterTest(const QVariantMap &settings = QVariantMap())
        : peers(settings)
    {}

    // AppPeers reports setup problems through error(); the test stops there rather than running
    // against half-built peers.
    void SetUp() override { ASSERT_TRUE(peers.error().isEmpty()) << peers.error().toStdString(); }

    // An installer that leaves the marker file when it runs.
    QByteArray installerScript() const { return installerScript(marker); }
    static QByteArray installerScript(const QString &markerPath)
    {
        return "#!/bin/sh\ntouch '" + QFile::encodeName(markerPath) + "'\n";
    }

    void addRelease(const QString &version, const QByteArray &installer,
                    const QString &notes = QStringLiteral("<p>notes</p>"))
    {
        // The double then serves the release with the title "Corvane <version>" and the installer
        // named corvane-<version>.sh.
        peers.content.content().releases().addRelease(
            {version, QStringLiteral("Corvane ") + version, notes,
             QStringLiteral("corvane-") + version + QStringLiteral(".sh"), installer});
    }

    // The feed answers with these items instead of the double's releases.
    void serveFeed(const QList<AppcastRelease> &items)
    {
        // The injected answer applies to every feed request, so tests that serve several feeds
        // clear it before injecting the next.
        peers.content.control().inject(
            "appcasts.linux",
            Fault::withStatus(200, Appcast::toXml(QStringLiteral("Corvane"), items).toStdString())
                .always());
    }

    // An item whose installer is the double's installer of the release.
    AppcastRelease item(const QString &version, const QByteArray &installer) const
    {
        // Length and SHA-1 are computed from the given bytes, so the item verifies unless a test
        // changes a field.
        AppcastRelease release;
        release.version = version;
        release.title = QStringLiteral("Corvane ") + version;
        release.installerUrl =
            peers.url("/appcasts/installers/corvane-" + version.toLatin1() + ".sh");
        release.length = installer.size();
        release.sha1Hex = QString::fromLatin1(
            QCryptographicHash::hash(installer, QCryptographicHash::Sha1).toHex());
        return release;
    }

    QString cachePath(const QString &name) const
    {
        return VPath::join(peers.paths.cacheDir(), name);
    }
    std::size_t installerRequests() { return peers.requests("appcasts.installer").size(); }

    // Declaration order is initialisation order: peers must exist before marker and updater use
    // its configuration, paths and logger.
    AppPeers peers;
    QString marker = TestEnvironment::makeDir(QStringLiteral("marks")) + QStringLiteral("/ran");
    AutoUpdater updater{peers.conf.get(), &peers.paths, peers.logger.get()};
};

class AutoUpdaterInsecureSettingsTest : public AutoUpdaterTest
{
protected:
    // Turning off both HttpsAuth and VerifySsl shows that the https and certificate checks don't
    // depend on these settings.
    AutoUpdaterInsecureSettingsTest()
        : AutoUpdaterTest({{ConfKey::HttpsAuth, false}, {ConfKey::VerifySsl, false}})
    {}
};
} // namespace

TEST(AutoUpdaterVersionsTest, ComparesPartsAsNumbers)
{
    struct Case
    {
        const char *a;
        const char *b;
        int expected;
    };
    // Missing parts count as zero ("3.0" equals "3.0.0"). Parts compare as numbers ("3.2" is below
    // "3.10"). A part that isn't a whole number, such as "1b", or an empty part, as in "3..1",
    // also counts as zero.
    const Case cases[] = {
        {"3.0", "3.0.0", 0}, {"3.0.10", "3.0.9", 1}, {"3.1b", "3.0", 0},  {"3.2", "3.10", -1},
        {"", "0.0", 0},      {"", "3.0.1", -1},      {"4", "3.99.99", 1}, {"3..1", "3.0.1", 0},
        {"3.2.0", "3.2", 0}, {"10.0", "9.9", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AutoUpdater::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)),
                  c.expected)
            << c.a << " vs " << c.b;
        // Each pair is also checked reversed, so the result must change sign when the arguments
        // are swapped.
        EXPECT_EQ(AutoUpdater::compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)),
                  -c.expected)
            << c.b << " vs " << c.a;
    }
}

TEST(AutoUpdaterNamesTest, InstallerNamesArePlainNamesOutsideTheCachesOwnFiles)
{
    const QString cache = TestEnvironment::makeDir(QStringLiteral("cache"));
    {
        // Creates versions.ini in the cache with a photos.png entry; an installer may be named
        // neither after this file nor after an entry in it.
        QSettings versions(cache + QStringLiteral("/versions.ini"), QSettings::IniFormat);
        versions.setValue(QStringLiteral("photos.png"), QStringLiteral("Fri, 02 Jan 2026"));
    }
    struct Case
    {
        const char *url;
        const char *name;
    };
    // Only the decoded last path segment is kept, so "..%2F..%2Fescape.sh" yields "escape.sh" and
    // the query is ignored. Dot names, hidden names, backslashes, a newline, a missing name and
    // the cache's own files all give an empty name.
    const Case cases[] = {
        {"https://h/appcasts/installers/corvane-3.1.sh", "corvane-3.1.sh"},
        {"https://h/appcasts/installers/..%2F..%2Fescape.sh", "escape.sh"},
        {"https://h/a/b/setup.run?x=../../y", "setup.run"},
        {"https://h/appcasts/installers/..", ""},
        {"https://h/appcasts/installers/%2E%2E", ""},
        {"https://h/appcasts/installers/", ""},
        {"https://h", ""},
        {"https://h/appcasts/installers/..%5C..%5Cevil.exe", ""},
        {"https://h/appcasts/installers/.hidden", ""},
        {"https://h/appcasts/installers/versions.ini", ""},
        {"https://h/appcasts/installers/photos.png", ""},
        {"https://h/appcasts/installers/a%0Ab.sh", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(AutoUpdater::installerFileName(QUrl(QString::fromLatin1(c.url)), cache),
                  QString::fromLatin1(c.name))
            << c.url;
    }
}

TEST_F(AutoUpdaterTest, OffersTheHighestVersionWithItsNotes)
{
    const QByteArray installer = installerScript();
    addRelease(Constants::Version, "a");
    addRelease(versions::after(2), "b");
    // Only the highest version carries the real installer; its non-ASCII notes must come back
    // unchanged from the notes request.
    addRelease(versions::after(10), installer, QStringLiteral("<p>Änderungen</p>"));
    // after(2) with ".0" appended compares equal to after(2), so it can't outrank after(10).
    addRelease(versions::after(2) + QStringLiteral(".0"), "d");
    QSignalSpy offered(&updater, &AutoUpdater::updateAvailable);

    updater.checkUpdates();

    EXPECT_EQ(offered.count(), 1);
    const UpdateInfo release = updater.updateInfo();
    EXPECT_EQ(release.version, versions::after(10));
    EXPECT_EQ(release.title, QStringLiteral("Corvane ") + versions::after(10));
    EXPECT_EQ(release.url.toString(),
              peers.url("/appcasts/installers/corvane-" + versions::after(10).toLatin1() + ".sh"));
    EXPECT_EQ(release.length, installer.size());
    EXPECT_EQ(release.sha1, QCryptographicHash::hash(installer, QCryptographicHash::Sha1));
    EXPECT_EQ(release.releaseNotes, QStringLiteral("<p>Änderungen</p>"));
    EXPECT_EQ(release.releaseNotesLink.toString(),
              peers.url("/appcasts/notes/" + versions::after(10).toLatin1() + ".html"));
}

TEST_F(AutoUpdaterTest, OffersNothingWithoutANewerVersion)
{
    struct Case
    {
        const char *what;
        QStringList versions;
        QString recorded;
    };
    // The recorded version is the highest one in the feed even when nothing newer is offered; an
    // empty feed records an empty version.
    const QList<Case> cases{
        {"same version, short form",
         {versions::previousMajor(QStringLiteral("9")), versions::runningShortForm()},
         versions::runningShortForm()},
        {"same version", {Constants::Version}, Constants::Version},
        {"older only",
         {versions::previousMajor(QStringLiteral("5.1")), QStringLiteral("0.1")},
         versions::previousMajor(QStringLiteral("5.1"))},
        {"no items", {}, QString()},
    };
    for (const Case &c : cases) {
        QList<AppcastRelease> items;
        for (const QString &version : c.versions)
            items.append(item(version, "x"));
        peers.content.control().clearFaults();
        serveFeed(items);
        QSignalSpy offered(&updater, &AutoUpdater::updateAvailable);
        updater.checkUpdates();
        EXPECT_EQ(offered.count(), 0) << c.what;
        EXPECT_EQ(updater.updateInfo().version, c.recorded) << c.what;
    }
    // Notes are never requested when no release is offered.
    EXPECT_TRUE(peers.requests("appcasts.notes").empty());
}

TEST_F(AutoUpdaterTest, AnUnusableFeedLeavesTheRecordAsItWas)
{
    addRelease(versions::after(1), installerScript());
    updater.checkUpdates();
    ASSERT_EQ(updater.updateInfo().version, versions::after(1));

    // An empty body, truncated XML and non-XML each leave the release recorded by the first check;
    // so does a 404 afterwards, and none of it is logged under "AutoUpdater".
    const std::string answers[] = {"", "<rss><channel><item>", "not xml at all"};
    for (const std::string &body : answers) {
        peers.content.control().clearFaults();
        peers.content.control().inject("appcasts.linux", Fault::withStatus(200, body));
        QSignalSpy offered(&updater, &AutoUpdater::updateAvailable);
        updater.checkUpdates();
        EXPECT_EQ(offered.count(), 0) << body;
        EXPECT_EQ(updater.updateInfo().version, versions::after(1)) << body;
    }
    peers.content.control().inject("appcasts.linux", Fault::withStatus(404, "gone"));
    updater.checkUpdates();
    EXPECT_EQ(updater.updateInfo().version, versions::after(1));
    EXPECT_FALSE(peers.logText().contains(QStringLiteral("AutoUpdater")));
}

TEST_F(AutoUpdaterTest, AFailedNotesFetchStillOffersTheRelease)
{
    addRelease(versions::after(1), installerScript());
    // A 500 on the notes request leaves the notes empty but still offers the release.
    peers.content.control().inject("appcasts.notes", Fault::withStatus(500, "<p>oops</p>"));
    QSignalSpy offered(&updater, &AutoUpdater::updateAvailable);
    updater.checkUpdates();
    EXPECT_EQ(offered.count(), 1);
    EXPECT_TRUE(updater.updateInfo().releaseNotes.isEmpty());
}

TEST_F(AutoUpdaterTest, AVerifiedInstallerRunsAndIsNotFetchedTwice)
{
    addRelease(versions::after(1), installerScript());
    updater.checkUpdates();
    QSignalSpy failed(&updater, &AutoUpdater::downloadFailed);

    // The first call fetches, verifies, makes the installer executable and runs it; the marker
    // shows that the installer ran.
    updater.downloadInstallUpdate();

    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, HangLimitMs));
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(installerRequests(), 1u);
    EXPECT_TRUE(peers.logText().contains(
        QStringLiteral("AutoUpdater::downloadInstallUpdate info: file needs to be downloaded ") +
        cachePath(QStringLiteral("corvane-%1.sh").arg(versions::after(1)))));
    EXPECT_TRUE(QFileInfo(cachePath(QStringLiteral("corvane-%1.sh").arg(versions::after(1))))
                    .isExecutable());

    QFile::remove(marker);
    // With the marker removed, a second run takes the installer from the cache: the installer
    // request count stays at one.
    updater.downloadInstallUpdate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, HangLimitMs));
    EXPECT_EQ(installerRequests(), 1u);
}

TEST_F(AutoUpdaterTest, AnInstallerThatDoesNotMatchTheFeedNeverRuns)
{
    const QString wrongMarker = marker + QStringLiteral("-wrong");
    const QByteArray installer = installerScript(wrongMarker);
    addRelease(versions::after(1), installer);
    // Four feeds that disagree with the served installer: an all-zero hash, a length one byte too
    // long, no hash, and an URL whose error page differs in size. The logged values are the actual
    // one first, then the feed's.
    AppcastRelease wrongHash = item(versions::after(1), installer);
    wrongHash.sha1Hex = QString(40, QLatin1Char('0'));
    AppcastRelease wrongSize = item(versions::after(1), installer);
    wrongSize.length = installer.size() + 1;
    AppcastRelease noHash = item(versions::after(1), installer);
    noHash.sha1Hex.clear();
    AppcastRelease missing = item(versions::after(1), installer);
    missing.installerUrl = peers.url("/appcasts/installers/missing.sh");
    struct Case
    {
        const char *what;
        AppcastRelease release;
        QString logged;
    };
    const QList<Case> cases{
        {"wrong hash", wrongHash,
         QStringLiteral("AutoUpdater::verifyUpdate error: checksum is different %1 %2")
             .arg(QString::fromLatin1(
                      QCryptographicHash::hash(installer, QCryptographicHash::Sha1).toHex()),
                  QString(40, QLatin1Char('0')))},
        {"wrong size", wrongSize,
         QStringLiteral("AutoUpdater::verifyUpdate error: size is different %1 %2")
             .arg(installer.size())
             .arg(installer.size() + 1)},
        {"no hash", noHash,
         QStringLiteral("AutoUpdater::verifyUpdate error: checksum is different")},
        {"error page", missing,
         QStringLiteral("AutoUpdater::verifyUpdate error: size is different")},
    };
    for (const Case &c : cases) {
        peers.content.control().clearFaults();
        serveFeed({c.release});
        updater.checkUpdates();
        QSignalSpy failed(&updater, &AutoUpdater::downloadFailed);
        updater.downloadInstallUpdate();
        // Each refused installer emits downloadFailed exactly once and logs both the verify error
        // and the invalid-file error.
        EXPECT_EQ(failed.count(), 1) << c.what;
        const QString log = peers.logText();
        EXPECT_TRUE(log.contains(c.logged)) << c.what;
        EXPECT_TRUE(log.contains(
            QStringLiteral("AutoUpdater::downloadInstallUpdate error: downloaded file is invalid")))
            << c.what;
    }
    // A release that verifies runs; had any refused installer been started
    // before it, its marker would be there by then.
    peers.content.control().clearFaults();
    addRelease(versions::after(2), installerScript());
    updater.checkUpdates();
    ASSERT_EQ(updater.updateInfo().version, versions::after(2));
    updater.downloadInstallUpdate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, HangLimitMs));
    // No installer with the wrong marker ran, although the valid one after them did.
    EXPECT_FALSE(QFileInfo::exists(wrongMarker));
}

TEST_F(AutoUpdaterTest, InstallerNamesFromTheFeedStayInsideTheCache)
{
    const QByteArray installer = installerScript();
    const QString versions = cachePath(QStringLiteral("versions.ini"));
    {
        QFile file(versions);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The cache's own file gets known bytes that have to survive every download below
        // unchanged.
        file.write("[General]\nphotos.png=x\n");
    }
    AppcastRelease ownFile = item(versions::after(1), installer);
    ownFile.installerUrl = peers.url("/appcasts/installers/versions.ini");
    AppcastRelease climbing = item(versions::after(1), installer);
    climbing.installerUrl = peers.url("/appcasts/installers/..%2F..%2F..%2Fescape.sh");
    AppcastRelease plainHttp = item(versions::after(1), installer);
    // Same installer and checksum, but offered over plain http.
    plainHttp.installerUrl.replace(QStringLiteral("https:"), QStringLiteral("http:"));

    for (const AppcastRelease &release : {ownFile, climbing, plainHttp}) {
        peers.content.control().clearFaults();
        serveFeed({release});
        updater.checkUpdates();
        QSignalSpy failed(&updater, &AutoUpdater::downloadFailed);
        updater.downloadInstallUpdate();
        // Each of the three releases has to fail: a name of the cache's own file, a name climbing
        // out of the cache, and http.
        EXPECT_EQ(failed.count(), 1) << release.installerUrl.toStdString();
    }
    QFile file(versions);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "[General]\nphotos.png=x\n");
    const QDir data(peers.paths.dataLocation());
    // Checks that no decoded "escape.sh" landed in or above the data location.
    for (const QString &outside :
         {data.filePath(QStringLiteral("escape.sh")), data.filePath(QStringLiteral("../escape.sh")),
          data.filePath(QStringLiteral("../../escape.sh"))}) {
        EXPECT_FALSE(QFileInfo::exists(outside)) << outside.toStdString();
    }
    EXPECT_TRUE(peers.logText().contains(QStringLiteral("refused installer name")));
    EXPECT_TRUE(peers.logText().contains(QStringLiteral("installer not offered over https")));
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(AutoUpdaterInsecureSettingsTest, FeedAndInstallerAreFetchedOverCheckedHttps)
{
    addRelease(versions::after(1), installerScript());
    QSignalSpy offered(&updater, &AutoUpdater::updateAvailable);
    updater.checkUpdates();
    ASSERT_EQ(offered.count(), 1);
    EXPECT_EQ(peers.requests("appcasts.linux").size(), 1u);

    // A server that the application's CA bundle does not trust gets no
    // request through, whatever "debug/verify_ssl" says.
    TestCertificateAuthority stranger;
    ASSERT_TRUE(stranger.isValid());
    // A server with a certificate from its own authority, which the updater's trust store doesn't
    // include.
    webservice::WebServiceConfig config;
    config.certificatePath = QFile::encodeName(stranger.certPath()).toStdString();
    config.keyPath = QFile::encodeName(stranger.keyPath()).toStdString();
    config.hostName = "api.localhost";
    webservice::WebServiceServer untrusted(config);
    ContentService content(untrusted, S3Endpoint());
    content.releases().addRelease(
        {versions::after(1), QStringLiteral("Corvane"), QString(), QStringLiteral("x.sh"), "x"});
    ASSERT_TRUE(untrusted.start());
    const QString confPath =
        TestEnvironment::makeDir(QStringLiteral("untrusted")) + QStringLiteral("/Conf.ini");
    {
        QSettings file(confPath, QSettings::IniFormat);
        file.setValue(ConfKey::MasterDomain,
                      QString::fromStdString(untrusted.baseUrl()).mid(int(strlen("https://"))));
        file.setValue(ConfKey::VerifySsl, false);
    }
    const std::unique_ptr<Conf> conf = Conf::create();
    conf->setConfFile(confPath);
    auto mistrusting = std::make_unique<AutoUpdater>(conf.get(), &peers.paths, peers.logger.get());
    mistrusting->checkUpdates();
    // The check records no version, so the untrusted server's release never reached the updater.
    EXPECT_TRUE(mistrusting->updateInfo().version.isEmpty());
    untrusted.stop();
}

TEST_F(AutoUpdaterTest, RunsOnItsOwnThreadThroughQueuedCalls)
{
    addRelease(versions::after(1), installerScript());
    // ObjectThread owns the updater and runs it on its own thread; calls below are queued onto
    // that thread and the spy waits for the signal it sends back.
    ObjectThread<AutoUpdater> thread(
        new AutoUpdater(peers.conf.get(), &peers.paths, peers.logger.get()));
    thread.start();
    QueuedSpy offered(thread.object(), &AutoUpdater::updateAvailable);
    QMetaObject::invokeMethod(thread.object(), &AutoUpdater::startPeriodicCheck,
                              Qt::QueuedConnection);
    ASSERT_TRUE(offered.wait(HangLimitMs));
    EXPECT_EQ(thread->updateInfo().version, versions::after(1));
    QMetaObject::invokeMethod(thread.object(), &AutoUpdater::downloadInstallUpdate,
                              Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, HangLimitMs));
    QMetaObject::invokeMethod(thread.object(), &AutoUpdater::stopPeriodicCheck,
                              Qt::QueuedConnection);
    // The updater is aborted before the thread is stopped, and stop has to report success.
    thread->abort();
    EXPECT_TRUE(thread.stop());
}
